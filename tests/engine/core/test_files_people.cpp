#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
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

}  // namespace tavrolin::test_support

// Included after the walk above: the write path's own code may not walk the
// databases so (its header forbids those calls from here on).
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

// Another thread walking the databases meanwhile meets every entry, each
// time, however often refusals are judged beside it.
TEST(AccountsOfARefusal, AnotherThreadsWalkOfTheDatabasesIsLeftWhole) {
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
    int short_walks = 0, walks = 0;
    for (; walks < 2000 || judged.load() < 200; ++walks) {
        const Walked now = walked();
        if (now.users.size() != all.users.size() || now.groups.size() != all.groups.size()) ++short_walks;
        if (walks > 200000) break;
    }
    done = true;
    refusals.join();
    EXPECT_GE(judged.load(), 200);
    EXPECT_EQ(short_walks, 0) << "of " << walks << " walks beside " << judged.load() << " judgements";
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
