#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <linux/fs.h>

#include "files_fixture.hpp"
#include "power_cut.hpp"
#include "batch/write_csv.hpp"
#include "batch/write_parquet.hpp"
#include "core/files.hpp"
#include "core/plate_store.hpp"

// What a set leaves when what it staged changed before its commit, when a
// call fails, and when its writer is killed or the power is cut at any of
// its calls: every member wholly earlier or wholly new.
namespace tavrolin::core::files {
namespace {

namespace fs = std::filesystem;
using test_support::attribute;
using test_support::entries;
using test_support::fill;
using test_support::Forked;
using test_support::lay_out;
using test_support::LoopDisk;
using test_support::Member;
using test_support::put;
using test_support::reads_old;
using test_support::slurp;
using test_support::SmallDisk;
using test_support::staged_set;
using test_support::Staging;

class ReplacedWhole : public test_support::InAFolderOfItsOwn {};

std::string error_text(int number) { return std::to_string(number); }

// What happens to a member's target between its staging and its commit,
// and what the commit must then have done.
struct Change {
    const char* name;
    std::optional<std::string> earlier;  // the target's content when staged; none: no file
    bool fifo = false;                   // the target is a FIFO when staged
    std::function<void(const fs::path& target)> change;
    std::function<void(const fs::path& folder, const std::string& written)> check;
};

TEST_F(ReplacedWhole, ATargetThatChangedSinceItsStagingIsStagedAgainForWhatIsThere) {
    // Staging decides how a member is written from the file it finds; one
    // removed, replaced, or made where there was none before the commit
    // (a user's editor, another program) is written as the file found then
    // would be: whole, its links and permissions kept, never as a stream
    // over its earlier bytes.
    const std::string written = "new content";
    const Change changes[] = {
        {"removed", "earlier", false, [](const fs::path& t) { fs::remove(t); },
         [](const fs::path& f, const std::string& w) {
             EXPECT_EQ(slurp(f / "p.csv"), w);
             EXPECT_EQ(entries(f), (std::vector<std::string>{"p.csv", "run.json"}));
         }},
        {"made with a second link where there was none", std::nullopt, false,
         [](const fs::path& t) {
             put(t, "a user's file");
             fs::create_hard_link(t, t.parent_path() / "user-link");
         },
         [](const fs::path& f, const std::string&) {
             // Refused whole, as its staging would have refused it.
             EXPECT_EQ(slurp(f / "p.csv"), "a user's file");
             EXPECT_EQ(slurp(f / "user-link"), "a user's file");
             EXPECT_FALSE(fs::exists(f / "run.json"));
         }},
        {"replaced by a file of other permissions", "earlier", false,
         [](const fs::path& t) {
             put(t.parent_path() / "other", "another file");
             ::chmod((t.parent_path() / "other").c_str(), 0640);
             fs::rename(t.parent_path() / "other", t);
         },
         [](const fs::path& f, const std::string& w) {
             EXPECT_EQ(slurp(f / "p.csv"), w);
             struct stat info {};
             ASSERT_EQ(::stat((f / "p.csv").c_str(), &info), 0);
             EXPECT_EQ(info.st_mode & 07777, 0640u);
         }},
        {"replaced by a link to another file", "earlier", false,
         [](const fs::path& t) {
             put(t.parent_path() / "elsewhere.csv", "elsewhere's earlier content");
             fs::remove(t);
             fs::create_symlink("elsewhere.csv", t);
         },
         [](const fs::path& f, const std::string& w) {
             EXPECT_TRUE(fs::is_symlink(f / "p.csv"));
             EXPECT_EQ(slurp(f / "elsewhere.csv"), w);
         }},
        {"a FIFO replaced by a longer file", std::nullopt, true,
         [](const fs::path& t) {
             fs::remove(t);
             put(t, std::string(200, 'o'));
         },
         [](const fs::path& f, const std::string& w) { EXPECT_EQ(slurp(f / "p.csv"), w); }},
    };
    const Staging staging(root_ / "staging");
    for (const Change& c : changes) {
        const fs::path folder = root_ / c.name;
        fs::create_directories(folder);
        const fs::path target = folder / "p.csv";
        if (c.earlier) put(target, *c.earlier);
        if (c.fifo) {
            ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
        }
        auto set = staged_set(folder, {{"p.csv", c.earlier, written, false},
                                       {"run.json", std::nullopt, "{\"new\": true}", false}});
        ASSERT_TRUE(std::holds_alternative<std::vector<StagedFile>>(set)) << c.name;
        c.change(target);
        const auto fault = commit_all(std::get<std::vector<StagedFile>>(set));
        c.check(folder, written);
        if (fs::exists(folder / "user-link")) {
            ASSERT_TRUE(fault.has_value()) << c.name;
            EXPECT_EQ(text(*fault, error_text),
                      (folder / "p.csv").string() +
                          " has 2 names, and replacing it would leave the other names holding the earlier "
                          "content: make it a file of its own (" + test_support::own_copy((folder / "p.csv").string()) + "), or "
                          "write to another folder");
        } else {
            EXPECT_EQ(fault, std::nullopt) << c.name << ": " << (fault ? text(*fault, error_text) : "");
            EXPECT_EQ(slurp(folder / "run.json"), "{\"new\": true}") << c.name;
        }
        for (const std::string& name : entries(folder)) {
            EXPECT_FALSE(name.starts_with(".tavrolin")) << c.name << ": " << name;
        }
        EXPECT_TRUE(entries(root_ / "staging").empty()) << c.name;
    }
}

// Whether a writer of another open file description marks `folder` as one
// it waits for (see calls.hpp's mark).
bool waited_for(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_len = 1;
    const bool marked = fd >= 0 && ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    if (fd >= 0) ::close(fd);
    return marked;
}

TEST_F(ReplacedWhole, AChangeMadeWhileASaveWaitsForItsTurnIsWhatTheNewFileCarriesOrRefuses) {
    // Another process holds the folder's lock; the save has staged its file
    // (given the ACL and attributes it found) and waits. What its owner
    // changes meanwhile is what the second look under the lock sees: the
    // file is staged again and carries the change, or is refused as its
    // staging would now refuse it.
    using Entries = std::vector<std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>>;
    const std::string shared =
        test_support::access_acl({{0x01, 6, 0xFFFFFFFF}, {0x02, 6, 65533}, {0x02, 4, 65534}, {0x04, 4, 0xFFFFFFFF},
                                  {0x10, 6, 0xFFFFFFFF}, {0x20, 4, 0xFFFFFFFF}});
    // One named user's entry gone, the mask as it was: the mode stays too.
    const std::string narrowed = test_support::access_acl(Entries{
        {0x01, 6, 0xFFFFFFFF}, {0x02, 4, 65534}, {0x04, 4, 0xFFFFFFFF}, {0x10, 6, 0xFFFFFFFF}, {0x20, 4, 0xFFFFFFFF}});
    struct Case {
        const char* name;
        std::function<int(const fs::path&)> change;  // errno where it cannot be made here
        bool refused;
    };
    const Case cases[] = {
        {"an ACL entry removed",
         [&](const fs::path& f) {
             return ::setxattr(f.c_str(), "system.posix_acl_access", narrowed.data(), narrowed.size(), 0) == 0 ? 0
                                                                                                             : errno;
         },
         false},
        {"a user attribute set",
         [](const fs::path& f) { return ::setxattr(f.c_str(), "user.origin", "lab", 3, 0) == 0 ? 0 : errno; },
         false},
        {"a second name made",
         [](const fs::path& f) {
             std::error_code error;
             fs::create_hard_link(f, f.parent_path() / "second-name.toml", error);
             return error.value();
         },
         true},
    };
    for (const Case& c : cases) {
        const fs::path folder = root_ / c.name;
        fs::create_directories(folder);
        const fs::path file = folder / "p.toml";
        put(file, "earlier");
        ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
        if (::setxattr(file.c_str(), "system.posix_acl_access", shared.data(), shared.size(), 0) != 0) {
            GTEST_SKIP() << "this file system keeps no ACL: " << std::strerror(errno);
        }
        int held[2];
        int go[2];
        ASSERT_EQ(::pipe(held), 0);
        ASSERT_EQ(::pipe(go), 0);
        Forked holder;
        if (holder.in_child()) {
            const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            char byte = 1;
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(held[1], &byte, 1) != 1) ::_exit(1);
            ::_exit(::read(go[0], &byte, 1) == 1 ? 0 : 1);
        }
        ASSERT_TRUE(holder.started());
        char byte = 0;
        ASSERT_EQ(::read(held[0], &byte, 1), 1) << c.name;
        std::optional<SetFault> fault;
        std::thread save([&] { fault = write_whole(file.string(), "new"); });
        // Until the save has staged its file and marked the folder it waits for.
        for (int polls = 0; polls < 100000 && !waited_for(folder); ++polls) ::usleep(100);
        const bool waiting = waited_for(folder);
        const int made = waiting ? c.change(file) : 0;
        const struct {
            std::string content;
            std::optional<std::string> acl, origin;
        } before{slurp(file), attribute(file, "system.posix_acl_access"), attribute(file, "user.origin")};
        byte = 1;
        ASSERT_EQ(::write(go[1], &byte, 1), 1);
        save.join();
        holder.wait();
        for (const int end : {held[0], held[1], go[0], go[1]}) ::close(end);
        ASSERT_TRUE(waiting) << c.name << ": the save never waited for the folder";
        if (made == ENOTSUP) {
            std::cout << "[  SKIPPED ] " << c.name << ": this file system cannot make the change\n";
            continue;
        }
        ASSERT_EQ(made, 0) << c.name << ": " << std::strerror(made);
        if (c.refused) {
            ASSERT_TRUE(fault.has_value()) << c.name;
            EXPECT_EQ(text(*fault, error_text),
                      file.string() + " has 2 names, and replacing it would leave the other names holding the "
                                      "earlier content: make it a file of its own (" + test_support::own_copy(file.string()) +
                                      "), or write to another folder");
            EXPECT_EQ(slurp(file), "earlier") << c.name;
        } else {
            EXPECT_EQ(fault, std::nullopt) << c.name << ": " << (fault ? text(*fault, error_text) : "");
            EXPECT_EQ(slurp(file), "new") << c.name;
            EXPECT_EQ(attribute(file, "system.posix_acl_access"), before.acl) << c.name;
            EXPECT_EQ(attribute(file, "user.origin"), before.origin) << c.name;
        }
    }
}

TEST_F(ReplacedWhole, ASystemCallThatSaysAFileIsNotThereNeverTearsAMember) {
    // Each call of staging and committing a set fails in turn with ENOENT,
    // a word about the file system that the writer cannot tell from a file
    // removed meanwhile: a member reached through a link, one written in
    // and two renamed are each left whole (earlier or new), the link a
    // link, and nothing of the writer's left behind.
    const fs::path folder = root_ / "run";
    const Staging staging(root_ / "staging");
    const std::vector<Member> members = {
        {"results.csv", std::string(3000, 'o'), "new results\n", false},
        {"descriptions.csv", std::string(2000, 'o'), "new descriptions\n", false},
        {"run.json", "{\"old\": true}", "{\"new\": true}", false},
    };
    lay_out(folder, members);
    // results.csv is a link to where the table is kept.
    fs::rename(folder / "results.csv", folder / "results-kept.csv");
    fs::create_symlink("results-kept.csv", folder / "results.csv");
    const auto names = entries(folder);
    bool succeeded = false;
    for (long n = 1; n < 400 && !succeeded; ++n) {
        const std::string call = "call " + std::to_string(n);
        fail_system_call(n, ENOENT);
        {
            auto set = staged_set(folder, members);
            if (auto* files = std::get_if<std::vector<StagedFile>>(&set)) commit_all(*files);
        }
        succeeded = system_calls_made() < n;
        fail_system_call(0, 0);
        for (const Member& m : members) ASSERT_TRUE(reads_old(folder, m).has_value()) << call << ": " << m.name;
        ASSERT_TRUE(fs::is_symlink(folder / "results.csv")) << call;
        EXPECT_EQ(entries(folder), names) << call;
        EXPECT_TRUE(entries(root_ / "staging").empty()) << call;
        for (const Member& m : members) put(folder / m.name, *m.old_text);
    }
    EXPECT_TRUE(succeeded);
}

// The set the crash tests write: two files renamed over their earlier ones
// (one grows across many pages, one shrinks), one reached through a
// symbolic link, a new file, a removal, and run.json last. With `named`,
// descriptions.csv has a second name, which no rename can replace: the
// set is refused, and must be left as it was however its writer ends.
std::vector<Member> crash_set(bool named) {
    return {
        {"results.csv", std::string(2000, 'o'), std::string(150000, 'n'), false},
        {"descriptions.csv", std::string(90000, 'o'), std::string(3000, 'n'), named},
        {"linked.csv", std::string(5000, 'o'), std::string(7000, 'n'), false},
        {"signals.csv", std::nullopt, "new signals\n", false},
        {"aggregates.csv", "old aggregates\n", std::nullopt, false},
        {"run.json", "{\"old\": true}", "{\"new\": true}", false},
    };
}

// The set laid out afresh in `folder`: linked.csv is a link to the table
// kept as tables-linked.csv.
void lay_out_crash_set(const fs::path& folder, bool named) {
    fs::remove_all(folder);
    const auto members = crash_set(named);
    lay_out(folder, members);
    fs::rename(folder / "linked.csv", folder / "tables-linked.csv");
    fs::create_symlink("tables-linked.csv", folder / "linked.csv");
}

// Every member of the crash set in `folder` wholly earlier or wholly new,
// the link still a link, and nothing else there but (where `temporaries`)
// this module's own unfinished temporary files: the broken rules, in words.
std::vector<std::string> not_whole(const fs::path& folder, bool named, bool temporaries) {
    std::vector<std::string> broken;
    std::vector<std::string> names = {"linked.csv", "tables-linked.csv"};
    for (const Member& m : crash_set(named)) {
        if (!reads_old(folder, m).has_value()) broken.push_back(m.name + " is neither earlier nor new");
        if (m.second_link) {
            names.push_back(m.name + ".link");
            if (reads_old(folder, m) != true) broken.push_back(m.name + " of two names was changed");
            if (slurp(folder / (m.name + ".link")) != slurp(folder / m.name)) {
                broken.push_back(m.name + "'s names differ");
            }
        }
        if (m.name != "linked.csv" && fs::exists(fs::symlink_status(folder / m.name))) names.push_back(m.name);
    }
    if (!fs::is_symlink(folder / "linked.csv")) broken.push_back("linked.csv is no longer a link");
    std::sort(names.begin(), names.end());
    std::vector<std::string> found;
    for (const std::string& name : entries(folder)) {
        if (temporaries && name.starts_with(".tavrolin-tmp.")) continue;
        if (name == "lost+found") continue;
        found.push_back(name);
    }
    if (found != names) {
        std::string listed;
        for (const std::string& name : found) listed += " " + name;
        broken.push_back("the folder holds" + listed);
    }
    return broken;
}

// A file system of `kind` at `at`: tmpfs, or a loop-mounted image of ext4,
// btrfs or XFS. Empty with the reason where it cannot be had here.
struct Mounted {
    std::optional<SmallDisk> small;
    std::optional<LoopDisk> loop;
    std::string unavailable;
};
void mount_kind(Mounted& disk, const std::string& kind, const fs::path& at, const fs::path& image) {
    if (kind == "tmpfs") {
        disk.small.emplace(at, "64m");
        if (!disk.small->mounted()) disk.unavailable = "mounting a small tmpfs is not permitted here";
        return;
    }
    disk.loop.emplace(image, at, kind);
    disk.unavailable = disk.loop->unavailable();
}

// The writer of the crash set in `folder`, run in a child killed at its
// `n`th system call: whether it finished first (written, or refused where
// a member has two names).
bool killed_at(const fs::path& folder, bool named, long n) {
    Forked writer;
    if (writer.in_child()) {
        kill_at_system_call(n);
        auto set = staged_set(folder, crash_set(named));
        if (auto* files = std::get_if<std::vector<StagedFile>>(&set)) {
            if (commit_all(*files)) ::_exit(1);
            ::_exit(0);
        }
        ::_exit(2);
    }
    EXPECT_TRUE(writer.started());
    int status = 0;
    EXPECT_GT(writer.wait(&status), 0);
    if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), SIGKILL) << "call " << n;
        return false;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == (named ? 2 : 0)) << "call " << n;
    return true;
}

