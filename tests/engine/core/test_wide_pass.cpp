#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/wide_pass.hpp"

// The tests of this file and of the searches built on these passes run twice
// under ctest: once as the processor allows, once with TAVROLIN_PLAIN_PASSES
// set, so both paths are checked on a machine that has the wide one.

namespace tavrolin::core {
namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();
const double biggest = std::numeric_limits<double>::max();

// Sets the variable for one scope and puts back what was there.
class PlainPassesSetTo {
public:
    explicit PlainPassesSetTo(const char* value) {
        if (const char* before = std::getenv(NAME)) before_ = before;
        if (value != nullptr) {
            setenv(NAME, value, 1);
        } else {
            unsetenv(NAME);
        }
    }
    ~PlainPassesSetTo() {
        if (before_) {
            setenv(NAME, before_->c_str(), 1);
        } else {
            unsetenv(NAME);
        }
    }
    PlainPassesSetTo(const PlainPassesSetTo&) = delete;
    PlainPassesSetTo& operator=(const PlainPassesSetTo&) = delete;

private:
    static constexpr const char* NAME = "TAVROLIN_PLAIN_PASSES";
    std::optional<std::string> before_;
};

TEST(WidePass, TheVariableForcesThePlainPath) {
    bool unset = false;
    {
        const PlainPassesSetTo none(nullptr);
        unset = wide_pass_chosen();
    }
    // An empty value is the same as none.
    {
        const PlainPassesSetTo empty("");
        EXPECT_EQ(wide_pass_chosen(), unset);
    }
    for (const char* value : {"1", "0", "yes"}) {
        const PlainPassesSetTo set(value);
        EXPECT_FALSE(wide_pass_chosen()) << "TAVROLIN_PLAIN_PASSES=" << value;
    }
}

TEST(WidePass, ThisProcessTakesThePathItsEnvironmentChose) {
    const char* plain = std::getenv("TAVROLIN_PLAIN_PASSES");
    if (plain != nullptr && *plain != '\0') {
        EXPECT_FALSE(wide_pass_available());
    }
    EXPECT_EQ(wide_pass_available(), wide_pass_chosen());
}

// Lengths around the sixteen- and thirty-two-sample blocks of the wide path
// and its tail, each with a sample without a number (or several) at places
// on both sides of a block's edge.
TEST(WidePass, CountOfNoNumber) {
    const double no_numbers[] = {nan, -nan, inf, -inf,
                                 std::numeric_limits<double>::signaling_NaN()};
    for (std::size_t n : {0u, 1u, 3u, 4u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 64u, 65u, 100u}) {
        std::vector<double> samples(n, 700.0);
        EXPECT_EQ(count_of_no_number(samples.data(), n), 0u) << n;
        for (std::size_t at = 0; at < n; ++at) {
            for (double no_number : no_numbers) {
                samples[at] = no_number;
                EXPECT_EQ(count_of_no_number(samples.data(), n), 1u) << n << " at " << at;
            }
            samples[at] = 700.0;
        }
        if (n == 0) continue;
        std::vector<double> every(n, nan);
        EXPECT_EQ(count_of_no_number(every.data(), n), n) << n;
        // One in three, mixing the kinds.
        std::size_t expected = 0;
        for (std::size_t at = 0; at < n; at += 3, ++expected) samples[at] = no_numbers[at % 5];
        EXPECT_EQ(count_of_no_number(samples.data(), n), expected) << n;
    }
}

// Finite samples whose sum has no number: the count must still find none,
// and find the one sample that has none among them.
TEST(WidePass, CountOfNoNumberAmongSamplesTooLargeToSum) {
    for (std::size_t n : {32u, 64u, 70u}) {
        std::vector<double> samples(n, biggest);
        EXPECT_EQ(count_of_no_number(samples.data(), n), 0u) << n;
        samples[n - 1] = inf;
        EXPECT_EQ(count_of_no_number(samples.data(), n), 1u) << n;
    }
}

#if TAVROLIN_WIDE_PASS
// A test of four samples a step, as the searches write theirs: below a
// threshold, an ordered compare leaving a sample without a number unpicked.
struct Below {
    double threshold;
    __attribute__((target("avx2"))) __m256d operator()(__m256d v) const {
        return _mm256_cmp_pd(v, _mm256_set1_pd(threshold), _CMP_LT_OQ);
    }
};

// A wide pass finished by a narrow one stops at the block a narrow pass alone
// stops at, wherever the picked sample lies and whatever precedes it.
TEST(WidePass, WideThenNarrowStopsWhereNarrowAloneDoes) {
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "this processor has no wide path";
    const auto below = [](double x) { return x < 20.0; };
    for (std::size_t n : {0u, 5u, 16u, 17u, 40u, 67u}) {
        for (std::size_t start : {0u, 1u, 6u}) {
            for (std::size_t at = 0; at <= n; ++at) {
                std::vector<double> samples(n, 700.0);
                if (at < n) samples[at] = 5.0;
                // A sample without a number is never picked.
                if (at + 1 < n) samples[at + 1] = nan;
                const std::size_t narrow = narrow_pass(samples.data(), start, n, below);
                const std::size_t wide = narrow_pass(
                    samples.data(), wide_pass(samples.data(), start, n, Below{20.0}), n, below);
                EXPECT_EQ(wide, narrow) << "n " << n << ", start " << start << ", picked " << at;
            }
        }
    }
}
#endif

}  // namespace
}  // namespace tavrolin::core
