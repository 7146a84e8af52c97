#pragma once

#include <span>
#include <string_view>

namespace tavrolin::registry {

// One registry source: its path relative to the registry root ("/"-separated)
// and its whole TOML text.
struct SourceText {
    std::string_view path;
    std::string_view text;
};

// The registry sources compiled into this build, in table order (byte order
// of their paths). The texts are embedded byte for byte.
std::span<const SourceText> compiled_in_sources();

}  // namespace tavrolin::registry
