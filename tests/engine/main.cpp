#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "core/files_fixture.hpp"
#include "core/wide_pass.hpp"
#include "left_as_found.hpp"
#include "plain_path_sources.hpp"

// The engine's tests run as GoogleTest runs them, and once more, by ctest,
// with TAVROLIN_PLAIN_PASSES set and `--plain-path-sources`: then only the
// tests of the sources CMakeLists.txt lists in TAVROLIN_PLAIN_PATH_SOURCES
// run, those whose code takes the wide or the plain path of the searches by
// the process's switch. The others take the same path either way, so running
// them again would check nothing new. A debug build (make recheck) checks the
// list against what the tests do: a test that takes a path by the switch from
// a source left out fails, and so does the rerun where a source listed had
// every test run and none of them took one.

namespace {

constexpr std::string_view RERUN_FLAG = "--plain-path-sources";
// Mounts a tmpfs and an ext4 on a loop device in TMPDIR as the tests do,
// and flags a file there immutable as the refusal tests do, tells so on
// its output, and waits to be stopped: what tests/engine/stopped.py stops
// to see that nothing of it is left.
constexpr std::string_view MOUNT_AND_WAIT_FLAG = "--mount-and-wait";
// `--skipped-status=N`: the run ends with N where every test it ran was
// skipped and none failed, which is how ctest learns of a skip. ctest's
// other way, a pattern matched in the output, would also match a failed
// test that prints lines in GoogleTest's skip form (some tell the cases they
// could not make so), and count the failure a skip.
constexpr std::string_view SKIPPED_STATUS_FLAG = "--skipped-status=";

int mount_and_wait() {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / "mounted";
    tavrolin::test_support::SmallDisk small(root / "tmpfs", "1m");
    tavrolin::test_support::LoopDisk loop(root / "ext4.img", root / "ext4", "ext4");
    if (!small.mounted() || !loop.unavailable().empty()) {
        std::fprintf(stderr, "not mounted: %s\n", loop.unavailable().c_str());
        return 1;
    }
    const fs::path flagged = root / "immutable";
    tavrolin::test_support::put(flagged, "kept");
    // Where the file system holding it keeps no flags, nothing stops its removal.
    const int fd = ::open(flagged.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = FS_IMMUTABLE_FL;
    if (fd >= 0) {
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        ::close(fd);
    }
    std::printf("mounted\n");
    std::fflush(stdout);
    for (;;) ::pause();
}

std::vector<std::string> listed_sources() {
    std::vector<std::string> sources;
    const std::string_view all = TAVROLIN_PLAIN_PATH_SOURCES;
    for (std::size_t start = 0; start <= all.size();) {
        const std::size_t comma = std::min(all.find(',', start), all.size());
        if (comma > start) sources.emplace_back(all.substr(start, comma - start));
        start = comma + 1;
    }
    return sources;
}

// The source listed that a test was written in (a path as the compiler was
// given it), or none.
const std::string* listed_source_of(const std::vector<std::string>& sources, std::string_view file) {
    for (const std::string& source : sources) {
        const std::string tail = "tests/engine/" + source;
        if (file.size() >= tail.size() && file.substr(file.size() - tail.size()) == tail &&
            (file.size() == tail.size() || file[file.size() - tail.size() - 1] == '/')) {
            return &source;
        }
    }
    return nullptr;
}

// Narrows the run to the tests of the sources listed; false, with the reason
// printed, where a source listed defines no test or a filter was given too.
bool run_listed_sources_alone(const std::vector<std::string>& sources) {
    if (std::string(GTEST_FLAG_GET(filter)) != "*") {
        std::fprintf(stderr, "%s runs the tests of the sources listed, and takes no --gtest_filter\n",
                     RERUN_FLAG.data());
        return false;
    }
    const testing::UnitTest& tests = *testing::UnitTest::GetInstance();
    std::string names;
    std::set<const std::string*> with_tests;
    for (int i = 0; i < tests.total_test_suite_count(); ++i) {
        const testing::TestSuite& suite = *tests.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j) {
            const testing::TestInfo& test = *suite.GetTestInfo(j);
            const std::string* source = listed_source_of(sources, test.file());
            if (source == nullptr) continue;
            with_tests.insert(source);
            names += std::string(names.empty() ? "" : ":") + test.test_suite_name() + "." + test.name();
        }
    }
    bool whole = true;
    for (const std::string& source : sources) {
        if (with_tests.count(&source) == 0) {
            std::fprintf(stderr,
                         "TAVROLIN_PLAIN_PATH_SOURCES in CMakeLists.txt lists tests/engine/%s, "
                         "which defines no test\n",
                         source.c_str());
            whole = false;
        }
    }
    GTEST_FLAG_SET(filter, names.empty() ? "-*" : names);
    return whole;
}

#ifndef NDEBUG
// Tells, from the engine's own count of the choices it made by the switch,
// which tests took a path by it.
class SwitchWatch : public testing::EmptyTestEventListener {
public:
    explicit SwitchWatch(const std::vector<std::string>& sources) : sources_(sources) {}

