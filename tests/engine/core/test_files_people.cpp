#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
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

// A mount namespace of the caller's own, private, as any user: an ordinary
// user's in a user namespace of its own mapping it to itself (which changes
// no id the databases are asked about); whether it could be made.
inline bool mounts_of_its_own() {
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
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// A fresh folder under TMPDIR holding a tmpfs of this namespace's own, gone
// with the namespace however the child ends; none where it cannot be made.
inline std::optional<std::filesystem::path> tmpfs_of_its_own(const char* name) {
    std::string folder = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    if (::mkdtemp(folder.data()) == nullptr) return std::nullopt;
    if (::mount("tavrolin-test", folder.c_str(), "tmpfs", 0, "size=16m,mode=0755") != 0) return std::nullopt;
    return folder;
}

// In a child of the test's own: `passwd` and `group` put where the system's
// databases are, in a mount namespace of the child's; whether that could be
// done. They are a layer over the whole of /etc, not mounts on its two
// files: the machine's tools replace a database by renaming a new file over
// it (useradd, groupadd, vipw), and the kernel then detaches whatever
// another namespace has mounted on the old file, so the child would meet the
// machine's databases midway whenever an administrator, or another test,
// adds a group. A mount on /etc itself stays.
inline bool databases_shown(const std::string& passwd, const std::string& group) {
    if (!mounts_of_its_own()) return false;
    const auto folder = tmpfs_of_its_own("databases");
    if (!folder) return false;
    std::error_code error;
    std::filesystem::create_directory(*folder / "shown", error);
    for (const auto& [name, text] : {std::pair<std::string, const std::string*>{"passwd", &passwd}, {"group", &group}}) {
        const std::filesystem::path made = *folder / "shown" / name;
        std::ofstream(made) << *text;
        if (::chmod(made.c_str(), 0644) != 0) return false;
    }
    return overlaid_on_etc(*folder, "lowerdir=shown:/etc");
}

// In a child: an /etc of its own that it may change as the machine's tools
// change the machine's, which is never written: copies of the two
// databases and a link to the machine's own for every other entry, in a
// tmpfs of its mount namespace bound over /etc. (An overlay's entries would
// be the superuser's, which an ordinary user may not write even in a
// namespace of its own.) Whether that could be made.
inline bool etc_of_its_own() {
    if (!mounts_of_its_own()) return false;
    const auto folder = tmpfs_of_its_own("etc");
    if (!folder) return false;
    const std::filesystem::path machine = *folder / "machine", own = *folder / "own";
    std::error_code error;
    std::filesystem::create_directory(machine, error);
    std::filesystem::create_directory(own, error);
    if (error || ::mount("/etc", machine.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) return false;
    for (const auto& entry : std::filesystem::directory_iterator(machine, error)) {
        const std::filesystem::path name = entry.path().filename();
        if (name == "passwd" || name == "group") {
            std::filesystem::copy_file(entry.path(), own / name, error);
            if (!error && ::chmod((own / name).c_str(), 0644) != 0) return false;
        } else {
            std::filesystem::create_symlink(entry.path(), own / name, error);
        }
        if (error) return false;
    }
    return !error && ::mount(own.c_str(), "/etc", nullptr, MS_BIND, nullptr) == 0;
}

// The ways the machine's tools change a database's file.
enum class Replaced {
    renamed_over,          // a new file renamed over it (useradd, groupadd, vipw)
    removed_and_made_anew,
    written_in_place,      // the same file truncated and written again
};
// `path` given the text `text` as `how` says; whether it was.
inline bool replaced(const std::string& path, Replaced how, const std::string& text) {
    const auto written = [&](const std::string& to) {
        const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        const bool all = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        return ::close(fd) == 0 && all;
    };
    switch (how) {
        case Replaced::renamed_over: return written(path + "+") && ::rename((path + "+").c_str(), path.c_str()) == 0;
        case Replaced::removed_and_made_anew: return ::unlink(path.c_str()) == 0 && written(path);
        case Replaced::written_in_place: return written(path);
    }
    return false;
}

// What `look` answers and tells in a child to which `show` has shown
// databases (answering `not_dropped` where it could not), after `change`,
// run meanwhile in this process, has changed the databases it sees.
inline Told told_after(const std::function<bool()>& show, const std::function<bool()>& change,
                       const std::function<int(std::string&)>& look) {
    int ready[2], go[2], told[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0 || ::pipe2(told, O_CLOEXEC) != 0) {
        return {killed, "no pipes"};
    }
    Forked child;
    if (child.in_child()) {
        for (const int end : {ready[0], go[1], told[0]}) ::close(end);
        const char shown = show() ? 'y' : 'n';
        if (::write(ready[1], &shown, 1) != 1 || shown != 'y') ::_exit(not_dropped);
        char going = 0;
        if (::read(go[0], &going, 1) != 1) ::_exit(3);
        std::string text;
        const int answer = look(text);
        text.resize(std::min<std::size_t>(text.size(), 4000));
        ::_exit(::write(told[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? answer : 3);
    }
    for (const int end : {ready[1], go[0], told[1]}) ::close(end);
    char shown = 'n';
    const bool was_shown = ::read(ready[0], &shown, 1) == 1 && shown == 'y';
    const bool changed = was_shown && change();
    const char going = 'g';
    if (changed && ::write(go[1], &going, 1) != 1) return {killed, "the child was not told to go on"};
    ::close(go[1]);
    int status = 0;
    const bool ended = child.started() && child.wait(&status) >= 0 && WIFEXITED(status);
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = ::read(told[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
    ::close(ready[0]);
    ::close(told[0]);
    if (!was_shown) return {not_dropped, "the databases were not shown"};
    if (!changed) return {killed, "the databases were not changed"};
    return {ended ? WEXITSTATUS(status) : killed, std::move(text)};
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

// The first line where `found` differs from `expected`, both of lines.
std::string first_difference(const std::string& expected, const std::string& found) {
    std::istringstream a(expected), b(found);
    for (std::string x, y;;) {
        const bool more_a = static_cast<bool>(std::getline(a, x)), more_b = static_cast<bool>(std::getline(b, y));
        if (!more_a && !more_b) return "alike";
        if (!more_a || !more_b || x != y) {
            return "expected [" + (more_a ? x : "end") + "], found [" + (more_b ? y : "end") + "]";
        }
    }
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
    // What the child found: 0 alike every time; 1 a pass beside forked
    // children that found otherwise than the clean one (told where), 4 one
    // that read entries again; 5 no directory from the clean pass, 6 a clean
    // pass that found fewer users than the databases hold (the databases
    // shown are not what the child reads); 2 no child forked during a pass,
    // 3 the databases not put in place.
    const auto [answer, told] = test_support::told_as(std::nullopt, 022, [&](std::string& told) {
        if (!test_support::databases_shown(passwd, group)) return 3;
        int asked_alone = 0;
        std::string alone;
        {
            const InterruptHook counting(count_a_check);
            const auto clean = directory_of(uids, gids);
            if (!clean) return 5;
            alone = text(*clean);
            if (clean->users.size() != users || !clean->users.begin()->second) {
                told = alone.substr(0, 2000);
                return 6;
            }
            asked_alone = checks.exchange(0);
        }
        int differed = 0, read_again = 0;
        {
            const InterruptHook forking(fork_a_child_ending_by_exit);
            for (int round = 0; round < 20; ++round) {
                const auto passed = directory_of(uids, gids);
                const std::string found = passed ? text(*passed) : "no directory\n";
                if (found != alone) {
                    if (differed++ == 0) told = "round " + std::to_string(round) + ": " + first_difference(alone, found);
                }
                if (checks.exchange(0) != asked_alone) ++read_again;
            }
        }
        if (children_forked.load() < 20) return 2;
        return differed != 0 ? 1 : read_again != 0 ? 4 : 0;
    });
    EXPECT_EQ(answer, 0) << told << "\n1: a pass beside forked children found otherwise than a read alone; 4: it "
                                    "read entries again; 5: the clean pass gave no directory; 6: it found fewer "
                                    "users than the databases hold; 2: no child was forked during a pass; 3: the "
                                    "databases could not be put in place";
}

// A child shown databases of its own, by each way the tests show them,
// reads them, and its refusals name their accounts, however the machine's
// tools change the machine's databases meanwhile (as when an administrator,
// or another test, adds a group while the child reads its own). An /etc of
// the test's own stands for the machine's, which is never written.
struct ShownRow {
    const char* name;
    bool whole;  // the databases replaced whole (else lines added to the machine's)
    test_support::Replaced replaced;
};
void PrintTo(const ShownRow& row, std::ostream* out) { *out << row.name; }
class DatabasesShownToAChild : public ::testing::TestWithParam<ShownRow> {};

TEST_P(DatabasesShownToAChild, HoldWhileTheMachinesAreChanged) {
    const ShownRow& row = GetParam();
    const std::string passwd = "tvc-shown:x:64951:64952::/nonexistent:/usr/sbin/nologin\n";
    const std::string group = "tvc-shown-group:x:64952:tvc-shown\n";
    // The child's temporary folder named with what mount options would read
    // as their own.
    std::string odd = (std::filesystem::temp_directory_path() / "odd,name:XXXXXX").string();
    ASSERT_NE(::mkdtemp(odd.data()), nullptr);
    const auto [answer, told] = test_support::told_as(std::nullopt, 022, [&](std::string& told) {
        if (::setenv("TMPDIR", odd.c_str(), 1) != 0 || !test_support::etc_of_its_own()) {
            told = "no /etc of the test's own";
            return 3;
        }
        const auto show = [&] {
            if (row.whole) return test_support::databases_shown(passwd, group);
            test_support::shown_accounts() = {passwd, group};
            return test_support::accounts_entered();
        };
        const auto change = [&] {
            bool all = true;
            for (const char* name : {"passwd", "group"}) {
                const std::string path = std::string("/etc/") + name;
                const std::string now = test_support::slurp(path);
                // Another's account, as useradd and groupadd add one.
                const std::string line = std::string(name) == "passwd"
                                             ? "tvc-machine:x:64953:64953::/nonexistent:/usr/sbin/nologin\n"
                                             : "tvc-machine:x:64953:\n";
                all = all && !now.empty() && test_support::replaced(path, row.replaced, now + line);
            }
            return all;
        };
        const auto look = [&](std::string& seen) {
            const std::string users = test_support::slurp("/etc/passwd"), groups = test_support::slurp("/etc/group");
            const bool files = row.whole ? users == passwd && groups == group
                                         : users.ends_with(passwd) && groups.ends_with(group);
            // Asked alone, then among many (a pass).
            std::vector<uid_t> many{64951};
            for (uid_t k = 0; k < 20; ++k) many.push_back(64970 + k);
            const auto alone = directory_of({64951}, {64952});
            const auto passed = directory_of(many, {64952});
            std::string named;
            for (const auto& found : {alone, passed}) {
                named += found ? text(found->users.at(64951)) + " " + text(found->groups.at(64952)) + "; " : "none; ";
            }
            seen = "files " + std::string(files ? "as shown" : "otherwise") + "; named " + named;
            const std::string each = "tvc-shown:64952 tvc-shown-group:tvc-shown,; ";
            return files && named == each + each ? 0 : 1;
        };
        const test_support::Told after = test_support::told_after(show, change, look);
        told = after.text;
        return after.answer;
    });
    std::error_code ignored;
    std::filesystem::remove_all(odd, ignored);
    EXPECT_EQ(answer, 0) << told;
}

using test_support::Replaced;
INSTANTIATE_TEST_SUITE_P(Ways, DatabasesShownToAChild,
                         ::testing::Values(ShownRow{"ReplacedRenamedOver", true, Replaced::renamed_over},
                                           ShownRow{"ReplacedRemovedAndMadeAnew", true, Replaced::removed_and_made_anew},
                                           ShownRow{"ReplacedWrittenInPlace", true, Replaced::written_in_place},
                                           ShownRow{"AddedRenamedOver", false, Replaced::renamed_over},
                                           ShownRow{"AddedRemovedAndMadeAnew", false, Replaced::removed_and_made_anew},
                                           ShownRow{"AddedWrittenInPlace", false, Replaced::written_in_place}),
    [](const ::testing::TestParamInfo<ShownRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavrolin::core::files