// A file system and a kind of set: each pair a test of its own, so that
// ctest runs them side by side rather than one after another in one test.
struct CrashCase {
    const char* kind;
    bool named;
};

std::string crash_case_name(const ::testing::TestParamInfo<CrashCase>& info) {
    return std::string(info.param.kind) + (info.param.named ? "_a_member_of_two_names" : "");
}

class AWriterKilledAtAnyCall : public test_support::InAFolderOfItsOwn,
                               public ::testing::WithParamInterface<CrashCase> {};

TEST_P(AWriterKilledAtAnyCall, LeavesEveryMemberWholeAtOnce) {
    // The writer of a set is killed at its first system call, then at its
    // second, and so on until it finishes, on tmpfs and on ext4, btrfs and
    // XFS. Right after each kill, with nothing having used the folder since,
    // every member is wholly earlier or wholly new, the link a link, and
    // nothing is there but an unfinished temporary file of the writer's;
    // the next save into the folder clears that, and nothing of the writer's
    // is left in the staging folder.
    const std::string kind = GetParam().kind;
    const bool named = GetParam().named;
    const fs::path at = root_ / kind;
    Mounted disk;
    mount_kind(disk, kind, at, root_ / (kind + ".img"));
    if (!disk.unavailable.empty()) GTEST_SKIP() << kind << ": " << disk.unavailable;
    const fs::path staging_folder = root_ / (kind + "-staging");
    const Staging staging(staging_folder);
    const fs::path folder = at / "run";
    bool finished = false;
    long kills = 0;
    for (long n = 1; n < 1000 && !finished; ++n) {
        const std::string call =
            kind + (named ? ", a member of two names" : "") + ", killed at call " + std::to_string(n);
        lay_out_crash_set(folder, named);
        finished = killed_at(folder, named, n);
        kills += finished ? 0 : 1;
        for (const std::string& broken : not_whole(folder, named, true)) {
            ADD_FAILURE() << call << ": " << broken;
        }
        EXPECT_EQ(replace_whole((folder / "notes.txt").string(), "used again"), std::nullopt) << call;
        for (const std::string& name : entries(folder)) {
            EXPECT_FALSE(name.starts_with(".tavrolin")) << call << ": left " << name;
        }
        EXPECT_TRUE(entries(staging_folder).empty()) << call;
        fs::remove(folder / "notes.txt");
    }
    EXPECT_TRUE(finished) << kind;
    EXPECT_GT(kills, named ? 3 : 20) << kind;
    std::cout << "[  NOTE    ] " << kind << (named ? ", a member of two names: " : ": ") << kills << " kills\n";
}

