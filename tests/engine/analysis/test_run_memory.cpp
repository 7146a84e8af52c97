#include <gtest/gtest.h>

#include <functional>
#include <string_view>
#include <vector>

#include "analysis/run_memory.hpp"
#include "core/assert.hpp"

namespace tavrolin::analysis {
namespace {

// Work started inside other work on the same thread gets a room of its own;
// the thread's room is lent again, as it was left, once its holder is gone.
TEST(RunMemory, ARoomIsLentToOneHolderAtATime) {
    std::vector<int>* outer_room = nullptr;
    {
        LentRoom<std::vector<int>> outer;
        outer_room = &outer.room();
        outer_room->assign({1, 2, 3});
        {
            LentRoom<std::vector<int>> inner;
            EXPECT_NE(&inner.room(), outer_room);
            EXPECT_TRUE(inner.room().empty());
        }
        LentRoom<std::vector<int>> after_inner;
        EXPECT_NE(&after_inner.room(), outer_room);
    }
    LentRoom<std::vector<int>> next;
    EXPECT_EQ(&next.room(), outer_room);
    EXPECT_EQ(next.room(), (std::vector<int>{1, 2, 3}));
}

PlacedMap spine_placed() {
    PlacedMap placed;
    placed.emplace("weighing_epoch", PlacedSample{100, {"bwepoch.fixed_window"}, {}, {}, 0});
    placed.emplace("takeoff",
                   PlacedSample{1500, {"takeoff.threshold.absolute_force"}, {}, {"sample_rate"}, 2});
    return placed;
}

// A memo hit whose lists its inputs no longer give: the landmark changed
// without its key saying so, or the held list itself went wrong. A debug
// build works every hit out again and stops there; a release build trusts it.
TEST(RunMemory, AHitThatDisagreesWithThePlainListsStopsADebugBuild) {
    if constexpr (!core::RECHECK_MEMO_HITS) GTEST_SKIP() << "hits are rechecked in debug builds";
    const IdList conditioning{"filter.none"};
    const std::string_view takeoff[] = {"takeoff"};
    struct Case {
        const char* name;
        std::function<void(RunLists&, PlacedMap&)> spoil;
    };
    const std::vector<Case> cases = {
        {"landmark placed by another rule",
         [](RunLists&, PlacedMap& placed) {
             placed.at("takeoff").placed_by = IdList{"takeoff.threshold.relative_force"};
         }},
        {"landmark records another global",
         [](RunLists&, PlacedMap& placed) { placed.at("takeoff").globals = IdList{}; }},
        {"held rules spoilt",
         [](RunLists& lists, PlacedMap&) { lists.behind[0].ids = IdList{"filter.none"}; }},
    };
    for (const Case& spoilt : cases) {
        SCOPED_TRACE(spoilt.name);
        RunLists lists;
        PlacedMap placed = spine_placed();
        behind_the_names(lists, conditioning, placed, 0, takeoff);
        EXPECT_EQ(*lists.method_ids,
                  (IdList{"filter.none", "takeoff.threshold.absolute_force"}));
        EXPECT_EQ(*lists.method_globals, IdList{"sample_rate"});
        // Found again as it was made.
        behind_the_names(lists, conditioning, placed, 0, takeoff);
        spoilt.spoil(lists, placed);
        EXPECT_THROW(behind_the_names(lists, conditioning, placed, 0, takeoff),
                     core::InternalAssertion);
    }

    RunLists lists;
    const IdList weighed{"sample_rate"};
    EXPECT_EQ(under_gravity(lists, weighed), (IdList{"sample_rate", GRAVITY_GLOBAL}));
    EXPECT_EQ(under_gravity(lists, weighed), (IdList{"sample_rate", GRAVITY_GLOBAL}));
    // The weighing's globals are not held, so only the recheck sees them change.
    EXPECT_THROW(under_gravity(lists, IdList{}), core::InternalAssertion);
    lists.weighed_under_gravity = weighed;
    EXPECT_THROW(under_gravity(lists, weighed), core::InternalAssertion);
}

}  // namespace
}  // namespace tavrolin::analysis
