#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <dlfcn.h>
#include <grp.h>
#include <nss.h>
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
// A database file read whole at most: past it, each entry is looked up alone.
constexpr std::size_t most_bytes_passed = std::size_t{64} << 20;
// Entries read between two looks at the interrupt check.
constexpr std::size_t entries_between_checks = 256;
// The name service's own list of sources, read whole at most.
constexpr std::size_t most_bytes_of_sources = std::size_t{1} << 20;

// Every entry of `text`, the whole of a database file read into memory,
// parsed by `next` (fgetpwent_r or fgetgrent_r over `Entry`, the parser of
// the system's "files" source) through a stream over that memory and
// passed to `take`, the buffer growing to fit; false where the interrupt
// check stopped it. A stream over memory has no open file description: a
// child forked meanwhile (whose exit puts back what a stream of a file had
// read ahead, moving the offset the parent shares) cannot move it. Nor is
// the C library's one walk of a database (setpwent/getpwent_r) used, whose
// place is shared by the whole process: another thread walking it
// meanwhile (pwd.getpwall) would miss entries, and so would this pass.
template <class Entry, class Next, class Take>
bool passed(const std::string& text, Next next, Take take) {
    if (text.empty()) return true;
    // Only read through ("r"), though fmemopen takes any buffer as writable.
    std::FILE* stream = ::fmemopen(const_cast<char*>(text.data()), text.size(), "r");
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

// The sources the name service asks for a database after its files, as its
// list (nsswitch.conf) gives them: each by the name of its module, and
// whether a "not found" of the source before it ends the search. Followed
// here only where the files are asked first and answer for themselves (not
// "compat", whose +/- lines draw on other sources, nor a list that goes on
// past an entry the files found): then an entry the pass does not find is
// asked of these alone, never of the file the pass read whole again.
struct Source {
    std::string service;
    bool notfound_returns = false;  // of this source: a "not found" ends the search
    bool unavail_returns = false;
};
struct Sources {
    bool files_first = false;
    bool files_notfound_returns = false;
    std::vector<Source> after;
};

// The list of `database` (e.g. "passwd") in the text of nsswitch.conf;
// none where the files are not the first source that answers for itself.
std::optional<Sources> sources_in(std::string_view text, std::string_view database) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        line = line.substr(0, std::min(line.find('#'), line.size()));
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos) continue;
        line.remove_prefix(start);
        if (!line.starts_with(database) || line.size() <= database.size()) continue;
        std::string_view rest = line.substr(database.size());
        rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
        if (rest.empty() || rest.front() != ':') continue;
        rest.remove_prefix(1);
        Sources out;
        std::vector<Source> services;
        for (std::size_t k = 0; k < rest.size();) {
            if (rest[k] == ' ' || rest[k] == '\t' || rest[k] == '\r') {
                ++k;
                continue;
            }
            if (rest[k] == '[') {
                const std::size_t close = rest.find(']', k);
                if (close == std::string_view::npos || services.empty()) return std::nullopt;
                // Upper case, and no space about an "=": a list of STATUS=ACTION.
                std::string actions;
                for (const char c : rest.substr(k + 1, close - k - 1)) {
                    const bool space = c == ' ' || c == '\t';
                    if (space && (actions.empty() || actions.back() == '=' || actions.back() == ' ')) continue;
                    if (c == '=' && !actions.empty() && actions.back() == ' ') actions.pop_back();
                    actions += space ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                }
                // Only a "not found" or "unavailable" that ends the search is
                // followed; any other action (a success that goes on, a
                // merge, a negation) leaves the list to the name service.
                for (std::size_t a = 0; a < actions.size();) {
                    const std::size_t space = std::min(actions.find(' ', a), actions.size());
                    const std::string item = actions.substr(a, space - a);
                    a = space + 1;
                    if (item == "NOTFOUND=RETURN") {
                        services.back().notfound_returns = true;
                    } else if (item == "UNAVAIL=RETURN") {
                        services.back().unavail_returns = true;
                    } else if (item != "NOTFOUND=CONTINUE" && item != "UNAVAIL=CONTINUE" && item != "TRYAGAIN=CONTINUE" &&
                               item != "SUCCESS=RETURN" && !item.empty()) {
                        return std::nullopt;
                    }
                }
                k = close + 1;
                continue;
            }
            const std::size_t stop = std::min(rest.find_first_of(" \t\r[", k), rest.size());
            Source source;
            source.service = std::string(rest.substr(k, stop - k));
            services.push_back(std::move(source));
            k = stop;
        }
        if (services.empty() || services.front().service != "files") return std::nullopt;
        out.files_first = true;
        out.files_notfound_returns = services.front().notfound_returns;
        for (std::size_t k = 1; k < services.size(); ++k) {
            if (services[k].service == "files" || services[k].service == "compat") return std::nullopt;
            out.after.push_back(services[k]);
        }
        return out;
    }
    return std::nullopt;
}

