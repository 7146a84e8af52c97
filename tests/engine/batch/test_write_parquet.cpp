/*
 * Checks the table layouts the Parquet writer builds from a batch result, column by column, and
 * the wording of its errors, without writing a file.
 */
#include <gtest/gtest.h>

#include "batch/write_parquet.hpp"

namespace tavrolin::batch::write_parquet {
namespace {

TEST(ParquetLayout, ExclusionsNumberTheirRowsAndSpellTheOutcome) {
    BatchResult result;
    // The last field picks the outcome: true is spelled "removed", false "reported".
    result.exclusions.push_back({"t1", "gate.a", std::string("p"), 1.5, "above", true});
    result.exclusions.push_back({"t2", "gate.b", std::nullopt, std::nullopt, "below", false});
    const Table table = exclusions_batch(result);
    ASSERT_EQ(table.columns.size(), 7u);
    EXPECT_EQ(table.columns[1].counts, (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(table.columns[3].name, "outcome");
    EXPECT_EQ(table.columns[3].texts, (std::vector<std::string>{"removed", "reported"}));
    // An absent text becomes an empty string; the absent number below stays null in a nullable
    // column.
    EXPECT_EQ(table.columns[4].texts, (std::vector<std::string>{"p", ""}));
    EXPECT_TRUE(table.columns[5].nullable);
    EXPECT_EQ(table.columns[5].numbers, (std::vector<std::optional<double>>{1.5, std::nullopt}));
}

TEST(ParquetLayout, ResultsHoldNullWhereTheMapLacksOrHoldsNoValue) {
    BatchResult result;
    result.quantities = {"a", "b", "c"};
    ResultRow row;
    row.trial_id = "t1";
    row.values = {{"a", 2.0}, {"b", std::nullopt}};
    result.results.push_back(row);
    const Table table = results_batch(result);
    // Five fixed columns, then one per quantity in list order: a, b and c land at 5, 6 and 7.
    ASSERT_EQ(table.columns.size(), 8u);
    EXPECT_EQ(table.columns[0].name, "trial_id");
    EXPECT_EQ(table.columns[1].name, "subject");
    EXPECT_EQ(table.columns[5].numbers, (std::vector<std::optional<double>>{2.0}));
    EXPECT_EQ(table.columns[6].numbers, (std::vector<std::optional<double>>{std::nullopt}));
    // "c" is missing from the map and "b" has no value; both come out null.
    EXPECT_EQ(table.columns[7].numbers, (std::vector<std::optional<double>>{std::nullopt}));
    result.quantities.clear();
    EXPECT_EQ(results_batch(result).columns.size(), 5u);
}

TEST(ParquetLayout, ErrorTexts) {
    // An input/output error gets "writing" and its path; a table error gets only the table's name.
    EXPECT_EQ((ParquetError{ParquetError::Kind::input_output, "/x", "denied"}.message()),
              "writing /x: denied");
    EXPECT_EQ((ParquetError{ParquetError::Kind::table, "results", "bad"}.message()),
              "results: bad");
}

}  // namespace
}  // namespace tavrolin::batch::write_parquet
