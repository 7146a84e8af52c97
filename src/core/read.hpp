#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/signal.hpp"
#include "core/text.hpp"

namespace tavrolin::core {

// How a line of a delimited export is cut into fields.
struct FieldSeparator {
    enum class Kind { character, whitespace, one_per_row };
    Kind kind = Kind::whitespace;
    char32_t character = U'\t';  // a Unicode scalar value; read only when kind is character

    static FieldSeparator of_character(char32_t c) { return {Kind::character, c}; }
    static FieldSeparator of_whitespace() { return {Kind::whitespace, U'\0'}; }
    static FieldSeparator of_one_per_row() { return {Kind::one_per_row, U'\0'}; }

    // The separator as reports show it: the character itself, "whitespace"
    // or "one value per row".
    std::string label() const;
    // The fields of one line, pieces of it in order. The reader does not use
    // this (it walks the fields without collecting them).
    std::vector<std::string_view> split(std::string_view line) const;
};

struct ReadColumn {
    std::vector<double> values;
    std::size_t column_index = 0;
    std::size_t rows_read = 0;
    std::size_t columns_per_row = 0;  // fields on the last data line
    std::size_t blank_lines_skipped = 0;
    // Those with a sample before and after them: where a sample was not
    // written there, each moved every later sample one interval earlier. The
    // first one's line, 1-based.
    std::size_t blank_lines_between_samples = 0;
    std::optional<std::size_t> first_blank_line_between_samples;
    // The places between two samples that hold blank lines: as many as the
    // lines when each holds one.
    std::size_t places_between_samples = 0;
};

// What the blank lines between samples did to the trace, told where a trial
// read with them is analysed: none where there were none.
std::optional<std::string> blank_lines_moved_samples(const ReadColumn& read);

// Why a force file did not become a column of numbers. Lines are 1-based and
// count blank lines, so they match a text editor's. The alternatives' order is
// the error's identity in its conversion into a refusal.
struct ReadColumnOutOfRange {
    std::size_t line = 0;
    std::size_t column_index = 0;
    std::size_t columns = 0;
};
struct ReadNotANumber {
    std::string text;  // the trimmed field
    std::size_t line = 0;
    std::size_t column_index = 0;
};
struct ReadNoDataRows {
    std::size_t column_index = 0;
};
// Built by the callers that turn a column into a Trial, never by the reader.
struct ReadTrial {
    TrialError error;
};
// Built by the callers that read the file, never by the reader: the path as
// displayed and the operating system's description of the failure.
struct ReadIo {
    std::string path;
    std::string error;
};

using ReadError =
    std::variant<ReadColumnOutOfRange, ReadNotANumber, ReadNoDataRows, ReadTrial, ReadIo>;

std::string message(const ReadError& error);

// Reads one column of a whole delimited text (UTF-8) in one pass. Lines end at
// a line feed, a carriage return and line feed, or a lone carriage return (so
// an export with classic Mac line ends is read row by row rather than as one
// long row). A byte-order mark at the very start is skipped. Blank lines are
// skipped and counted. The first failing line ends the read and nothing read
// before it is returned.
std::variant<ReadColumn, ReadError> read_delimited_column(std::string_view text,
                                                          FieldSeparator separator,
                                                          std::size_t column_index);

// The force-file number grammar, case-insensitive: an optional sign, then
// digits with an optional point (at least one digit) and an optional exponent,
// or inf, infinity, nan. No surrounding spaces, separators or hexadecimal.
// Correctly rounded; magnitudes beyond the range become infinities or zeros.
std::optional<double> parse_number(std::string_view text);

// A text in double quotes with '"' and '\' escaped by a backslash, \t \r \n \0
// for those characters, \u{hex} for other characters that do not print, and
// \x{hex} for a byte that is not UTF-8: how messages quote a field that is not
// a number.
std::string quoted_text(std::string_view text);

}  // namespace tavrolin::core
