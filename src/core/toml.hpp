#pragma once

#include <string>
#include <string_view>
#include <variant>

#include <toml++/toml.h>

#include "core/toml_check.hpp"

// Every TOML text the system reads (registry sources, saved plates) goes
// through this one parse, so the parser only sees text the check let through.
namespace tavrolin::core {

// Why a TOML text was refused: the message, where it stands, and whether the
// message is the parser's own (which may quote the file's text) rather than
// one of the check's.
struct TomlFault {
    std::string message;
    TextSpan span;
    bool from_parser = false;
};

// Where a parsed node or key stands in its source text.
TextSpan span_of(const toml::source_region& region);

// Parses a whole document that starts after any byte-order mark: the check
// runs first, the parser reads only what it let through, and every string the
// check repaired gets the value TOML gives it.
std::variant<toml::table, TomlFault> parse_checked(std::string_view text);

}  // namespace tavrolin::core
