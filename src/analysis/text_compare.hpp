#pragma once

// Quick comparisons of the short texts an analysis looks up on every run:
// names, rule ids and operator ids. They read the bytes in place, a word at a
// time, and give the answers std::string_view gives; a call into the library
// for a text of a few dozen bytes costs more than the comparison itself.

#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tavrolin::analysis {

namespace text_words {

// Loads never reach past either text: a text shorter than a word is read in
// smaller pieces, and a text's last word overlaps the one before it rather
// than running off its end.
inline std::uint64_t word(const char* at) noexcept {
    std::uint64_t w;
    std::memcpy(&w, at, sizeof w);
    return w;
}
inline std::uint32_t half(const char* at) noexcept {
    std::uint32_t w;
    std::memcpy(&w, at, sizeof w);
    return w;
}
inline std::uint16_t quarter(const char* at) noexcept {
    std::uint16_t w;
    std::memcpy(&w, at, sizeof w);
    return w;
}

// A word whose integer order is the byte order of its eight bytes.
inline std::uint64_t ordered(std::uint64_t w) noexcept {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(w);
    return w;
}
inline std::uint32_t ordered(std::uint32_t w) noexcept {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(w);
    return w;
}

// Whether n bytes at a and at b are the same.
inline bool same_n(const char* a, const char* b, std::size_t n) noexcept {
    if (n >= 8) {
        if (word(a) != word(b)) return false;
        for (std::size_t i = 8; i + 8 < n; i += 8) {
            if (word(a + i) != word(b + i)) return false;
        }
        return word(a + n - 8) == word(b + n - 8);
    }
    if (n >= 4) return half(a) == half(b) && half(a + n - 4) == half(b + n - 4);
    if (n >= 2) return quarter(a) == quarter(b) && quarter(a + n - 2) == quarter(b + n - 2);
    return n == 0 || a[0] == b[0];
}

// A key for the first n (< 4) bytes whose integer order is their byte order:
// repeated bytes leave the order as it is.
inline std::uint64_t short_key(const char* at, std::size_t n) noexcept {
    if (n == 0) return 0;
    const auto byte = [at](std::size_t i) {
        return static_cast<std::uint64_t>(static_cast<unsigned char>(at[i]));
    };
    return (byte(0) << 16) | (byte(n / 2) << 8) | byte(n - 1);
}

// The byte order of the first n bytes at a and at b. Most texts told apart
// differ in their first word, which is tested before any loop.
inline std::strong_ordering order_n(const char* a, const char* b, std::size_t n) noexcept {
    if (n >= 8) {
        const std::uint64_t x = word(a);
        const std::uint64_t y = word(b);
        if (x != y) return ordered(x) <=> ordered(y);
        for (std::size_t i = 8; i + 8 < n; i += 8) {
            const std::uint64_t u = word(a + i);
            const std::uint64_t v = word(b + i);
            if (u != v) return ordered(u) <=> ordered(v);
        }
        return ordered(word(a + n - 8)) <=> ordered(word(b + n - 8));
    }
    if (n >= 4) {
        const std::uint32_t x = half(a);
        const std::uint32_t y = half(b);
        if (x != y) return ordered(x) <=> ordered(y);
        return ordered(half(a + n - 4)) <=> ordered(half(b + n - 4));
    }
    return short_key(a, n) <=> short_key(b, n);
}

}  // namespace text_words

// Byte order of two texts, as std::string_view gives it.
inline std::strong_ordering byte_order(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    const std::strong_ordering common = text_words::order_n(a.data(), b.data(), n);
    return common != 0 ? common : a.size() <=> b.size();
}

// Whether two names hold the same bytes; names told apart mostly differ in
// their first byte.
inline bool same_bytes(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() &&
           (a.empty() || (a.front() == b.front() && text_words::same_n(a.data(), b.data(), a.size())));
}

// Whether two rule ids hold the same bytes. Ids of one family share their
// head and often their length: their last eight bytes, tested first, tell
// most apart.
inline bool same_text(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    if (n >= 8 && text_words::word(a.data() + n - 8) != text_words::word(b.data() + n - 8)) {
        return false;
    }
    return text_words::same_n(a.data(), b.data(), n);
}

// Whether two texts are equal, by address first: views of one kept text
// (a static table's, an interned one) need no bytes read.
inline bool same_kept_text(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() &&
           (a.data() == b.data() || text_words::same_n(a.data(), b.data(), a.size()));
}

// byte_order as the less-than of an ordered map.
struct NameOrder {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept {
        return byte_order(a, b) < 0;
    }
};

}  // namespace tavrolin::analysis
