#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "files_fixture.hpp"
#include "power_cut.hpp"
#include "core/assert.hpp"
#include "core/files.hpp"
#include "core/plate_store.hpp"
#include "core/text.hpp"

namespace tavrolin::core::files {
namespace {

namespace fs = std::filesystem;
using test_support::access_acl;
using test_support::attribute;
using test_support::entries;
using test_support::fill;
using test_support::Forked;
using test_support::lay_out;
using test_support::LoopDisk;
using test_support::Member;
using test_support::put;
using test_support::ran;
using test_support::reads_old;
using test_support::slurp;
using test_support::SmallDisk;
using test_support::staged_set;
using test_support::Staging;

struct stat status_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

mode_t mode_of(const fs::path& path) { return status_of(path).st_mode & 07777; }

// A file open for reading while this lives, to take locks on.
struct Opened {
    int fd;
    explicit Opened(const fs::path& path, int flags = O_RDONLY) : fd(::open(path.c_str(), flags | O_CLOEXEC)) {}
    ~Opened() {
        if (fd >= 0) ::close(fd);
    }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
};

class Files : public test_support::InAFolderOfItsOwn {};

TEST_F(Files, ReadingRefusesWhatIsNoRegularFileWithoutWaiting) {
    put(root_ / "plain", "text");
    ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
    fs::create_directory(root_ / "folder");
    fs::create_symlink("plain", root_ / "link");

    EXPECT_EQ(std::get<std::string>(read_regular((root_ / "plain").string())), "text");
    EXPECT_EQ(std::get<std::string>(read_regular((root_ / "link").string())), "text");

    struct Case {
        std::string path;
        ReadFault::Kind kind;
        int number;
        std::string text;
    };
    const auto system = [](int n) { return std::to_string(n); };
    const Case cases[] = {
        // A FIFO with no writer: a blocking open would wait here for ever.
        {(root_ / "pipe").string(), ReadFault::Kind::not_regular, 0,
         "not a regular file, so it is not read"},
        {(root_ / "folder").string(), ReadFault::Kind::system, EISDIR, std::to_string(EISDIR)},
        {(root_ / "absent").string(), ReadFault::Kind::system, ENOENT, std::to_string(ENOENT)},
        {std::string("a\0b", 3), ReadFault::Kind::nul_in_name, 0,
         "file name contained an unexpected NUL byte"},
    };
    for (const Case& c : cases) {
        const auto read = read_regular(c.path);
        ASSERT_TRUE(std::holds_alternative<ReadFault>(read)) << c.path;
        const ReadFault& fault = std::get<ReadFault>(read);
        EXPECT_EQ(fault.kind, c.kind) << c.path;
        EXPECT_EQ(fault.number, c.number) << c.path;
        EXPECT_EQ(text(fault, system), c.text) << c.path;
    }
}

TEST_F(Files, ReplacingWritesWholeFilesAndLeavesNoTemporaryFile) {
    const fs::path file = root_ / "plate.toml";
    EXPECT_EQ(replace_whole(file.string(), "first\n"), std::nullopt);
    EXPECT_EQ(slurp(file), "first\n");
    EXPECT_EQ(replace_whole(file.string(), "second, longer than the first\n"), std::nullopt);
    EXPECT_EQ(slurp(file), "second, longer than the first\n");
    EXPECT_EQ(replace_whole(file.string(), ""), std::nullopt);
    EXPECT_EQ(slurp(file), "");
    EXPECT_EQ(entries(root_), std::vector<std::string>{"plate.toml"});

    // A name as long as a file name may be still gets a temporary name.
    const fs::path longest = root_ / std::string(250, 'n').append(".csv");
    EXPECT_EQ(replace_whole(longest.string(), "x"), std::nullopt);
    EXPECT_EQ(slurp(longest), "x");
}

TEST_F(Files, PermissionsOfTheReplacedFileAreKept) {
    const mode_t umask_before = ::umask(022);
    const fs::path fresh = root_ / "fresh";
    EXPECT_EQ(replace_whole(fresh.string(), "x"), std::nullopt);
    // As a file created in place would be: not the owner-only mode of a
    // temporary file.
    EXPECT_EQ(mode_of(fresh), 0644u);

    const fs::path shared = root_ / "shared";
    put(shared, "old");
    ASSERT_EQ(::chmod(shared.c_str(), 0664), 0);
    EXPECT_EQ(replace_whole(shared.string(), "new"), std::nullopt);
    EXPECT_EQ(mode_of(shared), 0664u);
    ::umask(umask_before);
}

// Who a child process runs as: the superuser may write any file, so what a
// user meets is seen only in a child that has given that up.
struct User {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;  // the supplementary groups
};
constexpr gid_t lab = 65530;  // a group two users share
const User alice{65531, 65531, {}};
const User bob{65532, 65532, {lab}};
const User nobody{65534, 65534, {}};

// What `work` answers when run in a child as `user`: the child drops to that
// user when it runs as the superuser, and stays who it is otherwise, or when
// `user` is empty. -1 when the child does not finish; `not_dropped` when the
// system would not let it change user.
constexpr int not_dropped = 254;
int as_user(const std::optional<User>& user, const std::function<int()>& work) {
    Forked child;
    if (child.in_child()) {
        if (user && ::geteuid() == 0 &&
            (::setgroups(user->groups.size(), user->groups.data()) != 0 ||
             ::setgid(user->gid) != 0 || ::setuid(user->uid) != 0)) {
            ::_exit(not_dropped);
        }
        ::_exit(work());
    }
    int status = 0;
    if (!child.started() || child.wait(&status) < 0 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

int replaced_as(const std::optional<User>& user, const fs::path& path, const std::string& text) {
    return as_user(user, [&] {
        const auto error = replace_whole(path.string(), text);
        return error ? *error : 0;
    });
}

int replaced_as_another_user(const fs::path& path) { return replaced_as(nobody, path, "replaced"); }

TEST_F(Files, AFileItsOwnerMadeReadOnlyIsNotReplaced) {
    // The folder lets anybody create and rename files in it, as a shared
    // results folder might.
    ASSERT_EQ(::chmod(root_.c_str(), 0777), 0);
    const fs::path kept = root_ / "kept.toml";
    put(kept, "the owner's plate");
    ASSERT_EQ(::chmod(kept.c_str(), 0444), 0);
    EXPECT_EQ(replaced_as_another_user(kept), EACCES);
    EXPECT_EQ(slurp(kept), "the owner's plate");
    EXPECT_EQ(entries(root_), std::vector<std::string>{"kept.toml"});

    // A file the other user may write (of a group that user is in, which
    // the new file can be given), and a new one, are written as before.
    const fs::path open = root_ / "open.toml";
    put(open, "anyone's");
    ASSERT_EQ(::chmod(open.c_str(), 0666), 0);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(open.c_str(), 0, nobody.gid), 0);
    }
    EXPECT_EQ(replaced_as_another_user(open), 0);
    EXPECT_EQ(slurp(open), "replaced");
    EXPECT_EQ(replaced_as_another_user(root_ / "new.toml"), 0);
    EXPECT_EQ(slurp(root_ / "new.toml"), "replaced");
}

TEST_F(Files, WritingThroughLinksReplacesTheTargetAndKeepsTheLinks) {
    fs::create_directories(root_ / "lab");
    fs::create_directories(root_ / "mine");
    const fs::path target = root_ / "lab" / "x.toml";
    put(target, "lab's plate");

    struct Case {
        const char* name;
        fs::path link_text;
    };
    const Case cases[] = {
        {"relative", "../lab/x.toml"},
        {"absolute", target},
        {"chain", "relative"},  // a link to the first link
    };
    for (const Case& c : cases) {
        const fs::path link = root_ / "mine" / c.name;
        fs::create_symlink(c.link_text, link);
        const std::string content = std::string("through ") + c.name;
        EXPECT_EQ(replace_whole(link.string(), content), std::nullopt) << c.name;
        EXPECT_TRUE(fs::is_symlink(link)) << c.name;
        EXPECT_EQ(fs::read_symlink(link), c.link_text) << c.name;
        EXPECT_EQ(slurp(target), content) << c.name;
    }
    EXPECT_EQ(entries(root_ / "lab"), std::vector<std::string>{"x.toml"});

    // A link whose target does not exist yet: the target is created.
    fs::create_symlink("../lab/y.toml", root_ / "mine" / "dangling");
    EXPECT_EQ(replace_whole((root_ / "mine" / "dangling").string(), "y"), std::nullopt);
    EXPECT_EQ(slurp(root_ / "lab" / "y.toml"), "y");
    EXPECT_TRUE(fs::is_symlink(root_ / "mine" / "dangling"));

    // A link into a folder that does not exist, and a loop of links.
    fs::create_symlink("../nowhere/z.toml", root_ / "mine" / "lost");
    EXPECT_EQ(replace_whole((root_ / "mine" / "lost").string(), "z"), ENOENT);
    fs::create_symlink("loop-b", root_ / "mine" / "loop-a");
    fs::create_symlink("loop-a", root_ / "mine" / "loop-b");
    EXPECT_EQ(replace_whole((root_ / "mine" / "loop-a").string(), "z"), ELOOP);
}

TEST_F(Files, AFailedWriteLeavesTheEarlierFileAndNoTemporaryFile) {
    const fs::path file = root_ / "results.csv";
    put(file, "earlier\n");
    {
        const test_support::FileSizeLimit limit(16);
        EXPECT_EQ(replace_whole(file.string(), std::string(64, 'n')), EFBIG);
    }
    EXPECT_EQ(slurp(file), "earlier\n");
    EXPECT_EQ(entries(root_), std::vector<std::string>{"results.csv"});

    // A folder in the file's place: the rename fails, the temporary file goes.
    fs::create_directory(root_ / "run.json");
    EXPECT_EQ(replace_whole((root_ / "run.json").string(), "{}"), EISDIR);
    EXPECT_EQ(entries(root_), (std::vector<std::string>{"results.csv", "run.json"}));

    // A staged file dropped before its commit leaves nothing; the target is
    // untouched until the commit, and the new content has no name until then.
    {
        auto staged = stage(file.string());
        ASSERT_TRUE(std::holds_alternative<StagedFile>(staged));
        EXPECT_EQ(append(std::get<StagedFile>(staged), "never committed"), std::nullopt);
        EXPECT_EQ(entries(root_).size(), 2u);
        EXPECT_EQ(slurp(file), "earlier\n");
    }
    EXPECT_EQ(entries(root_), (std::vector<std::string>{"results.csv", "run.json"}));
}

TEST_F(Files, StagedFilesOfOneTargetNeverShareATemporaryName) {
    const fs::path file = root_ / "p.toml";
    auto first = stage(file.string());
    auto second = stage(file.string());
    ASSERT_TRUE(std::holds_alternative<StagedFile>(first));
    ASSERT_TRUE(std::holds_alternative<StagedFile>(second));
    StagedFile& a = std::get<StagedFile>(first);
    StagedFile& b = std::get<StagedFile>(second);
    EXPECT_NE(a.temporary, b.temporary);
    EXPECT_EQ(fs::path(a.temporary).parent_path(), root_);
    EXPECT_FALSE(a.temporary.ends_with(".toml"));
    EXPECT_EQ(append(a, "a"), std::nullopt);
    EXPECT_EQ(append(b, "b"), std::nullopt);
    EXPECT_EQ(commit(b), std::nullopt);
    EXPECT_EQ(commit(a), std::nullopt);
    EXPECT_EQ(slurp(file), "a");
    EXPECT_EQ(entries(root_), std::vector<std::string>{"p.toml"});
}

TEST_F(Files, ReplacingKeepsTheGroupModeAndLinksOfWhatWasThere) {
    if (::geteuid() != 0) GTEST_SKIP() << "files of other users are made only by the superuser";
    enum class Outcome { owner_kept, writers, refused };
    struct Case {
        const char* name;
        mode_t folder_mode;
        uid_t folder_owner;
        gid_t folder_group;
        uid_t file_owner;
        gid_t file_group;
        mode_t file_mode;
        bool second_link;
        std::optional<User> writer;  // empty: the superuser
        Outcome outcome;
    };
    const Case cases[] = {
        // One member saves another's group-writable file in a folder of the
        // group: the new file is the writer's, of the same group and mode.
        {"group-shared", 0775, 0, lab, alice.uid, lab, 0664, false, bob, Outcome::writers},
        // The superuser saves a user's file: a new file can be given to the user.
        {"superuser", 0755, alice.uid, alice.gid, alice.uid, alice.gid, 0640, false, {}, Outcome::owner_kept},
        // A folder that hands its group to new files: the file keeps its own.
        {"set-group folder", 02775, 0, lab, bob.uid, bob.gid, 0644, false, bob, Outcome::owner_kept},
        {"own file", 0755, bob.uid, bob.gid, bob.uid, bob.gid, 0600, false, bob, Outcome::owner_kept},
        // What a rename cannot replace as it is, is refused.
        {"second link", 0777, 0, 0, bob.uid, bob.gid, 0644, true, bob, Outcome::refused},
        {"read-only folder", 0555, 0, 0, alice.uid, alice.gid, 0666, false, bob, Outcome::refused},
        {"sticky folder", 01777, 0, 0, alice.uid, alice.gid, 0666, false, bob, Outcome::refused},
    };
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    const std::string earlier = "the earlier plate, longer than the new one\n";
    for (const Case& c : cases) {
        const fs::path folder = root_ / c.name;
        fs::create_directory(folder);
        const fs::path file = folder / "p.toml";
        const fs::path other = root_ / (std::string(c.name) + ".other");
        put(file, earlier);
        if (c.second_link) fs::create_hard_link(file, other);
        ASSERT_EQ(::chown(file.c_str(), c.file_owner, c.file_group), 0) << c.name;
        ASSERT_EQ(::chmod(file.c_str(), c.file_mode), 0) << c.name;
        ASSERT_EQ(::chown(folder.c_str(), c.folder_owner, c.folder_group), 0) << c.name;
        ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0) << c.name;
        const struct stat before = status_of(file);

        const int answer = replaced_as(c.writer, file, "new\n");
        if (answer == not_dropped) GTEST_SKIP() << "this system does not let a child change user";
        const struct stat after = status_of(file);
        EXPECT_EQ(after.st_gid, before.st_gid) << c.name;
        EXPECT_EQ(after.st_mode, before.st_mode) << c.name;
        EXPECT_EQ(after.st_nlink, before.st_nlink) << c.name;
        EXPECT_EQ(entries(folder), std::vector<std::string>{"p.toml"}) << c.name;
        if (c.outcome == Outcome::refused) {
            EXPECT_NE(answer, 0) << c.name;
            EXPECT_EQ(slurp(file), earlier) << c.name;
            EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
            EXPECT_EQ(after.st_uid, before.st_uid) << c.name;
            if (c.second_link) {
                EXPECT_EQ(slurp(other), earlier) << c.name;
            }
            continue;
        }
        EXPECT_EQ(answer, 0) << c.name;
        EXPECT_EQ(slurp(file), "new\n") << c.name;
        EXPECT_NE(after.st_ino, before.st_ino) << c.name;
        EXPECT_EQ(after.st_uid, c.outcome == Outcome::writers ? c.writer->uid : before.st_uid) << c.name;
        if (c.outcome != Outcome::owner_kept) continue;
        // The file's owner may still write it.
        const User owner = c.file_owner == bob.uid ? bob : alice;
        EXPECT_EQ(replaced_as(owner, file, "owner's\n"), 0) << c.name;
        EXPECT_EQ(slurp(file), "owner's\n") << c.name;
    }
}

TEST_F(Files, WritersOfOneFileTakeTurns) {
    // Four processes save one file over and over: the last save left is one
    // writer's whole text, and nothing else is left in the folder.
    const fs::path file = root_ / "plate.toml";
    put(file, "start");
    constexpr int writers = 4;
    constexpr int rounds = 40;
    const auto text_of = [](int writer) {
        return std::string(static_cast<std::size_t>(8000 * (writers - writer)),
                           static_cast<char>('a' + writer));
    };
    std::vector<std::unique_ptr<Forked>> children;
    for (int w = 0; w < writers; ++w) {
        children.push_back(std::make_unique<Forked>());
        if (children.back()->in_child()) {
            for (int k = 0; k < rounds; ++k) {
                if (replace_whole(file.string(), text_of(w))) ::_exit(1);
            }
            ::_exit(0);
        }
        ASSERT_TRUE(children.back()->started());
    }
    for (const auto& child : children) {
        int status = 0;
        ASSERT_GT(child->wait(&status), 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string last = slurp(file);
    ASSERT_FALSE(last.empty());
    const int writer = last.front() - 'a';
    ASSERT_TRUE(writer >= 0 && writer < writers) << last.substr(0, 20);
    EXPECT_EQ(last, text_of(writer));
    EXPECT_EQ(entries(root_), (std::vector<std::string>{"plate.toml"}));
}


// A set of five, each member of a kind of its own, run.json last.
std::vector<Member> set_of_five() {
    return {
        {"results.csv", "old results\n", "new results, longer than the old\n", false},
        {"descriptions.csv", std::string(3000, 'o'), std::string(200, 'n'), false},
        {"signals.csv", std::nullopt, "new signals\n", false},
        {"aggregates.csv", "old aggregates\n", std::nullopt, false},
        {"run.json", "{\"old\": true}", "{\"new\": true}", false},
    };
}

std::string error_text(int number) { return std::to_string(number); }

TEST_F(Files, EverySystemCallOfACommitFailingInTurnLeavesEachMemberOldOrNew) {
    // Each call the staging and the commit make fails in turn, once (the
    // fault itself) and then twice running. Whatever fails: the members
    // before the failing one are new, the ones after it as they were, the
    // failing one as it was or new, run.json new only with the whole set,
    // and no temporary file anywhere.
    const auto members = set_of_five();
    const fs::path staging_folder = root_ / "staging";
    const Staging staging(staging_folder);
    for (const long count : {1L, 2L}) {
        bool succeeded = false;
        for (long n = 1; n < 500 && !succeeded; ++n) {
            const fs::path folder = root_ / ("set-" + std::to_string(count) + "-" + std::to_string(n));
            lay_out(folder, members);
            const auto names_before = entries(folder);
            fail_system_call(n, EIO, count);
            std::optional<SetFault> fault;
            bool staged_whole = false;
            {
                auto set = staged_set(folder, members);
                if (auto* files = std::get_if<std::vector<StagedFile>>(&set)) {
                    staged_whole = true;
                    fault = commit_all(*files);
                }
            }
            const long made = system_calls_made();
            fail_system_call(0, 0);
            const std::string at = "count " + std::to_string(count) + ", call " + std::to_string(n);
            // Past the last call the set makes, nothing fails: it is new.
            if (made < n) {
                ASSERT_TRUE(staged_whole) << at;
                EXPECT_EQ(fault, std::nullopt)
                    << at << test_support::when_out_of_room(fault ? fault->number : 0, root_);
                succeeded = true;
            }
            const std::size_t failed = fault ? fault->index : (staged_whole ? members.size() : 0);
            // A failure before the first member is placed leaves them all as
            // they were, whichever member it names.
            bool placing = false;
            for (std::size_t i = 0; i < members.size(); ++i) {
                placing = placing || (i != failed && reads_old(folder, members[i]) == false);
            }
            for (std::size_t i = 0; i < members.size(); ++i) {
                const Member& m = members[i];
                const auto old = reads_old(folder, m);
                ASSERT_TRUE(old.has_value()) << at << ": " << m.name;
                if (i < failed && placing) {
                    EXPECT_FALSE(*old) << at << ": " << m.name;
                }
                if (i > failed || (i == failed && !placing && fault && !fault->placed)) {
                    EXPECT_TRUE(*old) << at << ": " << m.name;
                }
                if (m.second_link) {
                    EXPECT_EQ(slurp(folder / (m.name + ".link")), slurp(folder / m.name)) << at;
                }
            }
            for (const std::string& name : entries(folder)) {
                EXPECT_FALSE(name.ends_with(".tmp")) << at << ": " << name;
                const bool known = std::find(names_before.begin(), names_before.end(), name) !=
                                       names_before.end() ||
                                   name == "signals.csv";
                EXPECT_TRUE(known) << at << ": " << name;
            }
            EXPECT_TRUE(entries(staging_folder).empty()) << at;
        }
        EXPECT_TRUE(succeeded) << "count " << count;
    }
}

TEST_F(Files, NoOtherUserReadsANewFileItsModeKeepsFromThem) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user is taken on only by the superuser";
    // Another user lists the folder and opens every entry while private files
    // are saved; only what the target's mode allows may be read.
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    const fs::path file = root_ / "private.toml";
    put(file, "earlier");
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    Forked spy;
    if (spy.in_child()) {
        if (::setgid(nobody.gid) != 0 || ::setuid(nobody.uid) != 0) ::_exit(not_dropped);
        int seen = 0;
        for (int k = 0; k < 20000; ++k) {
            for (const auto& entry : fs::directory_iterator(root_)) {
                const int fd = ::open(entry.path().c_str(), O_RDONLY | O_NONBLOCK);
                if (fd < 0) continue;
                char byte = 0;
                seen += ::read(fd, &byte, 1) > 0;
                ::close(fd);
            }
            if (seen > 0) break;
        }
        ::_exit(seen > 0 ? 1 : 0);
    }
    ASSERT_TRUE(spy.started());
    for (int k = 0; k < 300; ++k) {
        ASSERT_EQ(replace_whole(file.string(), "private " + std::to_string(k)), std::nullopt);
    }
    int status = 0;
    ::kill(spy.pid(), SIGTERM);
    ASSERT_GT(spy.wait(&status), 0);
    if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) == not_dropped) {
            GTEST_SKIP() << "this system does not let a child change user";
        }
        EXPECT_EQ(WEXITSTATUS(status), 0) << "another user read a private file";
    }
    EXPECT_EQ(mode_of(file), 0600u);
}