INSTANTIATE_TEST_SUITE_P(EachFileSystem, AWriterKilledAtAnyCall,
                         ::testing::Values(CrashCase{"tmpfs", false}, CrashCase{"tmpfs", true},
                                           CrashCase{"ext4", false}, CrashCase{"ext4", true},
                                           CrashCase{"btrfs", false}, CrashCase{"btrfs", true},
                                           CrashCase{"xfs", false}, CrashCase{"xfs", true}),
                         crash_case_name);

class ADiskCopiedAfterAKillAtAnyCall : public test_support::InAFolderOfItsOwn,
                                       public ::testing::WithParamInterface<CrashCase> {};

TEST_P(ADiskCopiedAfterAKillAtAnyCall, LeavesEveryMemberWholeOnTheCopy) {
    // As above on ext4, btrfs and XFS, and then what the disk itself holds:
    // once the killed writer's pages are written back, the disk image is
    // copied as it stands (the file system still mounted, nothing unmounted
    // cleanly) and the copy mounted, its journal replayed. Every member
    // there is wholly earlier or wholly new. Everything the writer did
    // reaches the copy, flushed or not, so this is a kill as each file
    // system's recovery reads it back, not a power cut: a power cut loses
    // what was not flushed (APowerCutAfterAnyCall, below). A copy of the
    // disk costs far more than a kill, so the kill falls at every seventh
    // call, from the first: a sample across the whole set, its stagings,
    // renames and flushes alike.
    if (::geteuid() != 0) GTEST_SKIP() << "loop devices are mounted only by the superuser";
    const std::string kind = GetParam().kind;
    const bool named = GetParam().named;
    const fs::path at = root_ / kind;
    // The image and its copies on a tmpfs: copied whole after each kill, on a disk-backed
    // temporary folder they were most of the test's time, waiting on that disk, and where the
    // image lies is nothing to the file system on it. Made before the loop mount, so gone after it.
    const SmallDisk images(root_ / "images", "1g");
    const fs::path held = images.mounted() ? root_ / "images" : root_;
    const fs::path image = held / (kind + ".img");
    Mounted disk;
    mount_kind(disk, kind, at, image);
    if (!disk.unavailable.empty()) GTEST_SKIP() << kind << ": " << disk.unavailable;
    const Staging staging(root_ / (kind + "-staging"));
    const fs::path folder = at / "run";
    const fs::path copy = held / (kind + "-cut.img");
    const fs::path found = root_ / (kind + "-cut");
    fs::create_directories(found);
    // The copy of a mounted XFS or btrfs has its original's identity,
    // which each takes only once told so.
    const std::string options = kind == "xfs" ? "-o loop,nouuid" : "-o loop";
    bool finished = false;
    long cuts = 0;
    // A set refused takes few calls: each is cut.
    for (long n = 1; n < 1000 && !finished; n += named ? 1 : 7) {
        const std::string call =
            kind + (named ? ", a member of two names" : "") + ", killed at call " + std::to_string(n);
        lay_out_crash_set(folder, named);
        ::sync();
        finished = killed_at(folder, named, n);
        const int fd = ::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::syncfs(fd), 0);
        ::close(fd);
        ASSERT_TRUE(test_support::ran("cp --sparse=always " + image.string() + " " + copy.string())) << call;
        if (!test_support::ran("mount " + options + " " + copy.string() + " " + found.string())) {
            GTEST_SKIP() << kind << ": the copy of a mounted image cannot be mounted beside it here";
        }
        ++cuts;
        for (const std::string& broken : not_whole(found / "run", named, true)) {
            ADD_FAILURE() << call << ": " << broken;
        }
        EXPECT_TRUE(test_support::ran("umount " + found.string())) << call;
        fs::remove(copy);
    }
    EXPECT_TRUE(finished) << kind;
    EXPECT_GT(cuts, named ? 3 : 20) << kind;
    std::cout << "[  NOTE    ] " << kind << (named ? ", a member of two names: " : ": ") << cuts
              << " disks copied after a kill\n";
}

