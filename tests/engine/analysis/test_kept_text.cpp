#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "analysis/ids.hpp"
#include "analysis/kept_text.hpp"
#include "core/json.hpp"

namespace tavrolin::analysis {
namespace {

// An owned text dies with its owner: no kept text is made of one. Run-time
// views are refused by the constructor's constant evaluation, which a trait
// cannot see; the compile tests of tests/compile_fail/ cover those. A JSON
// key may be any text, a temporary too: the writer checks the next key
// against the key as it wrote it (test_json.cpp).
static_assert(!std::is_constructible_v<KeptText, std::string>);
static_assert(!std::is_constructible_v<KeptText, const std::string&>);
static_assert(!std::is_convertible_v<std::string, KeptText>);
template <typename Text>
concept WritesAsKey = requires(core::JsonWriter& out, Text&& text) {
    out.key(std::forward<Text>(text));
};
static_assert(WritesAsKey<std::string>);
static_assert(WritesAsKey<const std::string&>);
// Held in records copied as bytes, and as cheap to pass as the view it is.
static_assert(std::is_trivially_copyable_v<KeptText>);
static_assert(sizeof(KeptText) == sizeof(std::string_view));

TEST(KeptText, InternedTextOutlivesTheTextItWasMadeOf) {
    KeptText kept;
    const char* given = nullptr;
    {
        std::string built = "braking";
        built += "_phase_start";
        given = built.data();
        kept = interned(built);
    }
    EXPECT_NE(kept.data(), given);
    EXPECT_EQ(kept.view(), "braking_phase_start");
    // Equal texts are one kept text.
    EXPECT_EQ(interned(std::string("braking_phase_start")).data(), kept.data());
}

TEST(KeptText, ComparesAsItsBytes) {
    constexpr KeptText literal = "takeoff";
    const std::string same = "takeoff";
    struct Case {
        std::string_view other;
        int order;  // the sign of literal <=> other
    };
    const Case cases[] = {{"takeoff", 0}, {same, 0}, {"takeof", 1}, {"takeofg", -1}, {"", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.other));
        EXPECT_EQ(literal == c.other, c.order == 0);
        EXPECT_EQ(c.other == literal, c.order == 0);
        EXPECT_EQ((literal <=> c.other) < 0, c.order < 0);
        EXPECT_EQ((literal <=> c.other) > 0, c.order > 0);
    }
    EXPECT_EQ(KeptText(), std::string_view());
    EXPECT_EQ(literal, interned(same));
}

}  // namespace
}  // namespace tavrolin::analysis