TEST_F(Files, WhatIsNoRegularFileIsWrittenThroughOrRefusedNeverReplaced) {
    ::signal(SIGPIPE, SIG_IGN);
    const fs::path pipe = root_ / "results.csv";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::create_symlink("/dev/null", root_ / "warnings.csv");
    fs::create_symlink("/dev/null", root_ / "aggregates.csv");

    // A FIFO nobody reads is refused at once, with words naming it.
    std::vector<StagedFile> set;
    for (const char* name : {"warnings.csv", "results.csv", "run.json"}) {
        auto staged = stage((root_ / name).string());
        ASSERT_TRUE(std::holds_alternative<StagedFile>(staged)) << name;
        EXPECT_EQ(append(std::get<StagedFile>(staged), std::string("new ") + name), std::nullopt);
        set.push_back(std::get<StagedFile>(std::move(staged)));
    }
    set.push_back(staged_removal((root_ / "aggregates.csv").string()));
    EXPECT_EQ(set[0].placing, StagedFile::Placing::through);
    const auto refused = commit_all(set);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->index, 1u);
    EXPECT_EQ(text(*refused, error_text),
              pipe.string() + " is a FIFO that no process is reading, so nothing is written to it");
    EXPECT_FALSE(fs::exists(root_ / "run.json"));

    // With a reader, the FIFO's reader gets the content; the device takes
    // its own; the links, the FIFO and the device stay what they were, and a
    // removal passes over a link to a device.
    Forked reader;
    if (reader.in_child()) {
        const int fd = ::open(pipe.c_str(), O_RDONLY);
        std::string got;
        char buffer[256];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
            got.append(buffer, static_cast<std::size_t>(n));
        }
        ::_exit(got == "new results.csv" ? 0 : 1);
    }
    ASSERT_TRUE(reader.started());
    std::optional<SetFault> fault;
    for (int attempt = 0; attempt < 200; ++attempt) {
        auto again = staged_set(root_, {{"warnings.csv", {}, "new warnings.csv"},
                                        {"results.csv", {}, "new results.csv"},
                                        {"aggregates.csv", {}, std::nullopt},
                                        {"run.json", {}, "new run.json"}});
        ASSERT_TRUE(std::holds_alternative<std::vector<StagedFile>>(again));
        fault = commit_all(std::get<std::vector<StagedFile>>(again));
        // Until the reader has opened its end, the FIFO has none.
        if (!fault || fault->number != ENXIO) break;
        ::usleep(10000);
    }
    EXPECT_EQ(fault, std::nullopt);
    int status = 0;
    ASSERT_GT(reader.wait(&status), 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(slurp(root_ / "run.json"), "new run.json");
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(pipe)));
    EXPECT_TRUE(fs::is_symlink(root_ / "warnings.csv"));
    EXPECT_TRUE(fs::is_symlink(root_ / "aggregates.csv"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    // Another user writes through the same link, as opening it would.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chmod(root_.c_str(), 0777), 0);
        const int answer = replaced_as(nobody, root_ / "warnings.csv", "dropped");
        if (answer != not_dropped) {
            EXPECT_EQ(answer, 0);
        }
    }
}

