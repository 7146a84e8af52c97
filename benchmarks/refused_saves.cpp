// The cost of judging one refused save, from facts of the shapes labs have
// met: folders whose ACLs name hundreds of users and groups, groups listing
// a thousand accounts, and a way hundreds of folders deep. Not a test:
// `make bench` builds it (target refused_saves, in build/bench) and runs it;
// count its instructions per judgement with
//
//   valgrind --tool=callgrind build/bench/refused_saves [shape] [judgements]
//
// twice with different judgements, the difference divided by the difference
// in judgements (a drawn shape: `refused_saves "<shape>" 1 1 <draw>` judges
// that one draw alone). Each shape prints the processor time one judgement takes
// (the search for a remedy, its check, and its words), and says NOT MET
// where it takes longer than the 50 ms a refused save is given; the drawn
// shapes print the worst of their draws, and the last line the worst of all.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include <linux/fs.h>
#include <sys/stat.h>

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

// The same, where no plan passes and the search weighs all the states it
// may (a search of a hundred times as many finds none either): the plate
// is immutable too, and its folder shares what is made in it by a default
// ACL.
Facts without_a_plan(int accounts, int entries, int depth) {
    Facts facts = unsettled(accounts, entries, depth);
    facts.file->flags = FS_IMMUTABLE_FL;
    facts.folder().default_acl = facts.folder().holding.acl;
    return facts;
}

// A lab as issues met it: `accounts` accounts (each with a group of its
// own, and in some of `groups` lab groups), a way of `depth` folders whose
// last `acl_folders` hold ACLs of `entries` entries (and default ACLs),
// naming accounts, ids no account has and groups no entry names; the
// writer, a member, shut out of some of them; flags on the file or its
// folder; an owner removed. Drawn from `seed`.
Facts drawn(std::uint32_t seed, int accounts, int entries, int depth, int acl_folders) {
    std::mt19937 draw(seed);
    const auto chance = [&](int percent) { return static_cast<int>(draw() % 100) < percent; };
    const auto pick = [&](int n) { return static_cast<int>(draw() % static_cast<unsigned>(n)); };
    constexpr int lab_groups = 12;
    constexpr uid_t gone_user = 90000;
    constexpr gid_t gone_group = 95000;
    const auto some_user = [&] { return chance(15) ? gone_user + pick(500) : first_user + pick(accounts); };
    const auto some_group = [&] { return chance(15) ? gone_group + pick(500) : first_group + pick(lab_groups); };
    const auto acl_of = [&](mode_t mode) {
        std::vector<AclEntry> entries_made{{files::acl_tag::owner, static_cast<std::uint16_t>((mode >> 6) & 7), 0xFFFFFFFF}};
        std::vector<uid_t> users;
        std::vector<gid_t> groups;
        for (int k = 0; k < entries / 2; ++k) users.push_back(some_user());
        for (int k = 0; k < entries / 2; ++k) groups.push_back(some_group());
        std::sort(users.begin(), users.end());
        users.erase(std::unique(users.begin(), users.end()), users.end());
        std::sort(groups.begin(), groups.end());
        groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
        // Never the writer: what shuts it out is the mask, the group or the others.
        for (const uid_t u : users) {
            if (u != first_user) entries_made.push_back({files::acl_tag::user, static_cast<std::uint16_t>(pick(8)), u});
        }
        entries_made.push_back({files::acl_tag::group, static_cast<std::uint16_t>((mode >> 3) & 7), 0xFFFFFFFF});
        for (const gid_t g : groups) {
            entries_made.push_back({files::acl_tag::named_group, static_cast<std::uint16_t>(pick(8) & ~2U), g});
        }
        entries_made.push_back({files::acl_tag::mask, static_cast<std::uint16_t>((mode >> 3) & 7), 0xFFFFFFFF});
        entries_made.push_back({files::acl_tag::other, static_cast<std::uint16_t>(mode & 7), 0xFFFFFFFF});
        return files::Acl::of(entries_made);
    };
    Facts facts;
    facts.way.push_back(folder_at("/", 0, 0, 0755));
    std::string path;
    const mode_t folder_modes[] = {0755, 0750, 0770, 02770, 0711, 0700, 03777, 01777, 02750};
    for (int k = 0; k < depth; ++k) {
        path += "/f" + std::to_string(k);
        const bool last = k + 1 == depth;
        mode_t mode = folder_modes[pick(9)];
        if (!last && (mode & 1) == 0 && chance(60)) mode |= 1;
        const uid_t owner = chance(20) ? first_user : some_user();
        Place place = folder_at(path, owner, some_group(), mode);
        if (k + acl_folders >= depth) {
            place.holding.acl = acl_of(mode);
            if (chance(50)) place.default_acl = acl_of(mode | 0070);
        }
        if (last && chance(30)) place.flags = chance(50) ? FS_IMMUTABLE_FL : FS_APPEND_FL;
        facts.way.push_back(place);
    }
    const mode_t file_modes[] = {0644, 0664, 0660, 0640, 02664, 0666, 0600};
    Place file = folder_at(path + "/plate.toml", some_user(), some_group(), file_modes[pick(7)]);
    if (chance(60)) file.holding.acl = acl_of(file.holding.mode);
    if (chance(30)) file.flags = chance(50) ? FS_IMMUTABLE_FL : FS_APPEND_FL;
    facts.file = file;
    facts.names = chance(15) ? 2 : 1;
    std::vector<gid_t> mine{first_user};
    for (int g = 0; g < lab_groups; ++g) {
        if (chance(30)) mine.push_back(first_group + static_cast<gid_t>(g));
    }
    facts.writer = {first_user, mine};
    facts.writer_listed = true;
    facts.at_login = mine;
    if (chance(30)) facts.at_login.push_back(first_group + static_cast<gid_t>(pick(lab_groups)));
    for (int k = 1; k < accounts; ++k) {
        std::vector<gid_t> groups{first_user + static_cast<gid_t>(k)};
        for (int g = 0; g < lab_groups; ++g) {
            if ((k * 7 + g * 13) % 5 == 0) groups.push_back(first_group + static_cast<gid_t>(g));
        }
        facts.people.push_back({first_user + static_cast<uid_t>(k), true, groups});
        facts.private_groups.push_back(first_user + static_cast<gid_t>(k));
    }
    for (int g = 0; g < lab_groups; ++g) facts.listed_groups.push_back(first_group + static_cast<gid_t>(g));
    return facts;
}

