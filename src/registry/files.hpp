#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/files.hpp"

// The file-system operations a registry load needs, with the error texts its
// messages quote.
namespace tavrolin::registry::files {

// "<the system's description> (os error <number>)".
std::string os_error(int number);

inline constexpr std::string_view nul_in_name = core::files::nul_in_name;
inline constexpr std::string_view not_utf8 = core::files::not_utf8;

// `base` and `name` with one "/" between them (none added when `base` already
// ends with one).
std::string join(std::string_view base, std::string_view name);

// The whole content of a regular file, following links, or the error's text.
// Anything else (a FIFO, a device, a socket) is refused without being read,
// so a load can neither block nor read without end.
std::variant<std::string, std::string> read_regular_file(const std::string& path);

// Whether `path`, following links, is a folder; false when it cannot be told.
bool is_folder(const std::string& path);

// The canonical absolute form of `path`, or the system's error number.
std::variant<std::string, int> canonical(const std::string& path);

// Why a folder walk stopped: a folder that could not be listed (with the
// error's text), a link leading back to a folder the walk is inside, or the
// visitor's own failure, whose text it carries.
struct WalkStop {
    enum class Kind { io, cycle, visitor };
    Kind kind = Kind::io;
    std::string path;
    std::string text;
};

// Everything under `root` that is not a folder (following links), depth
// first in the order the system lists each folder. The visitor receives the
// full path, the path below the root and the last component; answering a
// stop ends the walk with it. A folder met again on its own path is a cycle,
// so every walk ends.
using WalkVisitor = std::function<std::optional<WalkStop>(
    const std::string& path, const std::string& below, std::string_view name)>;
std::optional<WalkStop> walk_files(const std::string& root, const WalkVisitor& visit);

}  // namespace tavrolin::registry::files
