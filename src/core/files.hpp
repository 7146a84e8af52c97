#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

// A file being written whole. Where a file renamed over the target can be
// what the target was (same owner and group, one link, a folder this process
// may write), the content goes to a unique temporary name in the target's
// folder and `commit` renames it over the target, so a reader sees the whole
// earlier file or the whole new one. Otherwise the content is held in an
// unnamed file and `commit` writes it over the target in place, under an
// exclusive lock on the target, so the target stays the file it was. Until
// the commit the target is untouched, and nothing is left behind when this is
// dropped.
struct StagedFile {
    enum class Placing : std::uint8_t { renamed, overwritten, removed };
    std::string target;     // a link's final target, so links stay links
    std::string temporary;  // the name renamed over the target; empty once committed or discarded
    int descriptor = -1;    // where the new content is written
    Placing placing = Placing::renamed;

    StagedFile() = default;
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&& other) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();
};

// A new staged file for `path`; the error number on failure, among them a
// target this process may not write and a folder in the target's place. A
// renamed file takes the owner, group and permissions of the file it will
// replace, or the process's defaults for a new one.
std::variant<StagedFile, int> stage(const std::string& path);

// The removal of `path` itself (a link, not what it leads to) as one member
// of a set committed together: a file of an earlier set that the new one has
// no place for.
StagedFile staged_removal(const std::string& path);

// Every byte of `text` into the staged file; the error number on failure.
std::optional<int> append(const StagedFile& file, std::string_view text);

// Puts the staged file in its target's place and flushes it and its folder to
// the disk; the error number on failure, after which nothing staged is left.
std::optional<int> commit(StagedFile& file);

// The member of a set that failed and the error number.
struct SetFault {
    std::size_t index = 0;
    int number = 0;
};

// Commits `files` in their order, but only once every one of them is flushed
// to the disk and every file written in place is locked with room for its new
// content: a failure until then leaves every target as it was. A failure while
// the members are put in place (a rename, a flush of a folder, a write in
// place) leaves the members before it new and the ones after it as they were;
// the failing one is new, as it was, or, written in place where its earlier
// content could not be read, part-written. A reader who finds the last member
// new finds the whole set new.
std::optional<SetFault> commit_all(std::vector<StagedFile>& files);

// `text` as the whole new content of `path`: staged, written, committed.
std::optional<int> replace_whole(const std::string& path, std::string_view text);

}  // namespace tavrolin::core::files