INSTANTIATE_TEST_SUITE_P(EachFileSystem, ADiskCopiedAfterAKillAtAnyCall,
                         ::testing::Values(CrashCase{"ext4", false}, CrashCase{"ext4", true},
                                           CrashCase{"btrfs", false}, CrashCase{"btrfs", true},
                                           CrashCase{"xfs", false}, CrashCase{"xfs", true}),
                         crash_case_name);

// ---------------------------------------------------------------------------
// A power cut after any call: each save below run as the module runs it,
// its calls recorded, and every state a disk could be found in had the power
// failed after any one of them checked (power_cut.hpp says what a cut keeps
// of what was not flushed, and why). One row per kind of set the module
// writes, each in the folders it meets: the crash set above, plates, the
// tables of a batch as CSV, Parquet and JSON files.

core::Acquisition tare(const std::string& state) {
    core::Acquisition block;
    block.tare_state = state;
    return block;
}

bool plate_saved(const fs::path& folder, const std::string& state) {
    const core::plate_store::Place place{folder, folder};
    return std::holds_alternative<core::plate_store::Written>(core::plate_store::write("jump", tare(state), place));
}

bool plate_forgotten(const fs::path& folder) {
    const core::plate_store::Place place{folder, folder};
    return std::holds_alternative<fs::path>(core::plate_store::forget("jump", place));
}

