#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files_fixture.hpp"
#include "core/files.hpp"

namespace tavrolin::core::files {
namespace {

namespace fs = std::filesystem;
using test_support::entries;
using test_support::put;
using test_support::slurp;

struct stat status_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

mode_t mode_of(const fs::path& path) { return status_of(path).st_mode & 07777; }

class Files : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tavrolin-files-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    fs::path root_;
};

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
    const pid_t child = ::fork();
    if (child == 0) {
        if (user && ::geteuid() == 0 &&
            (::setgroups(user->groups.size(), user->groups.data()) != 0 ||
             ::setgid(user->gid) != 0 || ::setuid(user->uid) != 0)) {
            ::_exit(not_dropped);
        }
        ::_exit(work());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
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

    // A file the other user may write, and a new one, are written as before.
    const fs::path open = root_ / "open.toml";
    put(open, "anyone's");
    ASSERT_EQ(::chmod(open.c_str(), 0666), 0);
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
    // untouched until the commit.
    {
        auto staged = stage(file.string());
        ASSERT_TRUE(std::holds_alternative<StagedFile>(staged));
        EXPECT_EQ(append(std::get<StagedFile>(staged), "never committed"), std::nullopt);
        EXPECT_EQ(entries(root_).size(), 3u);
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

TEST_F(Files, ReplacingKeepsTheOwnerGroupAndLinksOfWhatWasThere) {
    if (::geteuid() != 0) GTEST_SKIP() << "files of other users are made only by the superuser";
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
        bool renamed;  // a new file took the name, so a reader never met half of one
    };
    const Case cases[] = {
        // One member saves another's group-writable file in a folder of the group.
        {"group-shared", 0775, 0, lab, alice.uid, lab, 0664, false, bob, false},
        // The superuser saves a user's file: a new file can be given to the user.
        {"superuser", 0755, alice.uid, alice.gid, alice.uid, alice.gid, 0640, false, {}, true},
        // A folder that hands its group to new files: the file keeps its own.
        {"set-group folder", 02775, 0, lab, bob.uid, bob.gid, 0644, false, bob, true},
        {"own file", 0755, bob.uid, bob.gid, bob.uid, bob.gid, 0600, false, bob, true},
        {"second link", 0777, 0, 0, bob.uid, bob.gid, 0644, true, bob, false},
        {"read-only folder", 0555, 0, 0, alice.uid, alice.gid, 0666, false, bob, false},
        {"sticky folder", 01777, 0, 0, alice.uid, alice.gid, 0666, false, bob, false},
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
        EXPECT_EQ(answer, 0) << c.name;
        const struct stat after = status_of(file);
        EXPECT_EQ(slurp(file), "new\n") << c.name;
        EXPECT_EQ(after.st_uid, before.st_uid) << c.name;
        EXPECT_EQ(after.st_gid, before.st_gid) << c.name;
        EXPECT_EQ(after.st_mode, before.st_mode) << c.name;
        EXPECT_EQ(after.st_nlink, before.st_nlink) << c.name;
        EXPECT_EQ(after.st_ino != before.st_ino, c.renamed) << c.name;
        if (c.second_link) {
            EXPECT_EQ(slurp(other), "new\n") << c.name;
        }
        EXPECT_EQ(entries(folder), std::vector<std::string>{"p.toml"}) << c.name;
        // The file's owner may still write it.
        const User owner{c.file_owner, c.file_group, {}};
        EXPECT_EQ(replaced_as(owner, file, "owner's\n"), 0) << c.name;
        EXPECT_EQ(slurp(file), "owner's\n") << c.name;
    }
}

TEST_F(Files, ASetIsPutInPlaceOnlyWhenEveryMemberFits) {
    // Three files of one set: one renamed into place, two written in place
    // because a second name links each of them; the last outgrows the disk.
    const fs::path renamed = root_ / "run.json";
    const fs::path shrinking = root_ / "results.csv";
    const fs::path growing = root_ / "descriptions.csv";
    const std::string old_text = std::string(40, 'o');
    for (const fs::path& file : {renamed, shrinking, growing}) put(file, old_text);
    fs::create_hard_link(shrinking, root_ / "results-link");
    fs::create_hard_link(growing, root_ / "descriptions-link");
    const auto names = entries(root_);

    std::vector<StagedFile> set;
    for (const auto& [file, text] : {std::pair{shrinking, std::string("new")},
                                     std::pair{growing, std::string(100, 'n')},
                                     std::pair{renamed, std::string("new")}}) {
        auto staged = stage(file.string());
        ASSERT_TRUE(std::holds_alternative<StagedFile>(staged));
        EXPECT_EQ(append(std::get<StagedFile>(staged), text), std::nullopt);
        set.push_back(std::get<StagedFile>(std::move(staged)));
    }
    EXPECT_EQ(set[0].placing, StagedFile::Placing::overwritten);
    EXPECT_EQ(set[2].placing, StagedFile::Placing::renamed);
    {
        // Written whole before the disk fills: only the commit meets it.
        const test_support::FileSizeLimit limit(64);
        const auto fault = commit_all(set);
        ASSERT_TRUE(fault.has_value());
        EXPECT_EQ(fault->index, 1u);
        EXPECT_EQ(fault->number, EFBIG);
    }
    for (const fs::path& file : {renamed, shrinking, growing, root_ / "results-link"}) {
        EXPECT_EQ(slurp(file), old_text) << file;
    }
    EXPECT_EQ(entries(root_), names);

    // Two members naming one file: it is locked once, and the last one wins.
    set.clear();
    for (const auto& [file, text] : {std::pair{shrinking, std::string("first")},
                                     std::pair{root_ / "results-link", std::string("second")}}) {
        auto staged = stage(file.string());
        ASSERT_TRUE(std::holds_alternative<StagedFile>(staged));
        EXPECT_EQ(append(std::get<StagedFile>(staged), text), std::nullopt);
        set.push_back(std::get<StagedFile>(std::move(staged)));
    }
    EXPECT_EQ(commit_all(set), std::nullopt);
    EXPECT_EQ(slurp(shrinking), "second");
    EXPECT_EQ(entries(root_), names);
}

TEST_F(Files, ASetThatFailsGivesBackTheRoomItTookInFilesNotYetWritten) {
    // A renamed run.json, then two files written in place (a second name
    // links each, or one file named twice), each text longer than the file:
    // room for each is taken before any is written, and a failure must not
    // leave a file lengthened.
    struct Case {
        const char* name;
        rlim_t size_limit;  // 0: none
        bool folder_takes_run_json;  // after staging, so its rename fails
        bool one_file_twice;  // the last member is results.csv again, through its link
        std::size_t index;
        int number;
    };
    const Case cases[] = {
        // The second file in place outgrows the disk once the first has its room.
        {"second outgrows the disk", 64, false, false, 2, EFBIG},
        // The rename fails after both files in place have their room.
        {"rename refused", 0, true, false, 0, EISDIR},
        // As above, with room taken twice in one file.
        {"rename refused, one file twice", 0, true, true, 0, EISDIR},
    };
    const std::string old_text = std::string(40, 'o');
    for (const Case& c : cases) {
        const fs::path folder = root_ / c.name;
        fs::create_directory(folder);
        const fs::path run = folder / "run.json";
        const fs::path results = folder / "results.csv";
        const fs::path descriptions = folder / "descriptions.csv";
        for (const fs::path& file : {run, results, descriptions}) put(file, old_text);
        fs::create_hard_link(results, folder / "results-link");
        fs::create_hard_link(descriptions, folder / "descriptions-link");
        const auto names = entries(folder);

        std::vector<StagedFile> set;
        for (const auto& [file, text] : {std::pair{run, std::string("new")},
                                         std::pair{results, std::string(60, 'n')},
                                         std::pair{c.one_file_twice ? folder / "results-link"
                                                                    : descriptions,
                                                   std::string(100, 'n')}}) {
            auto staged = stage(file.string());
            ASSERT_TRUE(std::holds_alternative<StagedFile>(staged)) << c.name;
            EXPECT_EQ(append(std::get<StagedFile>(staged), text), std::nullopt) << c.name;
            set.push_back(std::get<StagedFile>(std::move(staged)));
        }
        ASSERT_EQ(set[1].placing, StagedFile::Placing::overwritten) << c.name;
        ASSERT_EQ(set[2].placing, StagedFile::Placing::overwritten) << c.name;
        if (c.folder_takes_run_json) {
            fs::remove(run);
            fs::create_directories(run / "inside");
        }
        {
            std::optional<test_support::FileSizeLimit> limit;
            if (c.size_limit != 0) limit.emplace(c.size_limit);
            const auto fault = commit_all(set);
            ASSERT_TRUE(fault.has_value()) << c.name;
            EXPECT_EQ(fault->index, c.index) << c.name;
            EXPECT_EQ(fault->number, c.number) << c.name;
        }
        for (const fs::path& file : {results, descriptions}) {
            EXPECT_EQ(slurp(file), old_text) << c.name << ": " << file.filename();
        }
        if (!c.folder_takes_run_json) {
            EXPECT_EQ(slurp(run), old_text) << c.name;
        }
        EXPECT_EQ(entries(folder), names) << c.name;
    }
}

TEST_F(Files, WritersInPlaceTakeTurns) {
    // Every writer goes through a second link, so each writes the shared file
    // in place; unlocked, a longer text's tail would outlive a shorter one.
    const fs::path file = root_ / "plate.toml";
    put(file, "start");
    fs::create_hard_link(file, root_ / "link.toml");
    constexpr int writers = 4;
    constexpr int rounds = 200;
    const auto text_of = [](int writer) {
        return std::string(static_cast<std::size_t>(8000 * (writers - writer)),
                           static_cast<char>('a' + writer));
    };
    std::vector<pid_t> children;
    for (int w = 0; w < writers; ++w) {
        const pid_t child = ::fork();
        if (child == 0) {
            for (int k = 0; k < rounds; ++k) {
                if (replace_whole(file.string(), text_of(w))) ::_exit(1);
            }
            ::_exit(0);
        }
        ASSERT_GT(child, 0);
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string last = slurp(file);
    ASSERT_FALSE(last.empty());
    const int writer = last.front() - 'a';
    ASSERT_TRUE(writer >= 0 && writer < writers) << last.substr(0, 20);
    EXPECT_EQ(last, text_of(writer));
    EXPECT_EQ(slurp(root_ / "link.toml"), last);
    EXPECT_EQ(entries(root_), (std::vector<std::string>{"link.toml", "plate.toml"}));
}

}  // namespace
}  // namespace tavrolin::core::files
