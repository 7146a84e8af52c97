/*
 * Checks, repairs, trims and quotes byte strings as UTF-8. One decoder, decode, reads a code point
 * by the table of well-formed sequences and reports how many bytes it took, whether valid or not.
 * The public functions step through their input by that length, so an ill-formed prefix is handled
 * as one unit. utf8_valid_prefix skips ASCII with ascii_run_end and decodes only where a byte has
 * its high bit set. shell_word asserts that visible_bytes leaves its result unchanged.
 */
#include "core/text.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <string.h>

#include "core/assert.hpp"

namespace tavrolin::core {
namespace text_cpp {
namespace {

// The default, invalid with length 1, is what a lead byte outside every range returns, so a caller
// stepping by `length` still moves one byte.
struct Decoded {
    char32_t code = 0;
    std::size_t length = 1;  // bytes taken: the sequence, or its maximal ill-formed prefix
    bool valid = false;
};

// One code point at `at`, by the table of well-formed byte sequences.
Decoded decode(std::string_view s, std::size_t at) {
    // Reads without a bounds check: the loop below tests `at + k` against the size before each
    // read past the lead.
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[at + k]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) return {lead, 1, true};
    std::size_t need = 0;
    std::uint8_t low = 0x80, high = 0xBF;
    char32_t code = 0;
    // C0 and C1 could only start overlong two-byte forms, so two-byte leads begin at C2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        code = lead & 0x0F;
        // E0 needs a second byte of at least A0 (no overlong forms), and ED at most 9F (no
        // surrogates).
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        code = lead & 0x07;
        // F0 needs at least 90 (no overlong forms), and F4 at most 8F, which keeps code points at
        // or below U+10FFFF.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {};
    }
    // `taken` counts the lead and each continuation accepted so far, so E2 82 at the end of the
    // text gives length 2, invalid.
    std::size_t taken = 1;
    for (std::size_t k = 1; k <= need; ++k) {
        if (at + k >= s.size()) return {0, taken, false};
        const std::uint8_t b = byte(k);
        // Only the first continuation byte has a narrowed range; later ones are always 80..BF.
        const std::uint8_t lo = k == 1 ? low : 0x80;
        const std::uint8_t hi = k == 1 ? high : 0xBF;
        if (b < lo || b > hi) return {0, taken, false};
        // For E2 82 AC the code grows 0x2, then 0x82, then 0x20AC.
        code = (code << 6) | (b & 0x3F);
        ++taken;
    }
    return {code, taken, true};
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Where the run of ASCII bytes starting at `at` ends: sixteen bytes a step,
// since most texts are nothing else.
std::size_t ascii_run_end(std::string_view bytes, std::size_t at) {
    // The top bit of each byte: OR-ing two 8-byte words tests 16 bytes at once, and memcpy avoids
    // an unaligned read.
    constexpr std::uint64_t high_bits = 0x8080808080808080ull;
    while (at + 16 <= bytes.size()) {
        std::uint64_t first = 0;
        std::uint64_t second = 0;
        std::memcpy(&first, bytes.data() + at, 8);
        std::memcpy(&second, bytes.data() + at + 8, 8);
        if ((first | second) & high_bits) break;
        at += 16;
    }
    while (at < bytes.size() && static_cast<std::uint8_t>(bytes[at]) < 0x80) ++at;
    return at;
}

}  // namespace
}  // namespace text_cpp

std::size_t utf8_valid_prefix(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        at = text_cpp::ascii_run_end(bytes, at);
        if (at == bytes.size()) break;
        const text_cpp::Decoded d = text_cpp::decode(bytes, at);
        // At an ill-formed sequence `at` stays on its first byte, which is the returned offset.
        if (!d.valid) break;
        at += d.length;
    }
    return at;
}

bool is_utf8(std::string_view bytes) { return utf8_valid_prefix(bytes) == bytes.size(); }

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const text_cpp::Decoded d = text_cpp::decode(bytes, at);
        if (d.valid) {
            out.append(bytes.substr(at, d.length));
        } else {
            // U+FFFD once per ill-formed prefix, since `d.length` covers the whole prefix.
            out.append("\xEF\xBF\xBD");
        }
        at += d.length;
    }
    return out;
}

