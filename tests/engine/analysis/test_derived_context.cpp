// What a derived method reads through the context, what the context records
// of those reads, and the refusal of a method that lacks a landmark.

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/slots/frame.hpp"
#include "analysis/slots/spine_defaults.hpp"
#include "core/assert.hpp"
#include "derived_fixture.hpp"

namespace tavrolin::analysis {
namespace {

using fixture::RunState;
using Names = std::vector<std::string>;

RunState ten_samples() {
    RunState run;
    run.signal = core::Trial{std::vector<double>(10, 800.0), 1000.0};
    run.epoch = core::WeighingEpoch{0, 3, core::Level::of(800.0), 1.0};
    run.onset = 4;
    run.takeoff = 7;
    return run;
}

TEST(DerivedContext, LandmarksNeedOnsetBeforeTakeoff) {
    RunState run = ten_samples();
    {
        const DerivedContext context = run.context();
        const auto marks = context.landmarks();
        ASSERT_TRUE(marks.has_value());
        // Without touchdown the jump ends at the last sample.
        EXPECT_EQ(marks->end, 9u);
    }
    run.touchdown = 8;
    {
        const DerivedContext context = run.context();
        EXPECT_EQ(context.landmarks()->end, 8u);
        // The end came from touchdown, but only onset and takeoff count as read.
        EXPECT_EQ(context.names_read(), (Names{"movement_onset", "takeoff"}));
    }
    run.onset = 7;
    EXPECT_FALSE(run.context().landmarks().has_value());
}

TEST(DerivedContext, AccessorsRecordWhatTheyRead) {
    RunState run = ten_samples();
    run.placed["braking_phase_start"] = PlacedSample{5, {"phase.braking_start.min_force"}, {}, {}, 4};
    run.placed["sticking_region.start"] = PlacedSample{std::nullopt, {"x"}, {}, {}, 5};
    const DerivedContext context = run.context();
    EXPECT_EQ(context.sample("braking_phase_start"), 5u);
    EXPECT_EQ(context.sample("sticking_region.start"), std::nullopt);  // placed without a sample
    EXPECT_EQ(context.sample("propulsion_phase_end"), std::nullopt);  // never placed
    EXPECT_EQ(*context.epoch().level.number(), 800.0);
    EXPECT_EQ(context.touchdown_index(), std::nullopt);
    EXPECT_EQ(context.names_read(), (Names{"braking_phase_start", "propulsion_phase_end",
                                           "sticking_region.start", "touchdown",
                                           "weighing_epoch"}));
    // Gravity without a key is read without recording.
    EXPECT_EQ(context.gravity_behind(std::nullopt), STANDARD_GRAVITY);
    EXPECT_TRUE(context.globals_recorded().empty());
    context.gravity_behind("peak_power_watts");
    const ChosenValue chosen = context.chosen_gravity_behind("mean_power_watts");
    EXPECT_EQ(chosen.value, STANDARD_GRAVITY);
    EXPECT_EQ(chosen.source, core::ParameterSource::assumed);
    EXPECT_EQ(context.globals_behind("peak_power_watts"),
              (Names{"gravity_meters_per_second_squared"}));
    EXPECT_EQ(context.globals_recorded(), (Names{"gravity_meters_per_second_squared"}));
}

TEST(DerivedContext, RestsOnKeepsEachEntryOnceInFirstSeenOrder) {
    const RunState run = ten_samples();
    const DerivedContext context = run.context();
    context.rests_on("peak_power_watts", {"b", "a"});
    context.rests_on("peak_power_watts", {"a", "c", "b"});
    EXPECT_EQ(context.entries_behind("peak_power_watts"), (Names{"b", "a", "c"}));
    EXPECT_TRUE(context.entries_behind("mean_power_watts").empty());
}

// A landmark no rule of the request places is an open decision; one whose
// rule was chosen but placed nothing, or a missing spine landmark, is an
// unresolved dependency. Every needed name is listed either way.
TEST(DerivedContext, UnavailableTellsAnOpenDecisionFromAFailedStep) {
    RunState run = ten_samples();
    const std::string id = "rfd.phase_endpoint_secant.quorval";
    struct Case {
        const char* name;
        bool braking_chosen;
        std::vector<std::string_view> needed;
        core::RefusalCode code;
        const char* message;
    };
    const Case cases[] = {
        {"unchosen", false, {"movement_onset", "braking_phase_start"},
         core::RefusalCode::decision_not_made,
         "rfd.phase_endpoint_secant.quorval states every choice behind a number, and "
         "movement_onset, braking_phase_start are still open"},
        {"chosen", true, {"movement_onset", "braking_phase_start"},
         core::RefusalCode::dependency_unresolved,
         "rfd.phase_endpoint_secant.quorval reads what movement_onset and braking_phase_start "
         "placed, and that step placed nothing"},
        {"spine", false, {"movement_onset", "takeoff"}, core::RefusalCode::dependency_unresolved,
         "rfd.phase_endpoint_secant.quorval reads what movement_onset and takeoff placed, and "
         "that step placed nothing"},
        {"nothing named", false, {}, core::RefusalCode::dependency_unresolved,
         "rfd.phase_endpoint_secant.quorval reads what an earlier step placed, and that step "
         "placed nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run.derived.clear();
        if (c.braking_chosen) run.derived["braking_phase_start"] = MethodChoice{};
        const DerivedContext context = run.context();
        const core::Refusal refusal = context.unavailable(id, c.needed).to_refusal();
        EXPECT_EQ(refusal.code, c.code);
        EXPECT_EQ(refusal.available, Names(c.needed.begin(), c.needed.end()));
        EXPECT_EQ(refusal.message, c.message);
        EXPECT_TRUE(context.names_read().empty());
    }
}

// The frame declines the same way, leaving no quantity behind, and still
// reports what the method read.
TEST(DerivedFrame, DeclinesForAMissingDerivedLandmark) {
    RunState run = ten_samples();
    const auto method = [](SlotOutcome& outcome, const DerivedContext& context,
                           const MethodChoice& choice) {
        slots::Frame frame("rfd.phase_endpoint_secant.quorval", outcome, context, choice);
        frame.report("rate_of_force_development_newtons_per_second", 1.0);
        const double k = frame.number("k", 2.0);
        const auto start = frame.landmark("braking_phase_start");
        if (!start) return;
        frame.report("rate_of_force_development_newtons_per_second", k);
    };
    MethodChoice choice;
    choice.parameters["unused"] = 1.0;
    for (const bool chosen : {false, true}) {
        SCOPED_TRACE(chosen ? "chosen" : "unchosen");
        run.derived.clear();
        if (chosen) run.derived["braking_phase_start"] = MethodChoice{};
        SlotOutcome outcome;
        const DerivedContext context = run.context();
        method(outcome, context, choice);
        EXPECT_TRUE(outcome.quantities().empty());
        ASSERT_TRUE(outcome.refusal.has_value());
        EXPECT_EQ(outcome.refusal->to_refusal().code,
                  chosen ? core::RefusalCode::dependency_unresolved
                         : core::RefusalCode::decision_not_made);
        EXPECT_EQ(outcome.bound.bound_parameters, (std::vector<NamedText>{{"k", "2"}}));
        EXPECT_EQ(outcome.bound.unread_parameters, (Names{"unused"}));
    }
    // A refused read declines before the landmark is looked up.
    SlotOutcome outcome;
    const DerivedContext context = run.context();
    const MethodChoice nothing_stated;
    {
        slots::Frame frame("rfd.epoch_from_onset.sequential", outcome, context, nothing_stated);
        EXPECT_FALSE(frame.required_number("window_index").has_value());
        EXPECT_TRUE(frame.declined());
    }
    EXPECT_EQ(outcome.refusal->to_refusal().message,
              "rfd.epoch_from_onset.sequential publishes no default for window_index, so it has "
              "to be stated");
    EXPECT_TRUE(context.names_read().empty());
}

// A build with the debug checks stops a rule that reads a name its list of
// names read leaves out (filter.none lists passband_edge alone) as its frame
// closes: the caller meets an internal assertion naming the rule and the
// name, the outcome stays whole, and the program goes on. A frame left by an
// exception is not checked, which would end the program instead.
TEST(DerivedFrame, ARuleReadingANameOffItsListStopsWithBothNamed) {
#ifdef NDEBUG
    GTEST_SKIP() << "only a build with the debug checks stops such a rule";
#else
    RunState run = ten_samples();
    const DerivedContext context = run.context();
    MethodChoice choice;
    choice.method_id = "filter.none";
    SlotOutcome outcome;
    bool stopped = false;
    try {
        slots::Frame frame("filter.none", outcome, context, choice);
        static_cast<void>(frame.number("passband_edge", 1.0));
        static_cast<void>(frame.number("k", 2.0));
    } catch (const core::InternalAssertion& failure) {
        stopped = true;
        EXPECT_EQ(failure.message, "filter.none reads k, which its list of names read leaves out");
        // What a test framework shows of a standard exception.
        EXPECT_EQ(std::string_view(failure.what()).substr(0, failure.message.size() + 5),
                  failure.message + " (at ");
    }
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(outcome.bound.bound_parameters.empty());
    const auto left_by_an_exception = [&] {
        slots::Frame frame("filter.none", outcome, context, choice);
        static_cast<void>(frame.number("k", 2.0));
        throw std::runtime_error("the method failed");
    };
    EXPECT_THROW(left_by_an_exception(), std::runtime_error);
#endif
}

TEST(PlacedGraph, WalksWhatEachLandmarkWasPlacedFrom) {
    PlacedMap placed;
    placed["weighing_epoch"] = PlacedSample{100, {"bwepoch.fixed_window"}, {}, {}, 0};
    placed["movement_onset"] =
        PlacedSample{150, {"onset.threshold.noise_relative", "onset.op.persistence"},
                     {"weighing_epoch"}, {}, 1};
    placed["takeoff"] = PlacedSample{
        300, {"takeoff.threshold.absolute_force"}, {"weighing_epoch"}, {"gravity_meters_per_second_squared"}, 2};
    placed["a_loop"] = PlacedSample{5, {"rule.a"}, {"a_loop", "b_loop", "takeoff"}, {}, 5};
    placed["b_loop"] = PlacedSample{6, {"rule.b"}, {"a_loop"}, {"other_global"}, 4};
    const Names names = {"a_loop", "movement_onset", "not_placed"};
    const std::vector<const PlacedSample*> nodes = nodes_behind(placed, names);
    // Each landmark once, cycles included, in byte order of name.
    ASSERT_EQ(nodes.size(), 5u);
    EXPECT_EQ(nodes[0], &placed.at("a_loop"));
    EXPECT_EQ(nodes[4], &placed.at("weighing_epoch"));
    // Rules by placement ordinal, not by name: the weighing rule first.
    EXPECT_EQ(rules_behind(placed, names),
              (Names{"bwepoch.fixed_window", "onset.threshold.noise_relative",
                     "onset.op.persistence", "takeoff.threshold.absolute_force", "rule.b",
                     "rule.a"}));
    EXPECT_EQ(globals_behind(nodes), (Names{"gravity_meters_per_second_squared", "other_global"}));
}

TEST(PlacedGraph, KeepsNamesInByteOrder) {
    // Names sharing their first bytes, one the start of another, none at all,
    // and bytes past 127, which order as unsigned bytes do.
    const Names names = {"",        "a",         "ab",      "abc",   "b",       "Z",
                         "takeoff", "takeoff_b", "touchdown", "\x7f", "\x80x", "\xffz"};
    PlacedMap placed;
    for (const std::string& a : names) {
        for (const std::string& b : names) {
            EXPECT_EQ(ByteOrderLess{}(a, b), a < b) << '"' << a << "\" against \"" << b << '"';
        }
        placed[a] = PlacedSample{};
    }
    Names in_map;
    for (const auto& [name, sample] : placed) in_map.push_back(name);
    Names sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(in_map, sorted);
    for (const std::string& name : names) EXPECT_EQ(placed.find(std::string_view(name))->first, name);
}

TEST(SpineDefaultRows, EachDefaultHasItsDerivedRow) {
    for (std::string_view id : slots::SPINE_DEFAULTS) {
        const Binding& row = slots::spine_default_row(id);
        EXPECT_TRUE(row.is_derived()) << id;
        EXPECT_NE(std::get<DerivedRow>(row.kind).function, nullptr) << id;
    }
    try {
        slots::spine_default_row("jumpheight.takeoff.nowhere");
        ADD_FAILURE() << "no assertion";
    } catch (const core::InternalAssertion& failure) {
        EXPECT_EQ(failure.message, "jumpheight.takeoff.nowhere has no row in the binding table");
    }
}

}  // namespace
}  // namespace tavrolin::analysis