// The tables of a batch as write_csv writes them, each text naming its file
// and `version`, results.csv over many pages; aggregates.csv where
// `aggregates`, else removed.
bool tables_saved(const fs::path& folder, const std::string& version, bool aggregates) {
    using batch::write_csv::Relation;
    const std::vector<Relation> selection = {Relation::run, Relation::results, Relation::descriptions,
                                             Relation::aggregates, Relation::signals};
    const auto text = [&](Relation relation) {
        const std::size_t fill = relation == Relation::results ? 60000 : 10;
        return std::string(batch::write_csv::file_name(relation)) + " of " + version + "\n" + std::string(fill, 'x');
    };
    return std::holds_alternative<std::vector<std::string>>(
        batch::write_csv::write_selection(folder.string(), selection, aggregates, text));
}

// Parquet files as write_parquet places them: bytes of any value (NULs
// among them) made elsewhere, staged, then put in place together.
bool parquet_saved(const fs::path& folder, const std::string& version) {
    namespace parquet = batch::write_parquet;
    if (parquet::prepare_folder(folder.string())) return false;
    const std::vector<std::string> relations = {"results", "signals"};
    std::vector<std::string> paths;
    for (const std::string& relation : relations) paths.push_back(parquet::file_path(folder.string(), relation));
    auto staged = parquet::stage_files(paths);
    auto* files = std::get_if<std::vector<StagedFile>>(&staged);
    if (files == nullptr) return false;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string bytes =
            "PAR1" + std::string("\0\x01\xff", 3) + relations[i] + version + std::string(30000, '\0') + "PAR1";
        if (parquet::write_staged((*files)[i], bytes, paths[i])) return false;
    }
    return !parquet::finish_files(*files, paths);
}

bool json_saved(const fs::path& file, const std::string& version) {
    return std::holds_alternative<std::string>(
        batch::write_csv::write_file(file.string(), "{\"version\": \"" + version + "\"}"));
}

bool crash_set_saved(const fs::path& folder, bool named) {
    auto set = staged_set(folder, crash_set(named));
    auto* files = std::get_if<std::vector<StagedFile>>(&set);
    return files != nullptr && !commit_all(*files);
}

