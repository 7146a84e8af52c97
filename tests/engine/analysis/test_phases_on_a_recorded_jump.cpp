// The phase rules run through the pipeline on a real recording, each reading
// what the rows before it placed.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "analysis/pipeline.hpp"
#include "registry/assembly.hpp"
#include "registry/compiled_in.hpp"
#include "recorded_jump.hpp"

namespace tavrolin::analysis {
namespace {

std::optional<registry::Registry> compiled_in() {
    auto assembled = registry::assemble(registry::compiled_in_sources());
    if (!std::holds_alternative<registry::Assembled>(assembled)) return std::nullopt;
    return std::move(std::get<registry::Assembled>(assembled).registry);
}

std::optional<double> metric(const AnalysisResponse& response, std::string_view key) {
    for (const Metric& m : response.metrics) {
        if (m.key == key) return m.value;
    }
    ADD_FAILURE() << key << " was not reported";
    return std::nullopt;
}

MethodChoice named(std::string_view method_id) {
    MethodChoice choice;
    choice.method_id = std::string(method_id);
    return choice;
}

// One countermovement jump at 1000 Hz (see the data folder's README); takeoff
// at 2355.
TEST(PhasesOnARecordedJump, EachRowReadsTheLandmarksBeforeIt) {
    const std::optional<core::Trial> recorded = testing::recorded_jump();
    if (!recorded) GTEST_SKIP() << test_support::shared_recording(test_support::countermovement_jump).absent;
    const auto registry = compiled_in();
    ASSERT_TRUE(registry.has_value());
    const core::Trial& trial = *recorded;

    AnalysisRequest request;
    request.weighing.method_id = "bwepoch.fixed_window";
    request.onset.method_id = "onset.threshold.noise_relative";
    request.takeoff.method_id = "takeoff.threshold.absolute_force";
    request.registry_backed_ids = {"bwepoch.fixed_window", "onset.threshold.noise_relative",
                                   "takeoff.threshold.absolute_force"};
    // The braking start takes its search signal from the registry's default.
    request.derived["braking_phase_start"] = named("phase.braking_start.zero_net_force");
    request.derived["propulsion_phase_start"] = named("phase.propulsion_start.zero_velocity");
    request.derived["propulsion_phase_end"] = named("phase.propulsion_end.takeoff");
    request.derived["analysis_window"] = named("window.from_named_phase");
    request.derived["analysis_window"].options["phase"] = "braking_start_to_propulsion_start";
    request.derived["propulsion_subdivision"] = named("phase.propulsion_subdivision.by_time");
    request.derived["sticking_region"] = named("sticking.region.velocity_minimum");
    request.derived["phase_model"] = named("phase.model.unweighting_single.dovrin2018");
    request.reading(*registry);

    auto result = run(trial, request);
    ASSERT_TRUE(std::holds_alternative<AnalysisResponse>(result))
        << std::get<core::Refusal>(result).message;
    const AnalysisResponse& response = std::get<AnalysisResponse>(result);
    ASSERT_EQ(response.takeoff_index, 2355u);
    ASSERT_TRUE(response.onset_index.has_value());

    // The three phases follow one another from onset to takeoff.
    ASSERT_EQ(response.regions.size(), 3u);
    EXPECT_EQ(response.regions[0].phase, "onset_to_braking_start");
    EXPECT_EQ(response.regions[0].start_index, *response.onset_index);
    EXPECT_EQ(response.regions[1].phase, "braking_start_to_propulsion_start");
    EXPECT_EQ(response.regions[1].start_index, response.regions[0].end_index);
    EXPECT_EQ(response.regions[2].phase, "propulsion_start_to_propulsion_end");
    EXPECT_EQ(response.regions[2].start_index, response.regions[1].end_index);
    EXPECT_EQ(response.regions[2].end_index, 2355u);
    const double rate_interval = 1.0 / 1000.0;
    const std::size_t braking = response.regions[1].start_index;
    const std::size_t propulsion = response.regions[2].start_index;
    EXPECT_EQ(metric(response, "braking_phase_start_seconds"),
              rate_interval * static_cast<double>(braking));
    EXPECT_EQ(metric(response, "propulsion_phase_start_seconds"),
              rate_interval * static_cast<double>(propulsion));

    // The window of the braking phase includes the propulsion start's sample.
    EXPECT_EQ(metric(response, "analysis_window_start_seconds"),
              rate_interval * static_cast<double>(braking));
    EXPECT_EQ(metric(response, "analysis_window_end_seconds"),
              rate_interval * static_cast<double>(propulsion));
    // Half of propulsion's length past its start, a half rounded up.
    const auto half = static_cast<std::size_t>(std::floor(0.5 * (2355.0 - propulsion) + 0.5));
    EXPECT_EQ(metric(response, "propulsion_subdivision_seconds"),
              rate_interval * static_cast<double>(propulsion + half));
    // The unweighting ends where net force returns to zero, which on a clean
    // trace is within a few samples of the peak negative velocity.
    const auto unweighting_end = metric(response, "unweighting_phase_end_seconds");
    ASSERT_TRUE(unweighting_end.has_value());
    EXPECT_NEAR(*unweighting_end, rate_interval * static_cast<double>(braking), 0.005);
    // Velocity rises steadily through this push, so it has no sticking
    // region; every sample of the ascent was read. Nothing else declines.
    ASSERT_EQ(response.refusals.size(), 1u);
    EXPECT_EQ(response.refusals[0].method_id, "sticking.region.velocity_minimum");
    EXPECT_EQ(response.refusals[0].refusal.to_refusal().detail.at("candidates_read"),
              static_cast<double>(2355 - propulsion + 1));
}

}  // namespace
}  // namespace tavrolin::analysis
