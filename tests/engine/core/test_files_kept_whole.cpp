#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/fs.h>

#include "files_fixture.hpp"
#include "core/files.hpp"

// What a set leaves when it is refused, and when what it staged changed
// before its commit: room, blocks and files as they were, or whole new files.
namespace tavrolin::core::files {
namespace {

namespace fs = std::filesystem;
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

class KeptWhole : public test_support::InAFolderOfItsOwn {};

// The free blocks of the file system holding `folder`, once what is written
// there is on the disk, and the blocks each member's file holds.
struct Room {
    std::uint64_t free = 0;
    std::vector<std::int64_t> blocks;
    bool operator==(const Room&) const = default;
};

Room room_of(const fs::path& folder, const std::vector<Member>& members) {
    Room room;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << folder;
    ::syncfs(fd);
    struct statfs disk {};
    EXPECT_EQ(::fstatfs(fd, &disk), 0);
    ::close(fd);
    room.free = disk.f_bfree;
    for (const Member& m : members) {
        struct stat info {};
        room.blocks.push_back(::lstat((folder / m.name).c_str(), &info) == 0 ? info.st_blocks : -1);
    }
    return room;
}

std::string shown(const Room& room) {
    std::string out = std::to_string(room.free) + " free; blocks";
    for (const std::int64_t b : room.blocks) out += " " + std::to_string(b);
    return out;
}

TEST_F(KeptWhole, ARefusedSetGivesBackEveryRoomItReserved) {
    // Two files written in place (a second name links each), both growing,
    // and a renamed run.json. First on a disk with room for one of the two:
    // the set is refused for want of room. Then on the disk with room for
    // all, each call of the commit fails in turn: whatever refuses the set,
    // every member still as it was holds the blocks it held, and the disk
    // has the free room it had.
    const std::vector<Member> members = {
        {"results.csv", std::string(40, 'o'), std::string(96 * 1024, 'n'), true},
        {"descriptions.csv", std::string(22 * 1024, 'o'), std::string(1 << 20, 'n'), true},
        {"run.json", "{\"old\": true}", "{\"new\": true}", false},
    };
    for (const std::string kind : {"tmpfs", "ext4"}) {
        const fs::path at = root_ / kind;
        std::optional<SmallDisk> small;
        std::optional<LoopDisk> loop;
        if (kind == "tmpfs") {
            small.emplace(at, "4m");
            if (!small->mounted()) {
                std::cout << "[  SKIPPED ] tmpfs: mounting a small tmpfs is not permitted here\n";
                continue;
            }
        } else {
            loop.emplace(root_ / "ext4.img", at, kind);
            if (!loop->unavailable().empty()) {
                std::cout << "[  SKIPPED ] " << kind << ": " << loop->unavailable() << "\n";
                continue;
            }
        }
        const Staging staging(root_ / (kind + "-staging"));
        const fs::path folder = at / "run";
        lay_out(folder, members);
        // Room for results.csv and a little more.
        put(at / "spare", std::string(256 * 1024, 's'));
        ::sync();
        fill(at / "filler");
        fs::remove(at / "spare");
        const Room before = room_of(folder, members);
        {
            auto set = staged_set(folder, members);
            ASSERT_TRUE(std::holds_alternative<std::vector<StagedFile>>(set)) << kind;
            const auto fault = commit_all(std::get<std::vector<StagedFile>>(set));
            ASSERT_TRUE(fault.has_value()) << kind << ": the set fitted";
            EXPECT_EQ(fault->number, ENOSPC) << kind;
        }
        for (const Member& m : members) EXPECT_EQ(reads_old(folder, m), true) << kind << ": " << m.name;
        const Room after = room_of(folder, members);
        EXPECT_EQ(after, before) << kind << ": no room: " << shown(before) << " before, " << shown(after)
                                 << " after";

        fs::remove(at / "filler");
        const Room roomy = room_of(folder, members);
        bool succeeded = false;
        for (long n = 1; n < 400 && !succeeded; ++n) {
            const std::string call = kind + ", call " + std::to_string(n);
            fail_system_call(n, EIO);
            std::optional<SetFault> fault;
            {
                auto set = staged_set(folder, members);
                if (auto* files = std::get_if<std::vector<StagedFile>>(&set)) fault = commit_all(*files);
            }
            succeeded = system_calls_made() < n;
            fail_system_call(0, 0);
            bool all_old = true;
            const Room now = room_of(folder, members);
            for (std::size_t i = 0; i < members.size(); ++i) {
                const auto old = reads_old(folder, members[i]);
                ASSERT_TRUE(old.has_value()) << call << ": " << members[i].name;
                all_old = all_old && *old;
                if (*old) {
                    EXPECT_EQ(now.blocks[i], roomy.blocks[i]) << call << ": " << members[i].name;
                }
            }
            if (all_old) {
                EXPECT_EQ(now.free, roomy.free) << call;
            }
            // Laid out again for the next call, at the sizes it had.
            for (const Member& m : members) {
                if (reads_old(folder, m) == false) put(folder / m.name, *m.old_text);
            }
        }
        EXPECT_TRUE(succeeded) << kind;
    }
}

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

TEST_F(KeptWhole, ATargetThatChangedSinceItsStagingIsStagedAgainForWhatIsThere) {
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
         [](const fs::path& f, const std::string& w) {
             EXPECT_EQ(slurp(f / "p.csv"), w);
             EXPECT_EQ(slurp(f / "user-link"), w);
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
        EXPECT_EQ(fault, std::nullopt) << c.name << ": " << (fault ? text(*fault, error_text) : "");
        c.check(folder, written);
        EXPECT_EQ(slurp(folder / "run.json"), "{\"new\": true}") << c.name;
        for (const std::string& name : entries(folder)) {
            EXPECT_FALSE(name.starts_with(".tavrolin")) << c.name << ": " << name;
        }
        EXPECT_TRUE(entries(root_ / "staging").empty()) << c.name;
    }
}

TEST_F(KeptWhole, ASystemCallThatSaysAFileIsNotThereNeverTearsAMember) {
    // Each call of staging and committing a set fails in turn with ENOENT,
    // a word about the file system that the writer cannot tell from a file
    // removed meanwhile: a member reached through a link, one written in
    // place and one renamed are each left whole (earlier or new), the link
    // a link, and nothing of the writer's left behind.
    const fs::path folder = root_ / "run";
    const Staging staging(root_ / "staging");
    const std::vector<Member> members = {
        {"results.csv", std::string(3000, 'o'), "new results\n", false},
        {"descriptions.csv", std::string(2000, 'o'), "new descriptions\n", true},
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

TEST_F(KeptWhole, AWriterKilledAtAnyCallLeavesEveryMemberWholeOnceItsFolderIsUsedAgain) {
    // A set of two files written in place (a second name links each; one
    // grows, one shrinks), a file renamed over its earlier one, a new file
    // and a removal, on tmpfs and on ext4, btrfs and XFS. Its writer is
    // killed at its first system call, then at its second, and so on until
    // it finishes. Then the folder is used again: a plate reader's locked
    // read of each file written in place (every other time), then another
    // writer's save. Every member is then wholly earlier or wholly new, its
    // second name with it, and nothing of the writer's is left in the folder
    // or the staging folder.
    const std::vector<Member> members = {
        {"results.csv", std::string(2000, 'o'), std::string(50000, 'n'), true},
        {"descriptions.csv", std::string(60000, 'o'), std::string(3000, 'n'), true},
        {"signals.csv", std::nullopt, "new signals\n", false},
        {"aggregates.csv", "old aggregates\n", std::nullopt, false},
        {"run.json", "{\"old\": true}", "{\"new\": true}", false},
    };
    for (const std::string kind : {"tmpfs", "ext4", "btrfs", "xfs"}) {
        const fs::path at = root_ / kind;
        std::optional<SmallDisk> small;
        std::optional<LoopDisk> loop;
        if (kind == "tmpfs") {
            small.emplace(at, "64m");
            if (!small->mounted()) {
                std::cout << "[  SKIPPED ] tmpfs: mounting a small tmpfs is not permitted here\n";
                continue;
            }
        } else {
            loop.emplace(root_ / (kind + ".img"), at, kind);
            if (!loop->unavailable().empty()) {
                std::cout << "[  SKIPPED ] " << kind << ": " << loop->unavailable() << "\n";
                continue;
            }
        }
        const fs::path staging_folder = root_ / (kind + "-staging");
        const Staging staging(staging_folder);
        const fs::path folder = at / "run";
        bool finished = false;
        for (long n = 1; n < 1000 && !finished; ++n) {
            const std::string call = kind + ", killed at call " + std::to_string(n);
            fs::remove_all(folder);
            lay_out(folder, members);
            Forked writer;
            if (writer.in_child()) {
                kill_at_system_call(n);
                auto set = staged_set(folder, members);
                if (auto* files = std::get_if<std::vector<StagedFile>>(&set)) commit_all(*files);
                ::_exit(0);
            }
            ASSERT_TRUE(writer.started());
            int status = 0;
            ASSERT_GT(writer.wait(&status), 0);
            finished = !WIFSIGNALED(status);
            ASSERT_TRUE(finished || WTERMSIG(status) == SIGKILL) << call;
            if (n % 2 == 1) {
                for (const Member& m : members) {
                    if (!m.second_link) continue;
                    const auto read = read_regular_locked((folder / m.name).string());
                    ASSERT_TRUE(std::holds_alternative<std::string>(read)) << call << ": " << m.name;
                    const std::string& text = std::get<std::string>(read);
                    EXPECT_TRUE(text == *m.old_text || text == *m.new_text)
                        << call << ": a reader met " << m.name << " torn";
                }
            }
            EXPECT_EQ(replace_whole((folder / "notes.txt").string(), "used again"), std::nullopt) << call;
            std::vector<std::string> names = {"notes.txt"};
            for (const Member& m : members) {
                const auto old = reads_old(folder, m);
                ASSERT_TRUE(old.has_value()) << call << ": " << m.name << " is torn";
                if (fs::exists(folder / m.name)) names.push_back(m.name);
                if (m.second_link) {
                    names.push_back(m.name + ".link");
                    EXPECT_EQ(slurp(folder / (m.name + ".link")), slurp(folder / m.name)) << call;
                }
            }
            std::sort(names.begin(), names.end());
            EXPECT_EQ(entries(folder), names) << call;
            EXPECT_TRUE(entries(staging_folder).empty()) << call;
        }
        EXPECT_TRUE(finished) << kind;
    }
}

// `from` shared block by block into a new file `to` (a reflinked copy).
void reflinked(const fs::path& from, const fs::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    EXPECT_EQ(::ioctl(out, FICLONE, in), 0) << to << ": " << std::strerror(errno);
    ::close(in);
    ::close(out);
}

// The disk holding `at` filled but for about `room` bytes.
void filled_but(const fs::path& at, std::size_t room) {
    put(at / "spare", std::string(room, 's'));
    ::sync();
    fill(at / "filler");
    fs::remove(at / "spare");
    ::sync();
}

TEST_F(KeptWhole, CopyOnWriteRoomIsCountedAsTheFileSystemSpendsIt) {
    // Files written in place whose blocks are shared take new room as the
    // file system spends it, not byte for byte: XFS copies in units of its
    // copy-on-write extent size hint (32 blocks), so eight small tables on
    // a disk with 480 KiB free do not fit; and the subvolumes of one btrfs
    // pool (each a device number of its own) share its free room, so two
    // files that each fit alone do not fit together. Either set is refused
    // before any member is placed. Then, on the XFS disk with room for the
    // set, each call of the commit fails in turn: every member is earlier
    // or new, nothing is left to put back by hand, and the set lands.
    for (const std::string kind : {"btrfs", "xfs"}) {
        const fs::path at = root_ / kind;
        const LoopDisk disk(root_ / (kind + ".img"), at, kind);
        if (!disk.unavailable().empty()) {
            std::cout << "[  SKIPPED ] " << kind << ": " << disk.unavailable() << "\n";
            continue;
        }
        const Staging staging(root_ / (kind + "-staging"));
        struct Placed {
            fs::path folder;
            Member member;
        };
        std::vector<Placed> placed;
        if (kind == "xfs") {
            for (int t = 1; t <= 8; ++t) {
                placed.push_back({at / "run", {"table" + std::to_string(t) + ".csv", std::string(1500, 'o'),
                                               std::string(1800, 'n'), true}});
            }
        } else {
            for (const char* subvolume : {"a", "b"}) {
                if (!test_support::ran("btrfs subvolume create " + (at / subvolume).string())) {
                    GTEST_SKIP() << "btrfs subvolumes cannot be made here";
                }
                placed.push_back({at / subvolume, {"results.csv", std::string(8 << 20, 'o'),
                                                   std::string(8 << 20, 'n'), true}});
            }
        }
        for (const Placed& p : placed) {
            lay_out(p.folder, {p.member});
            reflinked(p.folder / p.member.name, p.folder / (p.member.name + ".copy"));
        }
        const auto staged = [&]() {
            std::vector<StagedFile> set;
            for (const Placed& p : placed) {
                auto one = staged_set(p.folder, {p.member});
                if (auto* files = std::get_if<std::vector<StagedFile>>(&one)) {
                    for (StagedFile& file : *files) set.push_back(std::move(file));
                }
            }
            return set;
        };
        const auto each_whole = [&](const std::string& at_call) {
            bool all_old = true;
            for (const Placed& p : placed) {
                const auto old = reads_old(p.folder, p.member);
                EXPECT_TRUE(old.has_value()) << at_call << ": " << p.folder.filename() << "/" << p.member.name;
                all_old = all_old && old.value_or(false);
                EXPECT_EQ(slurp(p.folder / (p.member.name + ".link")), slurp(p.folder / p.member.name)) << at_call;
            }
            return all_old;
        };
        filled_but(at, kind == "xfs" ? 480 << 10 : 12 << 20);
        {
            auto set = staged();
            ASSERT_EQ(set.size(), placed.size()) << kind;
            const auto fault = commit_all(set);
            EXPECT_TRUE(fault.has_value()) << kind << ": the set fitted";
            if (fault) {
                EXPECT_EQ(fault->number, ENOSPC) << kind << ": " << text(*fault, error_text);
                EXPECT_TRUE(fault->unrestored.empty()) << kind;
            }
        }
        EXPECT_TRUE(each_whole(kind)) << kind << ": a member was placed";
        if (kind != "xfs") continue;
        fs::remove(at / "filler");
        filled_but(at, 3 << 20);
        bool succeeded = false;
        for (long n = 1; n < 1000 && !succeeded; ++n) {
            const std::string call = kind + ", call " + std::to_string(n);
            fail_system_call(n, EIO);
            std::optional<SetFault> fault;
            {
                auto set = staged();
                fault = commit_all(set);
            }
            succeeded = system_calls_made() < n;
            fail_system_call(0, 0);
            if (fault) {
                EXPECT_TRUE(fault->unrestored.empty()) << call << ": " << text(*fault, error_text);
            }
            each_whole(call);
            if (succeeded) {
                EXPECT_EQ(fault, std::nullopt) << call << ": " << (fault ? text(*fault, error_text) : "");
                break;
            }
            for (const Placed& p : placed) {
                if (reads_old(p.folder, p.member) == false) put(p.folder / p.member.name, *p.member.old_text);
                ASSERT_TRUE(fs::exists(p.folder / (p.member.name + ".copy")));
            }
            ::sync();
        }
        EXPECT_TRUE(succeeded) << kind;
        EXPECT_TRUE(entries(root_ / (kind + "-staging")).empty()) << kind;
    }
}

TEST_F(KeptWhole, AQuotaIsAskedOfTheOwnerAWriteInPlaceCharges) {
    // A file of another user's, written in place over blocks a reflinked
    // copy shares, charges that user's quota, whoever writes it: the room
    // taken for a moment to ask the quotas is charged to the same user, so
    // a superuser's set that the owner's quota does not take is refused
    // before its first member is placed, not when it reaches that file.
    if (::geteuid() != 0) GTEST_SKIP() << "another user's quota is set only by the superuser";
    const fs::path at = root_ / "xfs";
    const LoopDisk disk(root_ / "xfs.img", at, "xfs", "uquota");
    if (!disk.unavailable().empty()) GTEST_SKIP() << disk.unavailable();
    const fs::path folder = at / "run";
    constexpr std::size_t size = 2 << 20;
    const std::vector<Member> members = {
        {"results.csv", "old results", "new results", false},
        {"descriptions.csv", std::string(size, 'd'), std::string(size, 'n'), true},
        {"run.json", "{\"old\": true}", "{\"new\": true}", false},
    };
    lay_out(folder, members);
    reflinked(folder / "descriptions.csv", folder / "copy.csv");
    constexpr uid_t nobody = 65534;
    constexpr gid_t nogroup = 65534;
    ASSERT_EQ(::chown((folder / "descriptions.csv").c_str(), nobody, nogroup), 0);
    // A megabyte more than the file holds.
    if (!test_support::ran("xfs_quota -x -c 'limit -u bhard=3m " + std::to_string(nobody) + "' " + at.string())) {
        GTEST_SKIP() << "XFS user quotas cannot be set here";
    }
    const Staging staging(root_ / "staging");
    auto set = staged_set(folder, members);
    ASSERT_TRUE(std::holds_alternative<std::vector<StagedFile>>(set));
    ASSERT_EQ(std::get<std::vector<StagedFile>>(set)[1].placing, StagedFile::Placing::overwritten);
    const auto fault = commit_all(std::get<std::vector<StagedFile>>(set));
    ASSERT_TRUE(fault.has_value()) << "the owner's quota took the set";
    EXPECT_EQ(fault->index, 1u);
    EXPECT_EQ(fault->number, EDQUOT) << text(*fault, error_text);
    EXPECT_TRUE(fault->unrestored.empty());
    for (const Member& m : members) EXPECT_EQ(reads_old(folder, m), true) << m.name;
    EXPECT_EQ(entries(folder),
              (std::vector<std::string>{"copy.csv", "descriptions.csv", "descriptions.csv.link", "results.csv",
                                        "run.json"}));
}

TEST_F(KeptWhole, AUsersFileBearingTheMarkOfKeptContentIsNeitherPutBackNorRemoved) {
    // A file named as this module names a file's earlier content kept
    // aside, naming a file of the folder by its inode and birth, and held by
    // nobody: it is not the module's copy (its own inode and birth are not
    // the ones its name gives), so a later save puts nothing of it back and
    // leaves it where it is.
    const fs::path folder = root_ / "run";
    const Staging staging(root_ / "staging");
    const std::vector<Member> members = {
        {"results.csv", "old results", "new results", true},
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
    EXPECT_EQ(replace_whole((folder / "notes.txt").string(), "used again"), std::nullopt);
    EXPECT_EQ(slurp(folder / "results.csv"), "old results");
    EXPECT_EQ(slurp(folder / users), "the user's own");
    auto set = staged_set(folder, members);
    ASSERT_TRUE(std::holds_alternative<std::vector<StagedFile>>(set));
    EXPECT_EQ(commit_all(std::get<std::vector<StagedFile>>(set)), std::nullopt);
    for (const Member& m : members) EXPECT_EQ(reads_old(folder, m), false) << m.name;
    EXPECT_EQ(slurp(folder / users), "the user's own");
}

}  // namespace
}  // namespace tavrolin::core::files