// What one refused save has asked of the system: the databases' files read
// whole, the lists of their sources, the modules of those sources, and
// every user and group found or found absent.
struct Kept {
    bool read = false;
    std::string users_text, groups_text;
    bool users_whole = false, groups_whole = false;
    std::optional<Sources> users_sources, groups_sources;
    std::map<std::string, void*> modules;
    Directory known;
    std::set<std::string> names_absent;
    ~Kept() {
        for (const auto& [_, module] : modules) {
            if (module != nullptr) ::dlclose(module);
        }
    }
};
thread_local Kept* kept_here = nullptr;
thread_local int kept_depth = 0;

void read_once(Kept& kept) {
    if (kept.read) return;
    kept.read = true;
    kept.users_whole = !read_regular_into("/etc/passwd", kept.users_text, most_bytes_passed);
    kept.groups_whole = !read_regular_into("/etc/group", kept.groups_text, most_bytes_passed);
    std::string list;
    if (!read_regular_into("/etc/nsswitch.conf", list, most_bytes_of_sources)) {
        kept.users_sources = sources_in(list, "passwd");
        kept.groups_sources = sources_in(list, "group");
    }
}

// The function `name` (e.g. "getpwuid_r") of the module of `service`, as
// the name service itself loads it; none where it has none.
void* function_of(Kept& kept, const std::string& service, const char* name) {
    auto [at, fresh] = kept.modules.try_emplace(service, nullptr);
    if (fresh) at->second = ::dlopen(("libnss_" + service + ".so.2").c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (at->second == nullptr) return nullptr;
    return ::dlsym(at->second, ("_nss_" + service + "_" + name).c_str());
}

// What the sources after the files find for `key`, asked in turn as the
// name service asks them, each through `name` of its module (a function
// of (key, Entry*, char*, size_t, int*), as getpwuid_r's is); passed to
// `take` while its buffer lives; false where none has an entry.
template <class Entry, class Key, class Take>
bool asked_after_files(Kept& kept, const Sources& sources, const char* name, Key key, Take take) {
    if (sources.files_notfound_returns) return false;
    using Function = enum nss_status (*)(Key, Entry*, char*, std::size_t, int*);
    for (const Source& source : sources.after) {
        const auto function = reinterpret_cast<Function>(function_of(kept, source.service, name));
        enum nss_status status = NSS_STATUS_UNAVAIL;
        if (function != nullptr) {
            std::vector<char> buffer(1024);
            for (;;) {
                Entry entry {};
                int error = 0;
                status = function(key, &entry, buffer.data(), buffer.size(), &error);
                if (status == NSS_STATUS_TRYAGAIN && error == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
                    buffer.resize(buffer.size() * 4);
                    continue;
                }
                if (status == NSS_STATUS_SUCCESS) return take(entry);
                break;
            }
        }
        if ((status == NSS_STATUS_NOTFOUND && source.notfound_returns) ||
            (status == NSS_STATUS_UNAVAIL && source.unavail_returns)) {
            return false;
        }
    }
    return false;
}

}  // namespace
}  // namespace people_cpp