// An interrupt check that says stop at its `stop_at_poll`th question, and
// counts them: a wait is stopped after so many polls, however long a busy
// machine makes them, and one that goes on past that shows in the count.
std::atomic<int> polls{0};
std::atomic<int> stop_at_poll{1};
bool stopped_at_poll() { return ++polls >= stop_at_poll.load(); }

TEST_F(Files, AWaitForALockStopsWhenInterruptedAndLeavesEverythingAsItWas) {
    const fs::path file = root_ / "plate.toml";
    put(file, "earlier");
    // Another process holds the folder's lock for as long as it likes.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    Forked holder;
    if (holder.in_child()) {
        const int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY);
        ::flock(fd, LOCK_SH);
        (void)::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    ASSERT_TRUE(holder.started());
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    {
        const InterruptHook hook(&stopped_at_poll);
        polls = 0;
        stop_at_poll = 3;
        EXPECT_EQ(replace_whole(file.string(), "new"), EINTR);
        EXPECT_EQ(polls.load(), 3);
    }
    EXPECT_EQ(slurp(file), "earlier");
    EXPECT_EQ(entries(root_), (std::vector<std::string>{"plate.toml"}));
    holder.end();
    ::close(ready[0]);
    ::close(ready[1]);
    // Once the holder is gone the save goes through.
    EXPECT_EQ(replace_whole(file.string(), "new"), std::nullopt);
    EXPECT_EQ(slurp(file), "new");
}

// A writer's set as the tests of concurrent sets lay it out: each member
// names the writer and its round.
std::string set_text(char writer, int round, const std::string& name) {
    return std::string(1, writer) + " " + std::to_string(round) + " " + name;
}

// Commits `rounds` sets of `members` into `folder` as writer `name`, in a
// child process, once `start` can be read; the child's answer is 0 when every
// commit went through. A child that never finishes is ended with the test
// (the runner's timeout bounds it), not by a clock a loaded machine reaches.
std::unique_ptr<Forked> writer_child(const fs::path& folder, char name, const std::vector<std::string>& members,
                                     int rounds, int start) {
    auto child = std::make_unique<Forked>();
    if (!child->in_child()) return child;
    char go = 0;
    if (start >= 0 && ::read(start, &go, 1) != 1) ::_exit(5);
    for (int round = 0; round < rounds; ++round) {
        std::vector<StagedFile> set;
        for (const std::string& member : members) {
            auto staged = stage((folder / member).string());
            if (!std::holds_alternative<StagedFile>(staged)) ::_exit(2);
            if (append(std::get<StagedFile>(staged), set_text(name, round, member))) ::_exit(3);
            set.push_back(std::get<StagedFile>(std::move(staged)));
        }
        if (commit_all(set)) ::_exit(4);
    }
    ::_exit(0);
}

