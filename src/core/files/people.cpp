#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>
#include <system_error>
#include <optional>
#include <string>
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

std::vector<uid_t> members_of(gid_t gid, std::size_t most) {
    std::vector<std::string> names;
    people_cpp::looked_up<group>(gid, ::getgrgid_r, [&](const group& entry) {
        for (char** member = entry.gr_mem; member != nullptr && *member != nullptr && names.size() < most; ++member) {
            names.emplace_back(*member);
        }
        return true;
    });
    std::vector<uid_t> out;
    for (const std::string& name : names) {
        people_cpp::looked_up<passwd>(name.c_str(), ::getpwnam_r, [&](const passwd& entry) {
            out.push_back(entry.pw_uid);
            return true;
        });
    }
    return out;
}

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

std::optional<uid_t> one_users_own(gid_t gid) {
    // The group's name, and whether it lists anyone but the user of that
    // name.
    std::string name;
    std::vector<std::string> members;
    const bool listed = people_cpp::looked_up<group>(gid, ::getgrgid_r, [&](const group& entry) {
        if (entry.gr_name == nullptr) return false;
        name = entry.gr_name;
        for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
            members.emplace_back(*member);
            if (members.size() > 1) break;
        }
        return true;
    });
    if (!listed || std::any_of(members.begin(), members.end(), [&](const std::string& m) { return m != name; })) {
        return std::nullopt;
    }
    std::optional<uid_t> user;
    people_cpp::looked_up<passwd>(name.c_str(), ::getpwnam_r, [&](const passwd& entry) {
        if (entry.pw_gid == gid) user = entry.pw_uid;
        return true;
    });
    return user;
}

bool group_listed(gid_t gid) {
    return people_cpp::looked_up<group>(gid, ::getgrgid_r, [](const group&) { return true; });
}

}  // namespace tavrolin::core::files