    void OnTestStart(const testing::TestInfo&) override {
        choices_before_ = core_choices();
    }

    // Runs before the result is printed, so a failure added here is the test's.
    void OnTestEnd(const testing::TestInfo& test) override {
        const std::string* source = listed_source_of(sources_, test.file());
        const bool took_a_path = core_choices() != choices_before_;
        if (source != nullptr) {
            // A skipped test (a recording absent) might have taken one.
            (test.result()->Skipped() ? skipped_ : ran_).insert(source);
            if (took_a_path) took_a_path_.insert(source);
        }
        if (took_a_path && source == nullptr) {
            ADD_FAILURE() << test.file()
                          << " takes the wide or the plain path of the searches by the switch, "
                             "but is not in TAVROLIN_PLAIN_PATH_SOURCES in CMakeLists.txt, so the "
                             "plain path never runs it: add it there";
        }
    }

    // Sources listed whose tests all ran and none of them took a path by the
    // switch: a rerun of them on the plain path checks nothing.
    std::vector<std::string> listed_in_vain() const {
        std::vector<std::string> in_vain;
        for (const std::string& source : sources_) {
            if (ran_.count(&source) != 0 && skipped_.count(&source) == 0 &&
                took_a_path_.count(&source) == 0) {
                in_vain.push_back(source);
            }
        }
        return in_vain;
    }

private:
    static std::size_t core_choices() { return tavrolin::core::wide_pass_choices_made(); }

    const std::vector<std::string>& sources_;
    std::size_t choices_before_ = 0;
    std::set<const std::string*> ran_;
    std::set<const std::string*> skipped_;
    std::set<const std::string*> took_a_path_;
};
#endif

}  // namespace

int main(int argc, char** argv) {
    tavrolin::test_support::keep_the_machine_as_found();
    testing::InitGoogleTest(&argc, argv);
    bool rerun = false;
    int skipped_status = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == RERUN_FLAG) {
            rerun = true;
        } else if (arg.starts_with(SKIPPED_STATUS_FLAG)) {
            skipped_status = std::atoi(argv[i] + SKIPPED_STATUS_FLAG.size());
            if (skipped_status <= 0 || skipped_status > 255) {
                std::fprintf(stderr, "%s takes a status from 1 to 255\n", SKIPPED_STATUS_FLAG.data());
                return 2;
            }
        } else if (argv[i] == MOUNT_AND_WAIT_FLAG) {
            return mount_and_wait();
        } else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    const std::vector<std::string> sources = listed_sources();
    if (rerun && !run_listed_sources_alone(sources)) return 1;
#ifndef NDEBUG
    // Placed before the printer of results, which then reports what it adds.
    testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
    testing::TestEventListener* printer = listeners.Release(listeners.default_result_printer());
    auto* watch = new SwitchWatch(sources);
    listeners.Append(watch);
    if (printer != nullptr) listeners.Append(printer);
#endif
    int status = RUN_ALL_TESTS();
#if !defined(NDEBUG) && TAVROLIN_WIDE_PASS
    if (rerun) {
        for (const std::string& source : watch->listed_in_vain()) {
            std::fprintf(stderr,
                         "TAVROLIN_PLAIN_PATH_SOURCES in CMakeLists.txt lists tests/engine/%s, none "
                         "of whose tests takes a path by the switch of the searches: take it out\n",
                         source.c_str());
            status = 1;
        }
    }
#endif
    const testing::UnitTest& run = *testing::UnitTest::GetInstance();
    // A filter that selects nothing (a name registered wrongly, a suite
    // renamed) would pass a run that checked nothing.
    if (!GTEST_FLAG_GET(list_tests) && run.test_to_run_count() == 0) {
        std::fprintf(stderr, "--gtest_filter=%s selects no test: a run of none checks nothing\n",
                     std::string(GTEST_FLAG_GET(filter)).c_str());
        return 1;
    }
    if (status == 0 && skipped_status != 0 && run.skipped_test_count() > 0 && run.successful_test_count() == 0 &&
        run.failed_test_count() == 0) {
        return skipped_status;
    }
    return status;
}