// A save a power cut falls in: the folder it finds, laid out below `root`
// (on the disk when the save begins), the save itself (whether it reported
// its set saved), and the members it writes or removes, as paths below
// `root`.
struct Saving {
    const char* name;
    std::function<void(const fs::path& root)> lay_out;
    std::function<bool(const fs::path& root)> save;
    std::vector<std::string> members;
    // Whether the first member is put in place last, so that finding it new
    // says the whole set is (run.json of a set of tables).
    bool last_first = false;
    // The crash set's own checks, with or without a member of two names,
    // where the save writes it into run/.
    std::optional<bool> crash_set_named;
    // The folders below `root` its writer may write and search but not read
    // (drop folders), which it cannot open to flush.
    std::vector<std::string> unreadable = {};
    // Whether its file system takes no flush of a folder (fsync of one fails
    // with EINVAL).
    bool folders_take_no_flush = false;
};

// A row as a failed test names it.
void PrintTo(const Saving& saving, std::ostream* out) { *out << saving.name; }

std::vector<std::string> crash_members() {
    std::vector<std::string> members = {"run/run.json"};
    for (const Member& m : crash_set(false)) {
        if (m.name != "run.json") members.push_back("run/" + m.name);
    }
    return members;
}

std::vector<std::string> tables_in(const std::string& folder) {
    std::vector<std::string> members;
    for (const char* name : {"run.json", "results.csv", "descriptions.csv", "aggregates.csv", "signals.csv"}) {
        members.push_back(folder + "/" + name);
    }
    return members;
}

const std::vector<Saving>& savings() {
    static const std::vector<Saving> rows = {
        {"the_crash_set", [](const fs::path& root) { lay_out_crash_set(root / "run", false); },
         [](const fs::path& root) { return crash_set_saved(root / "run", false); }, crash_members(), true, false},
        {"the_crash_set_with_a_member_of_two_names",
         [](const fs::path& root) { lay_out_crash_set(root / "run", true); },
         [](const fs::path& root) { return crash_set_saved(root / "run", true); }, crash_members(), true, true},
        {"a_plate_saved_in_folders_made_for_it", [](const fs::path&) {},
         [](const fs::path& root) { return plate_saved(root / "lab" / "plates", "after"); },
         {"lab/plates/jump.toml"}, false, std::nullopt},
        {"a_plate_replaced", [](const fs::path& root) { plate_saved(root / "plates", "before"); },
         [](const fs::path& root) { return plate_saved(root / "plates", "after"); }, {"plates/jump.toml"}, false,
         std::nullopt},
        {"a_plate_forgotten", [](const fs::path& root) { plate_saved(root / "plates", "before"); },
         [](const fs::path& root) { return plate_forgotten(root / "plates"); }, {"plates/jump.toml"}, false,
         std::nullopt},
        {"tables_replacing_a_set_with_aggregates",
         [](const fs::path& root) { tables_saved(root / "run", "before", true); },
         [](const fs::path& root) { return tables_saved(root / "run", "after", false); }, tables_in("run"), true,
         std::nullopt},
        {"tables_saved_in_folders_made_for_them", [](const fs::path&) {},
         [](const fs::path& root) { return tables_saved(root / "out" / "a" / "b", "after", false); },
         tables_in("out/a/b"), true, std::nullopt},
        {"parquet_files_replacing_a_set", [](const fs::path& root) { parquet_saved(root / "parquet", "before"); },
         [](const fs::path& root) { return parquet_saved(root / "parquet", "after"); },
         {"parquet/results.parquet", "parquet/signals.parquet"}, false, std::nullopt},
        {"a_json_file_replaced", [](const fs::path& root) { json_saved(root / "run.json", "before"); },
         [](const fs::path& root) { return json_saved(root / "run.json", "after"); }, {"run.json"}, false,
         std::nullopt},
        // A lab's drop folder (mode 1733): names are placed, removed and
        // made in it by a writer who cannot open it to flush it.
        {"a_plate_replaced_in_a_drop_folder", [](const fs::path& root) { plate_saved(root / "drop", "before"); },
         [](const fs::path& root) { return plate_saved(root / "drop", "after"); }, {"drop/jump.toml"}, false,
         std::nullopt, {"drop"}},
        {"a_plate_saved_in_a_drop_folder", [](const fs::path& root) { fs::create_directory(root / "drop"); },
         [](const fs::path& root) { return plate_saved(root / "drop", "after"); }, {"drop/jump.toml"}, false,
         std::nullopt, {"drop"}},
        {"a_plate_forgotten_in_a_drop_folder", [](const fs::path& root) { plate_saved(root / "drop", "before"); },
         [](const fs::path& root) { return plate_forgotten(root / "drop"); }, {"drop/jump.toml"}, false,
         std::nullopt, {"drop"}},
        {"a_plate_saved_in_folders_made_in_a_drop_folder",
         [](const fs::path& root) { fs::create_directory(root / "drop"); },
         [](const fs::path& root) { return plate_saved(root / "drop" / "lab" / "plates", "after"); },
         {"drop/lab/plates/jump.toml"}, false, std::nullopt, {"drop"}},
        {"tables_replacing_a_set_with_aggregates_in_a_drop_folder",
         [](const fs::path& root) { tables_saved(root / "drop", "before", true); },
         [](const fs::path& root) { return tables_saved(root / "drop", "after", false); }, tables_in("drop"), true,
         std::nullopt, {"drop"}},
        // A file system that takes no flush of a folder.
        {"a_plate_replaced_where_folders_take_no_flush",
         [](const fs::path& root) { plate_saved(root / "plates", "before"); },
         [](const fs::path& root) { return plate_saved(root / "plates", "after"); }, {"plates/jump.toml"}, false,
         std::nullopt, {}, true},
        {"a_plate_forgotten_where_folders_take_no_flush",
         [](const fs::path& root) { plate_saved(root / "plates", "before"); },
         [](const fs::path& root) { return plate_forgotten(root / "plates"); }, {"plates/jump.toml"}, false,
         std::nullopt, {}, true},
        {"tables_saved_in_folders_made_where_folders_take_no_flush", [](const fs::path&) {},
         [](const fs::path& root) { return tables_saved(root / "out" / "a", "after", false); }, tables_in("out/a"),
         true, std::nullopt, {}, true},
    };
    return rows;
}