void expect_finished(const std::vector<std::unique_ptr<Forked>>& children) {
    for (const auto& child : children) {
        int status = 0;
        ASSERT_TRUE(child->started());
        ASSERT_GT(child->wait(&status), 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
}

TEST_F(Files, SetsWrittenIntoOneFolderAtOnceLeaveOneWholeSet) {
    // Two writers start together, many times; each time the folder holds
    // one writer's whole set, run.json included.
    const std::vector<std::string> members = {"results.csv", "descriptions.csv", "signals.csv",
                                              "run.json"};
    for (int pair = 0; pair < 60; ++pair) {
        int start[2];
        ASSERT_EQ(::pipe(start), 0);
        std::vector<std::unique_ptr<Forked>> children;
        children.push_back(writer_child(root_, 'p', members, 1, start[0]));
        children.push_back(writer_child(root_, 'q', members, 1, start[0]));
        ASSERT_EQ(::write(start[1], "go", 2), 2);
        ::close(start[0]);
        ::close(start[1]);
        expect_finished(children);
        const std::string run = slurp(root_ / "run.json");
        ASSERT_FALSE(run.empty());
        for (const std::string& name : members) {
            EXPECT_EQ(slurp(root_ / name), set_text(run[0], 0, name)) << "pair " << pair;
        }
    }
    EXPECT_EQ(entries(root_), (std::vector<std::string>{"descriptions.csv", "results.csv", "run.json",
                                                        "signals.csv"}));
}

TEST_F(Files, WhatACommitWillBeRefusedIsFoundBeforeAnyMemberIsPlaced) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user is taken on only by the superuser";
    // A set whose files go to a folder anybody may write, and whose table
    // to remove is in a read-only folder: the removal is refused before
    // anything changes.
    const fs::path open = root_ / "open";
    const fs::path shared = root_ / "shared";
    const std::vector<Member> written = {{"results.csv", std::nullopt, "new results", false},
                                         {"run.json", std::nullopt, "{\"new\": true}", false}};
    const std::vector<Member> removed = {{"aggregates.csv", "old aggregates\n", std::nullopt, false}};
    lay_out(open, {});
    lay_out(shared, removed);
    ASSERT_EQ(::chmod((shared / "aggregates.csv").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 0555), 0);
    const int answer = as_user(nobody, [&] {
        auto set = staged_set(open, written);
        if (const int* error = std::get_if<int>(&set)) return 100 + *error;
        auto& files = std::get<std::vector<StagedFile>>(set);
        files.insert(files.begin() + 1, staged_removal((shared / "aggregates.csv").string()));
        const auto fault = commit_all(files);
        return fault ? fault->number : 0;
    });
    if (answer == not_dropped) GTEST_SKIP() << "this system does not let a child change user";
    EXPECT_EQ(answer, EACCES);
    EXPECT_TRUE(entries(open).empty());
    for (const Member& m : removed) EXPECT_EQ(reads_old(shared, m), true) << m.name;
}

// A process that holds `path` locked, as a live writer holds its temporary
// file, until it is ended; null where it could not take the lock.
std::unique_ptr<Forked> holding(const fs::path& path, int operation) {
    int ready[2];
    if (::pipe(ready) != 0) return nullptr;
    auto holder = std::make_unique<Forked>();
    if (holder->in_child()) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0 || ::flock(fd, operation) != 0) ::_exit(1);
        (void)::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    // Its own end is closed first, so a child that failed is seen at once.
    ::close(ready[1]);
    char byte = 0;
    const bool held = holder->started() && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    return held ? std::move(holder) : nullptr;
}

// A file left in `folder` as a writer of this module killed before its
// rename leaves one for `target`: the mark, the target's name, and the
// file's own inode and birth.
std::string left_as_a_killed_writer_would(const fs::path& folder, const std::string& target) {
    const fs::path made = folder / "being made";
    put(made, "left by a killed writer");
    struct statx info {};
    EXPECT_EQ(::statx(AT_FDCWD, made.c_str(), 0, STATX_INO | STATX_BTIME, &info), 0);
    const long long born = (info.stx_mask & STATX_BTIME) == 0
                               ? 0
                               : static_cast<long long>(info.stx_btime.tv_sec) * 1000000000 + info.stx_btime.tv_nsec;
    const std::string name =
        ".tavrolin-tmp." + target + "." + std::to_string(info.stx_ino) + "-" + std::to_string(born) + ".tmp";
    fs::rename(made, folder / name);
    return name;
}

TEST_F(Files, OnlyTemporaryFilesThisModuleLeftAreClearedNeverAUsersOrALiveWriters) {
    // A killed writer's temporary file bears this module's mark, ends in its
    // own inode and birth, and is held by nobody: it goes. So does one an
    // earlier version left, named by its writer's process number and a count,
    // where that process is gone and nobody holds the file. A user's files
    // that merely look temporary stay, and so does a live writer's, which it
    // holds locked (in another PID namespace or on another host its process
    // number says nothing here), and one whose process number is alive here.
    Forked gone;
    if (gone.in_child()) ::_exit(0);
    const pid_t dead = gone.pid();
    gone.wait();
    const std::string earlier_named = ".tavrolin-tmp.results.csv." + std::to_string(dead) + "-2.tmp";
    put(root_ / earlier_named, "left by a killed writer of an earlier version");
    const std::vector<std::string> left = {
        left_as_a_killed_writer_would(root_, "results.csv"),
        left_as_a_killed_writer_would(root_, "descriptions.csv"),
        earlier_named,
    };
    const std::string live = left_as_a_killed_writer_would(root_, "results.csv");
    const std::string alive_named = ".tavrolin-tmp.results.csv." + std::to_string(::getpid()) + "-999.tmp";
    const std::vector<std::string> kept = {
        ".budget.2023-12.tmp",                     // the user's own
        ".results.csv.99999-1.tmp",                // an older writer's shape, or a user's
        "results.csv.tmp",
        alive_named,                               // its process is alive
        live,                                      // a live writer's
        ".tavrolin-tmp.link.csv.1-4.tmp",          // a link, not a file
        "results.csv",
    };
    for (const auto& name : kept) {
        if (name.find("link") == std::string::npos && name != live) put(root_ / name, "kept");
    }
    fs::create_symlink("results.csv", root_ / ".tavrolin-tmp.link.csv.1-4.tmp");
    auto writer = holding(root_ / live, LOCK_EX);
    ASSERT_TRUE(writer);
    // Another user's temporary file is not this user's to clear.
    std::vector<std::string> expected = kept;
    if (::geteuid() == 0) {
        const fs::path theirs = root_ / left_as_a_killed_writer_would(root_, "theirs.csv");
        ASSERT_EQ(::chown(theirs.c_str(), nobody.uid, nobody.gid), 0);
        expected.push_back(theirs.filename());
        const std::string theirs_earlier = ".tavrolin-tmp.theirs.csv." + std::to_string(dead) + "-3.tmp";
        put(root_ / theirs_earlier, "theirs");
        ASSERT_EQ(::chown((root_ / theirs_earlier).c_str(), nobody.uid, nobody.gid), 0);
        expected.push_back(theirs_earlier);
    }
    // The folder of a link's target is where its new file is made, and is
    // cleared as well.
    const fs::path elsewhere = root_ / "elsewhere";
    fs::create_directory(elsewhere);
    put(elsewhere / "shared.csv", "earlier");
    const std::string beside = left_as_a_killed_writer_would(elsewhere, "shared.csv");
    fs::create_symlink(elsewhere / "shared.csv", root_ / "shared.csv");
    expected.push_back("elsewhere");
    expected.push_back("shared.csv");
    std::sort(expected.begin(), expected.end());

    auto set = staged_set(root_, {{"shared.csv", {}, "new"}, {"results.csv", {}, "new"}});
    ASSERT_TRUE(std::holds_alternative<std::vector<StagedFile>>(set));
    EXPECT_EQ(commit_all(std::get<std::vector<StagedFile>>(set)), std::nullopt);
    EXPECT_EQ(entries(root_), expected);
    EXPECT_EQ(slurp(elsewhere / "shared.csv"), "new");
    EXPECT_FALSE(fs::exists(elsewhere / beside));
    writer->end();
    // Once its writer is gone, the live writer's file is left over too.
    EXPECT_EQ(replace_whole((root_ / "results.csv").string(), "newer"), std::nullopt);
    EXPECT_FALSE(fs::exists(root_ / live));
}

// The descriptors `process` has open on anything under `folder`: what a
// child keeps of its parent's commit shows here.
std::vector<std::string> open_under(pid_t process, const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(process) + "/fd", error)) {
        const fs::path target = fs::read_symlink(entry.path(), error);
        if (!error && target.string().starts_with(folder.string())) found.push_back(target);
    }
    return found;
}

// A child forked by a writer in the middle of its commit, as a process pool
// made by another thread would be: it tells its number and waits.
int forked_pipe[2] = {-1, -1};
bool fork_once() {
    static bool forked = false;
    if (!forked) {
        forked = true;
        const pid_t child = ::fork();
        if (child == 0) {
            const pid_t me = ::getpid();
            (void)::write(forked_pipe[1], &me, sizeof me);
            ::pause();
            ::_exit(0);
        }
    }
    return false;
}

