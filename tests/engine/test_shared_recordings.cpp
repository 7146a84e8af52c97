#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "shared_recordings.hpp"

namespace tavrolin::test_support {
namespace {

// Each way a recording may be missing for a run, judged as a user the
// folder and the file keep out: `nobody` where this run is the superuser's
// (whom no mode keeps out), else this user, owner of modes that let even
// their owner in nowhere. In a child, which takes those ids and the
// recordings' folder as its current one, so that each path is named from it
// whatever folders lie above.
TEST(SharedRecordings, ARecordingThisRunMayNotReadIsAbsentSayingWhy) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("tavrolin-recordings-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "closed");
    std::ofstream(folder / "closed" / "cmj.txt") << "1\n";
    std::ofstream(folder / "unreadable.txt") << "1\n";
    std::ofstream(folder / "readable.txt") << "1\n";
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    ASSERT_EQ(::chmod((folder / "closed").c_str(), 0), 0);
    ASSERT_EQ(::chmod((folder / "unreadable.txt").c_str(), 0), 0);
    ASSERT_EQ(::chmod((folder / "readable.txt").c_str(), 0644), 0);
    const struct {
        const char* name;
        std::string absent;
    } cases[] = {
        {"absent.txt", "no shared recordings at ./absent.txt"},
        {"closed/cmj.txt", "the shared recording ./closed/cmj.txt may not be read by this user (Permission denied)"},
        {"unreadable.txt", "the shared recording ./unreadable.txt may not be read by this user (Permission denied)"},
        {"readable.txt", ""},
    };
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        const bool taken = ::chdir(folder.c_str()) == 0 &&
                           (::geteuid() != 0 || (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 &&
                                                 ::setuid(65534) == 0));
        std::string said = taken ? "" : "the child could not take its ids";
        for (const auto& c : cases) said += recording_in(".", c.name).absent + "\n";
        const ssize_t written = ::write(ends[1], said.data(), said.size());
        ::_exit(written == static_cast<ssize_t>(said.size()) ? 0 : 1);
    }
    ::close(ends[1]);
    std::string said;
    char chunk[4096];
    for (ssize_t got; (got = ::read(ends[0], chunk, sizeof chunk)) > 0;) {
        said.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::chmod((folder / "closed").c_str(), 0755);
    std::filesystem::remove_all(folder);
    std::string expected;
    for (const auto& c : cases) expected += c.absent + "\n";
    EXPECT_EQ(said, expected);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace tavrolin::test_support
