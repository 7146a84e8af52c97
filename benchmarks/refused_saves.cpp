// The cost of judging one refused save, from facts of the shapes labs have
// met: folders whose ACLs name hundreds of users and groups, groups listing
// a thousand accounts, and a way hundreds of folders deep. Not a test:
// `make bench` builds it (target refused_saves, in build/bench) and runs it;
// count its instructions per judgement with
//
//   valgrind --tool=callgrind build/bench/refused_saves [shape] [judgements]
//
// twice with different judgements, the difference divided by the difference
// in judgements. Each shape prints the time one judgement takes (the search
// for a remedy, its check, and its words), and says NOT MET where it takes
// longer than the 50 ms a refused save is given.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/files/write_path.hpp"

namespace files = tavrolin::core::files;

namespace {

using files::AclEntry;
using files::Facts;
using files::Place;

constexpr double most_ms = 50.0;
constexpr uid_t first_user = 70000;
constexpr gid_t first_group = 80000;

Place folder_at(const std::string& path, uid_t owner, gid_t group, mode_t mode) {
    Place place;
    place.path = path;
    place.real = path;
    place.holding = {owner, group, mode, std::nullopt};
    return place;
}

// An access ACL naming `users` users and `groups` groups, each with some of
// read, write and search, and a mask of them all.
std::string big_acl(int users, int groups, unsigned salt) {
    std::vector<AclEntry> entries{{files::acl_tag::owner, 7, 0xFFFFFFFF}};
    for (int k = 0; k < users; ++k) {
        entries.push_back({files::acl_tag::user, static_cast<std::uint16_t>((k + salt) % 8), first_user + 2 * k + salt});
    }
    entries.push_back({files::acl_tag::group, 5, 0xFFFFFFFF});
    for (int k = 0; k < groups; ++k) {
        entries.push_back({files::acl_tag::named_group, static_cast<std::uint16_t>((k * 3 + salt) % 8), first_group + k});
    }
    entries.push_back({files::acl_tag::mask, 7, 0xFFFFFFFF});
    entries.push_back({files::acl_tag::other, 0, 0xFFFFFFFF});
    return files::acl_bytes(entries);
}

// A lab of `accounts` accounts, the writer one of the others, saving over a
// colleague's 0644 plate in a folder of `depth` folders under ACLs of
// `entries` entries each (half users, half groups).
Facts shape(int accounts, int entries, int depth) {
    Facts facts;
    facts.way.push_back(folder_at("/", 0, 0, 0755));
    std::string path;
    for (int k = 0; k < depth; ++k) {
        path += "/f" + std::to_string(k);
        Place place = folder_at(path, first_user + 1, first_group, k + 1 == depth ? 02770 : 0755);
        if (k + 4 >= depth && entries > 0) {
            // As setfacl leaves them: the mode's group bits the mask, its
            // others' bits the others' entry.
            place.holding.acl = big_acl(entries / 2, entries / 2, static_cast<unsigned>(k));
            place.holding.mode = (place.holding.mode & ~static_cast<mode_t>(077)) | 070;
        }
        facts.way.push_back(place);
    }
    Place file = folder_at(path + "/plate.toml", first_user + 3, first_group, 0644);
    if (entries > 0) {
        file.holding.acl = big_acl(entries / 2, entries / 2, 7);
        file.holding.mode = 0670;
    }
    facts.file = file;
    facts.writer = {first_user, {first_user}};
    facts.writer_listed = true;
    facts.at_login = facts.writer.groups;
    for (int k = 1; k < accounts; ++k) {
        std::vector<gid_t> groups{first_user + static_cast<gid_t>(k)};
        for (int g = 0; g < 8; ++g) {
            if ((k >> g) & 1) groups.push_back(first_group + static_cast<gid_t>(g * 7 % (entries / 2 + 1)));
        }
        facts.people.push_back({first_user + static_cast<uid_t>(k), true, groups});
        facts.private_groups.push_back(first_user + static_cast<gid_t>(k));
    }
    for (int g = 0; g <= entries / 2; ++g) facts.listed_groups.push_back(first_group + static_cast<gid_t>(g));
    return facts;
}

struct Shape {
    const char* name;
    int accounts;
    int entries;
    int depth;
    bool settled = true;
};

// The same, where nothing settles it: the plate's owner was removed and its
// group is one the system has no entry for, so nobody can give the writer's
// new file that group, and every way is weighed before the facts are told.
Facts unsettled(int accounts, int entries, int depth) {
    Facts facts = shape(accounts, entries, depth);
    facts.file->holding.owner = first_user + 999999;
    facts.file->holding.group = first_group + 999999;
    facts.people.push_back({first_user + 999999, false, {first_group + 999999}});
    return facts;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    const int judgements = argc > 2 ? std::atoi(argv[2]) : 5;
    const Shape shapes[] = {
        {"99 accounts, ACLs of 128", 99, 128, 4},
        {"1000 accounts, ACLs of 500", 1000, 500, 4},
        {"1000 accounts, a way of 300 folders", 1000, 16, 300},
        {"1000 accounts, ACLs of 500, no remedy", 1000, 500, 4, false},
        {"99 accounts, ACLs of 128, no remedy", 99, 128, 4, false},
    };
    bool met = true;
    for (const Shape& s : shapes) {
        if (!only.empty() && only != s.name) continue;
        const Facts facts = s.settled ? shape(s.accounts, s.entries, s.depth) : unsettled(s.accounts, s.entries, s.depth);
        std::size_t said = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < judgements; ++k) {
            const files::Plan plan = files::remedied(facts);
            if (plan.found) said += files::said(files::reasons_of(facts, plan, facts.file->path)).size();
        }
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        const double each = took.count() / judgements;
        met = met && each <= most_ms;
        std::printf("%-40s %9.2f ms each%s (%zu bytes said)\n", s.name, each, each <= most_ms ? "" : "  NOT MET",
                    said / static_cast<std::size_t>(judgements));
    }
    return met ? 0 : 1;
}
