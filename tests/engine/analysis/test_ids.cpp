// Rule ids and global names held as views of kept texts: a list must keep
// reading the same ids after the texts it was built from are gone, and the
// first-seen and byte orders the documents show must hold.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "analysis/ids.hpp"

namespace tavrolin::analysis {
namespace {

TEST(IdList, OutlivesTheTextsItWasBuiltFrom) {
    IdList ids;
    {
        std::vector<std::string> owned{std::string("a.rule.id.longer.than.any.short.string"),
                                       std::string("x")};
        ids = owned;
        owned[0].assign(40, '#');
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"a.rule.id.longer.than.any.short.string", "x"}));
    // Equal texts are one kept text, whichever copy they came from.
    const std::string again("a.rule.id.longer.than.any.short.string");
    EXPECT_EQ(interned(again).data(), ids[0].data());
}

TEST(IdList, AppendOnceKeepsFirstSeenOrderAndInsertSortedKeepsByteOrder) {
    IdList ids{"b", "a"};
    ids.append_once(IdList{"a", "c", "b", "c"});
    ids.append_once(std::string("d"));
    ids.append_once("a");
    EXPECT_EQ(ids, (std::vector<std::string>{"b", "a", "c", "d"}));

    IdList names;
    for (const char* name : {"mass", "gravity", "mass", "alpha"}) names.insert_sorted(name);
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "gravity", "mass"}));
}

TEST(Interned, TheSameAddressHoldingAnotherTextGivesThatText) {
    // One buffer, read again after its bytes changed: the kept text follows
    // the bytes, never the address it was read at.
    std::string buffer("rule.first.text.longer.than.a.short.string");
    const std::string_view first = interned(buffer);
    EXPECT_EQ(interned(buffer).data(), first.data());
    buffer.replace(5, 5, "other");
    const std::string_view second = interned(buffer);
    EXPECT_EQ(second, "rule.other.text.longer.than.a.short.string");
    EXPECT_NE(second.data(), first.data());
    EXPECT_EQ(interned(second).data(), second.data());
    EXPECT_EQ(first, "rule.first.text.longer.than.a.short.string");
}

struct Change {
    const char* name;
    std::function<void(IdList&)> apply;
    std::vector<std::string> after;
};

class ACopyChanged : public ::testing::TestWithParam<Change> {};

// Copies read one block; the copy that changes is the only one that shows it.
TEST_P(ACopyChanged, LeavesTheOthersAsTheyWere) {
    const IdList original{"b.rule", "a.rule"};
    IdList copy = original;
    const IdList another = copy;
    EXPECT_TRUE(copy.shares(original));
    GetParam().apply(copy);
    EXPECT_EQ(copy, GetParam().after);
    EXPECT_EQ(original, (std::vector<std::string>{"b.rule", "a.rule"}));
    EXPECT_EQ(another, (std::vector<std::string>{"b.rule", "a.rule"}));
    EXPECT_TRUE(another.shares(original));
}

INSTANTIATE_TEST_SUITE_P(
    IdList, ACopyChanged,
    ::testing::Values(
        Change{"push_back", [](IdList& ids) { ids.push_back("c.rule"); },
               {"b.rule", "a.rule", "c.rule"}},
        Change{"append_once", [](IdList& ids) { ids.append_once(IdList{"a.rule", "d.rule"}); },
               {"b.rule", "a.rule", "d.rule"}},
        Change{"insert_sorted", [](IdList& ids) { ids.insert_sorted("ab.rule"); },
               {"b.rule", "a.rule", "ab.rule"}},
        Change{"clear", [](IdList& ids) { ids.clear(); }, {}},
        Change{"assign", [](IdList& ids) { ids.assign(IdList{"e.rule"}); }, {"e.rule"}},
        Change{"reserve_then_push_back",
               [](IdList& ids) {
                   ids.reserve(40);
                   ids.push_back("f.rule");
               },
               {"b.rule", "a.rule", "f.rule"}},
        Change{"moved_from_then_refilled",
               [](IdList& ids) {
                   IdList taken = std::move(ids);
                   ids = IdList{"g.rule"};
                   taken.push_back("h.rule");
               },
               {"g.rule"}}),
    [](const ::testing::TestParamInfo<Change>& info) { return std::string(info.param.name); });

TEST(IdList, GrowsPastItsRoomKeepingEveryId) {
    IdList ids;
    std::vector<std::string> expected;
    for (int i = 0; i < 100; ++i) {
        expected.push_back("rule." + std::to_string(i));
        ids.push_back(expected.back());
    }
    const IdList shared = ids;
    ids.insert_sorted("0.first");
    expected.insert(expected.begin(), "0.first");
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(shared.size(), 100u);
}

}  // namespace
}  // namespace tavrolin::analysis
