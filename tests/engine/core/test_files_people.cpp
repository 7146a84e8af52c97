#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files_fixture.hpp"

namespace tavrolin::test_support {

// In a child of the test's own: `passwd` and `group` put where the system's
// databases are, by mounts over them in a mount namespace of the child's
// (as any user, in a user namespace of its own mapping it to itself, which
// changes no id the databases are asked about); whether that could be done.
inline bool databases_shown(const std::string& passwd, const std::string& group) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    const auto put = [](const std::string& path, const std::string& text) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool all = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        return ::close(fd) == 0 && all;
    };
    if (uid != 0) {
        if (::unshare(CLONE_NEWUSER) != 0 || !put("/proc/self/setgroups", "deny") ||
            !put("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
            !put("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
            return false;
        }
    }
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("databases-" + std::to_string(::getpid()));
    std::error_code ignored;
    std::filesystem::create_directory(folder, ignored);
    // On a tmpfs of this namespace's own, gone with it however the child ends.
    if (::mount("tavrolin-test", folder.c_str(), "tmpfs", 0, "size=16m,mode=0755") != 0) return false;
    for (const auto& [name, text] : {std::pair<std::string, const std::string*>{"passwd", &passwd}, {"group", &group}}) {
        const std::filesystem::path made = folder / name;
        std::ofstream(made) << *text;
        ::chmod(made.c_str(), 0644);
        if (::mount(made.c_str(), ("/etc/" + name).c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    }
    return true;
}

// Every account and group of the machine, walked as pwd.getpwall and
// grp.getgrall walk them.
struct Walked {
    std::vector<uid_t> users;
    std::vector<gid_t> groups;
};
inline Walked walked() {
    Walked out;
    ::setpwent();
    while (const passwd* entry = ::getpwent()) out.users.push_back(entry->pw_uid);
    ::endpwent();
    ::setgrent();
    while (const group* entry = ::getgrent()) out.groups.push_back(entry->gr_gid);
    ::endgrent();
    return out;
}

// The numbers each database's file holds, as often as it holds each, read
// by a stream of this reader's own, apart from the C library's shared
// cursor: what a walk meets from the files, where they hold still.
struct Held {
    std::multiset<uid_t> users;
    std::multiset<gid_t> groups;
    bool operator==(const Held&) const = default;
};
inline Held held() {
    Held out;
    char buffer[16384];
    if (FILE* file = std::fopen("/etc/passwd", "re")) {
        passwd entry{};
        passwd* read = nullptr;
        while (::fgetpwent_r(file, &entry, buffer, sizeof buffer, &read) == 0 && read != nullptr) {
            out.users.insert(read->pw_uid);
        }
        std::fclose(file);
    }
    if (FILE* file = std::fopen("/etc/group", "re")) {
        group entry{};
        group* read = nullptr;
        while (::fgetgrent_r(file, &entry, buffer, sizeof buffer, &read) == 0 && read != nullptr) {
            out.groups.insert(read->gr_gid);
        }
        std::fclose(file);
    }
    return out;
}

// Whether `walk` met every entry the files held, as often, both before it
// (`before`) and after it (`after`): a number held alike then is one the
// walk had to meet. Numbers the files do not hold (another source of the
// system's) are not judged.
template <class Number>
bool met_all(const std::multiset<Number>& before, const std::vector<Number>& walk, const std::multiset<Number>& after) {
    if (before != after) return true;
    for (auto at = before.begin(); at != before.end(); at = before.upper_bound(*at)) {
        if (static_cast<std::size_t>(std::count(walk.begin(), walk.end(), *at)) != before.count(*at)) return false;
    }
    return true;
}

// Another user's `groupadd` and `groupdel`, for as long as `go` holds: a
// group added to /etc/group and taken out again, each time a group of a
// new number, the file replaced whole by a rename as those tools replace it.
inline void accounts_changed_meanwhile(const std::atomic<bool>& go) {
    std::ifstream system("/etc/group");
    std::string lines((std::istreambuf_iterator<char>(system)), std::istreambuf_iterator<char>());
    if (!lines.empty() && lines.back() != '\n') lines += '\n';
    for (unsigned k = 0; go.load(); ++k) {
        for (const bool added : {true, false}) {
            {
                std::ofstream next("/etc/group+");
                next << lines;
                if (added) next << "tvc-added" << k << ":x:" << 64800 + k % 100 << ":\n";
            }
            ::chmod("/etc/group+", 0644);
            if (std::rename("/etc/group+", "/etc/group") != 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

}  // namespace tavrolin::test_support

// Included after the walk above: the write path's own code may not walk the
// databases so (its header forbids those calls from here on), nor make the
// fixture's raw calls.
#include "files_fixture.hpp"

#include "core/files/write_path.hpp"

// The accounts a refusal names, read from the system's databases: by one
// pass of each where many are named, else one by one. The pass is a fast
// path, held to its plain twin here; and it runs while other code of the
// process (pwd.getpwall, any library) may walk the databases through the C
// library's one shared cursor, which it must leave alone.
namespace tavrolin::core::files {
namespace {

using test_support::walked;
using test_support::Walked;

std::string text(const std::optional<Directory::User>& user) {
    return user ? user->name + ":" + std::to_string(user->login) : "no entry";
}
std::string text(const std::optional<Directory::Group>& group) {
    if (!group) return "no entry";
    std::string out = group->name + ":";
    for (const std::string& member : group->members) out += member + ",";
    return out;
}

// Many named: one pass; each alone: a lookup. Both find every entry alike,
// numbers no entry has among them.
TEST(AccountsOfARefusal, OnePassFindsWhatEachLookupFinds) {
    Walked all = walked();
    ASSERT_FALSE(all.users.empty());
    all.users.push_back(64990);
    all.groups.push_back(64991);
    const auto passed = directory_of(all.users, all.groups);
    ASSERT_TRUE(passed);
    ASSERT_GT(all.users.size() + all.groups.size(), 16U) << "too few accounts here for a pass";
    for (const uid_t uid : all.users) {
        const auto alone = directory_of({uid}, {});
        ASSERT_TRUE(alone && alone->users.count(uid) && passed->users.count(uid)) << uid;
        EXPECT_EQ(text(passed->users.at(uid)), text(alone->users.at(uid))) << "user " << uid;
    }
    for (const gid_t gid : all.groups) {
        const auto alone = directory_of({}, {gid});
        ASSERT_TRUE(alone && alone->groups.count(gid) && passed->groups.count(gid)) << gid;
        EXPECT_EQ(text(passed->groups.at(gid)), text(alone->groups.at(gid))) << "group " << gid;
    }
    EXPECT_FALSE(passed->users.at(64990).has_value());
    EXPECT_FALSE(passed->groups.at(64991).has_value());
}

// The databases a test shows, each number or name given twice: where the
// files hold duplicates, the first entry is the one a lookup finds
// (getpwuid(3), getgrgid(3), getpwnam(3) read the file from its top), and
// the one a pass keeps.
TEST(AccountsOfARefusal, TheFirstEntryOfANumberOrANameIsTheOneFoundByAPassAndByALookup) {
    if (::geteuid() != 0) GTEST_SKIP() << "accounts are shown to a child only by the superuser";
    const test_support::AccountsShown people({"tvc-dup-a:x:64941:64943::/nonexistent:/usr/sbin/nologin\n"
                                              "tvc-dup-b:x:64941:64944::/nonexistent:/usr/sbin/nologin\n"
                                              "tvc-dup-a:x:64942:64944::/nonexistent:/usr/sbin/nologin\n",
                                              "tvc-gdup-a:x:64943:tvc-dup-a\n"
                                              "tvc-gdup-b:x:64943:tvc-dup-b\n"
                                              "tvc-gdup-c:x:64944:tvc-dup-b\n"});
    const auto [answer, told] = test_support::told_as(std::nullopt, 022, [&](std::string& told) {
        const std::vector<uid_t> uids{64941, 64942};
        const std::vector<gid_t> gids{64943, 64944};
        // Numbers no entry has, so that the pass is taken.
        std::vector<uid_t> many = uids;
        for (uid_t k = 0; k < 20; ++k) many.push_back(64970 + k);
        const auto passed = directory_of(many, gids);
        if (!passed) return 3;
        std::ostringstream out;
        const auto names = [&](const Directory& d) {
            for (const char* name : {"tvc-dup-a", "tvc-dup-b"}) {
                const auto at = d.by_name.find(name);
                out << " " << name << "=" << (at == d.by_name.end() ? "none" : std::to_string(at->second));
            }
        };
        out << "pass:";
        for (const uid_t uid : uids) out << " " << uid << "=" << text(passed->users.at(uid));
        for (const gid_t gid : gids) out << " " << gid << "=" << text(passed->groups.at(gid));
        names(*passed);
        out << "\nalone:";
        for (const uid_t uid : uids) {
            const auto alone = directory_of({uid}, {});
            if (!alone) return 3;
            out << " " << uid << "=" << text(alone->users.at(uid));
        }
        std::optional<Directory> first_group;
        for (const gid_t gid : gids) {
            auto alone = directory_of({}, {gid});
            if (!alone) return 3;
            out << " " << gid << "=" << text(alone->groups.at(gid));
            if (gid == gids.front()) first_group = std::move(alone);
        }
        // The names its members were looked up by.
        names(*first_group);
        told = out.str();
        return 0;
    });
    if (answer == test_support::not_dropped) GTEST_SKIP() << "this system does not let a child see other accounts";
    ASSERT_EQ(answer, 0) << told;
    const std::string found = " 64941=tvc-dup-a:64943 64942=tvc-dup-a:64944 64943=tvc-gdup-a:tvc-dup-a, "
                              "64944=tvc-gdup-c:tvc-dup-b,";
    EXPECT_EQ(told, "pass:" + found + " tvc-dup-a=64941 tvc-dup-b=64941\nalone:" + found +
                        " tvc-dup-a=64941 tvc-dup-b=none");
}

// Another thread walking the databases meanwhile meets every entry, each
// time, however often refusals are judged beside it. Each walk is judged
// against the files as they were during it, read just before and just
// after: another's account changed meanwhile is no walk cut short.
struct Walks {
    long walks = 0;
    long judged = 0;  // walks during which the files held still
    long short_walks = 0;
    int judgements = 0;
};
Walks walks_beside_judgements() {
    const Walked all = walked();
    std::vector<uid_t> many = all.users;
    while (many.size() < 40) many.push_back(static_cast<uid_t>(64900 + many.size()));
    std::atomic<bool> done{false};
    std::atomic<int> judged{0};
    std::thread refusals([&] {
        while (!done.load()) {
            if (directory_of(many, all.groups)) ++judged;
        }
    });
    Walks out;
    for (; out.judged < 2000 || judged.load() < 200; ++out.walks) {
        const test_support::Held before = test_support::held();
        const Walked now = walked();
        const test_support::Held after = test_support::held();
        if (before == after) ++out.judged;
        if (!test_support::met_all(before.users, now.users, after.users) ||
            !test_support::met_all(before.groups, now.groups, after.groups)) {
            ++out.short_walks;
        }
        if (out.walks > 200000) break;
    }
    done = true;
    refusals.join();
    out.judgements = judged.load();
    return out;
}

std::string text(const Walks& w) {
    return std::to_string(w.short_walks) + " short of " + std::to_string(w.walks) + " walks (" +
           std::to_string(w.judged) + " while the files held still) beside " + std::to_string(w.judgements) +
           " judgements";
}

TEST(AccountsOfARefusal, AnotherThreadsWalkOfTheDatabasesIsLeftWhole) {
    const Walks w = walks_beside_judgements();
    EXPECT_GE(w.judgements, 200);
    EXPECT_GE(w.judged, 2000) << text(w);
    EXPECT_EQ(w.short_walks, 0) << text(w);
}

// The same while the accounts change: groups added and removed in a
// private /etc of a child's own (as another's groupadd would on the
// machine), which the module is not to be blamed for.
TEST(AccountsOfARefusal, AnotherThreadsWalkIsLeftWholeWhileTheAccountsChange) {
    if (::geteuid() != 0) GTEST_SKIP() << "a private /etc is mounted only by the superuser";
    const test_support::AccountsShown people({"", "tvc-walked:x:64799:\n"});
    const auto [answer, told] = test_support::told_as(std::nullopt, 022, [&](std::string& told) {
        std::atomic<bool> go{true};
        std::thread changes([&] { test_support::accounts_changed_meanwhile(go); });
        const Walks w = walks_beside_judgements();
        go = false;
        changes.join();
        told = text(w);
        // Some walks met a change, or the condition was not made.
        return w.short_walks == 0 && w.judged >= 2000 && w.judgements >= 200 && w.walks > w.judged ? 0 : 1;
    });
    if (answer == test_support::not_dropped) GTEST_SKIP() << "this system does not let a child mount a private /etc";
    EXPECT_EQ(answer, 0) << told;
}

// How often the pass asked whether to stop: once every so many entries
// read, so a pass that reads an entry twice asks more often.
std::atomic<int> checks{0};
bool count_a_check() {
    ++checks;
    return false;
}
// A child forked while the databases are passed, which ends by exit(): the
// C library's exit puts back, into every stream the child shares with its
// parent, what the stream had read ahead, moving the shared offset back.
std::atomic<int> children_forked{0};
bool fork_a_child_ending_by_exit() {
    ++checks;
    const pid_t child = ::fork();
    if (child == 0) std::exit(0);
    if (child > 0) {
        ::waitpid(child, nullptr, 0);
        ++children_forked;
    }
    return false;
}

std::string text(const Directory& directory) {
    std::string out;
    for (const auto& [uid, user] : directory.users) out += "u" + std::to_string(uid) + "=" + text(user) + "\n";
    for (const auto& [gid, group] : directory.groups) out += "g" + std::to_string(gid) + "=" + text(group) + "\n";
    for (const auto& [name, uid] : directory.by_name) out += "n" + name + "=" + std::to_string(uid) + "\n";
    return out;
}

// Children forked in the middle of the pass, each ending by exit() (any
// library's child may), leave the parent's pass a clean read of the
// databases: what it finds is what a read alone finds, and it reads each of
// the thousands of entries once (it asks whether to stop as often as a
// read alone does: a line read again, or spliced from two places, makes it
// ask more).
TEST(AccountsOfARefusal, ChildrenForkedDuringThePassLeaveItAsAReadAlone) {
    constexpr int users = 3000, groups = 1500;
    constexpr uid_t first = 3000000;
    std::string passwd, group;
    std::vector<uid_t> uids;
    std::vector<gid_t> gids;
    const auto name = [](const char* kind, int k) {
        char out[64];
        std::snprintf(out, sizeof out, "tavrolin-pass-%s-%06d", kind, k);
        return std::string(out);
    };
    for (int k = 0; k < users; ++k) {
        const auto uid = static_cast<uid_t>(first + k);
        passwd += name("member", k) + ":x:" + std::to_string(uid) + ":" + std::to_string(uid) + "::/nonexistent:/bin/false\n";
        uids.push_back(uid);
    }
    for (int k = 0; k < groups; ++k) {
        const auto gid = static_cast<gid_t>(first + k);
        group += name("group", k) + ":x:" + std::to_string(gid) + ":" + name("member", k) + "," + name("member", k + 1) + "\n";
        gids.push_back(gid);
    }
    // What the child found: 0 alike every time, 1 a pass that found
    // otherwise, 4 one that read entries again, 2 no child forked during a
    // pass, 3 the databases not put in place.
    const int answer = test_support::as_person(std::nullopt, 022, [&] {
        if (!test_support::databases_shown(passwd, group)) return 3;
        int asked_alone = 0;
        std::string alone;
        {
            const InterruptHook counting(count_a_check);
            const auto clean = directory_of(uids, gids);
            if (!clean || clean->users.size() != users || !clean->users.begin()->second) return 1;
            alone = text(*clean);
            asked_alone = checks.exchange(0);
        }
        int differed = 0, read_again = 0;
        {
            const InterruptHook forking(fork_a_child_ending_by_exit);
            for (int round = 0; round < 20; ++round) {
                const auto passed = directory_of(uids, gids);
                if (!passed || text(*passed) != alone) ++differed;
                if (checks.exchange(0) != asked_alone) ++read_again;
            }
        }
        if (children_forked.load() < 20) return 2;
        return differed != 0 ? 1 : read_again != 0 ? 4 : 0;
    });
    EXPECT_EQ(answer, 0) << "1: a pass beside forked children found otherwise than a read alone; 4: it read entries "
                            "again; 2: no child was forked during a pass; 3: the databases could not be put in place";
}

}  // namespace
}  // namespace tavrolin::core::files
