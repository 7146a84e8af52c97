#pragma once

#include <cstddef>
#include <string>

namespace tavrolin::registry {

// A place in a source text: 1-based line, and 1-based column counted in
// characters (code points). Line 0 means no position.
struct TextPosition {
    std::size_t line = 0;
    std::size_t column = 0;
    bool operator==(const TextPosition&) const = default;
};

// A range of a source text: `end` is just past the last character.
struct TextSpan {
    TextPosition begin;
    TextPosition end;
    bool operator==(const TextSpan&) const = default;
};

// Why a registry source could not be read: the message, where the fault is,
// and the source text itself, so that the rendering can quote the faulty line.
struct ReadError {
    std::string message;
    TextSpan span;
    std::string source;
    // False once the text has been withheld (a file that lies outside the
    // registry root): the rendering then gives the position only.
    bool quoted = true;
    bool operator==(const ReadError&) const = default;
};

// The five-line block every reading error is shown as:
//   TOML parse error at line L, column C
//   <gutter>|
//   L | <the line>
//   <gutter>|<C blanks><one caret per character of the fault>
//   <message>
// each line ending with a line feed. Without the quoted text, the first line
// and the message.
std::string render(const ReadError& error);

// The same error with the source text and the message withheld, keeping the
// position.
ReadError withhold_text(const ReadError& error);

}  // namespace tavrolin::registry
