#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "files_fixture.hpp"
#include "core/files.hpp"

// What a writer killed while it wrote a file in place leaves beside it, met
// by the parties a user really has: another user of a shared folder, a second
// name of the file in another folder, another program writing it in place, a
// failed removal, and a kill of the process that puts it back.
namespace tavrolin::core::files {
namespace {

namespace fs = std::filesystem;
using test_support::Forked;
using test_support::identity;
using test_support::killed;
using test_support::not_dropped;
using test_support::Person;
using test_support::InAFolderOfItsOwn;
using test_support::put;
using test_support::slurp;

constexpr gid_t lab = 65530;
const Person alice{65531, 65531, {lab}};
const Person bob{65532, 65532, {lab}};
const Person carol{65533, 65533, {}};  // in no group of the lab's

// What `work` answers in a child run as `who`, with a umask of 022.
int as(const std::optional<Person>& who, const std::function<int()>& work) {
    return test_support::as_person(who, 022, work);
}

// What a locked read of `path` gives: the content, or the fault in words.
std::string read_locked(const fs::path& path) {
    const auto read = read_regular_locked(path.string());
    if (const auto* content = std::get_if<std::string>(&read)) return *content;
    return "fault: " + text(std::get<ReadFault>(read), [](int number) { return std::to_string(number); });
}

std::vector<std::string> kept_copies(const fs::path& folder) {
    std::vector<std::string> found;
    for (const std::string& name : test_support::entries(folder)) {
        if (name.starts_with(".tavrolin-kept.")) found.push_back(name);
    }
    return found;
}

// A save of `text` into `path` (as `who`) killed at the first system call
// that leaves the file half-written beside a kept copy: its earlier content
// (`before`) put back by hand and any copy removed between tries. The call
// it was killed at; 0 where no call did.
long torn_by_killed_save(const fs::path& path, const std::string& before, const std::string& text,
                         const std::optional<Person>& who = std::nullopt) {
    const fs::path folder = path.parent_path();
    for (long n = 1; n < 2000; ++n) {
        const int answer = as(who, [&] {
            kill_at_system_call(n);
            return replace_whole(path.string(), text) ? 1 : 0;
        });
        if (answer != killed) return 0;
        const std::string now = slurp(path);
        if (now != before && now != text && !kept_copies(folder).empty()) return n;
        {
            std::ofstream in_place(path, std::ios::binary | std::ios::trunc);
            in_place << before;
        }
        for (const std::string& name : kept_copies(folder)) fs::remove(folder / name);
    }
    return 0;
}

// The earlier and new content of a file written in place: the new shorter,
// so that a save killed before its file is cut to size leaves the new bytes
// over the start of the old.
const std::string v1 = "tare_state = \"v1\"\n" + std::string(300, '1') + "\n";
const std::string v2 = "tare_state = \"v2\"\n" + std::string(60, '2') + "\n";
const std::string v3 = "tare_state = \"v3\"\n" + std::string(150, '3') + "\n";

class Recovery : public InAFolderOfItsOwn {};

TEST_F(Recovery, ACopyIsNeverPutBackOverALaterWriteThroughAnotherNameOrByAnotherProgram) {
    // A plate with a second name in another folder, so it is written in
    // place; a save through plates/ is killed midway. Whatever writes the
    // file next, through the other name or as another program would, the
    // copy kept in plates/ is stale from then on: the later content stays.
    const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> later_writes = {
        {"a save through the other folder",
         [](const fs::path& other) { ASSERT_EQ(replace_whole(other.string(), v3), std::nullopt); }},
        {"another program writing in place",
         [](const fs::path& other) {
             std::ofstream in_place(other, std::ios::binary | std::ios::trunc);
             in_place << v3;
         }},
    };
    for (const auto& [how, write] : later_writes) {
        const fs::path plates = root_ / how / "plates";
        const fs::path other = root_ / how / "other";
        fs::create_directories(plates);
        fs::create_directories(other);
        put(plates / "p.toml", v1);
        fs::create_hard_link(plates / "p.toml", other / "p.toml");
        ASSERT_NE(torn_by_killed_save(plates / "p.toml", v1, v2), 0) << how;
        write(other / "p.toml");
        EXPECT_EQ(slurp(plates / "p.toml"), v3) << how;
        EXPECT_EQ(read_locked(plates / "p.toml"), v3) << how;
        EXPECT_EQ(replace_whole((plates / "p.toml").string(), v2), std::nullopt) << how;
        EXPECT_EQ(read_locked(other / "p.toml"), v2) << how;
        EXPECT_EQ(kept_copies(plates), std::vector<std::string>{}) << how;
    }
}

TEST_F(Recovery, WhatAnotherUserPlantsUnderTheMarkIsNeverPutBackNorAReasonASaveFails) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user is taken on only by the superuser";
    // A lab's group folder and a sticky folder anyone may write in: alice
    // saves a plate bob may not write; bob plants files of his own (and a
    // FIFO and a link) under the names of kept copies of it. Neither alice's
    // reads and saves nor a reader running as the superuser put one back,
    // and none of them fails for them.
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    for (const auto& [kind, mode] : {std::pair{"group", 02775}, std::pair{"sticky", 01777}}) {
        const fs::path folder = root_ / kind;
        fs::create_directory(folder);
        ASSERT_EQ(::chown(folder.c_str(), 0, lab), 0);
        ASSERT_EQ(::chmod(folder.c_str(), static_cast<mode_t>(mode)), 0);
        const fs::path plate = folder / "lab.toml";
        const std::string mine = "tare_state = \"alice's\"\n";
        const std::string forged = "tare_state = \"forged\"\n";
        const int saved = as(alice, [&] { return replace_whole(plate.string(), mine) ? 1 : 0; });
        if (saved == not_dropped) GTEST_SKIP() << "this system does not let a child change user";
        ASSERT_EQ(saved, 0) << kind;
        const std::string target = identity(plate);
        const int planted = as(bob, [&] {
            int made = 0;
            for (const std::string& ending : {std::string(".tmp"), std::string(".w1.tmp")}) {
                const fs::path own = folder / ("bob's" + ending);
                put(own, forged);
                const fs::path name = folder / (".tavrolin-kept." + target + "." + identity(own) + ending);
                made += ::rename(own.c_str(), name.c_str()) == 0;
            }
            const fs::path fifo = folder / "fifo";
            const fs::path link = folder / "link";
            if (::mkfifo(fifo.c_str(), 0644) == 0 &&
                ::rename(fifo.c_str(), (folder / (".tavrolin-kept." + target + "." + identity(fifo) + ".w1.tmp")).c_str()) == 0) {
                ++made;
            }
            put(folder / "bob's.toml", forged);
            if (::symlink("bob's.toml", link.c_str()) == 0 &&
                ::rename(link.c_str(), (folder / (".tavrolin-kept." + target + "." + identity(link) + ".w1.tmp")).c_str()) == 0) {
                ++made;
            }
            return made == 4 ? 0 : 1;
        });
        ASSERT_EQ(planted, 0) << kind;
        const auto plants = kept_copies(folder);
        ASSERT_EQ(plants.size(), 4u) << kind;
        EXPECT_EQ(as(alice, [&] { return read_locked(plate) == mine ? 0 : 1; }), 0) << kind << ": alice's read";
        EXPECT_EQ(as(alice, [&] { return replace_whole(plate.string(), mine + "# again\n") ? 1 : 0; }), 0)
            << kind << ": alice's save";
        EXPECT_EQ(read_locked(plate), mine + "# again\n") << kind << ": a reader running as the superuser";
        EXPECT_EQ(kept_copies(folder), plants) << kind;
    }
}

TEST_F(Recovery, AUsersOwnFileUnderTheMarkThatRecordsNoWriteIsNeitherPutBackNorRemoved) {
    // The user's own file, named as a kept copy of the plate with its own
    // inode and birth, in either form of the name: it records no write, so
    // nothing can tell what it was kept for, and it stays as it is.
    for (const std::string ending : {".tmp", ".w1.tmp"}) {
        const fs::path folder = root_ / ("ending" + ending);
        fs::create_directories(folder);
        put(folder / "p.toml", v1);
        fs::create_hard_link(folder / "p.toml", folder / "p.link");
        put(folder / "mine", v2);
        const std::string name = ".tavrolin-kept." + identity(folder / "p.toml") + "." + identity(folder / "mine") + ending;
        fs::rename(folder / "mine", folder / name);
        EXPECT_EQ(read_locked(folder / "p.toml"), v1) << ending;
        EXPECT_EQ(replace_whole((folder / "p.toml").string(), v3), std::nullopt) << ending;
        EXPECT_EQ(read_locked(folder / "p.link"), v3) << ending;
        EXPECT_EQ(slurp(folder / name), v2) << ending;
    }
}

TEST_F(Recovery, AGroupMembersKilledSaveIsPutBackByTheOwnerAndNeverRevertsTheOwnersLaterSave) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user is taken on only by the superuser";
    // Alice's plate in the lab's folder, which the group may write; bob's
    // save of it is killed midway. Alice's next read shows it whole, as it
    // was; carol, who may read it but not write it, is told why she cannot
    // be shown it; and bob's next read leaves alice's later save alone.
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    const fs::path folder = root_ / "lab";
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), 0, lab), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 02775), 0);
    const fs::path plate = folder / "p.toml";
    put(plate, v1);
    ASSERT_EQ(::chown(plate.c_str(), alice.uid, lab), 0);
    ASSERT_EQ(::chmod(plate.c_str(), 0664), 0);
    fs::create_hard_link(plate, folder / "p.link");
    const int probe = as(bob, [] { return 0; });
    if (probe == not_dropped) GTEST_SKIP() << "this system does not let a child change user";
    ASSERT_NE(torn_by_killed_save(plate, v1, v2, bob), 0);
    const auto copies = kept_copies(folder);
    ASSERT_EQ(copies.size(), 1u);
    const std::string words = plate.string() +
                              " was left half-written by a write that was stopped, and the earlier content kept "
                              "beside it in " +
                              copies.front() + " cannot be put back by this user and the file is not read";
    // (Nothing here reads the plate as the superuser, who could put it back.)
    EXPECT_EQ(as(carol, [&] { return read_locked(plate) == "fault: " + words ? 0 : 1; }), 0);
    EXPECT_EQ(as(alice, [&] { return read_locked(plate) == v1 ? 0 : 1; }), 0);
    EXPECT_EQ(slurp(plate), v1);
    EXPECT_EQ(kept_copies(folder), std::vector<std::string>{});
    EXPECT_EQ(as(alice, [&] { return replace_whole(plate.string(), v3) ? 1 : 0; }), 0);
    EXPECT_EQ(as(bob, [&] { return read_locked(plate) == v3 ? 0 : 1; }), 0);
    EXPECT_EQ(slurp(folder / "p.link"), v3);
}

