#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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
    for (const auto& c : cases) EXPECT_EQ(json_number(c.x), c.text) << c.text;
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

}  // namespace
}  // namespace tavrolin::core
