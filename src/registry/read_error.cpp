/*
 * Renders a ReadError as a caret-marked excerpt of its source line, or as position and message
 * alone once the text is withheld. Columns and lengths count UTF-8 characters, not bytes:
 * characters counts them, line_of picks the faulty line, and characters_between cuts a long line
 * down to the window render chooses.
 */
#include "registry/read_error.hpp"

#include <algorithm>
#include <string_view>

namespace tavrolin::registry {
namespace read_error_cpp {
namespace {

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so a two-byte character
// counts as one.
std::size_t characters(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// Lines count from 1; a source with fewer lines gives an empty view, and a trailing carriage
// return is dropped so a CRLF file quotes like an LF one.
std::string_view line_of(std::string_view source, std::size_t line) {
    std::size_t start = 0;
    for (std::size_t n = 1; n < line; ++n) {
        const auto feed = source.find('\n', start);
        if (feed == std::string_view::npos) return {};
        start = feed + 1;
    }
    auto text = source.substr(start);
    text = text.substr(0, text.find('\n'));
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    return text;
}

// The characters first to last of `text`, counted from 1.
std::string_view characters_between(std::string_view text, std::size_t first, std::size_t last) {
    // Both ends start at the text's end: a first past the last character gives an empty view, and
    // a last at or past it runs to the end.
    std::size_t begin = text.size();
    std::size_t end = text.size();
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        ++n;
        if (n == first) begin = i;
        if (n == last + 1) {
            end = i;
            break;
        }
    }
    return text.substr(begin, end - begin);
}

}  // namespace
}  // namespace read_error_cpp

std::string render(const ReadError& error) {
    // A position of 0 is shown as 1.
    const std::size_t line = std::max<std::size_t>(error.span.begin.line, 1);
    const std::size_t column = std::max<std::size_t>(error.span.begin.column, 1);
    std::string out = "TOML parse error at line " + std::to_string(line) + ", column " +
                      std::to_string(column) + "\n";
    if (!error.quoted) {
        return out + "the file lies outside the registry root, so its text is not quoted\n" +
               error.message + "\n";
    }

    const std::string number = std::to_string(line);
    const std::string gutter(number.size() + 1, ' ');
    const std::string_view text = read_error_cpp::line_of(error.source, line);
    const std::size_t length = read_error_cpp::characters(text);

    // Characters from the fault's column to the end of the line; example: a line of 10 characters
    // with the fault at column 8 gives 3, so a fault to column 20 of the same line asks for 12
    // carets and gets 3.
    const std::size_t room = length >= column ? length - (column - 1) : 0;
    // A fault that runs on past its line is underlined to the end of the line.
    std::size_t carets = 1;
    if (error.span.end.line > error.span.begin.line) {
        carets = room;
    } else if (error.span.end.line == error.span.begin.line &&
               error.span.end.column > error.span.begin.column) {
        carets = error.span.end.column - error.span.begin.column;
    }
    carets = std::max<std::size_t>(std::min(carets, room), 1);

    // A long line is quoted in part: the characters first to last (counted
    // from 1), a quarter of them before the fault, with a mark where text
    // was left out.
    std::size_t first = 1;
    std::size_t last = length;
    std::size_t at = column;
    std::string shown;
    if (length <= quoted_line_characters) {
        shown = text;
    } else {
        if (column + carets - 1 > quoted_line_characters) {
            first = column > quoted_line_characters / 4 ? column - quoted_line_characters / 4 : 1;
        }
        last = std::min(length, first + quoted_line_characters - 1);
        if (first > 1) shown = clip_mark;
        shown += read_error_cpp::characters_between(text, first, last);
        if (last < length) shown += clip_mark;
        // Example: a 500-character line with the fault at column 300 gives first 250 and last 449,
        // shown as the clip mark, characters 250 to 449 and a second mark; at = 300 - 250 + 1 + 1
        // = 52, the last 1 for the one-character mark, so the caret lands under character 300.
        at = column - first + 1 + (first > 1 ? 1 : 0);
        if (column <= last) carets = std::min(carets, last - column + 1);
    }

    out += gutter + "|\n";
    out += number + " | ";
    out += shown;
    out += "\n";
    out += gutter + "|" + std::string(at, ' ') + std::string(carets, '^') + "\n";
    out += error.message + "\n";
    return out;
}

// The message falls back to the full one when no text-free form was given.
ReadError withhold_text(const ReadError& error) {
    return ReadError{error.without_file_text.empty() ? error.message : error.without_file_text,
                     error.span, std::string(), false};
}

}  // namespace tavrolin::registry
