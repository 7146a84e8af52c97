/*
 * Tests for read_delimited_column. It takes text, a FieldSeparator and a column index, and returns
 * either a ReadColumn (values plus row, width and blank-line counts) or a ReadError whose message
 * names the line and column. read_ok and read_error unwrap that variant and record a failure when
 * the other alternative comes back. Tables cover line endings, the separator kinds, blank-line
 * accounting, the number grammar, error text, UTF-8 checks, and agreement between the reader's
 * ASCII path and its general path. Further cases check a leading byte-order mark and a shared
 * recording that is skipped when absent.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../shared_recordings.hpp"
#include "core/numeric.hpp"
#include "core/read.hpp"
#include "core/refusal.hpp"

namespace tavrolin::core {
namespace {

const double inf = std::numeric_limits<double>::infinity();
// The four separator kinds: runs of white space, one given character, and one field made of each
// whole trimmed line.
const FieldSeparator whitespace = FieldSeparator::of_whitespace();
const FieldSeparator comma = FieldSeparator::of_character(U',');
const FieldSeparator tab = FieldSeparator::of_character(U'\t');
const FieldSeparator one_per_row = FieldSeparator::of_one_per_row();

// On error the failure is recorded and an empty ReadColumn returned, so a table loop keeps going
// and reports the later mismatches instead of stopping.
ReadColumn read_ok(std::string_view text, FieldSeparator separator, std::size_t column) {
    auto result = read_delimited_column(text, separator, column);
    if (auto* error = std::get_if<ReadError>(&result)) {
        ADD_FAILURE() << "unexpected error: " << message(*error);
        return {};
    }
    return std::get<ReadColumn>(std::move(result));
}

// The reverse of read_ok: success is the failure, and the empty string returned then mismatches
// any expected message.
std::string read_error(std::string_view text, FieldSeparator separator, std::size_t column) {
    auto result = read_delimited_column(text, separator, column);
    if (auto* error = std::get_if<ReadError>(&result)) return message(*error);
    ADD_FAILURE() << "read succeeded";
    return {};
}

TEST(ReadDelimitedColumn, ReadsRowsAndReports) {
    const struct {
        const char* name;
        std::string text;
        FieldSeparator separator;
        std::size_t column;
        std::vector<double> values;
        std::size_t columns_per_row;
        std::size_t blank_lines_skipped;
    } cases[] = {
        {"CRLF and a blank line", "1.0\n\n2.0\r\n", whitespace, 0, {1.0, 2.0}, 1, 1},
        {"whitespace runs", "1.5  2\n3\t\t4 \n", whitespace, 1, {2.0, 4.0}, 2, 0},
        {"unicode white space separates and trims", "\xC2\xA0" "1\xE3\x80\x80" "2\n", whitespace, 1, {2.0}, 2, 0},
        {"spaces around a field", "1, 7 ,3\n", comma, 1, {7.0}, 3, 0},
        {"trailing tab is trimmed", "1\t2\t\n", tab, 1, {2.0}, 2, 0},
        {"final line without a line feed", "5\n6", one_per_row, 0, {5.0, 6.0}, 1, 0},
        {"whole trimmed line per row", "  -3.5e2 \n+.5\n5.\n", one_per_row, 0, {-350.0, 0.5, 5.0}, 1, 0},
        {"rows of different widths report the last", "1,2,3\n4,5\n", comma, 1, {2.0, 5.0}, 2, 0},
        {"multi-byte separator", "1\xC2\xA7" "2\n", FieldSeparator::of_character(U'\u00A7'), 1, {2.0}, 2, 0},
        // A lone carriage return ends a line, so classic Mac exports read row by row.
        {"carriage-return line ends", "1 10\r2 20\r\r3 30\r", whitespace, 0, {1.0, 2.0, 3.0}, 2, 1},
        {"carriage return before a CRLF", "1\r\r\n2", one_per_row, 0, {1.0, 2.0}, 1, 1},
    };
    // Lone carriage returns, CRLF and line feeds all end a line. "1\r\r\n2" therefore holds one
    // blank line between its two rows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadColumn read = read_ok(c.text, c.separator, c.column);
        EXPECT_EQ(read.values, c.values);
        // rows_read must equal the number of values, so each row read yields exactly one value.
        EXPECT_EQ(read.rows_read, c.values.size());
        EXPECT_EQ(read.column_index, c.column);
        // columns_per_row is the width of the last row read: in "1,2,3\n4,5\n" it is 2, not 3.
        EXPECT_EQ(read.columns_per_row, c.columns_per_row);
        EXPECT_EQ(read.blank_lines_skipped, c.blank_lines_skipped);
    }
}

// A blank line between two samples moves every later sample one interval
// earlier: the reader counts those apart and names the first, on either of
// its paths; blank lines before the first sample or after the last move none.
TEST(ReadDelimitedColumn, CountsTheBlankLinesBetweenSamples) {
    const struct {
        const char* name;
        std::string text;
        FieldSeparator separator;
        std::size_t column;
        std::size_t skipped;
        std::size_t between;
        std::optional<std::size_t> first;
    } cases[] = {
        {"one between", "1\n\n2\n", one_per_row, 0, 1, 1, 2},
        {"only before and after", "\n1\n2\n\n", one_per_row, 0, 2, 0, std::nullopt},
        {"runs of them", "\n1\n\n\n2\n \t\n3\n\n", one_per_row, 0, 5, 3, 3},
        {"CRLF", "1\r\n\r\n2", one_per_row, 0, 1, 1, 2},
        {"lone carriage returns", "1\r\r2\r", one_per_row, 0, 1, 1, 2},
        {"non-ASCII white space", "1\n\xC2\xA0\n2\n", one_per_row, 0, 1, 1, 2},
        {"two columns", "1 2\n\n3 4\n", whitespace, 1, 1, 1, 2},
        {"after a line of digits alone", "12\n34\n\n56", comma, 0, 1, 1, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadColumn read = read_ok(c.text, c.separator, c.column);
        EXPECT_EQ(read.blank_lines_skipped, c.skipped);
        EXPECT_EQ(read.blank_lines_between_samples, c.between);
        EXPECT_EQ(read.first_blank_line_between_samples, c.first);
    }
}

TEST(ReadDelimitedColumn, NumberGrammar) {
    const struct {
        const char* field;
        double value;
    } numbers[] = {
        {"5", 5.0},          {"5.", 5.0},          {".5", 0.5},        {"-0", -0.0},
        {"+1E3", 1000.0},    {"1e+2", 100.0},      {"2.5e-1", 0.25},   {"inf", inf},
        {"-Infinity", -inf}, {"INF", inf},         {"1e400", inf},     {"-1e400", -inf},
        {"1e-400", 0.0},     {"-1e-400", -0.0},    {"4.9e-324", 4.9e-324},
        {"0.1", 0.1},        {"1e99999999999999999999", inf},
        // Exponents past four digits, leading zeros included.
        {"0e4012111220", 0.0}, {"2e4012111220", inf}, {"-2e-4012111220", -0.0},
        {"1e00001", 10.0},     {"1e-00002", 0.01},
        {"0.00000000000000000000000000000000000000000000000000001e-300", 0.0},
        {"1.7976931348623157e308", 1.7976931348623157e308},
    };
    // Each field is read alone with one value per row. The sign check separates -0 from 0:
    // "-1e-400" underflows to negative zero rather than failing, just as overflow gives infinity.
    for (const auto& c : numbers) {
        const ReadColumn read = read_ok(c.field, one_per_row, 0);
        ASSERT_EQ(read.values.size(), 1u) << c.field;
        EXPECT_EQ(read.values[0], c.value) << c.field;
        EXPECT_EQ(std::signbit(read.values[0]), std::signbit(c.value)) << c.field;
    }
    // NaN never equals itself, so these are checked with isnan, and their sign is not compared.
    for (const char* nan_field : {"NaN", "nan", "-nan"}) {
        EXPECT_TRUE(std::isnan(read_ok(nan_field, one_per_row, 0).values.at(0))) << nan_field;
    }
    // The refused fields include a lone sign or point, a dangling exponent, grouping marks, a hex
    // prefix, a NaN payload, a partial word and doubled signs.
    const char* not_numbers[] = {".",    "+",     "e5",   "1e",   "1e+",   "1,5",  "1 000",
                                 "0x10", "1_000", "nan(1)", "infin", "++1",  "1.2.3", "--1",
                                 "\xEF\xBC\x91"};
    for (const char* field : not_numbers) {
        // Only that an error comes back is checked here, not its message.
        EXPECT_TRUE(std::holds_alternative<ReadError>(
            read_delimited_column(std::string(field) + "\n", one_per_row, 0)))
            << field;
    }
}

TEST(ReadDelimitedColumn, ErrorsNameLineAndColumn) {
    const struct {
        const char* name;
        std::string text;
        FieldSeparator separator;
        std::size_t column;
        const char* message;
    } cases[] = {
        {"empty field between separators", "1.5,,2\n", comma, 1, "line 1 column 1 is not a number: \"\""},
        {"trailing tab trimmed away", "1\t2\t\n", tab, 2, "line 1 has 2 columns, so column index 2 does not exist"},
        {"blank lines count", "\n\nx\n", whitespace, 0, "line 3 column 0 is not a number: \"x\""},
        {"decimal comma", "1,5\n", whitespace, 0, "line 1 column 0 is not a number: \"1,5\""},
        {"one value per row has one column", "1\n2\n", one_per_row, 1,
         "line 1 has 1 columns, so column index 1 does not exist"},
        {"a header line", "FP1\tFP2\n1\t2\n", tab, 0, "line 1 column 0 is not a number: \"FP1\""},
        {"the first failing line ends the read", "1\n2\n3,4\nz\n", comma, 1,
         "line 1 has 1 columns, so column index 1 does not exist"},
        {"quotes, backslashes and control characters quoted", "\"a\\b\"\x01\xE2\x80\x8B\n", one_per_row, 0,
         "line 1 column 0 is not a number: \"\\\"a\\\\b\\\"\\u{1}\\u{200b}\""},
        {"a byte that is not UTF-8", "7\xFF\n", one_per_row, 0,
         "line 1 column 0 is not a number: \"7\\x{ff}\""},
        {"empty text", "", whitespace, 0, "no data rows found for column index 0"},
        {"blank lines only", "\n  \r\n\t\n", comma, 3, "no data rows found for column index 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_error(c.text, c.separator, c.column), c.message);
    }
    auto failed = read_delimited_column("1\n2\n\nabc def\n", whitespace, 1);
    const auto& error = std::get<ReadError>(failed);
    EXPECT_EQ(std::get<ReadColumnOutOfRange>(error).line, 1u);
    auto not_a_number = read_delimited_column("1 2\n\n3 x y\n", whitespace, 1);
    const auto& nan_error = std::get<ReadNotANumber>(std::get<ReadError>(not_a_number));
    EXPECT_EQ(nan_error.text, "x");
    EXPECT_EQ(nan_error.line, 3u);
    EXPECT_EQ(nan_error.column_index, 1u);
}

TEST(ReadErrorMessage, CallerBuiltVariants) {
    // message also renders errors built by callers: an empty trial, a non-positive rate (printed
    // as -2, with no decimal point), and an I/O failure prefixed with the path.
    EXPECT_EQ(message(ReadError{ReadTrial{TrialEmpty{}}}), "trace is empty");
    EXPECT_EQ(message(ReadError{ReadTrial{TrialNonPositiveRate{-2.0}}}),
              "sample rate must be positive, got -2");
    EXPECT_EQ(message(ReadError{ReadIo{"/d/t.txt", "Permission denied"}}),
              "reading /d/t.txt: Permission denied");
}

TEST(FieldSeparator, LabelAndSplit) {
    EXPECT_EQ(comma.label(), ",");
    EXPECT_EQ(tab.label(), "\t");
    // A character separator's label is its UTF-8 encoding.
    EXPECT_EQ(FieldSeparator::of_character(U'\u00A7').label(), "\xC2\xA7");
    EXPECT_EQ(whitespace.label(), "whitespace");
    EXPECT_EQ(one_per_row.label(), "one value per row");
    using Fields = std::vector<std::string_view>;
    // A character split keeps the empty field between two adjacent separators. A whitespace split
    // collapses runs and yields no fields for a blank line. One value per row returns the line
    // whole, comma included.
    EXPECT_EQ(comma.split("1.5,,2"), (Fields{"1.5", "", "2"}));
    EXPECT_EQ(whitespace.split("1.5  2"), (Fields{"1.5", "2"}));
    EXPECT_EQ(whitespace.split("  "), Fields{});
    EXPECT_EQ(one_per_row.split("a, b"), Fields{"a, b"});
}

TEST(Utf8Text, ValidityAndLossyReplacement) {
    const struct {
        const char* text;
        bool valid;
        const char* lossy;
    } cases[] = {
        {"plain", true, "plain"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a\xFF" "b", false, "a\xEF\xBF\xBD" "b"},
        {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},           // overlong "/"
        {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
        {"cut \xE2\x82", false, "cut \xEF\xBF\xBD"},  // one sequence cut short
        {"\xE2\x82" "a\xF0\x9F\x98", false, "\xEF\xBF\xBD" "a\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        // lossy_utf8 replaces a sequence cut short with one replacement character, but the
        // overlong and surrogate cases get one replacement per byte, as the expected strings show.
        EXPECT_EQ(is_utf8(c.text), c.valid) << c.text;
        EXPECT_EQ(lossy_utf8(c.text), c.lossy) << c.text;
    }
}

// A text read as it is and with a last line of non-ASCII white space (which
// takes the reader off its ASCII path) reads alike, to the bit, but for that
// one blank line; lines of one short decimal each are the common case the
// ASCII path reads on its own, so the table probes the edges of that case.
TEST(ReadDelimitedColumn, AsciiTextsReadAsAnyTextReads) {
    const std::string texts[] = {
        "661.156\n661.144\n-0.5\n",
        "1.5\r\n-.5\r\n1.\r\n-0\r\n0\r\n",
        "12345678901234567890\n1234567890123456789\n9007199254740993\n9007199254740992\n",
        "0.0000000000000000000001\n0.000000000000000000001\n123456789.123456789\n",
        "1e5\n1E-3\n1.5 \n 2.5\n\t3\n\n4\n\r\n5",
        "-\n",
        ".\n",
        "1.5\r\r\n",
        "1..5\n",
        "-1.5-\n",
        "+1\ninf\n-nan\n",
        "7\n1,2\n3",
        "1.25",
    };
    // Splitting on the letter e makes exponent letters act as separators, which probes how the
    // ASCII path handles a separator that can also appear inside a number.
    const std::pair<FieldSeparator, std::size_t> readings[] = {
        {whitespace, 0}, {one_per_row, 0}, {comma, 0}, {comma, 1}, {FieldSeparator::of_character(U'e'), 0},
    };
    // Values are compared as bit patterns so that -0 against 0 and differing NaNs count as
    // differences.
    const auto bits = [](const std::vector<double>& values) {
        std::vector<std::uint64_t> out;
        for (double v : values) out.push_back(std::bit_cast<std::uint64_t>(v));
        return out;
    };
    for (const std::string& text : texts) {
        for (const auto& [separator, column] : readings) {
            const auto ascii = read_delimited_column(text, separator, column);
            // A line feed is added only when the text lacks one, so the appended blank line never
            // joins the text's last line.
            const std::string line_end = text.ends_with('\n') ? "" : "\n";
            const auto any = read_delimited_column(text + line_end + "\xC2\xA0", separator, column);
            const std::string what = "text " + quoted_text(text) + ", separator " + separator.label() +
                                     ", column " + std::to_string(column);
            // Both paths must agree on success or failure, and on the exact message when they
            // fail.
            ASSERT_EQ(ascii.index(), any.index()) << what;
            if (const auto* error = std::get_if<ReadError>(&ascii)) {
                EXPECT_EQ(message(*error), message(std::get<ReadError>(any))) << what;
                continue;
            }
            const ReadColumn& a = std::get<ReadColumn>(ascii);
            const ReadColumn& b = std::get<ReadColumn>(any);
            EXPECT_EQ(bits(a.values), bits(b.values)) << what;
            EXPECT_EQ(a.rows_read, b.rows_read) << what;
            EXPECT_EQ(a.columns_per_row, b.columns_per_row) << what;
            // The one difference allowed is the appended blank line at the end.
            EXPECT_EQ(a.blank_lines_skipped + 1, b.blank_lines_skipped) << what;
        }
    }
}

// Spreadsheet exports open with a UTF-8 byte-order mark: before the first
// line it changes nothing, on either path of the reader; anywhere else it is
// a character of the line it stands in.
TEST(ReadDelimitedColumn, ByteOrderMarkAtTheStartIsNotText) {
    const std::string mark = "\xEF\xBB\xBF";
    const struct {
        std::string text;
        FieldSeparator separator;
        std::size_t column;
    } readings[] = {
        {"661.156\n661.144\n", one_per_row, 0},
        {"661.156\n661.144", whitespace, 0},
        {"1,2\r\n3,4\r\n", comma, 1},
        {"1\xC2\xA0" "2\n3 4\n", whitespace, 1},  // off the ASCII path
        {"1\r2\r", one_per_row, 0},
        {"\n\n5\n", whitespace, 0},
        {" 7\t8\n", tab, 0},
        {"x\n", one_per_row, 0},
        {"1,2\n", comma, 2},
        {"", whitespace, 0},
    };
    // With or without the leading mark, the reading must match in outcome, error text, values and
    // counts; this includes empty text and a case that leaves the ASCII path.
    for (const auto& r : readings) {
        const std::string what = quoted_text(r.text) + ", column " + std::to_string(r.column);
        const auto plain = read_delimited_column(r.text, r.separator, r.column);
        const auto marked = read_delimited_column(mark + r.text, r.separator, r.column);
        ASSERT_EQ(plain.index(), marked.index()) << what;
        if (const auto* error = std::get_if<ReadError>(&plain)) {
            EXPECT_EQ(message(std::get<ReadError>(marked)), message(*error)) << what;
            continue;
        }
        const ReadColumn& a = std::get<ReadColumn>(plain);
        const ReadColumn& b = std::get<ReadColumn>(marked);
        EXPECT_EQ(b.values, a.values) << what;
        EXPECT_EQ(b.rows_read, a.rows_read) << what;
        EXPECT_EQ(b.columns_per_row, a.columns_per_row) << what;
        EXPECT_EQ(b.blank_lines_skipped, a.blank_lines_skipped) << what;
    }
    // A second mark, one after a line break, one after a leading space, or one at the end of a
    // line stays in the field. The field is then refused, with the mark shown as an escape in the
    // message.
    const struct {
        std::string text;
        const char* message;
    } elsewhere[] = {
        {mark + mark + "1\n", "line 1 column 0 is not a number: \"\\u{feff}1\""},
        {"1\n" + mark + "2\n", "line 2 column 0 is not a number: \"\\u{feff}2\""},
        {" " + mark + "1\n", "line 1 column 0 is not a number: \"\\u{feff}1\""},
        {"1" + mark + "\n", "line 1 column 0 is not a number: \"1\\u{feff}\""},
    };
    for (const auto& e : elsewhere) {
        EXPECT_EQ(read_error(e.text, one_per_row, 0), e.message) << quoted_text(e.text);
    }
}

TEST(ReadDelimitedColumn, SharedSingleCountermovementJump) {
    const test_support::SharedRecording recording =
        test_support::shared_recording(test_support::countermovement_jump);
    // When the recording is absent, the test is skipped and the reason reported, rather than
    // failed.
    if (!recording) GTEST_SKIP() << recording.absent;
    // Binary mode passes the line endings to the reader unchanged.
    std::ifstream in(recording.file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const ReadColumn read = read_ok(text, whitespace, 0);
    // The recording's documentation: one column, 5,000 rows, no final newline.
    EXPECT_EQ(read.rows_read, 5000u);
    EXPECT_EQ(read.values.size(), 5000u);
    EXPECT_EQ(read.columns_per_row, 1u);
    EXPECT_EQ(read.blank_lines_skipped, 0u);
    for (double f : read.values) ASSERT_TRUE(std::isfinite(f));
    // Cross-check against an independent parse of the same text.
    std::istringstream lines(text);
    std::vector<double> independent;
    // getline followed by stod also parses a final line that lacks a newline, so both parses
    // should see the same 5000 values.
    for (std::string line; std::getline(lines, line);) independent.push_back(std::stod(line));
    EXPECT_EQ(read.values, independent);
    // A standing athlete weighs something: the mean force is positive.
    EXPECT_GT(neumaier_sum(read.values) / 5000.0, 0.0);
}

}  // namespace
}  // namespace tavrolin::core
