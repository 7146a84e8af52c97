#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <grp.h>
#include <pwd.h>

#include "core/files/write_path.hpp"

// Users and groups as the system gives them (the password and group
// databases, through whatever the system's name service reads): one read of
// a user serves both its name in a sentence and the groups its rights are
// judged by, by number only where there is no name.

namespace tavrolin::core::files {
namespace people_cpp {
namespace {

// What `lookup` (getpwuid_r or getgrgid_r over `Entry`) finds for `id`,
// passed to `take` while the buffer holding it lives; false where there is
// none or it cannot be read. The buffer grows until the entry fits, as the
// databases set no bound.
template <class Entry, class Id, class Lookup, class Take>
bool looked_up(Id id, Lookup lookup, Take take) {
    std::vector<char> buffer(1024);
    for (;;) {
        Entry entry {};
        Entry* found = nullptr;
        const int error = lookup(id, &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        if (error != 0 || found == nullptr) return false;
        return take(*found);
    }
}

// The groups the system gives `name` (whose own group is `own`) at login;
// its own alone where the list cannot be read whole.
std::vector<gid_t> groups_at_login(const char* name, gid_t own) {
    std::vector<gid_t> groups;
    int count = 64;
    for (int tries = 0; tries < 8; ++tries) {
        groups.resize(static_cast<std::size_t>(count));
        int asked = count;
        if (::getgrouplist(name, own, groups.data(), &asked) >= 0) {
            groups.resize(static_cast<std::size_t>(asked));
            return groups;
        }
        count = std::max(asked, count * 2);
    }
    return {own};
}

// Names and numbers found by one look each at a database; enumerating a
// database costs as much as about this many looks.
constexpr std::size_t looks_worth_a_pass = 16;
// Entries read in one pass at most: a database served from a directory of a
// whole organisation is not walked through, and what a pass misses is
// looked up alone.
constexpr std::size_t most_entries_passed = 100000;
// Entries read between two looks at the interrupt check.
constexpr std::size_t entries_between_checks = 256;

// Every entry of the database file `path` (/etc/passwd or /etc/group, what
// the system's "files" source serves), read by `next` (fgetpwent_r or
// fgetgrent_r over `Entry`) through a stream of this call's own and passed to
// `take`, the buffer growing to fit; false where the interrupt check stopped
// it. Never through the C library's one walk of a database
// (setpwent/getpwent_r), whose place is shared by the whole process: another
// thread walking it meanwhile (pwd.getpwall) would miss entries, and so would
// this pass. A file that cannot be read passes nothing; what a pass misses is
// looked up alone.
template <class Entry, class Next, class Take>
bool passed(const char* path, Next next, Take take) {
    std::FILE* stream = std::fopen(path, "re");
    if (stream == nullptr) return true;
    std::vector<char> buffer(4096);
    bool stopped = false;
    for (std::size_t read = 0; read < most_entries_passed;) {
        Entry entry {};
        Entry* found = nullptr;
        const int error = next(stream, &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        if (error != 0 || found == nullptr) break;
        take(*found);
        if (++read % entries_between_checks == 0 && interrupted()) {
            stopped = true;
            break;
        }
    }
    std::fclose(stream);
    return !stopped;
}

// A line of the older "compat" form (+name, -name, +@netgroup) names no
// account of its own.
inline bool compat_line(const char* name) { return name == nullptr || name[0] == '+' || name[0] == '-'; }

}  // namespace
}  // namespace people_cpp

Account account_of(uid_t uid, bool with_groups) {
    Account account;
    account.known = people_cpp::looked_up<passwd>(uid, ::getpwuid_r, [&](const passwd& entry) {
        if (entry.pw_name == nullptr) return false;
        account.name = entry.pw_name;
        if (with_groups) account.groups = people_cpp::groups_at_login(entry.pw_name, entry.pw_gid);
        return true;
    });
    if (!account.known) account.name = std::to_string(uid);
    return account;
}

std::string user_name(uid_t uid) { return account_of(uid, false).name; }

std::string group_name(gid_t gid) {
    std::string name;
    const bool named = people_cpp::looked_up<group>(gid, ::getgrgid_r, [&](const group& entry) {
        if (entry.gr_name == nullptr) return false;
        name = entry.gr_name;
        return true;
    });
    return named ? name : std::to_string(gid);
}

gid_t first_users_group() {
    // login.defs as the system's tools read it: a line "GID_MIN <number>".
    std::string text;
    if (!read_regular_into("/etc/login.defs", text, std::size_t{1} << 20)) {
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = std::min(text.find('\n', at), text.size());
            const std::string_view line(text.data() + at, end - at);
            if (line.starts_with("GID_MIN") && line.size() > 7 && (line[7] == ' ' || line[7] == '\t')) {
                const std::size_t digits = line.find_first_of("0123456789", 7);
                if (digits != std::string_view::npos) {
                    gid_t value = 0;
                    const auto [_, error] = std::from_chars(line.data() + digits, line.data() + line.size(), value);
                    if (error == std::errc()) return value;
                }
            }
            at = end + 1;
        }
    }
    return 1000;
}

std::optional<Directory> directory_of(const std::vector<uid_t>& uids, const std::vector<gid_t>& gids) {
    using namespace people_cpp;
    Directory out;
    // The first entry of a number or name is the one a lookup finds.
    const auto add_group = [&](const group& entry) {
        if (compat_line(entry.gr_name) || out.groups.count(entry.gr_gid) != 0) return;
        Directory::Group g{entry.gr_name, {}};
        for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) g.members.emplace_back(*member);
        out.groups[entry.gr_gid] = std::move(g);
    };
    const auto add_user = [&](const passwd& entry) {
        if (compat_line(entry.pw_name)) return;
        out.users.try_emplace(entry.pw_uid, Directory::User{entry.pw_name, entry.pw_gid});
        out.by_name.emplace(entry.pw_name, entry.pw_uid);
    };
    const bool whole = uids.size() + gids.size() > looks_worth_a_pass;
    if (whole) {
        // Every entry, kept only where named: a group's members are looked
        // for by name below.
        const std::set<gid_t> wanted(gids.begin(), gids.end());
        if (!passed<group>("/etc/group", ::fgetgrent_r, [&](const group& entry) {
                if (wanted.count(entry.gr_gid) != 0) add_group(entry);
            })) {
            return std::nullopt;
        }
        if (!passed<passwd>("/etc/passwd", ::fgetpwent_r, add_user)) return std::nullopt;
    }
    // What a pass did not find (or, for few, everything), one by one.
    std::size_t looks = 0;
    const auto stop = [&] { return ++looks % entries_between_checks == 0 && interrupted(); };
    for (const gid_t gid : gids) {
        if (out.groups.count(gid) != 0) continue;
        if (!looked_up<group>(gid, ::getgrgid_r, [&](const group& entry) {
                add_group(entry);
                return true;
            })) {
            out.groups[gid] = std::nullopt;
        }
        if (stop()) return std::nullopt;
    }
    // The members each group lists, and the user of each group's name,
    // whose own the group may be.
    std::vector<std::string> names;
    for (const auto& [gid, g] : out.groups) {
        if (!g) continue;
        names.insert(names.end(), g->members.begin(), g->members.end());
        names.push_back(g->name);
    }
    for (const std::string& name : names) {
        if (out.by_name.count(name) != 0) continue;
        looked_up<passwd>(name.c_str(), ::getpwnam_r, [&](const passwd& entry) {
            add_user(entry);
            return true;
        });
        if (stop()) return std::nullopt;
    }
    for (const uid_t uid : uids) {
        if (out.users.count(uid) != 0) continue;
        if (!looked_up<passwd>(uid, ::getpwuid_r, [&](const passwd& entry) {
                add_user(entry);
                return true;
            })) {
            out.users[uid] = std::nullopt;
        }
        if (stop()) return std::nullopt;
    }
    return out;
}

}  // namespace tavrolin::core::files