TEST_F(Files, AChildForkedDuringACommitKeepsNoneOfItsLocksOrFiles) {
    // The writer forks while it holds its folder's lock and its staged
    // files (writing to a FIFO whose reader is slow), and is then killed: a
    // child that kept a copy of the locked descriptor would hold the lock
    // for its whole life, and every later write into the folder would wait.
    const Staging staging(root_ / "staging");
    const fs::path pipe = root_ / "results.csv";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    put(root_ / "run.json", "earlier");
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(::pipe(forked_pipe), 0);
    Forked writer;
    if (writer.in_child()) {
        ::close(reader);
        const InterruptHook hook(&fork_once);
        // More than the FIFO holds, so the writer waits on its reader.
        auto set = staged_set(root_, {{"results.csv", {}, std::string(1 << 20, 'n')},
                                      {"run.json", {}, "new"}});
        if (auto* files = std::get_if<std::vector<StagedFile>>(&set)) commit_all(*files);
        ::_exit(0);
    }
    ASSERT_TRUE(writer.started());
    // A writer that ends without forking closes the last writing end.
    ::close(forked_pipe[1]);
    // The writer's child is no child of this process: it is killed on every
    // way out, and its new parent reaps it.
    pid_t child = 0;
    const struct Killed {
        const pid_t& pid;
        ~Killed() {
            if (pid > 0) ::kill(pid, SIGKILL);
        }
    } killed{child};
    ASSERT_EQ(::read(forked_pipe[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    writer.end();
    ::close(reader);

    EXPECT_EQ(open_under(child, root_), std::vector<std::string>{});
    const Opened folder(root_);
    EXPECT_EQ(::flock(folder.fd, LOCK_EX | LOCK_NB), 0) << "the child holds the folder's lock";
    ::flock(folder.fd, LOCK_UN);
    {
        // Nothing is held: a wait at all is stopped at once.
        const InterruptHook hook(&stopped_at_poll);
        stop_at_poll = 1;
        EXPECT_EQ(replace_whole((root_ / "run.json").string(), "later"), std::nullopt);
    }
    ::kill(child, SIGKILL);
    ::close(forked_pipe[0]);
    EXPECT_EQ(slurp(root_ / "run.json"), "later");
    // The killed writer's named temporary file is no longer held by anyone.
    EXPECT_EQ(entries(root_), (std::vector<std::string>{"results.csv", "run.json", "staging"}));
    EXPECT_TRUE(entries(root_ / "staging").empty());
}

// A signal handler, run by the interrupt check while a set waits, that saves
// into the same folder, as "on SIGTERM, save and exit" does; it gives up at
// the first wait of its own rather than wait for ever.
std::string handler_folder;
std::unique_ptr<Forked> handler_lets_go;
std::optional<std::optional<int>> handler_answer;
bool handler_saves() {
    static bool inside = false;
    if (inside) return stopped_at_poll();
    if (handler_answer) return false;
    inside = true;
    stop_at_poll = polls + 1;
    handler_answer = replace_whole(handler_folder + "/notes.json", "saved by the handler");
    inside = false;
    if (handler_lets_go) handler_lets_go->end();
    return false;
}

TEST_F(Files, AHandlerThatSavesIntoTheFolderWhileASetWaitsGoesAhead) {
    // The set waits for a folder another process holds; the handler's save
    // needs a folder the waiting set has taken, which it must not hold.
    const fs::path file = root_ / "results.csv";
    const fs::path other = root_ / "other";
    fs::create_directory(other);
    put(file, "earlier");
    put(other / "run.json", "earlier");
    handler_folder = root_.string();
    handler_answer.reset();
    handler_lets_go = holding(other, LOCK_SH);
    ASSERT_TRUE(handler_lets_go);
    const struct Ended {
        ~Ended() { handler_lets_go.reset(); }
    } ended;
    const InterruptHook hook(&handler_saves);
    std::vector<StagedFile> set;
    for (const fs::path& path : {file, other / "run.json"}) {
        auto staged = stage(path.string());
        ASSERT_TRUE(std::holds_alternative<StagedFile>(staged));
        ASSERT_EQ(append(std::get<StagedFile>(staged), "new"), std::nullopt);
        set.push_back(std::get<StagedFile>(std::move(staged)));
    }
    EXPECT_EQ(commit_all(set), std::nullopt);
    ASSERT_TRUE(handler_answer.has_value()) << "the set never waited";
    EXPECT_EQ(*handler_answer, std::nullopt);
    EXPECT_EQ(slurp(root_ / "notes.json"), "saved by the handler");
    EXPECT_EQ(slurp(file), "new");
    EXPECT_EQ(slurp(other / "run.json"), "new");
}

constexpr std::uint32_t no_id = 0xFFFFFFFF;
constexpr std::uint16_t user_obj = 0x01, named_user = 0x02, group_obj = 0x04, mask = 0x10, other = 0x20;

int read_as(const User& user, const fs::path& path) {
    return as_user(user, [&] {
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0) return errno;
        ::close(fd);
        return 0;
    });
}

TEST_F(Files, AReplacedFileKeepsItsAclAndExtendedAttributes) {
    if (::geteuid() != 0) GTEST_SKIP() << "files of other users are made only by the superuser";
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    const fs::path folder = root_ / "bob";
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), bob.uid, bob.gid), 0);
    // Bob's file, shown as 0660 of his group lab, shared through its ACL
    // with nobody alone: the group itself, carol among them, has no access.
    const User carol{65533, 65533, {lab}};
    const std::string acl = access_acl({{user_obj, 6, no_id}, {named_user, 6, nobody.uid},
                                        {group_obj, 0, no_id}, {mask, 6, no_id}, {other, 0, no_id}});
    struct Case {
        const char* name;
        const char* attribute;  // beside the ACL
        bool renamed;  // whether bob may set it on a new file
    };
    const Case cases[] = {
        {"shared.csv", "user.origin", true},
        // Only a privileged process sets this one, so bob's save is refused.
        {"labelled.csv", "security.tavrolin", false},
    };
    for (const Case& c : cases) {
        const fs::path file = folder / c.name;
        put(file, "earlier");
        ASSERT_EQ(::chown(file.c_str(), bob.uid, lab), 0);
        if (::setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0 ||
            ::setxattr(file.c_str(), c.attribute, "kept", 4, 0) != 0) {
            GTEST_SKIP() << "this file system keeps no ACL or extended attributes: " << std::strerror(errno);
        }
        ASSERT_EQ(mode_of(file), 0660u);
        const ino_t before = status_of(file).st_ino;
        EXPECT_EQ(replaced_as(bob, file, "new"), c.renamed ? 0 : 1) << c.name;
        EXPECT_EQ(slurp(file), c.renamed ? "new" : "earlier") << c.name;
        EXPECT_EQ(status_of(file).st_ino != before, c.renamed) << c.name;
        EXPECT_EQ(attribute(file, "system.posix_acl_access"), acl) << c.name;
        EXPECT_EQ(attribute(file, c.attribute), "kept") << c.name;
        EXPECT_EQ(mode_of(file), 0660u) << c.name;
        EXPECT_EQ(read_as(nobody, file), 0) << c.name;
        EXPECT_EQ(read_as(carol, file), EACCES) << c.name << ": the group reads it";
    }
    // A folder whose default ACL would give a new file an ACL the replaced
    // one does not have: the new file is what the old one was.
    const std::string inherited = access_acl({{user_obj, 7, no_id}, {named_user, 7, alice.uid},
                                              {group_obj, 5, no_id}, {mask, 7, no_id}, {other, 5, no_id}});
    ASSERT_EQ(::setxattr(folder.c_str(), "system.posix_acl_default", inherited.data(), inherited.size(), 0), 0);
    const fs::path plain = folder / "plain.csv";
    put(plain, "earlier");
    ASSERT_EQ(::chown(plain.c_str(), bob.uid, bob.gid), 0);
    ASSERT_EQ(::removexattr(plain.c_str(), "system.posix_acl_access"), 0);
    ASSERT_EQ(::chmod(plain.c_str(), 0600), 0);
    EXPECT_EQ(replaced_as(bob, plain, "new"), 0);
    EXPECT_EQ(slurp(plain), "new");
    EXPECT_EQ(attribute(plain, "system.posix_acl_access"), std::nullopt);
    EXPECT_EQ(mode_of(plain), 0600u);
    EXPECT_EQ(read_as(alice, plain), EACCES);
}

// `path` staged as where the file system makes no unnamed file (NFS, CIFS,
// FUSE): each call of the staging fails in turn with EOPNOTSUPP until one
// staging makes a named temporary; none when no call does.
std::optional<StagedFile> staged_named(const std::string& path) {
    for (long n = 1; n < 40; ++n) {
        fail_system_call(n, EOPNOTSUPP);
        auto attempt = stage(path);
        fail_system_call(0, 0);
        if (auto* made = std::get_if<StagedFile>(&attempt); made != nullptr && made->named) return std::move(*made);
    }
    return std::nullopt;
}

TEST_F(Files, ANamedTemporaryFileIsHeldByItsWriterUntilItsCommit) {
    // Where the file system makes no unnamed file (NFS, CIFS, FUSE), the new
    // content has a name from its staging on, outside the folder's lock:
    // another writer clearing the folder meanwhile must leave it be.
    const fs::path file = root_ / "p.toml";
    put(file, "earlier");
    std::optional<StagedFile> staged = staged_named(file.string());
    ASSERT_TRUE(staged.has_value()) << "no call made an unnamed file";
    EXPECT_TRUE(fs::path(staged->temporary).filename().string().starts_with(".tavrolin-tmp."));
    const Opened other(staged->temporary);
    EXPECT_NE(::flock(other.fd, LOCK_EX | LOCK_NB), 0) << "the writer does not hold its file";
    EXPECT_EQ(replace_whole((root_ / "q.toml").string(), "another writer's"), std::nullopt);
    ASSERT_TRUE(fs::exists(staged->temporary));
    EXPECT_EQ(append(*staged, "new"), std::nullopt);
    EXPECT_EQ(commit(*staged), std::nullopt);
    EXPECT_EQ(slurp(file), "new");
    EXPECT_EQ(entries(root_), (std::vector<std::string>{"p.toml", "q.toml"}));
}

TEST_F(Files, StagingGoesWhereTmpdirSays) {
    // A file's new content is made beside it, so a missing TMPDIR does not
    // matter to it; the content for a FIFO is held in TMPDIR, and a missing
    // one fails that write alone, the failure naming it.
    const fs::path file = root_ / "shared.csv";
    const fs::path fifo = root_ / "stream";
    put(file, "earlier");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Staging missing(root_ / "made");
    fs::remove(root_ / "made");
    EXPECT_EQ(replace_whole(file.string(), "new"), std::nullopt);
    EXPECT_EQ(slurp(file), "new");
    auto staged = stage_member(fifo.string());
    ASSERT_TRUE(std::holds_alternative<SetFault>(staged));
    EXPECT_EQ(text(std::get<SetFault>(staged), error_text),
              std::to_string(ENOENT) + " (holding its new content in " + (root_ / "made").string() + ")");
    EXPECT_EQ(entries(root_), (std::vector<std::string>{"shared.csv", "stream"}));
}

