#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

// What tests/engine/ctest_counts.py has ctest count, as TAVROLIN_CTEST_PROBE
// says: a test that fails after printing a line in GoogleTest's skip form,
// as tests that tell the cases they could not make do, or one that skips;
// unset, as in every other run, it passes and prints nothing.
TEST(CtestProbe, EndsAsItIsTold) {
    const char* told = std::getenv("TAVROLIN_CTEST_PROBE");
    const std::string_view how = told == nullptr ? "" : told;
    if (how == "fails") {
        std::printf("[  SKIPPED ] a case the probe could not make: none is made\n");
        ADD_FAILURE() << "the probe fails";
    } else if (how == "skips") {
        GTEST_SKIP() << "the probe skips";
    }
}

// Rows of a parameterised suite, which GoogleTest lists under the name of
// their instantiation (`Rows/CtestProbeRows.`) and each row's test under
// its number: tests/engine/ctest_counts.py has ctest register and run them,
// one test a row, each of which must run its row.
class CtestProbeRows : public ::testing::TestWithParam<int> {};

TEST_P(CtestProbeRows, EachRowRunsAlone) { EXPECT_GE(GetParam(), 0); }

INSTANTIATE_TEST_SUITE_P(Rows, CtestProbeRows, ::testing::Range(0, 3));

}  // namespace