std::vector<Saving> savings_with_a_last_member() {
    std::vector<Saving> rows;
    for (const Saving& row : savings()) {
        if (row.last_first) rows.push_back(row);
    }
    return rows;
}

// A file's content, following links; none where nothing is there.
std::optional<std::string> held(const fs::path& file) {
    if (!fs::exists(file)) return std::nullopt;
    return slurp(file);
}

// The members' contents below a root, and the names of their folders.
struct Seen {
    std::map<std::string, std::optional<std::string>> content;
    std::map<std::string, std::set<std::string>> names;
};

Seen seen(const fs::path& root, const std::vector<std::string>& members) {
    Seen out;
    for (const std::string& m : members) {
        out.content[m] = held(root / m);
        const std::string folder = fs::path(m).parent_path().string();
        auto& names = out.names[folder];
        if (fs::is_directory(root / folder)) {
            for (const std::string& name : entries(root / folder)) names.insert(name);
        }
    }
    return out;
}

// What a cut left (written out below `found`), with what the members held
// before and after the save.
struct Cut {
    const Saving& saving;
    fs::path found;
    bool after_last;
    bool saved;
    const Seen& before;
    const Seen& after;
};

std::string shown_content(const std::optional<std::string>& content) {
    return content ? std::to_string(content->size()) + " bytes" : "nothing";
}

class APowerCutAfterAnyCall : public test_support::InAFolderOfItsOwn,
                              public ::testing::WithParamInterface<Saving> {
protected:
    // The row's save recorded, and every state a power cut after any of its
    // calls could leave handed to `broken`, which says in words what the
    // state breaks. The first few such states are told in full.
    void cut_after_each_call(const std::function<std::vector<std::string>(const Cut&)>& broken) {
        const Saving& saving = GetParam();
        const Staging staging(root_ / "staging");
        const fs::path disk = root_ / "disk";
        fs::create_directories(disk);
        saving.lay_out(disk);
        const Seen before = seen(disk, saving.members);
        test_support::PowerCutRecorder record(disk);
        for (const std::string& folder : saving.unreadable) record.unreadable(disk / folder);
        if (saving.folders_take_no_flush) record.folders_take_no_flush();
        const bool saved = saving.save(disk);
        record.stop();
        for (const std::string& words : record.unfollowed()) {
            ADD_FAILURE() << saving.name << ", as its calls were recorded: " << words;
        }
        const Seen after = seen(disk, saving.members);
        // A save that changes nothing checks nothing.
        if (saved || saving.crash_set_named != true) {
            EXPECT_NE(before.content, after.content) << saving.name;
        }
        long failed = 0;
        const std::size_t states = record.each_cut(root_ / "found", [&](const std::string& cut, bool after_last) {
            const auto words = broken(Cut{saving, root_ / "found", after_last, saved, before, after});
            if (words.empty() || ++failed > 5) return;
            std::string all;
            for (const std::string& w : words) all += "\n    " + w;
            ADD_FAILURE() << saving.name << ", " << cut << ":" << all;
        });
        EXPECT_EQ(failed, 0) << saving.name << ": " << failed << " of the " << states
                             << " states a power cut could leave break the promise";
        std::cout << "[  NOTE    ] " << saving.name << ": " << states << " states after a power cut\n";
    }
};

TEST_P(APowerCutAfterAnyCall, LeavesEveryMemberWholeAndNothingElse) {
    // Every member wholly its earlier or its new content (or absent, where
    // that is what it was or is to be), and nothing in the members' folders
    // that neither the earlier set nor the new one holds but this module's
    // unfinished temporary files: a member renamed into place before its
    // content was flushed comes back empty, cut short or zeros.
    cut_after_each_call([](const Cut& cut) {
        std::vector<std::string> broken;
        for (const std::string& m : cut.saving.members) {
            const auto now = held(cut.found / m);
            if (now != cut.before.content.at(m) && now != cut.after.content.at(m)) {
                broken.push_back(m + " holds neither its earlier content nor its new one, but " + shown_content(now));
            }
        }
        for (const auto& [folder, earlier] : cut.before.names) {
            if (!fs::is_directory(cut.found / folder)) continue;
            const auto& later = cut.after.names.at(folder);
            for (const std::string& name : entries(cut.found / folder)) {
                if (name.starts_with(".tavrolin-tmp.") || earlier.contains(name) || later.contains(name)) continue;
                broken.push_back((fs::path(folder) / name).string() + " is there, which neither set has");
            }
        }
        if (cut.saving.crash_set_named) {
            for (const std::string& words : not_whole(cut.found / "run", *cut.saving.crash_set_named, true)) {
                broken.push_back(words);
            }
        }
        return broken;
    });
}