TEST_F(Recovery, ACopyWhoseMakerCouldNotHaveWrittenTheFileIsNotPutBackAndTheReadSaysWhy) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user is taken on only by the superuser";
    // Bob's save of alice's plate is killed midway, and alice then takes
    // the group's right to write it away: bob's copy is one he could not
    // have written into the file now, so alice's read leaves it alone and
    // says why the plate cannot be shown whole, instead of reading it.
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    const fs::path folder = root_ / "lab";
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), 0, lab), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 02775), 0);
    const fs::path plate = folder / "p.toml";
    put(plate, v1);
    ASSERT_EQ(::chown(plate.c_str(), alice.uid, lab), 0);
    ASSERT_EQ(::chmod(plate.c_str(), 0664), 0);
    fs::create_hard_link(plate, folder / "p.link");
    if (as(bob, [] { return 0; }) == not_dropped) GTEST_SKIP() << "this system does not let a child change user";
    ASSERT_NE(torn_by_killed_save(plate, v1, v2, bob), 0);
    const auto copies = kept_copies(folder);
    ASSERT_EQ(copies.size(), 1u);
    const std::string torn = slurp(plate);
    ASSERT_EQ(::chmod(plate.c_str(), 0644), 0);
    const std::string words = plate.string() +
                              " was left half-written by a write that was stopped, and the earlier content kept "
                              "beside it in " +
                              copies.front() +
                              " is another user's, who could not have written that content, so it is not put back "
                              "and the file is not read";
    EXPECT_EQ(as(alice, [&] { return read_locked(plate) == "fault: " + words ? 0 : 1; }), 0);
    EXPECT_EQ(slurp(plate), torn);
    EXPECT_EQ(kept_copies(folder), copies);
    // Her save writes it whole; the copy is stale from then on.
    EXPECT_EQ(as(alice, [&] { return replace_whole(plate.string(), v3) ? 1 : 0; }), 0);
    EXPECT_EQ(as(alice, [&] { return read_locked(plate) == v3 ? 0 : 1; }), 0);
    EXPECT_EQ(read_locked(plate), v3);
}

