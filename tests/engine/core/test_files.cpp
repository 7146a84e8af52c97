#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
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

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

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

// What `replace_whole` answers for `path` when run as a user other than the
// file's owner: the superuser may write any file, so the call is made in a
// child that has given that up.
int replaced_as_another_user(const fs::path& path) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && (::setegid(65534) != 0 || ::seteuid(65534) != 0)) ::_exit(255);
        const auto error = replace_whole(path.string(), "replaced");
        ::_exit(error ? *error : 0);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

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

}  // namespace
}  // namespace tavrolin::core::files
