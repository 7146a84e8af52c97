#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// Reading and writing whole files so that neither a stray special file nor a
// failure halfway can hang a call or leave a file half-written.
namespace tavrolin::core::files {

inline constexpr std::string_view nul_in_name = "file name contained an unexpected NUL byte";
inline constexpr std::string_view not_utf8 = "stream did not contain valid UTF-8";
inline constexpr std::string_view not_regular = "not a regular file, so it is not read";

// Why a file was not read: the system's error number, a path holding a NUL
// byte, or a path naming something other than a regular file.
struct ReadFault {
    enum class Kind : std::uint8_t { system, nul_in_name, not_regular, too_large };
    Kind kind = Kind::system;
    int number = 0;  // the error number, for Kind::system
};

// The fault in words; `system_text` renders an error number, since callers
// quote the system's description in different forms. A file over its reader's
// limit has no words here: each reader names its own bound.
std::string text(const ReadFault& fault, std::string (*system_text)(int));

// The whole content of a regular file, following links. Anything else (a
// FIFO, a device, a socket) is refused without being read, and the file is
// opened without blocking, so a FIFO with no writer is never waited on. A file
// holding more than `limit` bytes is refused as too large, and no more than
// the size the file had when it was opened is read.
std::variant<std::string, ReadFault> read_regular(
    const std::string& path, std::size_t limit = std::numeric_limits<std::size_t>::max());
// The same into `content`, whose storage is kept from one file to the next: a
// reader of many files allocates once. On a fault `content` holds nothing of use.
std::optional<ReadFault> read_regular_into(const std::string& path, std::string& content,
                                           std::size_t limit = std::numeric_limits<std::size_t>::max());

// A file being written under a unique temporary name in its target's folder.
// `commit` flushes it to the disk and renames it over the target, so a reader
// sees the whole earlier file or the whole new one; until then, and on any
// failure, the target is untouched and the temporary file is removed when
// this is dropped.
struct StagedFile {
    std::string target;     // the path renamed over: a link's final target, so links stay links
    std::string temporary;  // empty once committed or discarded
    int descriptor = -1;

    StagedFile() = default;
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&& other) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();
};

// A new temporary file for `path`, created exclusively; the error number on
// failure, among them a target this process may not write. The file takes
// the permissions of the file it will replace, or the process's defaults for
// a new one.
std::variant<StagedFile, int> stage(const std::string& path);

// Every byte of `text` into the staged file; the error number on failure.
std::optional<int> append(const StagedFile& file, std::string_view text);

// Flushes, closes and renames the staged file over its target; the error
// number on failure, after which the temporary file is gone.
std::optional<int> commit(StagedFile& file);

// `text` as the whole new content of `path`: staged, written, committed.
std::optional<int> replace_whole(const std::string& path, std::string_view text);

}  // namespace tavrolin::core::files