TEST_P(APowerCutAfterAnyCall, KeepsWhatASaveReportedDone) {
    // After the save's last call, every member as the save left it: new
    // where it reported the set saved (made, replaced, removed; in folders
    // it made for them), earlier where it refused the set. A change of
    // names that no flush of its folder followed is lost here.
    cut_after_each_call([](const Cut& cut) {
        std::vector<std::string> broken;
        if (!cut.after_last) return broken;
        for (const std::string& m : cut.saving.members) {
            const auto now = held(cut.found / m);
            if (now == cut.after.content.at(m)) continue;
            broken.push_back(m + (cut.saved ? ", of a set reported saved, is not its new content but "
                                            : ", of a set refused, is not its earlier content but ") +
                             shown_content(now));
        }
        return broken;
    });
}

INSTANTIATE_TEST_SUITE_P(EachKindOfSet, APowerCutAfterAnyCall, ::testing::ValuesIn(savings()),
                         [](const ::testing::TestParamInfo<Saving>& info) { return std::string(info.param.name); });

class APowerCutAfterAnyCallOfASetPlacedInOrder : public APowerCutAfterAnyCall {};

TEST_P(APowerCutAfterAnyCallOfASetPlacedInOrder, FindsItsLastMemberNewOnlyWithTheWholeSet) {
    // The member put in place last (run.json) is new after a cut only where
    // every other member is: each one's name, its removal included, is on
    // the disk before the next member is placed.
    cut_after_each_call([](const Cut& cut) {
        std::vector<std::string> broken;
        const std::string& last = cut.saving.members.front();
        const auto& made = cut.after.content.at(last);
        if (made == cut.before.content.at(last) || held(cut.found / last) != made) return broken;
        for (const std::string& m : cut.saving.members) {
            if (held(cut.found / m) != cut.after.content.at(m)) {
                broken.push_back(last + " is new, but " + m + " is not");
            }
        }
        return broken;
    });
}

INSTANTIATE_TEST_SUITE_P(EachKindOfSet, APowerCutAfterAnyCallOfASetPlacedInOrder,
                         ::testing::ValuesIn(savings_with_a_last_member()),
                         [](const ::testing::TestParamInfo<Saving>& info) { return std::string(info.param.name); });

TEST_F(ReplacedWhole, AFileBearingTheMarkOfAnEarlierVersionsKeptContentIsNeitherReadNorRemoved) {
    // A file named as an earlier version of this module named a file's
    // earlier content kept aside, naming a file of the folder by its inode
    // and birth, and held by nobody, even one whose own inode and birth are
    // the ones its name gives: a later save neither reads it nor removes it,
    // nor is refused for it.
    const fs::path folder = root_ / "run";
    const Staging staging(root_ / "staging");
    const std::vector<Member> members = {
        {"results.csv", "old results", "new results", false},
        {"run.json", "{\"old\": true}", "{\"new\": true}", false},
    };
    lay_out(folder, members);
    struct statx results {};
    ASSERT_EQ(::statx(AT_FDCWD, (folder / "results.csv").c_str(), 0, STATX_INO | STATX_BTIME, &results), 0);
    const std::int64_t born = (results.stx_mask & STATX_BTIME) == 0
                                  ? 0
                                  : static_cast<std::int64_t>(results.stx_btime.tv_sec) * 1000000000 +
                                        results.stx_btime.tv_nsec;
    const std::string users = ".tavrolin-kept." + std::to_string(results.stx_ino) + "-" + std::to_string(born) +
                              ".1-1.tmp";
    put(folder / users, "the user's own");
    // And one named for itself, as a copy an earlier version kept would be.
    put(folder / "planted", "[plate]\nforged = true\n");
    const std::string own = ".tavrolin-kept." + std::to_string(results.stx_ino) + "-" + std::to_string(born) + "." +
                            test_support::identity(folder / "planted") + ".w1.tmp";
    fs::rename(folder / "planted", folder / own);
    EXPECT_EQ(replace_whole((folder / "notes.txt").string(), "used again"), std::nullopt);
    EXPECT_EQ(slurp(folder / "results.csv"), "old results");
    EXPECT_EQ(slurp(folder / users), "the user's own");
    auto set = staged_set(folder, members);
    ASSERT_TRUE(std::holds_alternative<std::vector<StagedFile>>(set));
    EXPECT_EQ(commit_all(std::get<std::vector<StagedFile>>(set)), std::nullopt);
    for (const Member& m : members) EXPECT_EQ(reads_old(folder, m), false) << m.name;
    EXPECT_EQ(slurp(folder / users), "the user's own");
    EXPECT_EQ(slurp(folder / own), "[plate]\nforged = true\n");
    const auto read = read_regular_locked((folder / "results.csv").string());
    ASSERT_TRUE(std::holds_alternative<std::string>(read));
    EXPECT_EQ(std::get<std::string>(read), "new results");
}

}  // namespace
}  // namespace tavrolin::core::files
