/*
 * Tests the engine's number-to-text forms (JSON, message, fixed-decimal and general) first on
 * fixed cases, then by sweeping large value sets against references built from `std::to_chars`
 * shortest scientific text. `values_to_try` builds the shared sweep. `shortest_digits` splits the
 * `to_chars` text into bare digits and a decimal exponent, and the two reference functions lay
 * those digits out by plain string handling. Each sweep also checks that the appending variant
 * writes the same text as the returning one, and the JSON sweep checks that finite text parses
 * back to the same double.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/number_text.hpp"

namespace tavrolin::core {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

struct Case {
    double x;
    const char* text;
};

TEST(JsonNumber, Forms) {
    const Case cases[] = {
        {800.0, "800.0"},       {-0.0, "-0.0"},         {0.0, "0.0"},
        {0.1, "0.1"},           {1.5, "1.5"},           {9.80665, "9.80665"},
        {1e-5, "0.00001"},      {9.9e-6, "9.9e-6"},     {1e-7, "1e-7"},
        {-2.5e-9, "-2.5e-9"},   {1e16, "1e16"},         {1.5e16, "1.5e16"},
        {9999999999999998.0, "9999999999999998.0"},     {123456.789, "123456.789"},
        {1e300, "1e300"},       {5e-324, "5e-324"},     {inf, "null"},
        {-inf, "null"},         {nan, "null"},
    };
    // Streaming the expected text names the failing case, since doubles like -0.0 and 0.0 print
    // alike in a failure report.
    for (const auto& c : cases) EXPECT_EQ(json_number(c.x), c.text) << c.text;
}

// The shortest digits of |x| (finite, non-zero) read off std::to_chars's own
// scientific text by plain string handling, with kk such that
// |x| = 0.digits * 10^kk: independent of how the engine reads that text.
struct ShortestDigits {
    std::string digits;
    int kk;
};

ShortestDigits shortest_digits(double x) {
    char buf[64];
    // Scientific format with no precision gives the shortest digits that round-trip. `fabs` keeps
    // the sign out of the text, so only digits, '.' and the exponent remain.
    const auto end = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific).ptr;
    const std::string text(buf, end);
    const auto e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (c != '.') digits += c;
    }
    // The +1 converts d.ddd×10^e into 0.dddd×10^(e+1). For example, 9.9e-6 prints as "9.9e-06",
    // giving digits "99" and kk = -5. `stoi` reads the signed, zero-padded exponent.
    return {digits, std::stoi(text.substr(e + 1)) + 1};
}

// `first`, then each side of every layout boundary with one to seventeen
// digits, then whole numbers about every power of two up to 2^64 and random
// ones below 2^53, then random bit patterns and random forces.
std::vector<double> values_to_try(std::vector<double> first, std::uint64_t seed, int patterns,
                                  int forces) {
    std::vector<double> values = std::move(first);
    // These whole values include 0.0 but not -0.0; callers that need negative zero pass it in
    // `first`.
    for (int whole = -1000; whole <= 1000; ++whole) values.push_back(whole);
    // At powers from 2^53 up, `at + step` can round to a neighbouring double, so wide-spaced whole
    // values are covered too.
    for (int power = 10; power <= 64; ++power) {
        const double at = std::ldexp(1.0, power);
        for (const double step : {-2.0, -1.0, 0.0, 1.0, 2.0, 3.0}) {
            values.push_back(at + step);
            values.push_back(-(at + step));
            values.push_back(std::nextafter(at + step, 0.0));
        }
    }
    // Exponents far enough out underflow `pow` to zero or subnormals and overflow it to infinity,
    // so the sweep also holds ±0 and ±inf.
    for (int exponent = -330; exponent <= 310; ++exponent) {
        for (const double mantissa : {1.0, 1.5, 9.999999999999998, 1.2345678901234567, 7.0}) {
            const double x = mantissa * std::pow(10.0, exponent);
            values.push_back(x);
            values.push_back(-x);
            values.push_back(std::nextafter(x, 0.0));
        }
    }
    std::mt19937_64 bits(seed);
    for (int i = 0; i < patterns; ++i) {
        const std::uint64_t pattern = bits();
        double x;
        // Reinterpreting 64 random bits reaches every exponent, including subnormals, infinities
        // and NaNs with arbitrary payloads.
        std::memcpy(&x, &pattern, sizeof x);
        values.push_back(x);
    }
    std::uniform_real_distribution<double> force(-5000.0, 5000.0);
    for (int i = 0; i < forces; ++i) values.push_back(force(bits));
    for (int i = 0; i < forces; ++i) {
        // Shifting right by at least 11 bits keeps each value below 2^53, so the conversion to
        // double is exact.
        const auto whole = static_cast<double>(bits() >> (11 + i % 40));
        values.push_back(i % 2 == 0 ? whole : -whole);
    }
    return values;
}

// The JSON form laid out from the shortest digits.
std::string reference_json_number(double x) {
    if (!std::isfinite(x)) return "null";
    std::string out;
    if (std::signbit(x)) out += '-';
    if (x == 0.0) {
        out += "0.0";
        return out;
    }
    const auto [digits, kk] = shortest_digits(x);
    const int n = static_cast<int>(digits.size());
    // All digits fall left of the point while kk ≤ 16. For example, 800 gives digits "8" and kk =
    // 3, padded to "800" and then given ".0".
    if (kk - n >= 0 && kk <= 16) {
        out.append(digits).append(static_cast<std::size_t>(kk - n), '0').append(".0");
    } else if (kk > 0 && kk <= 16) {
        out.append(digits, 0, static_cast<std::size_t>(kk)).append(".").append(digits, static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out.append("0.").append(static_cast<std::size_t>(-kk), '0').append(digits);
    } else {
        out += digits[0];
        if (n > 1) out.append(".").append(digits, 1);
        out.append("e").append(std::to_string(kk - 1));
    }
    return out;
}

TEST(JsonNumber, EveryLayoutMatchesTheShortestDigits) {
    // Fixed seeds make any failing value reappear on every run.
    const std::vector<double> values = values_to_try({}, 20261213, 200000, 50000);
    for (const double x : values) {
        const std::string text = json_number(x);
        ASSERT_EQ(text, reference_json_number(x)) << "bits of " << x;
        // The leading "[" checks that `append_json_number` adds to existing content rather than
        // replacing it.
        std::string appended = "[";
        append_json_number(appended, x);
        ASSERT_EQ(appended.substr(1), text);
        if (std::isfinite(x)) {
            double back = 0.0;
            // Parsing the text back must give the identical double, so the shortest digits lose
            // nothing.
            std::from_chars(text.data(), text.data() + text.size(), back);
            ASSERT_EQ(back, x) << text;
        }
    }
}

TEST(MessageNumber, Forms) {
    const Case cases[] = {
        {3.0, "3"},         {0.5, "0.5"},      {1e-7, "0.0000001"}, {-0.0, "-0"},
        {1e16, "10000000000000000"},           {1.5e20, "150000000000000000000"},
        {-12.25, "-12.25"}, {0.1, "0.1"},      {nan, "NaN"},        {inf, "inf"},
        {-inf, "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(message_number(c.x), c.text) << c.text;
}

// The message form laid out from std::to_chars's shortest scientific text by
// plain string handling: every digit positional, no exponent, no ".0".
std::string reference_message_number(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    std::string out;
    if (std::signbit(x)) out += '-';
    if (x == 0.0) return out + "0";
    const auto [digits, kk] = shortest_digits(x);
    const int n = static_cast<int>(digits.size());
    // With no exponent form, any kk ≤ 0 uses leading zeros: 1e-7 gives digits "1" and kk = -6, so
    // the result is "0.0000001".
    if (kk <= 0) {
        out.append("0.").append(static_cast<std::size_t>(-kk), '0').append(digits);
    } else if (kk >= n) {
        // Large values are padded with zeros and get no ".0": 1.5e20 gives digits "15" and kk =
        // 21, followed by nineteen zeros.
        out.append(digits).append(static_cast<std::size_t>(kk - n), '0');
    } else {
        out.append(digits, 0, static_cast<std::size_t>(kk)).append(".").append(digits, static_cast<std::size_t>(kk));
    }
    return out;
}

TEST(MessageNumber, EveryLayoutMatchesTheShortestDigits) {
    const std::vector<double> values =
        values_to_try({0.0, -0.0, nan, inf, -inf, 5e-324, -5e-324,
                       std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()},
                      20261214, 50000, 20000);
    for (const double x : values) {
        std::string appended = "[";
        append_message_number(appended, x);
        ASSERT_EQ(appended.substr(1), reference_message_number(x)) << "bits of " << x;
        ASSERT_EQ(message_number(x), appended.substr(1));
    }
}

TEST(FixedNumber, RoundsCorrectlyAndNamesNonFinite) {
    EXPECT_EQ(fixed_number(1.0 / 3.0, 3), "0.333");
    EXPECT_EQ(fixed_number(2.0, 2), "2.00");
    // 0.125 is exact in binary: the tie goes to the even digit.
    EXPECT_EQ(fixed_number(0.125, 2), "0.12");
    EXPECT_EQ(fixed_number(-1.005, 2), "-1.00");  // -1.00499999999999989...
    EXPECT_EQ(fixed_number(nan, 2), "NaN");
    EXPECT_EQ(fixed_number(-inf, 1), "-inf");
}

TEST(FormatNumber, IntegralWithinOneBillionth) {
    const Case cases[] = {
        {5.0, "5"},           {5.0000000001, "5"}, {-2.0000000001, "-2"},
        {0.25, "0.25"},       {4.9999999999, "4.9999999999"},
        {-1e-10, "-0"},       {-0.0, "-0"},        {1e-10, "0"},
        {1e23, "99999999999999991611392"},         {1e21, "1000000000000000000000"},
        {3.0000000004, "3"},  {3.0 - 4e-10, "2.9999999996"},
        {1e-7, "0.0000001"},  {nan, "NaN"},
        {inf, "inf"},         {-inf, "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_number(c.x), c.text) << c.text;
}

// Whole values are written from their integer digits; the text must be the
// one the general rounding to no decimals gives, whatever the value.
TEST(FormatNumber, WholeValuesReadAsTheGeneralRounding) {
    const double edge = 9007199254740992.0;  // 2^53
    std::vector<double> first = {0.0, -0.0, nan, -nan, inf, -inf, 5e-324, -5e-324, 1e-9, -1e-9,
                                 std::nextafter(1e-9, 0.0), -std::nextafter(1e-9, 0.0),
                                 std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                                 18446744073709551616.0, 9223372036854775808.0};
    // For each point, the walk covers three consecutive doubles: the one just below it, the point
    // itself and the one just above. Each gets both signs and a 1e-10 nudge.
    for (const double at : {edge, edge / 2.0, 1.0, 1e15, 1e16}) {
        double x = std::nextafter(at, 0.0);
        for (int i = 0; i < 3; ++i, x = std::nextafter(x, inf)) {
            first.push_back(x);
            first.push_back(-x);
            first.push_back(x + 1e-10);
            first.push_back(-(x + 1e-10));
        }
    }
    for (int whole = -3000; whole <= 3000; ++whole) {
        // Offsets of 9e-10 stay inside the 1e-9 tolerance and 2e-9 falls outside it. Negative
        // offsets move below the whole number, where truncation gives the next lower integer.
        for (const double near : {0.0, 1e-10, -1e-10, 9e-10, 2e-9}) first.push_back(whole + near);
    }
    const std::vector<double> values = values_to_try(std::move(first), 20261215, 50000, 20000);
    for (const double x : values) {
        // Wholeness is measured against `trunc`, not the nearest integer. So 5.0000000001 (1e-10
        // from 5) is whole, while 4.9999999999 (about 1 from 4) is not and keeps its digits.
        // -2.0000000001 truncates to -2 and counts as whole.
        const bool whole = std::isfinite(x) && std::fabs(x - std::trunc(x)) < 1e-9;
        ASSERT_EQ(format_number(x), whole ? fixed_number(x, 0) : message_number(x)) << "bits of " << x;
    }
}

}  // namespace
}  // namespace tavrolin::core
