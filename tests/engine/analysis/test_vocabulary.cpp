// The small vocabulary types. The quick text comparisons must give
// std::string_view's own answers for every pair of texts: equal, differing at
// any one byte (bytes of the upper half included, which order above the lower
// ones) or one a prefix of the other, at every length a word-at-a-time
// reading splits differently.
// Each text is held in an allocation of its exact size, so a read past
// either end shows under the address sanitizer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/vocabulary.hpp"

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
            EXPECT_EQ(ByteOrderLess{}(x, y), x < y);
            EXPECT_EQ(equal_names(x, y), equal);
            EXPECT_EQ(equal_ids(x, y), equal);
            EXPECT_EQ(equal_kept(x, y), equal);
        }
    }
}

TEST(TextCompare, AViewOfOneKeptTextIsEqualToItself) {
    for (const std::size_t length : {0u, 1u, 7u, 8u, 9u, 40u}) {
        const Held text(base_text(length));
        EXPECT_TRUE(equal_kept(text.view(), text.view()));
        EXPECT_EQ(byte_order(text.view(), text.view()), std::strong_ordering::equal);
        EXPECT_FALSE(ByteOrderLess{}(text.view(), text.view()));
        EXPECT_TRUE(same_view(text.view(), text.view()));
        // A copy of the same bytes elsewhere is equal, but not the one text.
        const Held copy(text.view());
        EXPECT_TRUE(equal_kept(text.view(), copy.view()));
        EXPECT_EQ(same_view(text.view(), copy.view()), length == 0);
    }
}

// A type with a member beyond those listed, or with room between them, is
// told apart from one made of exactly its listed members.
struct TwoWords {
    const char* at;
    std::size_t size;
};
struct TwoWordsAndAFlag {
    const char* at;
    std::size_t size;
    bool flag;
};
struct APaddedPair {
    char flag;
    std::size_t size;
};
static_assert(made_of_only<TwoWords, const char*, std::size_t>);
static_assert(!made_of_only<TwoWordsAndAFlag, const char*, std::size_t>);
static_assert(!made_of_only<APaddedPair, char, std::size_t>);

// The small vector used as a stack and as a sorted set, as a walk uses it,
// reads as a std::vector put through the same steps at every step: held in
// place, at the edge of its room, and spilled onto the heap; for elements
// that move as bytes and for those that do not.
template <typename T>
void follows_a_vector(std::size_t count, T (*make)(std::size_t)) {
    SmallVector<T, 4> small;
    std::vector<T> model;
    const auto same = [&] {
        ASSERT_EQ(small.size(), model.size());
        EXPECT_TRUE(small == model);
        EXPECT_TRUE(std::equal(small.span().begin(), small.span().end(), model.begin(), model.end()));
        if (!model.empty()) {
            EXPECT_EQ(small.back(), model.back());
        }
    };
    for (std::size_t i = 0; i < count; ++i) {
        small.push_back(make(i));
        model.push_back(make(i));
        same();
        if (i % 3 == 2) {
            small.pop_back();
            model.pop_back();
            same();
        }
    }
    SmallVector<T, 4> sorted;
    std::vector<T> sorted_model;
    for (std::size_t i = 0; i < count; ++i) {
        const T value = make((i * 7) % (count + 1));
        sorted.insert(std::lower_bound(sorted.begin(), sorted.end(), value), value);
        sorted_model.insert(std::lower_bound(sorted_model.begin(), sorted_model.end(), value), value);
        ASSERT_TRUE(sorted == sorted_model);
    }
    if (!model.empty()) {
        small.back() = make(99);
        model.back() = make(99);
        same();
    }
    while (!model.empty()) {
        small.pop_back();
        model.pop_back();
        same();
    }
}

class SmallVectorSteps : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SmallVectorSteps, ReadsAsAVectorOfPlainValues) {
    follows_a_vector<std::size_t>(GetParam(), [](std::size_t i) { return i * 10; });
}

TEST_P(SmallVectorSteps, ReadsAsAVectorOfOwnedTexts) {
    follows_a_vector<std::string>(GetParam(), [](std::size_t i) {
        return std::string(i % 2 == 0 ? 40 : 3, static_cast<char>('a' + i % 26));
    });
}

INSTANTIATE_TEST_SUITE_P(Counts, SmallVectorSteps,
                         ::testing::Values(std::size_t{0}, std::size_t{3}, std::size_t{4},
                                           std::size_t{5}, std::size_t{6}, std::size_t{20}));

}  // namespace
}  // namespace tavrolin::analysis
