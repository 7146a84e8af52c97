#pragma once

#include <string>
#include <string_view>
#include <variant>

// The file-system operations a registry load needs, with the error texts its
// messages quote.
namespace tavrolin::registry::files {

// "<the system's description> (os error <number>)".
std::string os_error(int number);

inline constexpr std::string_view nul_in_name = "file name contained an unexpected NUL byte";
inline constexpr std::string_view not_utf8 = "stream did not contain valid UTF-8";

// `base` and `name` with one "/" between them (none added when `base` already
// ends with one).
std::string join(std::string_view base, std::string_view name);

// The whole content of a regular file, following links, or the error's text.
// Anything else (a FIFO, a device, a socket) is refused without being read,
// so a load can neither block nor read without end.
std::variant<std::string, std::string> read_regular_file(const std::string& path);

// Whether `path`, following links, is a folder; false when it cannot be told.
bool is_folder(const std::string& path);

}  // namespace tavrolin::registry::files