NamesKept::NamesKept() {
    if (people_cpp::kept_depth++ == 0) people_cpp::kept_here = new people_cpp::Kept();
}

NamesKept::~NamesKept() {
    if (--people_cpp::kept_depth == 0) {
        delete people_cpp::kept_here;
        people_cpp::kept_here = nullptr;
    }
}

Account account_of(uid_t uid, bool with_groups) {
    using namespace people_cpp;
    Account account;
    if (!with_groups && kept_here != nullptr) {
        if (const auto at = kept_here->known.users.find(uid); at != kept_here->known.users.end()) {
            account.known = at->second.has_value();
            account.name = at->second ? at->second->name : std::to_string(uid);
            return account;
        }
    }
    std::optional<Directory::User> found;
    account.known = looked_up<passwd>(uid, ::getpwuid_r, [&](const passwd& entry) {
        if (entry.pw_name == nullptr) return false;
        account.name = entry.pw_name;
        found = Directory::User{entry.pw_name, entry.pw_gid};
        if (with_groups) account.groups = groups_at_login(entry.pw_name, entry.pw_gid);
        return true;
    });
    if (!account.known) account.name = std::to_string(uid);
    if (kept_here != nullptr) kept_here->known.users.try_emplace(uid, found);
    return account;
}

std::string user_name(uid_t uid) { return account_of(uid, false).name; }

std::string group_name(gid_t gid) {
    using namespace people_cpp;
    if (kept_here != nullptr) {
        if (const auto at = kept_here->known.groups.find(gid); at != kept_here->known.groups.end()) {
            return at->second ? at->second->name : std::to_string(gid);
        }
    }
    std::optional<Directory::Group> found;
    looked_up<group>(gid, ::getgrgid_r, [&](const group& entry) {
        if (entry.gr_name == nullptr) return false;
        found = Directory::Group{entry.gr_name, {}};
        for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
            found->members.emplace_back(*member);
        }
        return true;
    });
    if (kept_here != nullptr) kept_here->known.groups.try_emplace(gid, found);
    return found ? found->name : std::to_string(gid);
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

bool directory_parsed(const std::string& users, const std::string& groups, const std::vector<gid_t>& wanted,
                      Directory& out) {
    using namespace people_cpp;
    const std::set<gid_t> kept(wanted.begin(), wanted.end());
    // The first entry of a number or name is the one a lookup finds.
    const auto add_group = [&](const group& entry) {
        if (compat_line(entry.gr_name) || kept.count(entry.gr_gid) == 0 || out.groups.count(entry.gr_gid) != 0) return;
        Directory::Group g{entry.gr_name, {}};
        for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) g.members.emplace_back(*member);
        out.groups[entry.gr_gid] = std::move(g);
    };
    const auto add_user = [&](const passwd& entry) {
        if (compat_line(entry.pw_name)) return;
        out.users.try_emplace(entry.pw_uid, Directory::User{entry.pw_name, entry.pw_gid});
        out.by_name.emplace(entry.pw_name, entry.pw_uid);
    };
    return passed<group>(groups, ::fgetgrent_r, add_group) && passed<passwd>(users, ::fgetpwent_r, add_user);
}

