// Rule ids and global names held as views of kept texts: a list must keep
// reading the same ids after the texts it was built from are gone, and the
// first-seen and byte orders the documents show must hold.

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tavrolin::analysis
