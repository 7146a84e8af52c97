#include "core/digest.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tavrolin::registry {

std::string content_digest(std::span<const NamedText> pairs) {
    std::vector<NamedText> sorted(pairs.begin(), pairs.end());
    // string_view compares with char_traits<char>, which orders bytes as
    // unsigned values: the byte order the identifiers are defined over.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const NamedText& a, const NamedText& b) { return a.first < b.first; });

    std::uint64_t hash = 0xcbf29ce484222325ULL;
    auto feed = [&hash](std::string_view bytes) {
        for (unsigned char byte : bytes) {
            hash ^= byte;
            hash *= 0x100000001b3ULL;
        }
    };
    for (const auto& [name, text] : sorted) {
        feed(name);
        feed(text);
    }

    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "content-";
    for (int shift = 60; shift >= 0; shift -= 4) {
        out.push_back(digits[(hash >> shift) & 0xF]);
    }
    return out;
}

}  // namespace tavrolin::registry
