#pragma once

#include <string_view>
#include <variant>

#include <toml++/toml.h>

#include "core/toml.hpp"
#include "registry/read_error.hpp"

namespace tavrolin::registry {

using core::span_of;

// Parses a whole TOML 1.1 document. Every table, array, value and key of the
// result keeps its position. A key defined twice in one table is refused with
// "duplicate key"; the syntax the underlying parser accepts beyond TOML 1.1
// (hexadecimal floats, bare keys other than ASCII letters, digits, "-" and
// "_"), keys and arrays nested deeper than max_nesting_levels, and the inputs
// it cannot be trusted with are refused before it reads them (core::parse_checked). A
// byte-order mark is skipped. A refusal carries the source text, after any
// byte-order mark, for its rendering.
std::variant<toml::table, ReadError> parse_toml(std::string_view text);

}  // namespace tavrolin::registry
