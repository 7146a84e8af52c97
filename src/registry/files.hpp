#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/files.hpp"

// The file-system operations a registry load needs, with the error texts its
// messages quote.
namespace tavrolin::registry::files {

// How a file-system error is told: "<the system's description> (os error
// <number>)", or the description alone.
enum class ErrorText { numbered, plain };
std::string os_error(int number, ErrorText form = ErrorText::numbered);

inline constexpr std::string_view nul_in_name = core::files::nul_in_name;
inline constexpr std::string_view not_utf8 = core::files::not_utf8;

// `base` and `name` with one "/" between them (none added when `base` already
// ends with one).
std::string join(std::string_view base, std::string_view name);

inline constexpr std::string_view not_regular = core::files::not_regular;

// The whole content of a regular file, following links, or the error's text
// in the caller's form. Anything else (a FIFO, a device, a socket) is refused
// without being read, and no more than the size the file had when it was
// opened is read, so a reader can neither block nor read without end. A file
// holding more than `limit` bytes is refused with `over_limit`; nothing is
// reserved from the size the file claims, which a sparse file can make as
// large as it likes. Every reader of registry sources, trial files and force
// files goes through here.
std::variant<std::string, std::string> read_regular_file(
    const std::string& path, ErrorText form = ErrorText::numbered,
    std::size_t limit = std::numeric_limits<std::size_t>::max(), std::string_view over_limit = {});
// The same into `content`, whose storage is kept from one file to the next;
// none when it was read, else the error's text.
std::optional<std::string> read_regular_file_into(
    const std::string& path, std::string& content, ErrorText form = ErrorText::numbered,
    std::size_t limit = std::numeric_limits<std::size_t>::max(), std::string_view over_limit = {});

// Whether `path`, following links, is a folder; false when it cannot be told.
bool is_folder(const std::string& path);

// The canonical absolute form of `path`, or the system's error number.
std::variant<std::string, int> canonical(const std::string& path);

// Why a folder walk stopped: a folder that could not be listed (with the
// error's text), a folder reached a second time, or the visitor's own
// failure, whose text it carries.
struct WalkStop {
    enum class Kind { io, cycle, visitor };
    Kind kind = Kind::io;
    std::string path;
    std::string text;
};

// What a walk does with a folder it has entered already (the same device and
// inode, reached through another link): stop with `WalkStop::Kind::cycle`
// naming the path it was reached by, or pass over it. Either way no folder is
// listed twice, so every walk ends and lists each folder once.
enum class Revisit { stop, pass_over };

// Everything under `root` that is not a folder (following links), in the
// order the system lists each folder, one folder after another. The visitor
// receives the full path, the path below the root and the last component;
// answering a stop ends the walk with it.
using WalkVisitor = std::function<std::optional<WalkStop>(
    const std::string& path, const std::string& below, std::string_view name)>;
std::optional<WalkStop> walk_files(const std::string& root, Revisit revisit, const WalkVisitor& visit);

}  // namespace tavrolin::registry::files