TEST_F(Files, AFullDiskRefusesASetBeforeAnyMemberIsPlaced) {
    const fs::path folder = root_ / "disk";
    const SmallDisk disk(folder, "256k");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs is not permitted here";
    const Staging staging(root_ / "staging");
    // One file grows past the disk's room; the others fit.
    const std::vector<Member> members = {
        {"results.csv", "old results\n", "new results\n", false},
        {"descriptions.csv", std::string(4096, 'o'), std::string(400 * 1024, 'n'), false},
        {"run.json", "{\"old\": true}", "{\"new\": true}", false},
    };
    lay_out(folder, members);
    const auto names = entries(folder);
    // Its new content takes its room as it is staged, before anything is
    // placed.
    auto set = staged_set(folder, members);
    const int* error = std::get_if<int>(&set);
    ASSERT_NE(error, nullptr) << "the set fitted";
    EXPECT_EQ(*error, ENOSPC);
    for (const Member& m : members) EXPECT_EQ(reads_old(folder, m), true) << m.name;
    EXPECT_EQ(entries(folder), names);
    EXPECT_TRUE(entries(root_ / "staging").empty());
}

TEST_F(Files, CreatedFoldersAndRemovalsAreFlushedIntoTheirParentsAndAFailedFlushIsReported) {
    // Each call of making three folders, of removing a file, and of
    // replacing or writing one, fails in turn: every failure, the flushes of
    // the parents included, is answered as one (or starts the save over, see
    // below), and the call that fails nothing has made, removed or written
    // them. The same in a drop folder its writer may not read, whose file
    // system is flushed in its place.
    // Which calls flush what is read from a record of the calls (see
    // power_cut.hpp): after each folder is made, and after the file is
    // removed, a flush of the folder that holds it, among the calls failed.
    struct Case {
        const char* name;
        std::function<std::optional<int>(const fs::path&)> run;
        std::function<bool(const fs::path&)> done;
        std::vector<std::pair<std::string, std::string>> changed;  // (folder below `at`, name in it)
        // A folder below `at` its writer may write and search but not read
        // (a drop folder), which it cannot open to flush; none where empty.
        std::string unreadable = {};
    };
    const Case cases[] = {
        {"make folders",
         [](const fs::path& at) {
             const auto fault = make_folders((at / "x" / "y" / "z").string());
             return fault ? std::optional(fault->number) : std::nullopt;
         },
         [](const fs::path& at) { return fs::is_directory(at / "x" / "y" / "z"); },
         {{"", "x"}, {"x", "y"}, {"x/y", "z"}}},
        {"remove a file",
         [](const fs::path& at) {
             put(at / "p.toml", "plate");
             const auto fault = remove_file((at / "p.toml").string());
             return fault ? std::optional(fault->number) : std::nullopt;
         },
         [](const fs::path& at) { return !fs::exists(at / "p.toml"); },
         {{"", "p.toml"}}},
        {"make folders in a drop folder",
         [](const fs::path& at) {
             const auto fault = make_folders((at / "drop" / "x" / "y").string());
             return fault ? std::optional(fault->number) : std::nullopt;
         },
         [](const fs::path& at) { return fs::is_directory(at / "drop" / "x" / "y"); },
         {{"drop", "x"}, {"drop/x", "y"}},
         "drop"},
        {"remove a file from a drop folder",
         [](const fs::path& at) {
             put(at / "drop" / "p.toml", "plate");
             const auto fault = remove_file((at / "drop" / "p.toml").string());
             return fault ? std::optional(fault->number) : std::nullopt;
         },
         [](const fs::path& at) { return !fs::exists(at / "drop" / "p.toml"); },
         {{"drop", "p.toml"}},
         "drop"},
        {"replace a file",
         [](const fs::path& at) {
             put(at / "p.toml", "plate");
             const auto fault = write_whole((at / "p.toml").string(), "new plate");
             return fault ? std::optional(fault->number) : std::nullopt;
         },
         [](const fs::path& at) { return slurp(at / "p.toml") == "new plate"; },
         {{"", "p.toml"}}},
        {"replace a file in a drop folder",
         [](const fs::path& at) {
             put(at / "drop" / "p.toml", "plate");
             const auto fault = write_whole((at / "drop" / "p.toml").string(), "new plate");
             return fault ? std::optional(fault->number) : std::nullopt;
         },
         [](const fs::path& at) { return slurp(at / "drop" / "p.toml") == "new plate"; },
         {{"drop", "p.toml"}},
         "drop"},
        {"write a new file in a drop folder",
         [](const fs::path& at) {
             const auto fault = write_whole((at / "drop" / "p.toml").string(), "new plate");
             return fault ? std::optional(fault->number) : std::nullopt;
         },
         [](const fs::path& at) { return slurp(at / "drop" / "p.toml") == "new plate"; },
         {{"drop", "p.toml"}},
         "drop"},
    };
    for (const Case& c : cases) {
        const fs::path recorded = root_ / (std::string(c.name) + " recorded");
        fs::create_directories(recorded);
        std::vector<long> flushes;
        if (!c.unreadable.empty()) fs::create_directories(recorded / c.unreadable);
        {
            test_support::PowerCutRecorder record(recorded);
            if (!c.unreadable.empty()) record.unreadable(recorded / c.unreadable);
            EXPECT_EQ(c.run(recorded), std::nullopt) << c.name;
            record.stop();
            EXPECT_EQ(record.unfollowed(), std::vector<std::string>{}) << c.name;
            for (const auto& [folder, name] : c.changed) {
                const std::optional<long> changed = record.changed_at(recorded / folder, name);
                EXPECT_TRUE(changed.has_value()) << c.name << ": no call changed " << name;
                if (!changed) continue;
                const std::optional<long> flushed = record.flushed_after(recorded / folder, *changed);
                EXPECT_TRUE(flushed.has_value())
                    << c.name << ": " << name << " is not flushed into its folder after it changed";
                flushes.push_back(flushed.value_or(0));
            }
        }
        long calls = 0;
        // A failed read of a replaced file's attributes under the locks
        // stages the member again, which reads them anew and answers a
        // failure there: the save is then done whole, with more calls than it
        // makes when nothing fails. (call, calls made) of each such.
        std::vector<std::pair<long, long>> started_over;
        for (long n = 1;; ++n) {
            const fs::path at = root_ / (std::string(c.name) + " " + std::to_string(n));
            fs::create_directories(at / c.unreadable);
            // Recorded only for the folder it cannot read.
            std::optional<test_support::PowerCutRecorder> unread;
            if (!c.unreadable.empty()) unread.emplace(at).unreadable(at / c.unreadable);
            fail_system_call(n, EIO);
            const auto error = c.run(at);
            const long made = system_calls_made();
            fail_system_call(0, 0);
            unread.reset();
            if (made < n) {
                EXPECT_EQ(error, std::nullopt) << c.name;
                EXPECT_TRUE(c.done(at)) << c.name;
                break;
            }
            calls = n;
            if (!error && c.done(at)) {
                started_over.emplace_back(n, made);
                continue;
            }
            EXPECT_EQ(error, EIO) << c.name << ", call " << n;
        }
        // Each flush is among the calls failed in turn above.
        for (const long flush : flushes) EXPECT_LE(flush, calls) << c.name;
        for (const auto& [n, made] : started_over) {
            EXPECT_GT(made, calls) << c.name << ": call " << n
                                   << " failed, and the save is done without being made again";
        }
    }
}

TEST_F(Files, ATargetRemovedBetweenStagingAndCommitIsMadeAnew) {
    // A user's rm or a forget between the staging and the commit: the set
    // makes the file anew and leaves nothing behind.
    const Staging staging(root_ / "staging");
    const fs::path folder = root_ / "single";
    const std::vector<Member> members = {
        {"p.toml", "earlier", "new", false},
        {"run.json", "{\"old\": true}", "{\"new\": true}", false},
    };
    lay_out(folder, members);
    auto set = staged_set(folder, members);
    ASSERT_TRUE(std::holds_alternative<std::vector<StagedFile>>(set));
    auto& files = std::get<std::vector<StagedFile>>(set);
    fs::remove(folder / "p.toml");
    EXPECT_EQ(commit_all(files), std::nullopt);
    for (const Member& m : members) EXPECT_EQ(reads_old(folder, m), false) << m.name;
    EXPECT_EQ(entries(folder), (std::vector<std::string>{"p.toml", "run.json"}));
    EXPECT_TRUE(entries(root_ / "staging").empty());
}

// Sets `flags` (append-only, immutable) on `path` while it lives; false
// from flags() where the file system or the process cannot.
class Flagged {
public:
    Flagged(const fs::path& path, int flags) : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
        int now = 0;
        set_ = fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &now) == 0 &&
               (now |= flags, ::ioctl(fd_, FS_IOC_SETFLAGS, &now) == 0);
        cleared_ = now & ~flags;
    }
    ~Flagged() {
        if (set_) ::ioctl(fd_, FS_IOC_SETFLAGS, &cleared_);
        if (fd_ >= 0) ::close(fd_);
    }
    Flagged(const Flagged&) = delete;
    Flagged& operator=(const Flagged&) = delete;
    bool set() const { return set_; }

private:
    int fd_;
    int cleared_ = 0;
    bool set_ = false;
};