TEST_F(Recovery, ASaveReportedWrittenIsNeverRevertedWhenItsCopyCouldNotBeRemoved) {
    // Every call of a save written in place fails in turn, once, twice and
    // three times running (so the removal of its kept copy fails, and so
    // does what makes it void): a save reported written reads as written at
    // the next use of its folder, and a later save does too.
    const fs::path plate = root_ / "p.toml";
    for (const long count : {1L, 2L, 3L}) {
        bool succeeded = false;
        for (long n = 1; n < 400 && !succeeded; ++n) {
            const std::string at = "count " + std::to_string(count) + ", call " + std::to_string(n);
            fs::remove_all(root_);
            fs::create_directories(root_);
            put(plate, v1);
            fs::create_hard_link(plate, root_ / "p.link");
            fail_system_call(n, EIO, count);
            const auto fault = write_whole(plate.string(), v2);
            succeeded = system_calls_made() < n;
            fail_system_call(0, 0);
            const std::string now = slurp(plate);
            // Only a failure that says it could not put the file back, and
            // where its earlier content is, leaves it neither.
            if (fault && !fault->unrestored.empty()) continue;
            ASSERT_TRUE(now == v1 || now == v2) << at;
            if (!fault) {
                EXPECT_EQ(read_locked(plate), v2) << at;
                EXPECT_EQ(replace_whole((root_ / "p.link").string(), v3), std::nullopt) << at;
                EXPECT_EQ(read_locked(plate), v3) << at;
            }
        }
        EXPECT_TRUE(succeeded) << count;
    }
}

