#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/toml_check.hpp"

namespace tavrolin::registry {

// Positions are the signal core's, which guards every TOML text it parses.
using core::TextPosition;
using core::TextSpan;

// Why a registry source could not be read: the message, where the fault is,
// and the source text itself, so that the rendering can quote the faulty line.
struct ReadError {
    std::string message;
    TextSpan span;
    std::string source;
    // False once the text has been withheld (a file that lies outside the
    // registry root): the rendering then gives the position and the message
    // without the file's text.
    bool quoted = true;
    // The message with every value of the file it quotes left out; empty when
    // the message quotes none.
    std::string without_file_text = {};
    bool operator==(const ReadError&) const = default;
};

// A quoted line longer than this many characters is shown in part: this many
// of its characters around the fault, with clip_mark where text was left out,
// so that a faulty file of one long line makes no message of its size.
inline constexpr std::size_t quoted_line_characters = 200;
inline constexpr std::string_view clip_mark = "\xE2\x80\xA6";  // U+2026, the ellipsis

// The five-line block every reading error is shown as:
//   TOML parse error at line L, column C
//   <gutter>|
//   L | <the line>
//   <gutter>|<C blanks><one caret per character of the fault>
//   <message>
// each line ending with a line feed. Without the quoted text, the first line,
// a line saying why the text is not quoted, and the message.
std::string render(const ReadError& error);

// The same error without the source text and without any value of the file
// in its message, keeping the position: a file reached through a link out of
// the registry root is not the registry's to show.
ReadError withhold_text(const ReadError& error);

}  // namespace tavrolin::registry