TEST_F(Files, AnAppendOnlyOrImmutableFileOrFolderIsFoundBeforeAnyMemberIsPlaced) {
    if (::geteuid() != 0) GTEST_SKIP() << "only the superuser sets append-only and immutable flags";
    struct Case {
        const char* name;
        const char* flagged;  // a member, or "" for the folder
        int flag;
        bool before_staging;  // flagged before the staging, else between it and the commit
        std::size_t index;    // the member refused
        const char* words;    // after the flagged path, up to its command's place
        const char* command;
    };
    // The superuser, who alone may clear a flag, is told to, on the path it
    // names.
    const char* folder_words = " is append-only, so no file is renamed into it or removed from it: clear the flag";
    const char* append_only = " is append-only, so it is not replaced: clear the flag";
    const char* immutable = " is immutable, so it is not replaced: clear the flag";
    const auto told = [](const std::string& shown, const Case& c) {
        return shown + c.words + " (" + c.command + " " + shell_word(shown) + "), or write to another folder";
    };
    const Case cases[] = {
        {"append-only file", "descriptions.csv", FS_APPEND_FL, false, 1, append_only, "chattr -a"},
        {"immutable file", "descriptions.csv", FS_IMMUTABLE_FL, false, 1, immutable, "chattr -i"},
        {"append-only file at staging", "descriptions.csv", FS_APPEND_FL, true, 1, append_only, "chattr -a"},
        {"append-only folder", "", FS_APPEND_FL, false, 0, folder_words, "chattr -a"},
        {"append-only folder at staging", "", FS_APPEND_FL, true, 0, folder_words, "chattr -a"},
    };
    const Staging staging(root_ / "staging");
    for (const Case& c : cases) {
        const fs::path folder = root_ / c.name;
        std::vector<Member> members = {
            {"results.csv", "old results", "new results", false},
            {"descriptions.csv", "old descriptions", "new descriptions", false},
            {"run.json", "{\"old\": true}", "{\"new\": true}", false},
        };
        lay_out(folder, members);
        const auto names = entries(folder);
        const fs::path flagged = folder / c.flagged;
        std::optional<Flagged> flag;
        if (c.before_staging) flag.emplace(flagged, c.flag);
        if (flag && !flag->set()) GTEST_SKIP() << "this file system keeps no such flags";
        std::vector<StagedFile> files;
        std::optional<SetFault> fault;
        for (std::size_t i = 0; i < members.size() && !fault; ++i) {
            auto staged = stage_member((folder / members[i].name).string());
            if (auto* failed = std::get_if<SetFault>(&staged)) {
                fault = *failed;
                fault->index = i;
                continue;
            }
            ASSERT_EQ(append(std::get<StagedFile>(staged), *members[i].new_text), std::nullopt);
            files.push_back(std::get<StagedFile>(std::move(staged)));
        }
        if (!c.before_staging) flag.emplace(flagged, c.flag);
        if (!flag->set()) GTEST_SKIP() << "this file system keeps no such flags";
        if (!fault) fault = commit_all(files);
        files.clear();
        {
            ASSERT_TRUE(fault.has_value()) << c.name;
            EXPECT_EQ(fault->index, c.index) << c.name;
            EXPECT_EQ(fault->number, EPERM) << c.name;
            const std::string shown = *c.flagged == '\0' ? folder.string() : flagged.string();
            EXPECT_EQ(text(*fault, error_text), told(shown, c)) << c.name;
            for (const Member& m : members) EXPECT_EQ(reads_old(folder, m), true) << c.name << ": " << m.name;
        }
        EXPECT_EQ(entries(folder), names) << c.name;
        EXPECT_TRUE(entries(root_ / "staging").empty()) << c.name;
    }
    // A new file has no place in an append-only folder, and is refused as
    // it is staged.
    const fs::path folder = root_ / "append-only";
    fs::create_directory(folder);
    const Flagged flag(folder, FS_APPEND_FL);
    auto staged = stage_member((folder / "signals.csv").string());
    ASSERT_TRUE(std::holds_alternative<SetFault>(staged));
    EXPECT_EQ(text(std::get<SetFault>(staged), error_text), told(folder.string(), cases[3]));
    EXPECT_TRUE(entries(folder).empty());
}

TEST_F(Files, LongNamesOfWholeCharactersKeepTheirTemporary) {
    // Names of 240 to 255 bytes in characters of two, three and four bytes:
    // a temporary's name is cut between whole characters and fits.
    const Staging staging(root_ / "staging");
    struct Case {
        std::string character;
        std::size_t count;
    };
    const Case cases[] = {{"\xc3\xa9", 120}, {"\xe6\x97\xa5", 83}, {"\xf0\x9f\x8f\x83", 62}, {"a\xc3\xa9", 83}};
    for (const Case& c : cases) {
        std::string name;
        for (std::size_t i = 0; i < c.count; ++i) name += c.character;
        name += ".csv";
        ASSERT_GE(name.size(), 240u);
        ASSERT_LE(name.size(), 255u);
        const fs::path file = root_ / name;
        put(file, "earlier");
        std::optional<StagedFile> staged = staged_named(file.string());
        ASSERT_TRUE(staged.has_value()) << name;
        const std::string temporary = fs::path(staged->temporary).filename().string();
        EXPECT_LE(temporary.size(), 255u) << name;
        EXPECT_TRUE(is_utf8(temporary)) << name;
        EXPECT_EQ(append(*staged, "new"), std::nullopt);
        EXPECT_EQ(commit(*staged), std::nullopt) << name;
        EXPECT_EQ(slurp(file), "new") << name;

        fs::remove(file);
    }
}

TEST_F(Files, AFolderFlushFailingAfterAMemberIsPlacedSaysTheMemberIsPlaced) {
    // The rename is done when flushing its folder fails: the fault says the
    // member is new, as it is.
    const fs::path file = root_ / "run.json";
    put(file, "{\"old\": true}");
    std::optional<SetFault> placed;
    for (long n = 1; n < 60 && !placed; ++n) {
        fail_system_call(n, EMFILE);
        auto fault = write_whole(file.string(), "{\"new\": true}");
        const long made = system_calls_made();
        fail_system_call(0, 0);
        if (made < n) break;
        if (fault && fault->placed) placed = fault;
        if (slurp(file) != "{\"old\": true}") {
            // Whenever the file is new, the fault (if any) says so.
            EXPECT_TRUE(!fault || fault->placed) << "call " << n;
            put(file, "{\"old\": true}");
        }
    }
    ASSERT_TRUE(placed.has_value());
    EXPECT_EQ(text(*placed, error_text),
              std::to_string(EMFILE) + " (flushing its folder, after it was put in place)");
}

TEST_F(Files, ANamedTemporaryIsNeverOpenToAUserTheTargetsAclKeepsOut) {
    // Where the file system makes no unnamed file, the new content has a
    // name anyone may guess from its staging on. A file shown as 0660 of
    // the group lab, shared through its ACL with alice alone: carol, of that
    // group, polls the folder for temporary files the whole time and never
    // opens one.
    if (::geteuid() != 0) GTEST_SKIP() << "files of other users are made only by the superuser";
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    const fs::path folder = root_ / "lab";
    fs::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    const fs::path file = folder / "p.toml";
    put(file, "earlier");
    ASSERT_EQ(::chown(file.c_str(), 0, lab), 0);
    const std::string acl = access_acl({{user_obj, 6, no_id}, {named_user, 6, alice.uid},
                                        {group_obj, 0, no_id}, {mask, 6, no_id}, {other, 0, no_id}});
    if (::setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
        GTEST_SKIP() << "this file system keeps no ACL: " << std::strerror(errno);
    }
    ASSERT_EQ(mode_of(file), 0660u);
    long unnamed_call = 0;
    for (long n = 1; n < 40 && unnamed_call == 0; ++n) {
        fail_system_call(n, EOPNOTSUPP);
        auto attempt = stage(file.string());
        fail_system_call(0, 0);
        if (auto* made = std::get_if<StagedFile>(&attempt); made != nullptr && made->named) unnamed_call = n;
    }
    ASSERT_NE(unnamed_call, 0) << "no call made an unnamed file";

    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    const User carol{65533, 65533, {lab}};
    Forked poller;
    if (poller.in_child()) {
        ::close(done[1]);
        if (::setgroups(carol.groups.size(), carol.groups.data()) != 0 || ::setgid(carol.gid) != 0 ||
            ::setuid(carol.uid) != 0) {
            ::_exit(not_dropped);
        }
        ::fcntl(done[0], F_SETFL, O_NONBLOCK);
        int opened = 0;
        char byte = 0;
        while (::read(done[0], &byte, 1) < 0 && errno == EAGAIN) {
            std::error_code unlisted;
            for (fs::directory_iterator entry(folder, unlisted), end; !unlisted && entry != end;
                 entry.increment(unlisted)) {
                if (!entry->path().filename().string().starts_with(".tavrolin-tmp.")) continue;
                const int fd = ::open(entry->path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    ++opened;
                    ::close(fd);
                }
            }
        }
        ::_exit(std::min(opened, 100));
    }
    ::close(done[0]);
    ASSERT_TRUE(poller.started());
    int staged_named = 0;
    for (int round = 0; round < 400; ++round) {
        fail_system_call(unnamed_call, EOPNOTSUPP);
        auto staged = stage(file.string());
        fail_system_call(0, 0);
        if (auto* made = std::get_if<StagedFile>(&staged); made != nullptr && made->named) ++staged_named;
    }
    ::close(done[1]);
    int status = 0;
    ASSERT_GT(poller.wait(&status), 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == not_dropped) GTEST_SKIP() << "this system does not let a child change user";
    EXPECT_EQ(staged_named, 400);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "temporary files opened by a user the ACL keeps out";
    EXPECT_EQ(entries(folder), std::vector<std::string>{"p.toml"});
}

