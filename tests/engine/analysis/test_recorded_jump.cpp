#include <gtest/gtest.h>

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

const Metric* metric_named(const AnalysisResponse& response, std::string_view key) {
    for (const Metric& metric : response.metrics) {
        if (metric.key == key) return &metric;
    }
    return nullptr;
}

// A real recording (see the data folder's README): one countermovement jump
// at 1000 Hz on a single plate. A plain reading of the file puts the first
// sample below 20 N at 2355 and the first at or above it again at 2866; the
// athlete weighs about 663 N.
TEST(RecordedJump, SpineThroughTheRegistryDefaults) {
    const std::optional<core::Trial> recorded = testing::recorded_jump();
    if (!recorded) GTEST_SKIP() << test_support::shared_recording(test_support::countermovement_jump).absent;
    const auto registry = compiled_in();
    ASSERT_TRUE(registry.has_value());
    const core::Trial& trial = *recorded;
    ASSERT_EQ(trial.samples.size(), 5000u);

    // Every option comes from what the registry declares for these entries.
    AnalysisRequest request;
    request.weighing.method_id = "bwepoch.fixed_window";
    request.onset.method_id = "onset.threshold.noise_relative";
    request.takeoff.method_id = "takeoff.threshold.absolute_force";
    request.registry_backed_ids = {"bwepoch.fixed_window", "onset.threshold.noise_relative",
                                   "takeoff.threshold.absolute_force"};
    request.reading(*registry);

    auto result = run(trial, request);
    ASSERT_TRUE(std::holds_alternative<AnalysisResponse>(result))
        << std::get<core::Refusal>(result).message;
    const AnalysisResponse& response = std::get<AnalysisResponse>(result);
    EXPECT_EQ(response.weighing_start_index, 0u);
    EXPECT_EQ(response.weighing_end_index, 1000u);
    EXPECT_NEAR(*response.levels.system_weight_newtons, 663.0, 2.0);
    EXPECT_EQ(response.takeoff_index, 2355u);
    EXPECT_EQ(response.touchdown_index, 2866u);
    ASSERT_TRUE(response.onset_index.has_value());
    // A countermovement takes more than 0.3 s.
    EXPECT_GT(2355u - *response.onset_index, 300u);
    EXPECT_TRUE(response.refusals.empty());

    // 511 samples in the air: g t^2 / 8 = 9.80665 x 0.511^2 / 8 = 0.3201 m.
    EXPECT_NEAR(*metric_named(response, "flight_time_seconds")->value, 0.511, 1e-9);
    EXPECT_NEAR(*metric_named(response, "jump_height_from_flight_time_meters")->value, 0.3201,
                1e-4);
    // On this clean recording the impulse route agrees with the flight
    // within a centimetre, and nothing sits at a search floor.
    EXPECT_NEAR(*metric_named(response, "jump_height_from_takeoff_meters")->value, 0.3201, 0.01);
    EXPECT_TRUE(response.signals.empty());
    EXPECT_TRUE(response.warnings.empty());
    // The registry's declared options reached the rules, recorded as assumed.
    EXPECT_EQ(response.bound_methods[1].parameter_sources.at("dispersion"),
              core::ParameterSource::assumed);
    EXPECT_TRUE(response.bound_methods[1].registry_backed);
}

}  // namespace
}  // namespace tavrolin::analysis