std::string_view without_byte_order_mark(std::string_view text) {
    constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
    if (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
    return text;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const text_cpp::Decoded d = text_cpp::decode(text, begin);
        if (!d.valid || !text_cpp::is_white_space(d.code)) break;
        begin += d.length;
    }
    // From the end: find the start of the last code point, test it, repeat.
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        // Back over at most three continuation bytes to a candidate lead, never before `begin`.
        while (start > begin && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80 &&
               end - start < 4) {
            --start;
        }
        const text_cpp::Decoded d = text_cpp::decode(text, start);
        // The decoded sequence must end exactly at `end`; a stray continuation or ill-formed tail
        // stops the trim.
        if (!d.valid || start + d.length != end || !text_cpp::is_white_space(d.code)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string error_description(int number) {
    // strerrordesc_np gives the untranslated description, or null for an unknown number.
    if (const char* words = ::strerrordesc_np(number)) return words;
    return "Unknown error " + std::to_string(number);
}

std::string visible_bytes(std::string_view bytes) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        if (bytes[at] == '\\') {
            // Doubled only where what follows could read as an escape: a
            // backslash elsewhere (a command's '\'') stays single.
            const std::size_t end = std::min(bytes.find_first_not_of('\\', at), bytes.size());
            const bool doubled = end < bytes.size() && (bytes[end] == 'x' || !text_cpp::decode(bytes, end).valid);
            out.append((end - at) * (doubled ? 2 : 1), '\\');
            at = end;
            continue;
        }
        const text_cpp::Decoded d = text_cpp::decode(bytes, at);
        if (d.valid) {
            out.append(bytes.substr(at, d.length));
        } else {
            // Each byte of the ill-formed prefix is written separately, so 0xFF becomes "\xFF".
            for (std::size_t k = at; k < at + d.length; ++k) {
                const auto byte = static_cast<std::uint8_t>(bytes[k]);
                out += "\\x";
                out += hex[byte >> 4];
                out += hex[byte & 15];
            }
        }
        at += d.length;
    }
    return out;
}

std::string shell_word(const std::string& given) {
    // A relative name that starts as an option does would be read as one by
    // the command: named from here instead.
    const std::string path = given.starts_with('-') ? "./" + given : given;
    const auto plain = [](std::string_view part) {
        return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   std::string_view("/._-+,:@%=").find(c) != std::string_view::npos;
        });
    };
    if (plain(path)) return path;
    // An empty path still needs a word, so it becomes ''.
    std::string out = path.empty() ? "''" : "";
    for (std::size_t at = 0; at < path.size();) {
        // The length of the well-formed run from `at`; zero when the next bytes are ill-formed.
        const std::size_t end = at + utf8_valid_prefix(std::string_view(path).substr(at));
        if (end > at) {
            const std::string_view part = std::string_view(path).substr(at, end - at);
            if (plain(part)) {
                out.append(part);
            } else {
                out += '\'';
                for (std::size_t k = 0; k < part.size(); ++k) {
                    if (part[k] == '\'') {
                        // A single quote closes the quoting, adds an escaped quote, and reopens
                        // it.
                        out += "'\\''";
                    } else if (part[k] == '\\' && k + 1 < part.size() && part[k + 1] == 'x') {
                        // Quoted apart from the "x", or the sentence would
                        // show it as an escape of its own.
                        out += "\\''";
                    } else {
                        out += part[k];
                    }
                }
                out += '\'';
            }
            at = end;
            continue;
        }
        // Bytes that are not UTF-8 as printf makes them, in octal (POSIX's
        // printf knows no "\x"); none is a newline, which the substitution
        // would strip.
        out += "\"$(printf '";
        // Gathers every consecutive ill-formed sequence into one printf call, ending at the next
        // well-formed code point.
        while (at < path.size()) {
            const text_cpp::Decoded d = text_cpp::decode(path, at);
            if (d.valid) break;
            for (std::size_t k = at; k < at + d.length; ++k) {
                const auto byte = static_cast<unsigned>(static_cast<std::uint8_t>(path[k]));
                out += '\\';
                // Three octal digits per byte: 0xFF gives 3, 7, 7, that is "\377".
                out += static_cast<char>('0' + (byte >> 6));
                out += static_cast<char>('0' + ((byte >> 3) & 7));
                out += static_cast<char>('0' + (byte & 7));
            }
            at += d.length;
        }
        out += "')\"";
    }
    // Every byte of the word is printable ASCII or well-formed UTF-8, with no backslash before "x"
    // or an ill-formed byte.
    TAVROLIN_ASSERT(visible_bytes(out) == out, "a shell word is shown as it stands in a sentence");
    return out;
}

}  // namespace tavrolin::core
