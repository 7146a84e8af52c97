// The quick text comparisons must give std::string_view's own answers for
// every pair of texts: equal, differing at any one byte (bytes of the upper
// half included, which order above the lower ones) or one a prefix of the
// other, at every length a word-at-a-time reading splits differently.
// Each text is held in an allocation of its exact size, so a read past
// either end shows under the address sanitizer.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/text_compare.hpp"

namespace tavrolin::analysis {
namespace {

// A text held alone in an allocation of exactly its size.
class Held {
public:
    explicit Held(std::string_view text)
        : bytes_(text.empty() ? nullptr : std::make_unique<char[]>(text.size())),
          size_(text.size()) {
        if (!text.empty()) std::memcpy(bytes_.get(), text.data(), text.size());
    }
    std::string_view view() const { return {bytes_.get(), size_}; }

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_;
};

std::string base_text(std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>('a' + (i * 7) % 26));
    return text;
}

// Every pair one of these comparisons must rank: for each length, the text
// against itself, against each one-byte change (to a byte just below, just
// above, of the upper half, and zero), against a change whose later bytes
// all order the other way, and against each of its prefixes.
std::vector<std::pair<std::string, std::string>> pairs() {
    constexpr char changes[] = {'\x01', '\x7f', '\x80', '\xff', '\0'};
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t length = 0; length <= 40; ++length) {
        const std::string text = base_text(length);
        out.emplace_back(text, text);
        for (std::size_t at = 0; at < length; ++at) {
            for (const char change : changes) {
                std::string changed = text;
                changed[at] = change;
                out.emplace_back(text, changed);
                std::string nudged = text;
                nudged[at] = static_cast<char>(text[at] + 1);
                out.emplace_back(nudged, text);
            }
            out.emplace_back(text, text.substr(0, at));
            // The first difference decides, whatever the bytes after it.
            std::string raised = text;
            raised[at] = static_cast<char>(text[at] + 1);
            for (std::size_t later = at + 1; later < length; ++later) raised[later] = '\0';
            out.emplace_back(raised, text);
            std::string lowered = text;
            lowered[at] = static_cast<char>(text[at] - 1);
            for (std::size_t later = at + 1; later < length; ++later) lowered[later] = '\xff';
            out.emplace_back(lowered, text);
        }
        // The upper half against itself and against the lower half.
        out.emplace_back(std::string(length, '\x90'), std::string(length, '\x10'));
        out.emplace_back(std::string(length, '\xff'), std::string(length, '\xff'));
    }
    return out;
}

TEST(TextCompare, GivesTheOrderAndEqualityOfStringView) {
    for (const auto& [left, right] : pairs()) {
        for (const bool swapped : {false, true}) {
            const Held a(swapped ? right : left);
            const Held b(swapped ? left : right);
            const std::string_view x = a.view();
            const std::string_view y = b.view();
            SCOPED_TRACE(::testing::Message() << "lengths " << x.size() << " and " << y.size()
                                              << ", texts '" << x << "' and '" << y << "'");
            const bool equal = x == y;
            EXPECT_EQ(byte_order(x, y), x <=> y);
            EXPECT_EQ(NameOrder{}(x, y), x < y);
            EXPECT_EQ(same_bytes(x, y), equal);
            EXPECT_EQ(same_text(x, y), equal);
            EXPECT_EQ(same_kept_text(x, y), equal);
        }
    }
}

TEST(TextCompare, AViewOfOneKeptTextIsEqualToItself) {
    for (const std::size_t length : {0u, 1u, 7u, 8u, 9u, 40u}) {
        const Held text(base_text(length));
        EXPECT_TRUE(same_kept_text(text.view(), text.view()));
        EXPECT_EQ(byte_order(text.view(), text.view()), std::strong_ordering::equal);
        EXPECT_FALSE(NameOrder{}(text.view(), text.view()));
    }
}

}  // namespace
}  // namespace tavrolin::analysis