// A way of `depth` folders, each open to search, the last closed to the
// writer, the plate's owner removed and its group one no entry names.
Facts deep(int depth) {
    Facts facts = unsettled(99, 16, depth);
    facts.folder().holding.mode = 0750;
    facts.folder().holding.acl.reset();
    return facts;
}

double processor_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// One judgement of `facts`: the search, and the words where a plan is found
// (their length); whether one was.
std::size_t judged_once(const Facts& facts, bool* found = nullptr) {
    const files::Plan plan = files::remedied(facts);
    if (found != nullptr) *found = plan.found;
    return plan.found ? files::said(files::reasons_of(facts, plan, facts.file->path)).size() : 0;
}

struct Drawn {
    const char* name;
    int accounts;
    int entries;
    int depth;
    int acl_folders;
    int draws;
};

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
    double worst = 0;
    std::string worst_of;
    const auto report = [&](const std::string& name, double each, std::size_t said, const std::string& what) {
        met = met && each <= most_ms;
        if (each > worst) {
            worst = each;
            worst_of = name;
        }
        std::printf("%-52s %9.2f ms %s%s (%zu bytes said)\n", name.c_str(), each, what.c_str(),
                    each <= most_ms ? "" : "  NOT MET", said);
    };
    for (const Shape& s : shapes) {
        if (!only.empty() && only != s.name) continue;
        const Facts facts = s.settled ? shape(s.accounts, s.entries, s.depth) : without_a_plan(s.accounts, s.entries, s.depth);
        std::size_t said = 0;
        bool found = false, ever_found = false;
        const double start = processor_ms();
        for (int k = 0; k < judgements; ++k) {
            said += judged_once(facts, &found);
            ever_found = ever_found || found;
        }
        // A shape drawn to end without a plan that finds one measures
        // something else: said, and counted as not met.
        const bool as_drawn = s.settled || !ever_found;
        met = met && as_drawn;
        report(s.name, (processor_ms() - start) / judgements, said / static_cast<std::size_t>(judgements),
               s.settled ? "each" : as_drawn ? "each, no plan" : "each, A PLAN FOUND");
    }
    // A way's cost grows with its depth alone: each as much again per folder.
    for (const int depth : {500, 1000, 1900, 4000}) {
        const std::string name = "99 accounts, a way of " + std::to_string(depth) + " folders";
        if (!only.empty() && only != name) continue;
        const Facts facts = deep(depth);
        const double start = processor_ms();
        std::size_t said = 0;
        for (int k = 0; k < judgements; ++k) said += judged_once(facts);
        report(name, (processor_ms() - start) / judgements, said / static_cast<std::size_t>(judgements), "each");
    }
    // Drawn: several closed folders, flags, default ACLs, ids and groups no
    // entry has, mostly no plan; the worst draw of each.
    const int draws = argc > 3 ? std::atoi(argv[3]) : 1;
    const Drawn drawn_shapes[] = {
        {"drawn: 119 accounts, 8 folders, ACLs of 120", 119, 120, 8, 8, 200},
        {"drawn: 1000 accounts, 8 folders, ACLs of 500", 1000, 500, 8, 8, 60},
        {"drawn: 1000 accounts, 4 folders, ACLs of 500", 1000, 500, 6, 4, 60},
    };
    for (const Drawn& d : drawn_shapes) {
        if (!only.empty() && only != d.name) continue;
        double slowest = 0;
        std::size_t said = 0;
        int unsettled_draws = 0, slowest_draw = 0;
        // One draw alone, by its number, where one is asked (for callgrind).
        const int alone = argc > 4 ? std::atoi(argv[4]) : 0;
        for (int k = alone > 0 ? alone - 1 : 0; k < (alone > 0 ? alone : d.draws * draws); ++k) {
            const Facts facts = drawn(static_cast<std::uint32_t>(k + 1), d.accounts, d.entries, d.depth, d.acl_folders);
            const double start = processor_ms();
            bool found = false;
            const std::size_t words = judged_once(facts, &found);
            const double took = processor_ms() - start;
            unsettled_draws += found ? 0 : 1;
            if (took > slowest) {
                slowest = took;
                said = words;
                slowest_draw = k + 1;
            }
        }
        const std::string what = "worst of " + std::to_string(alone > 0 ? 1 : d.draws * draws) + " (draw " +
                                 std::to_string(slowest_draw) + "; " + std::to_string(unsettled_draws) + " without a plan)";
        report(d.name, slowest, said, what);
    }
    std::printf("worst: %.2f ms (%s)%s\n", worst, worst_of.c_str(), met ? "" : "  NOT MET");
    return met ? 0 : 1;
}