TEST_F(Files, AFolderWhosePathIsNearTheLongestAPathMayBeIsWrittenIn) {
    // The target's path fits PATH_MAX, its temporary's whole path would
    // not: the temporary is reached from the folder held open, by name.
    std::string folder = root_.string();
    constexpr std::size_t folder_length = PATH_MAX - 1 - std::string_view("/p.toml").size() - 5;
    while (folder.size() < folder_length) {
        folder += "/" + std::string(std::min<std::size_t>(200, folder_length - folder.size() - 1), 'd');
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0) << std::strerror(errno);
    }
    ASSERT_EQ(folder.size(), folder_length);
    const std::string file = folder + "/p.toml";
    for (const bool named : {false, true}) {
        put(file, "earlier");
        std::optional<StagedFile> staged;
        if (named) {
            staged = staged_named(file);
        } else if (auto attempt = stage(file); std::holds_alternative<StagedFile>(attempt)) {
            staged = std::get<StagedFile>(std::move(attempt));
        }
        ASSERT_TRUE(staged.has_value()) << named;
        EXPECT_EQ(staged->named, named);
        EXPECT_EQ(staged->placing, StagedFile::Placing::renamed) << named;
        EXPECT_GT(staged->temporary.size(), std::size_t{PATH_MAX}) << named;
        EXPECT_EQ(append(*staged, "new"), std::nullopt);
        EXPECT_EQ(commit(*staged), std::nullopt) << named;
        EXPECT_EQ(slurp(file), "new") << named;
        EXPECT_EQ(entries(folder), std::vector<std::string>{"p.toml"}) << named;
    }
    // A named temporary dropped without its commit leaves nothing either.
    EXPECT_TRUE(staged_named(file).has_value());
    EXPECT_EQ(entries(folder), std::vector<std::string>{"p.toml"});
}

TEST_F(Files, ASetStagedInAFolderRenamedBeforeItsCommitIsPlacedInThatFolder) {
    // The folder is held from the staging on: renamed meanwhile, it still
    // takes the set whole, and nothing is made where its old name pointed.
    const fs::path before = root_ / "run";
    const fs::path after = root_ / "run.moved";
    const std::vector<Member> members = {
        {"p.toml", "earlier", "new", false},
        {"run.json", "{\"old\": true}", "{\"new\": true}", false},
    };
    lay_out(before, members);
    auto set = staged_set(before, members);
    ASSERT_TRUE(std::holds_alternative<std::vector<StagedFile>>(set));
    fs::rename(before, after);
    EXPECT_EQ(commit_all(std::get<std::vector<StagedFile>>(set)), std::nullopt);
    for (const Member& m : members) EXPECT_EQ(reads_old(after, m), false) << m.name;
    EXPECT_EQ(entries(after), (std::vector<std::string>{"p.toml", "run.json"}));
    EXPECT_FALSE(fs::exists(before));
}
}  // namespace
}  // namespace tavrolin::core::files

namespace tavrolin::core::files {
namespace {

// What a call made where the process is not held still (a binding's call
// with the interpreter released) may not read itself, and what it may use
// because its caller read it before.
struct UnheldRead {
    const char* name;
    std::function<void(const fs::path& root)> read;
    const char* assertion;  // empty where nothing is read
};

class InAnUnheldRegion : public Files, public ::testing::WithParamInterface<UnheldRead> {};

TEST_P(InAnUnheldRegion, NothingPythonCodeMayChangeIsRead) {
    const UnheldRegion region;
    std::string failed;
    try {
        GetParam().read(root_);
    } catch (const InternalAssertion& assertion) {
        failed = assertion.message;
    }
    EXPECT_EQ(failed, GetParam().assertion);
}

// A FIFO with a reader is written through, its new content held in the
// staging folder first.
std::optional<SetFault> write_through_a_fifo(const fs::path& root) {
    const fs::path fifo = root / "stream";
    if (!fs::exists(fifo)) ::mkfifo(fifo.c_str(), 0600);
    const Opened reader(fifo, O_RDONLY | O_NONBLOCK);
    return write_whole(fifo.string(), "later");
}

INSTANTIATE_TEST_SUITE_P(
    Files, InAnUnheldRegion,
    ::testing::Values(
        UnheldRead{"TheEnvironment", [](const fs::path&) { surroundings_now(); },
                   "the environment and the umask read where the process is not held still"},
        UnheldRead{"TheCurrentFolder", [](const fs::path&) { current_folder(); },
                   "the current folder read where the process is not held still"},
        UnheldRead{"HomeThroughAFolderOfTheStore",
                   [](const fs::path& root) { plate_store::read("p", plate_store::Folder(root)); },
                   "HOME and the current folder read where the process is not held still"},
        UnheldRead{"TheStagingFolderNobodyInstalled",
                   [](const fs::path& root) { write_through_a_fifo(root); },
                   "the environment and the umask read where the process is not held still"},
        UnheldRead{"NewFilesUmaskNobodyInstalled",
                   [](const fs::path& root) { replace_whole((root / "new.toml").string(), "new"); },
                   "the environment and the umask read where the process is not held still"},
        UnheldRead{"WhatItsCallerInstalled",
                   [](const fs::path& root) {
                       const SurroundingsHook installed(Surroundings{(root / "staging").string(), 022});
                       fs::create_directory(root / "staging");
                       EXPECT_EQ(write_through_a_fifo(root), std::nullopt);
                       EXPECT_EQ(replace_whole((root / "new.toml").string(), "new"), std::nullopt);
                   },
                   ""}),
    [](const auto& info) { return std::string(info.param.name); });

// New files and folders take the umask their caller read, whatever the
// process's is when they are made.
TEST_F(Files, NewFilesAndFoldersFollowTheUmaskTheirCallerRead) {
    const mode_t before = ::umask(077);
    {
        const SurroundingsHook installed(Surroundings{root_.string(), 022});
        EXPECT_EQ(make_folders((root_ / "a" / "b").string()), std::nullopt);
        EXPECT_EQ(replace_whole((root_ / "a" / "b" / "new.toml").string(), "new"), std::nullopt);
        // A file to be replaced that is gone by the commit is made there as
        // any new file is.
        const std::vector<Member> members = {{"gone.toml", "earlier", "new", false}};
        lay_out(root_ / "a" / "b", members);
        auto set = staged_set(root_ / "a" / "b", members);
        auto* files = std::get_if<std::vector<StagedFile>>(&set);
        EXPECT_NE(files, nullptr);
        fs::remove(root_ / "a" / "b" / "gone.toml");
        if (files != nullptr) {
            EXPECT_EQ(commit_all(*files), std::nullopt);
        }
    }
    {
        const SurroundingsHook installed(Surroundings{root_.string(), 027});
        ::umask(0);
        EXPECT_EQ(make_folders((root_ / "c").string()), std::nullopt);
        EXPECT_EQ(replace_whole((root_ / "c" / "new.toml").string(), "new"), std::nullopt);
    }
    ::umask(before);
    EXPECT_EQ(mode_of(root_ / "a"), 0755u);
    EXPECT_EQ(mode_of(root_ / "a" / "b"), 0755u);
    EXPECT_EQ(mode_of(root_ / "a" / "b" / "new.toml"), 0644u);
    EXPECT_EQ(mode_of(root_ / "a" / "b" / "gone.toml"), 0644u);
    EXPECT_EQ(mode_of(root_ / "c"), 0750u);
    EXPECT_EQ(mode_of(root_ / "c" / "new.toml"), 0640u);
}

// Writers of one process, many more than take a folder's lock at once:
// each gets its turn in the order it came, so none is starved by busier
// ones however the lock's releases fall. They write until they have written
// so many sets together, not for a time a busy machine would shorten.
TEST_F(Files, WritersOfOneProcessTakeTheirTurnsAtAFolderInTheOrderTheyCame) {
    constexpr int writers = 16;
    std::atomic<long> total{0};
    std::vector<long> writes(writers, 0);
    std::vector<std::thread> threads;
    for (int k = 0; k < writers; ++k) {
        threads.emplace_back([&, k] {
            const fs::path file = root_ / ("w" + std::to_string(k));
            while (total.load() < 60 * writers) {
                EXPECT_EQ(replace_whole(file.string(), std::string(4096, 'x')), std::nullopt);
                ++writes[k];
                ++total;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    const auto [fewest, most] = std::minmax_element(writes.begin(), writes.end());
    EXPECT_GE(*fewest * 2, *most) << "fewest " << *fewest << ", most " << *most;
}

// A fork among writers that open, note and lock descriptors all the time:
// the child never keeps a file a writer had open (a staged file, a file
// written in place), however the fork falls between an open and its note.
TEST_F(Files, NoChildForkedAmongBusyWritersKeepsAFileTheyHadOpen) {
    put(root_ / "in-place", "earlier");
    fs::create_hard_link(root_ / "in-place", root_ / "second");
    fs::create_directory(root_ / "staging");
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k) {
        threads.emplace_back([&, k] {
            const SurroundingsHook installed(Surroundings{(root_ / "staging").string(), 022});
            const fs::path file = k == 0 ? root_ / "in-place" : root_ / ("w" + std::to_string(k));
            while (!stop.load()) replace_whole(file.string(), "new");
        });
    }
    int ready[2] = {-1, -1};
    ASSERT_EQ(::pipe(ready), 0);
    int kept = 0;
    for (int i = 0; i < 300 && kept == 0; ++i) {
        Forked child;
        if (child.in_child()) {
            // Its fork handlers have run by now.
            (void)::write(ready[1], "r", 1);
            ::pause();
            ::_exit(0);
        }
        ASSERT_TRUE(child.started());
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        for (const std::string& path : open_under(child.pid(), root_)) {
            // A folder opened to be read or flushed carries nothing.
            if (!fs::is_directory(path)) {
                ++kept;
                ADD_FAILURE() << "the child kept " << path;
            }
        }
        child.end();
    }
    stop.store(true);
    for (std::thread& thread : threads) thread.join();
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(kept, 0);
}

}  // namespace
}  // namespace tavrolin::core::files