TEST_F(Recovery, ARecoveryKilledAtAnyCallLeavesTheFileWholeOnceItsFolderIsUsedAgain) {
    // A save killed midway leaves the plate half-written; the reader that
    // puts it back is killed in turn at each of its system calls. Each time,
    // the next read shows the earlier content whole: the copy is never gone
    // before the content it keeps is back on the disk.
    const fs::path plate = root_ / "p.toml";
    put(plate, v1);
    fs::create_hard_link(plate, root_ / "p.link");
    const long writer_killed_at = torn_by_killed_save(plate, v1, v2);
    ASSERT_NE(writer_killed_at, 0);
    bool finished = false;
    for (long n = 1; n < 1000 && !finished; ++n) {
        const std::string at = "reader killed at call " + std::to_string(n);
        if (n > 1) {
            // The same half-written state again, from the start.
            {
                std::ofstream in_place(plate, std::ios::binary | std::ios::trunc);
                in_place << v1;
            }
            for (const std::string& name : kept_copies(root_)) fs::remove(root_ / name);
            ASSERT_EQ(as(std::nullopt, [&] {
                          kill_at_system_call(writer_killed_at);
                          replace_whole(plate.string(), v2);
                          return 0;
                      }),
                      killed)
                << at;
        }
        const std::string torn = slurp(plate);
        ASSERT_TRUE(torn != v1 && torn != v2) << at;
        const int reader = as(std::nullopt, [&] {
            kill_at_system_call(n);
            read_locked(plate);
            return 0;
        });
        finished = reader != killed;
        EXPECT_EQ(read_locked(plate), v1) << at;
        EXPECT_EQ(kept_copies(root_), std::vector<std::string>{}) << at;
    }
    EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace tavrolin::core::files
