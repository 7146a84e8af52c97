#include <gtest/gtest.h>

#include <vector>

#include "core/digest.hpp"

namespace tavrolin::registry {
namespace {

struct DigestCase {
    const char* what;
    std::vector<NamedText> pairs;
    const char* expected;
};

// The reference values are 64-bit FNV-1a over the bytes the pairs sort into
// (FNV-1a("abc") = e71fa2190541574b; the empty input is the offset basis).
TEST(ContentDigest, MatchesReferenceVectors) {
    const DigestCase cases[] = {
        {"no pairs", {}, "content-cbf29ce484222325"},
        {"a+bc", {{"a", "bc"}}, "content-e71fa2190541574b"},
        {"b,x then a,y", {{"b", "x"}, {"a", "y"}}, "content-398fca841114817d"},
        {"a,y then b,x", {{"a", "y"}, {"b", "x"}}, "content-398fca841114817d"},
        {"(a,b) then (a,a)", {{"a", "b"}, {"a", "a"}}, "content-fc1ea683ee0d4f70"},
        {"(a,a) then (a,b)", {{"a", "a"}, {"a", "b"}}, "content-f5215e83ea911d40"},
        // No separator anywhere: these all hash the bytes "abc".
        {"ab+c", {{"ab", "c"}}, "content-e71fa2190541574b"},
        {"a+b, c+empty", {{"c", ""}, {"a", "b"}}, "content-e71fa2190541574b"},
    };
    for (const auto& c : cases) EXPECT_EQ(content_digest(c.pairs), c.expected) << c.what;
}

TEST(ContentDigestOrder, NamesSortByBytesNotLocale) {
    // 'Z' (0x5A) sorts before 'a' (0x61): feeding "Zx" then "ay".
    const std::vector<NamedText> given{{"a", "y"}, {"Z", "x"}};
    const std::vector<NamedText> bytes_order{{"Zxay", ""}};
    EXPECT_EQ(content_digest(given), content_digest(bytes_order));
    // A prefix sorts before the longer name that begins with it.
    const std::vector<NamedText> prefixed{{"ab", "2"}, {"a", "1"}};
    const std::vector<NamedText> flat{{"a1ab2", ""}};
    EXPECT_EQ(content_digest(prefixed), content_digest(flat));
}

TEST(ContentDigestOrder, LineEndsAreNotNormalised) {
    const std::vector<NamedText> crlf{{"x.toml", "a = 1\r\n"}};
    const std::vector<NamedText> lf{{"x.toml", "a = 1\n"}};
    EXPECT_NE(content_digest(crlf), content_digest(lf));
}

}  // namespace
}  // namespace tavrolin::registry
