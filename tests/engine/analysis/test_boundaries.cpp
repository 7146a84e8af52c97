// The outcome builders every place method finishes through, the phase
// intervals, and the integration records of the centre of mass.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/boundaries.hpp"
#include "analysis/centre_of_mass.hpp"
#include "derived_fixture.hpp"

namespace tavrolin::analysis {
namespace {

using fixture::RunState;
using Placed = std::vector<std::pair<std::string_view, std::size_t>>;

// Flat 800 N at 100 Hz, with onset at sample 10 and takeoff at 40, so every index i reads as i /
// 100 seconds. The tests below expect sample 20 as 0.2 seconds and sample 25 as 0.25.
RunState hundred_hertz() {
    RunState run;
    run.signal = core::Trial{std::vector<double>(50, 800.0), 100.0};
    run.epoch = core::WeighingEpoch{0, 10, core::Level::of(800.0), 0.0};
    run.onset = 10;
    run.takeoff = 40;
    run.place_spine();
    return run;
}

// A single bound pair. Seeing it in an outcome shows that a builder carries the caller's bound
// values through, on a refusal as well.
BoundValues bound_k() {
    BoundValues bound;
    bound.bound_parameters = {{"k", "5"}};
    return bound;
}

TEST(Boundaries, PlacedOutcome) {
    const RunState run = hundred_hertz();
    const DerivedContext context = run.context();
    SlotOutcome found;
    // Sample 0 reads as 0 / 100 = 0.0 seconds. The landmark is recorded as placed under its own
    // name, landing, not under the quantity's name.
    boundaries::placed_outcome(found, context, "landing_seconds", "landing", 0, bound_k());
    EXPECT_EQ(found.quantities()[0].second, 0.0);
    EXPECT_EQ(found.placed(), (Placed{{"landing", 0}}));
    EXPECT_EQ(found.bound.bound_parameters, bound_k().bound_parameters);
    // With no sample the quantity is still listed, without a value. Nothing is placed and no
    // refusal is raised, so a missing boundary is not treated as a refusal.
    SlotOutcome missing;
    boundaries::placed_outcome(missing, context, "landing_seconds", "landing", std::nullopt, {});
    ASSERT_EQ(missing.quantities().size(), 1u);
    EXPECT_FALSE(missing.quantities()[0].second.has_value());
    EXPECT_TRUE(missing.placed().empty());
    EXPECT_FALSE(missing.refusal.has_value());
}

TEST(Boundaries, CrossingOutcomeDeclinesAtAFallback) {
    const RunState run = hundred_hertz();
    const DerivedContext context = run.context();
    SlotOutcome crossed;
    // The crossing's last field is true, so sample 25 is accepted and placed. With false, as
    // below, the builder refuses instead.
    boundaries::crossing_outcome(crossed, context, "m", "propulsion_phase_start_seconds",
                                 "propulsion_phase_start", core::VelocityCrossing{25, 20, true},
                                 {});
    EXPECT_EQ(crossed.placed(), (Placed{{"propulsion_phase_start", 25}}));
    SlotOutcome fell_back;
    // The refusal still carries the bound pair. Its message gives both samples in seconds at 100
    // Hz (21 as 0.21, the anchor 20 as 0.2), with the names in byte order.
    boundaries::crossing_outcome(fell_back, context, "m", "propulsion_phase_start_seconds",
                                 "propulsion_phase_start", core::VelocityCrossing{21, 20, false},
                                 bound_k());
    EXPECT_TRUE(fell_back.quantities().empty());
    EXPECT_EQ(fell_back.bound.bound_parameters, bound_k().bound_parameters);
    EXPECT_EQ(fell_back.refusal->to_refusal().message,
              "m read 1 candidate and none of them qualifies against returned_seconds = 0.21, "
              "search_anchor_seconds = 0.2");
}

TEST(Boundaries, SubdivisionMustFallStrictlyInsideItsInterval) {
    const RunState run = hundred_hertz();
    const DerivedContext context = run.context();
    // Both ends of the interval 20 to 30, and a sample past it, all refuse because the split must
    // lie strictly between the ends. The refusal gives the interval as 0.2 and 0.3 seconds.
    for (const std::size_t split : {std::size_t{20}, std::size_t{30}, std::size_t{35}}) {
        SCOPED_TRACE(split);
        SlotOutcome outcome;
        boundaries::subdivision_outcome(outcome, context, "m", "propulsion_subdivision_seconds",
                                        "propulsion_subdivision", 20, 30, split, {});
        EXPECT_TRUE(outcome.quantities().empty());
        const core::Refusal refusal = outcome.refusal->to_refusal();
        EXPECT_EQ(refusal.detail.at("interval_start_seconds"), 0.2);
        EXPECT_EQ(refusal.detail.at("interval_end_seconds"), 0.3);
    }
    // One sample past the start already counts as inside and is placed under the subdivision's
    // name.
    SlotOutcome inside;
    boundaries::subdivision_outcome(inside, context, "m", "propulsion_subdivision_seconds",
                                    "propulsion_subdivision", 20, 30, 21, {});
    EXPECT_EQ(inside.placed(), (Placed{{"propulsion_subdivision", 21}}));
}

TEST(Boundaries, SubdivisionCrossingCountsTheIntervalItRead) {
    const RunState run = hundred_hertz();
    const DerivedContext context = run.context();
    struct Case {
        std::size_t start;
        std::size_t end;
        double candidates;
    };
    // end + 1 - start samples; none for an interval whose end precedes its start.
    for (const Case c : {Case{20, 30, 11.0}, Case{30, 20, 0.0}, Case{21, 20, 0.0}}) {
        SlotOutcome outcome;
        // With no crossing given, the builder refuses with no_crossing in every case. For 21 to 20
        // the formula gives exactly 0, while 30 to 20 would go below zero and is still expected as
        // 0. reference_newtons echoes the interval's third field.
        boundaries::subdivision_crossing_outcome(outcome, context, "m", "k", "l",
                                                 boundaries::Interval{c.start, c.end, 800.0},
                                                 std::nullopt, {});
        const core::Refusal refusal = outcome.refusal->to_refusal();
        EXPECT_EQ(refusal.code, core::RefusalCode::no_crossing);
        EXPECT_EQ(refusal.detail.at("candidates_read"), c.candidates);
        EXPECT_EQ(refusal.detail.at("reference_newtons"), 800.0);
    }
}

TEST(Boundaries, ModelOutcome) {
    const RunState run = hundred_hertz();
    const DerivedContext context = run.context();
    // The outputs come from this binding's row. A null row ends the test here rather than at the
    // dereference below.
    const Binding* row = binding_for("phase.model.unloading_yielding_split.quorval2020");
    ASSERT_NE(row, nullptr);
    SlotOutcome two;
    // Samples 12 and 15 read as 0.12 and 0.15 seconds and fill the first two outputs in order. The
    // outcome's placed list stays empty even though the model placed boundaries.
    boundaries::model_outcome(two, context, row->method_id, row->outputs,
                              core::PhasePlaced{{12, 15}}, {});
    // Two boundaries for five outputs: three reported without value.
    ASSERT_EQ(two.quantities().size(), 5u);
    EXPECT_EQ(two.quantities()[0].second, 0.12);
    EXPECT_EQ(two.quantities()[1].second, 0.15);
    EXPECT_FALSE(two.quantities()[4].second.has_value());
    EXPECT_EQ(two.quantities()[4].first, "concentric_phase_end_seconds");
    EXPECT_TRUE(two.placed().empty());
    struct Case {
        core::PhaseModelOutcome model;
        const char* message;
    };
    // Each failing model refuses with no quantities. For PhaseNothingQualified, the samples 12 and
    // 14 appear as search_anchor_seconds 0.12 and returned_seconds 0.14, next to the position 1.
    const Case cases[] = {
        {core::PhaseNothingQualified{1, 12, 14},
         "m read 1 candidate and none of them qualifies against boundary_position = 1, "
         "returned_seconds = 0.14, search_anchor_seconds = 0.12"},
        {core::PhaseNotFound{"force minimum"},
         "m found no force minimum on this recording, so it placed no boundary"},
        {core::PhaseNoInterval{},
         "m found no interval to search between the landmarks it reads on this recording, so it "
         "placed no boundary"},
    };
    for (const Case& c : cases) {
        SlotOutcome outcome;
        // The method id passed here is m, not the row's id, so every message starts with m.
        boundaries::model_outcome(outcome, context, "m", row->outputs, c.model, {});
        EXPECT_TRUE(outcome.quantities().empty());
        EXPECT_EQ(outcome.refusal->to_refusal().message, c.message);
    }
}

TEST(Boundaries, PhaseIntervalNamesWhatIsMissing) {
    using Missing = std::vector<std::string_view>;
    using Phase = boundaries::Phase;
    struct Case {
        const char* name;
        std::optional<std::size_t> start;
        std::optional<std::size_t> end;
        Missing missing;
    };
    const Case cases[] = {
        {"both", 20, 30, {}},
        {"neither", std::nullopt, std::nullopt, {"propulsion_phase_start", "propulsion_phase_end"}},
        {"no start", std::nullopt, 30, {"propulsion_phase_start"}},
        {"no end", 20, std::nullopt, {"propulsion_phase_end"}},
        {"same sample", 30, 30, {"propulsion_phase_end"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunState run = hundred_hertz();
        // Each landmark is placed only when the case gives its sample.
        if (c.start) run.placed["propulsion_phase_start"] = PlacedSample{c.start, {"a"}, {}, {}, 4};
        if (c.end) run.placed["propulsion_phase_end"] = PlacedSample{c.end, {"b"}, {}, {}, 5};
        const DerivedContext context = run.context();
        const auto interval =
            boundaries::phase_interval(context, Phase::propulsion_start_to_propulsion_end);
        // When start and end share sample 30, the end is reported missing, so the end has to fall
        // after the start.
        if (c.missing.empty()) {
            EXPECT_EQ(std::get<0>(interval), (std::pair<std::size_t, std::size_t>{20, 30}));
        } else {
            EXPECT_EQ(std::get<Missing>(interval), c.missing);
        }
        // Both names are read in every case, even when the start is already missing, and
        // names_read lists them in byte order.
        EXPECT_EQ(context.names_read(),
                  (std::vector<std::string>{"propulsion_phase_end", "propulsion_phase_start"}));
    }
}

TEST(Boundaries, PlacedRegions) {
    RunState run = hundred_hertz();
    // Only the spine landmarks: no region.
    EXPECT_TRUE(boundaries::placed_regions(run.signal, run.placed).empty());
    run.placed["braking_phase_start"] =
        PlacedSample{20, {"phase.braking_start.min_force"}, {}, {}, 4};
    // A braking start at 20 opens the first region. It starts at onset (sample 10), ends at 20
    // (0.2 seconds), and lists the rules that placed both of its ends.
    std::vector<PlacedRegion> regions = boundaries::placed_regions(run.signal, run.placed);
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].phase, "onset_to_braking_start");
    EXPECT_EQ(regions[0].start_index, 10u);
    EXPECT_EQ(regions[0].end_seconds, 0.2);
    EXPECT_EQ(regions[0].placed_by, (std::vector<std::string>{"onset.threshold.noise_relative",
                                                              "phase.braking_start.min_force"}));
    // Two landmarks of one rule list it once; a reversed phase is left out.
    run.placed["propulsion_phase_start"] = PlacedSample{30, {"rule.p"}, {}, {}, 5};
    // Start and end both at 30 give a propulsion phase that is left out, so only the
    // braking-to-propulsion region is added.
    run.placed["propulsion_phase_end"] = PlacedSample{30, {"rule.p"}, {}, {}, 6};
    regions = boundaries::placed_regions(run.signal, run.placed);
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[1].phase, "braking_start_to_propulsion_start");
    // Moving the end to 40 makes the propulsion phase run from 30 to 40, so a third region
    // appears. Both of its ends come from rule.p, which is listed once.
    run.placed["propulsion_phase_end"].sample = 40;
    regions = boundaries::placed_regions(run.signal, run.placed);
    ASSERT_EQ(regions.size(), 3u);
    EXPECT_EQ(regions[2].placed_by, (std::vector<std::string>{"rule.p"}));
}

TEST(Boundaries, AbsentChecksTheSpineLandmarks) {
    RunState run = hundred_hertz();
    // Without onset, movement_onset is absent. landing is reported absent too, and names_read
    // shows touchdown, not landing, among the names read.
    run.onset.reset();
    const DerivedContext context = run.context();
    const std::string_view needed[] = {"landing", "braking_phase_start", "takeoff",
                                       "movement_onset"};
    // braking_phase_start is never placed yet is not reported, so only spine landmarks are
    // checked. The result keeps the order of the names asked for, while names_read comes out
    // sorted.
    EXPECT_EQ(boundaries::absent(context, needed),
              (std::vector<std::string_view>{"landing", "movement_onset"}));
    EXPECT_EQ(context.names_read(),
              (std::vector<std::string>{"movement_onset", "takeoff", "touchdown"}));
}

TEST(CentreOfMassRoutines, RecordsHowItIntegrated) {
    MethodChoice choice;
    Resolution resolution = Resolution::open(choice, EntryDefaults::nothing());
    centre_of_mass::record_operators(
        resolution,
        core::IntegrationSpec{
            core::IntegrationStart{core::IntegrationStart::Kind::detected_touchdown, 300},
            core::AnchorTwoPoint{300, 400}, true, core::IntegrationRule::simpson});
    // Both calls record into one resolution. finish sorts the pairs by name then text, so several
    // texts under one name come out side by side in text order.
    centre_of_mass::record_choices(resolution, 10);
    const BoundValues bound = std::move(resolution).finish();
    EXPECT_EQ(bound.bound_parameters,
              (std::vector<NamedText>{
                  {"integration_anchor", "integration.anchor.single_point"},
                  {"integration_anchor", "integration.anchor.two_point.kistler"},
                  {"integration_direction", "integration.direction.backward"},
                  {"integration_direction", "integration.direction.forward"},
                  {"integration_rule", "integration.rule.trapezoid"},
                  {"integration_start", "integration.start.detected_onset"},
                  {"integration_start", "integration.start.detected_touchdown"},
              }));
    // integration_rule is recorded with the assumed source.
    EXPECT_EQ(bound.parameter_sources.at("integration_rule"), core::ParameterSource::assumed);
}

TEST(CentreOfMassRoutines, VelocityAndDisplacementFromOnset) {
    // 10 Hz, W = 800 N, g = 10: one sample of 1600 N after onset accelerates
    // the 80 kg at 10 m/s2; the trapezoid gives 0.5 m/s at the next sample.
    const core::Trial trial{{800.0, 800.0, 1600.0, 800.0, 800.0}, 10.0};
    const core::WeighingEpoch epoch{0, 2, core::Level::of(800.0), 0.0};
    MethodChoice choice;
    Resolution resolution = Resolution::open(choice, EntryDefaults::nothing());
    const core::VelocitySeries v = centre_of_mass::velocity(trial, epoch, 1, resolution, 10.0);
    EXPECT_EQ(v.values, (std::vector<double>{0.0, 0.0, 0.5, 1.0, 1.0}));
    const core::DisplacementSeries s =
        centre_of_mass::displacement(trial, epoch, 1, resolution, 10.0);
    // Trapezoids of the velocity: 0.025, then 0.075, then 0.1.
    ASSERT_EQ(s.values.size(), 5u);
    // The sum of three floating-point trapezoids need not be exactly 0.2, hence the tolerant
    // comparison; the velocities above are compared exactly.
    EXPECT_DOUBLE_EQ(s.values[4], 0.2);
    // finish drops no pair, so this counts every pair that the velocity and displacement calls
    // recorded into the shared resolution.
    EXPECT_EQ(std::move(resolution).finish().bound_parameters.size(), 8u);
}

}  // namespace
}  // namespace tavrolin::analysis
