#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrolin::core {

// Whether the bytes are well-formed UTF-8.
bool is_utf8(std::string_view bytes);

// How many bytes at the start are well-formed UTF-8: the offset of the first
// ill-formed sequence, or the size when there is none.
std::size_t utf8_valid_prefix(std::string_view bytes);

// The bytes as UTF-8 text, each maximal ill-formed subsequence replaced by
// U+FFFD: how paths that are not UTF-8 are shown in messages.
std::string lossy_utf8(std::string_view bytes);

// The text after a UTF-8 byte-order mark at its very start. Editors and
// spreadsheet exports write one to tell the encoding; it is no part of the
// first line, and anywhere else it stays text.
std::string_view without_byte_order_mark(std::string_view text);

// The text without the characters of the Unicode White_Space property at
// either end (line ends included). Text that is not UTF-8 is trimmed of the
// well-formed white space around it only.
std::string_view trim_white_space(std::string_view text);

// The system's description of an error number in the words of the C locale,
// whatever locale the process has chosen: the same bytes on every machine,
// and found without reading the environment (a translated description reads
// LANGUAGE), so it may be rendered while other threads change os.environ.
std::string error_description(int number);

// The bytes as UTF-8 text that shows each of them: every byte of an
// ill-formed sequence as "\xHH" (upper-case hex), and a run of backslashes
// that stands before an "x" or such a byte doubled, so that no name shows
// as another one that holds the escape's text; every other backslash, and
// all else that is well-formed, as it is. Distinct bytes give distinct
// texts. How a sentence shows the names it holds: a name need not be UTF-8,
// and U+FFFD in its place would show two names alike.
std::string visible_bytes(std::string_view bytes);

// `path` as one word a POSIX shell (dash, bash) reads back as the very same
// bytes: as it stands where it holds none of a shell's special characters,
// else each run of well-formed text in single quotes and each run of bytes
// that are not UTF-8 made by `"$(printf '\ooo')"`; and from "./" where it
// starts with "-", so that no command takes it for an option. The word is
// UTF-8 that visible_bytes leaves as it is, so a command keeps its bytes
// inside a sentence shown so. How a command a sentence asks for names a
// file or a folder.
std::string shell_word(const std::string& path);

}  // namespace tavrolin::core
