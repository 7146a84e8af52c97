#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// The file-system operations a registry load needs, with the error texts its
// messages quote.
namespace tavrolin::registry::files {

// How a file-system error is told: "<the system's description> (os error
// <number>)", or the description alone.
enum class ErrorText { numbered, plain };
std::string os_error(int number, ErrorText form = ErrorText::numbered);

inline constexpr std::string_view nul_in_name = "file name contained an unexpected NUL byte";
inline constexpr std::string_view not_utf8 = "stream did not contain valid UTF-8";

// `base` and `name` with one "/" between them (none added when `base` already
// ends with one).
std::string join(std::string_view base, std::string_view name);

inline constexpr std::string_view not_regular = "not a regular file, so it is not read";

// The whole content of a regular file, following links, or the error's text
// in the caller's form. Anything else (a FIFO, a device, a socket) is refused
// without being read, and no more than the size the file had when it was
// opened is read, so a reader can neither block nor read without end. Every
// reader of registry sources, trial files and force files goes through here.
std::variant<std::string, std::string> read_regular_file(const std::string& path,
                                                        ErrorText form = ErrorText::numbered);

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
