#include <gtest/gtest.h>

#include <limits>

#include "core/json.hpp"
#include "core/numeric.hpp"

namespace tavrolin::core {
namespace {

TEST(JsonWriter, ObjectsListKeysInByteOrder) {
    Json doc;
    doc["b"] = 1.0;
    doc["a"] = Json::array({1u, -2, 0.5, nullptr, true});
    doc["Z"] = "x";
    doc["\xc3\xa9"] = Json::object();  // non-ASCII keys sort after ASCII
    EXPECT_EQ(write_json(doc), R"({"Z":"x","a":[1,-2,0.5,null,true],"b":1.0,"é":{}})");
}

TEST(JsonWriter, RecordsKeepDeclarationOrderIndented) {
    OrderedJson record;
    record["version"] = "0.1.2";
    record["count"] = 3u;
    record["empty"] = OrderedJson::array();
    record["levels"] = OrderedJson::array({800.0, std::numeric_limits<double>::infinity()});
    EXPECT_EQ(write_json(record, JsonLayout::indented),
              "{\n  \"version\": \"0.1.2\",\n  \"count\": 3,\n  \"empty\": [],\n"
              "  \"levels\": [\n    800.0,\n    null\n  ]\n}");
}

TEST(JsonWriter, StringEscapesOnlyQuotesBackslashAndControls) {
    const std::string text = std::string("q\"b\\/\x7f\xc3\xa9\b\t\n\f\r") + '\0' + "\x1f";
    EXPECT_EQ(json_string(text), "\"q\\\"b\\\\/\x7f\xc3\xa9\\b\\t\\n\\f\\r\\u0000\\u001f\"");
}

TEST(Neumaier, KeepsSmallTermsAgainstALargeSum) {
    const double terms[] = {1e16, 1.0, -1e16, 1.0};
    EXPECT_EQ(neumaier_sum(terms), 2.0);
    const double plain = ((1e16 + 1.0) - 1e16) + 1.0;
    EXPECT_NE(plain, 2.0);
}

TEST(TotalOrder, NegativeNanFirstPositiveNanLast) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double ordered[] = {-nan, -inf, -1.0, -0.0, 0.0, 1e-300, inf, nan};
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
        EXPECT_TRUE(total_order_less(ordered[i], ordered[i + 1])) << i;
        EXPECT_FALSE(total_order_less(ordered[i + 1], ordered[i])) << i;
    }
}

}  // namespace
}  // namespace tavrolin::core
