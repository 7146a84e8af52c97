#pragma once

// Quick comparisons of the short texts an analysis looks up on every run:
// names, rule ids and operator ids. Each settles the common case in place
// and leaves the rest to the library, giving the answers it would give.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tavrolin::analysis {

// Byte order of two texts, as std::string_view gives it. Most names told
// apart differ in their first byte, which settles them without a call to
// compare the rest.
inline std::strong_ordering byte_order(std::string_view a, std::string_view b) {
    if (!a.empty() && !b.empty() && a.front() != b.front()) {
        return static_cast<unsigned char>(a.front()) <=> static_cast<unsigned char>(b.front());
    }
    return a <=> b;
}

// Whether two names hold the same bytes, their first byte tested in place.
inline bool same_bytes(std::string_view a, std::string_view b) {
    return a.size() == b.size() && (a.empty() || (a.front() == b.front() && a == b));
}

// Whether two rule ids hold the same bytes. Ids of one family share their
// head and often their length: their last eight bytes, compared in place,
// tell most apart without a call into the library.
inline bool same_text(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    if (n >= 8) {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        std::memcpy(&x, a.data() + n - 8, 8);
        std::memcpy(&y, b.data() + n - 8, 8);
        if (x != y) return false;
    }
    return n == 0 || std::memcmp(a.data(), b.data(), n) == 0;
}

// Whether two texts are equal, by address first: views of one kept text
// (a static table's, an interned one) need no bytes read.
inline bool same_kept_text(std::string_view a, std::string_view b) {
    return a.size() == b.size() && (a.data() == b.data() || a == b);
}

// byte_order as the less-than of an ordered map.
struct NameOrder {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept {
        return byte_order(a, b) < 0;
    }
};

}  // namespace tavrolin::analysis
