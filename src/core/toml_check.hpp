#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>


// One pass over a source's text before the TOML parser sees it. The parser
// (toml++ 3.3) accepts forms beyond TOML 1.1, nests keys without bound, trims
// white space TOML keeps, and reaches its own assertions and undefined
// behaviour on a few inputs; the pass refuses or mends each of these, so the
// parser only ever reads text it handles as TOML 1.1 says. Syntax the parser
// refuses soundly on its own is left to it, with its own message.
namespace tavrolin::core {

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

// How deep keys and arrays may nest: a key segment or an array element more
// than this many levels below the root table is refused.
inline constexpr std::size_t max_nesting_levels = 256;

// A multi-line basic string whose value the parser would misread (white space
// other than ASCII trimmed after a line-ending backslash): where it starts, as
// the parser records the position of its value, and the value TOML gives it.
struct StringRepair {
    TextPosition at;
    std::string value;
};

struct TomlCheck {
    // The first form refused, with its message and where it stands.
    std::optional<std::pair<std::string, TextSpan>> refusal;
    // Where the pass met syntax it leaves the parser to refuse; nothing after
    // it was looked at.
    std::optional<TextPosition> left_to_parser;
    // The text for the parser when it differs from the source: each character
    // that follows a line-ending backslash's run of white space, where it is
    // not ASCII, stands as one '?' (the same count of characters, so every
    // position the parser reports is a position of the source).
    std::optional<std::string> for_parser;
    std::vector<StringRepair> repairs;
};

TomlCheck check_toml(std::string_view text);

}  // namespace tavrolin::core
