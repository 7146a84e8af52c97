/*
 * A root-only test plants, as a second user, links, a dangling link, a link to a folder and a FIFO
 * in two sticky folders owned by the superuser, then runs writes and removals there as the saver
 * and gathers each outcome as a line of text. That text must match the expected refusals word for
 * word. An inotify watch on the saver's home, a snapshot of its files and inodes, and listings of
 * both folders then show that nothing outside was opened or changed and nothing planted was
 * replaced. Nonblocking readers on the FIFOs show that no byte arrived. Last, a link the saver
 * owns in the same folder is shown to be followed.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files_fixture.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

// A neighbour plants links, links that lead nowhere and FIFOs under the
// names a writer saves to, in folders with the sticky bit (one anybody may
// write, one only a lab may): none of them steers the write. Each is
// refused in words, nothing outside the folders is opened, made or changed,
// and the FIFO's reader receives nothing; the writer's own link is followed.
namespace tavrolin::core::files {
namespace {

namespace fs = std::filesystem;
using test_support::entries;
using test_support::Person;
using test_support::put;
using test_support::slurp;
using test_support::Staging;

// Both users are in this group, so each may write in the group-only sticky folder as well as the
// open one.
constexpr gid_t lab = 64031;
const Person saver{64021, 64021, {lab}};
const Person neighbour{64022, 64022, {lab}};
// Owners are named in the sentences as they appear in the accounts entries below, where the
// neighbour's name is its number.
const std::string neighbours = "64022";

std::string error_text(int number) { return std::to_string(number); }

// The content and inode of every file under `folder`, by name.
std::map<std::string, std::pair<std::string, ino_t>> everything_in(const fs::path& folder) {
    std::map<std::string, std::pair<std::string, ino_t>> out;
    // lstat keeps links from being followed; anything but a regular file is kept with empty
    // content, so a FIFO is never opened by this snapshot, and the inode shows a file replaced by
    // one with the same content.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat info {};
        ::lstat(entry.path().c_str(), &info);
        out[entry.path().string()] = {S_ISREG(info.st_mode) ? slurp(entry.path()) : std::string(), info.st_ino};
    }
    return out;
}

class StickyFolders : public test_support::InAFolderOfItsOwn {};

TEST_F(StickyFolders, ANeighboursLinksAndFifosSteerNoWriteAndNothingOutsideIsOpened) {
    if (::geteuid() != 0) GTEST_SKIP() << "other users are taken on only by the superuser";
    // Each has an entry, so that a sentence may ask the neighbour to act.
    const test_support::AccountsShown people_named({"64021:x:64021:64021::/nonexistent:/usr/sbin/nologin\n"
                                               "64022:x:64022:64022::/nonexistent:/usr/sbin/nologin\n",
                                               "64031:x:64031:64021,64022\n"});
    const fs::path& root = root_;
    // Both users must pass through the root to reach the drops and the saver's home.
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    const Staging staging(root / "staging");
    ASSERT_EQ(::chmod((root / "staging").c_str(), 01777), 0);

    // The saver's own files, which only the saver may reach.
    const fs::path home = root / "home";
    fs::create_directories(home / "project");
    put(home / "notes.txt", "the saver's notes\n");
    put(home / "thesis.tex", "the saver's thesis\n");
    put(home / "project" / "run.json", "{\"the saver's\": true}");
    for (const fs::path& p : {home, home / "project", home / "notes.txt", home / "thesis.tex",
                              home / "project" / "run.json"}) {
        ASSERT_EQ(::chown(p.c_str(), saver.uid, saver.gid), 0);
    }
    // Others may pass through the home but not list it.
    ASSERT_EQ(::chmod(home.c_str(), 0711), 0);
    const auto home_before = everything_in(home);

    // Group 0 marks the open folder (01777); the other is group lab at 01770. The superuser owns
    // both, so neither user is the folder's owner.
    const std::pair<fs::path, gid_t> drops[] = {{root / "drop", 0}, {root / "lab-drop", lab}};
    for (const auto& [drop, group] : drops) {
        fs::create_directories(drop);
        ASSERT_EQ(::chown(drop.c_str(), 0, group), 0);
        ASSERT_EQ(::chmod(drop.c_str(), group == 0 ? 01777 : 01770), 0);
    }

    // Planted as the neighbour.
    const int planted = test_support::as_person(neighbour, 0, [&] {
        for (const auto& [drop, group] : drops) {
            if (::symlink((home / "notes.txt").c_str(), (drop / "lab.toml").c_str()) != 0 ||
                ::symlink((home / "new.csv").c_str(), (drop / "results.csv").c_str()) != 0 ||
                ::symlink((home / "thesis.tex").c_str(), (drop / "aggregates.csv").c_str()) != 0 ||
                ::symlink((home / "project").c_str(), (drop / "sub").c_str()) != 0 ||
                ::mkfifo((drop / "warnings.csv").c_str(), 0622) != 0) {
                return 1;
            }
        }
        return 0;
    });
    if (planted == test_support::not_dropped) GTEST_SKIP() << "this system does not let a child change user";
    ASSERT_EQ(planted, 0);
    // The neighbour's readers, waiting for what anyone writes to the FIFOs.
    std::vector<int> readers;
    for (const auto& [drop, group] : drops) {
        // O_NONBLOCK lets the read side open with no writer waiting; while it is open, a writer's
        // open of the FIFO would succeed, so a write that went through would leave bytes here.
        readers.push_back(::open((drop / "warnings.csv").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        ASSERT_GE(readers.back(), 0);
    }
    // Closes the readers on every way out, including an ASSERT's early return.
    struct Closed {
        std::vector<int>& fds;
        ~Closed() {
            for (const int fd : fds) ::close(fd);
        }
    } closed{readers};
    // Every open, read, write or new name under the saver's folders shows.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    const auto events = IN_OPEN | IN_ACCESS | IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_ATTRIB;
    ASSERT_GE(::inotify_add_watch(watch, home.c_str(), events), 0);
    ASSERT_GE(::inotify_add_watch(watch, (home / "project").c_str(), events), 0);
    std::map<std::string, std::vector<std::string>> drop_before;
    for (const auto& [drop, group] : drops) drop_before[drop] = entries(drop);

    // Runs as the saver with umask 077; every outcome is appended in call order, which the
    // expected text below follows.
    const auto [answer, told] = test_support::told_as(saver, 077, [&](std::string& told) {
        for (const auto& [drop, group] : drops) {
            for (const char* name : {"lab.toml", "results.csv", "warnings.csv", "sub/run.json"}) {
                const auto fault = write_whole((drop / name).string(), "the new plate\n");
                told += fault ? text(*fault, error_text) : std::string("written");
                told += "\n";
            }
            // The neighbour's link cannot be unlinked by the saver in a sticky folder, and
            // removing through sub meets the neighbour's link on the way.
            for (const char* name : {"aggregates.csv", "sub/run.json"}) {
                const auto fault = remove_file((drop / name).string());
                told += fault ? text(*fault, error_text) : std::string("removed");
                told += "\n";
            }
        }
        return 0;
    });
    ASSERT_EQ(answer, 0);

    std::string expected;
    for (const auto& [drop, group] : drops) {
        const std::string where = " in " + drop.string() + ", a folder with the sticky bit, where only this user's ";
        const auto ask = [&](const char* name) {
            return ": ask " + neighbours + " to remove it (rm " + shell_word((drop / name).string()) +
                   "), or write to another folder\n";
        };
        for (const char* name : {"lab.toml", "results.csv"}) {
            expected += (drop / name).string() + " is " + neighbours + "'s link" + where +
                        "links and the folder owner's are followed" + ask(name);
        }
        expected += (drop / "warnings.csv").string() + " is " + neighbours + "'s FIFO" + where +
                    "FIFOs and the folder owner's are written to" + ask("warnings.csv");
        // Writing sub/run.json is refused at sub itself, the link on the way, not at the file
        // beyond it.
        expected += (drop / "sub").string() + " is " + neighbours + "'s link" + where +
                    "links and the folder owner's are followed" + ask("sub");
        expected += (drop / "aggregates.csv").string() + " is " + neighbours + "'s, in " + drop.string() +
                    ", a folder where only a file's owner may remove it" + ask("aggregates.csv");
        expected += (drop / "sub").string() + " is " + neighbours + "'s link" + where +
                    "links and the folder owner's are followed" + ask("sub");
    }
    EXPECT_EQ(told, expected);

    alignas(inotify_event) char seen[4096];
    // The watch is nonblocking, so with no events read returns -1; the decoding loop only names
    // the events for the failure message.
    const ssize_t got = ::read(watch, seen, sizeof seen);
    std::string named;
    for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(seen + at);
        named += std::string(event->len > 0 ? event->name : "(the folder)") + " ";
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    EXPECT_LE(got, 0) << "the saver's folders saw: " << named;
    ::close(watch);
    EXPECT_EQ(everything_in(home), home_before);
    for (const auto& [drop, group] : drops) EXPECT_EQ(entries(drop), drop_before[drop]) << drop;
    for (const int reader : readers) {
        char byte = 0;
        // A nonblocking read gives 0 (no writer) or -1 (empty); a byte read means the plate
        // reached the FIFO.
        EXPECT_LE(::read(reader, &byte, 1), 0) << "the neighbour's FIFO received the plate";
    }

    // The saver's own link in the same folder is followed.
    const fs::path own = root / "drop" / "mine.toml";
    ASSERT_EQ(::symlink((home / "mine.toml").c_str(), own.c_str()), 0);
    // The link must belong to the saver, since only this user's links and the folder owner's are
    // followed here.
    ASSERT_EQ(::lchown(own.c_str(), saver.uid, saver.gid), 0);
    const int wrote = test_support::as_person(saver, 077, [&] {
        return write_whole(own.string(), "the saver's plate\n") ? 1 : 0;
    });
    EXPECT_EQ(wrote, 0);
    EXPECT_EQ(slurp(home / "mine.toml"), "the saver's plate\n");
    // The write went through the link to its target and left the link in place rather than
    // replacing it.
    EXPECT_TRUE(fs::is_symlink(own));
}

}  // namespace
}  // namespace tavrolin::core::files