std::optional<Directory> directory_of(const std::vector<uid_t>& uids, const std::vector<gid_t>& gids) {
    using namespace people_cpp;
    const NamesKept held;
    Kept& kept = *kept_here;
    Directory out;
    // Each database is read once for the refusal, whole, and parsed from
    // memory; what its file does not list is asked of the sources after
    // the files alone, where their list can be followed here, else of the
    // name service (which reads the file again).
    bool users_passed = false, groups_passed = false;
    if (uids.size() + gids.size() > looks_worth_a_pass) {
        read_once(kept);
        if (!directory_parsed(kept.users_text, kept.groups_text, gids, out)) return std::nullopt;
        users_passed = kept.users_whole && kept.users_sources;
        groups_passed = kept.groups_whole && kept.groups_sources;
    }
    // What a pass did not find (or, for few, everything), one by one, each
    // asked once for the refusal.
    std::size_t looks = 0;
    const auto stop = [&] { return ++looks % entries_between_checks == 0 && interrupted(); };
    for (const gid_t gid : gids) {
        if (out.groups.count(gid) != 0) continue;
        if (const auto at = kept.known.groups.find(gid); at != kept.known.groups.end()) {
            out.groups.emplace(gid, at->second);
            continue;
        }
        std::optional<Directory::Group> found;
        const auto take = [&](const group& entry) {
            if (compat_line(entry.gr_name)) return false;
            found = Directory::Group{entry.gr_name, {}};
            for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
                found->members.emplace_back(*member);
            }
            return true;
        };
        if (groups_passed) {
            asked_after_files<group>(kept, *kept.groups_sources, "getgrgid_r", gid, take);
        } else {
            looked_up<group>(gid, ::getgrgid_r, take);
        }
        out.groups.emplace(gid, found);
        kept.known.groups.emplace(gid, std::move(found));
        if (stop()) return std::nullopt;
    }
    std::optional<Directory::User> user;
    uid_t user_id = 0;
    const auto take_user = [&](const passwd& entry) {
        if (compat_line(entry.pw_name)) return false;
        user = Directory::User{entry.pw_name, entry.pw_gid};
        user_id = entry.pw_uid;
        return true;
    };
    // The members each group lists, and the user of each group's name,
    // whose own the group may be.
    std::set<std::string> names;
    for (const auto& [gid, g] : out.groups) {
        if (!g) continue;
        names.insert(g->members.begin(), g->members.end());
        names.insert(g->name);
    }
    for (const std::string& name : names) {
        if (out.by_name.count(name) != 0 || kept.names_absent.count(name) != 0) continue;
        if (const auto at = kept.known.by_name.find(name); at != kept.known.by_name.end()) {
            out.by_name.emplace(name, at->second);
            if (const auto known = kept.known.users.find(at->second); known != kept.known.users.end()) {
                out.users.try_emplace(at->second, known->second);
            }
            continue;
        }
        user.reset();
        if (users_passed) {
            asked_after_files<passwd>(kept, *kept.users_sources, "getpwnam_r", name.c_str(), take_user);
        } else {
            looked_up<passwd>(name.c_str(), ::getpwnam_r, take_user);
        }
        if (user) {
            out.users.try_emplace(user_id, user);
            out.by_name.emplace(user->name, user_id);
            kept.known.users.try_emplace(user_id, user);
            kept.known.by_name.emplace(user->name, user_id);
        } else {
            kept.names_absent.insert(name);
        }
        if (stop()) return std::nullopt;
    }
    for (const uid_t uid : uids) {
        if (out.users.count(uid) != 0) continue;
        if (const auto at = kept.known.users.find(uid); at != kept.known.users.end()) {
            out.users.emplace(uid, at->second);
            if (at->second) out.by_name.emplace(at->second->name, uid);
            continue;
        }
        user.reset();
        if (users_passed) {
            asked_after_files<passwd>(kept, *kept.users_sources, "getpwuid_r", uid, take_user);
        } else {
            looked_up<passwd>(uid, ::getpwuid_r, take_user);
        }
        out.users.emplace(uid, user);
        kept.known.users.emplace(uid, user);
        if (user) {
            out.by_name.emplace(user->name, uid);
            kept.known.by_name.emplace(user->name, uid);
        }
        if (stop()) return std::nullopt;
    }
    // Kept for the words, which name them again.
    for (const auto& [uid, found] : out.users) kept.known.users.try_emplace(uid, found);
    for (const auto& [gid, found] : out.groups) kept.known.groups.try_emplace(gid, found);
    for (const auto& [name, uid] : out.by_name) kept.known.by_name.try_emplace(name, uid);
    return out;
}

}  // namespace tavrolin::core::files
