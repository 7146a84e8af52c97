// The jump heights and the height-based power estimates through the whole
// pipeline on a real recording: each runs as the derived choice of its
// construct, reports a number, and agrees with the spine's own heights the
// way the mechanics says it must.

#include <gtest/gtest.h>

#include <algorithm>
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

using testing::recorded_jump;

struct Derived {
    const char* construct;
    const char* method;
    std::vector<std::pair<std::string, double>> parameters;
    std::vector<std::pair<std::string, std::string>> options;
};

// The response of the spine defaults plus one derived choice, or a failure.
std::optional<AnalysisResponse> analysed(const core::Trial& trial, const Derived& derived) {
    auto assembled = registry::assemble(registry::compiled_in_sources());
    if (!std::holds_alternative<registry::Assembled>(assembled)) return std::nullopt;
    const registry::Registry& registry = std::get<registry::Assembled>(assembled).registry;
    AnalysisRequest request;
    request.weighing.method_id = "bwepoch.fixed_window";
    request.onset.method_id = "onset.threshold.noise_relative";
    request.takeoff.method_id = "takeoff.threshold.absolute_force";
    request.registry_backed_ids = {"bwepoch.fixed_window", "onset.threshold.noise_relative",
                                   "takeoff.threshold.absolute_force"};
    MethodChoice& choice = request.derived[derived.construct];
    choice.method_id = derived.method;
    for (const auto& [name, value] : derived.parameters) choice.parameters[name] = value;
    for (const auto& [name, text] : derived.options) choice.options[name] = text;
    request.reading(registry);
    auto result = run(trial, request);
    if (!std::holds_alternative<AnalysisResponse>(result)) {
        ADD_FAILURE() << std::get<core::Refusal>(result).message;
        return std::nullopt;
    }
    return std::get<AnalysisResponse>(std::move(result));
}

// The last metric with the key: a derived row reports after the spine.
std::optional<double> last_value(const AnalysisResponse& response, std::string_view key) {
    std::optional<double> value;
    for (const Metric& metric : response.metrics) {
        if (metric.key == key) value = metric.value;
    }
    return value;
}

TEST(HeightsOnARecordedJump, EachMethodReportsThroughThePipeline) {
    const std::optional<core::Trial> trial = recorded_jump();
    if (!trial) GTEST_SKIP() << test_support::shared_recording(test_support::countermovement_jump).absent;

    const std::optional<AnalysisResponse> spine = analysed(
        *trial, {"jump_height.takeoff_frame", "jumpheight.takeoff.impulse_momentum", {}, {}});
    ASSERT_TRUE(spine.has_value());
    const double from_velocity = *last_value(*spine, "jump_height_from_takeoff_meters");
    const double from_flight = *last_value(*spine, "jump_height_from_flight_time_meters");

    struct Case {
        Derived derived;
        const char* key;
        double low;
        double high;
    };
    // About 0.32 m of rise after takeoff (see the recorded-jump test). The
    // highest velocity of the whole series is at least the takeoff velocity;
    // on this recording it is some 6 % higher (0.365 m against 0.323 m). The
    // standing frame adds the rise of the centre of mass up to takeoff, a
    // few to some twenty centimetres. Power: sqrt(0.32) x 67.6 kg x sqrt(4.9)
    // x 9.81 is about 830 W; 61.9 x 32 + 36 x 67.6 - 1822 about 2600 W.
    const Case cases[] = {
        {{"jump_height.takeoff_frame", "jumpheight.takeoff.peak_velocity.mirtel2018", {}, {}},
         "jump_height_from_takeoff_meters", from_velocity, from_velocity + 0.06},
        {{"jump_height.takeoff_frame", "jumpheight.takeoff.work_energy", {}, {}},
         "jump_height_from_takeoff_meters", from_velocity - 0.01, from_velocity + 0.01},
        {{"jump_height.takeoff_frame", "jumpheight.flight_time.ankle_angle_corrected",
          {{"stature_m", 1.8},
           {"ankle_angle_at_takeoff_degrees", 20.0},
           {"ankle_angle_at_landing_degrees", 20.0}},
          {}},
         "jump_height_from_takeoff_meters", from_flight, from_flight},
        {{"jump_height.takeoff_frame", "jumpheight.dj.box_height_as_drop_height",
          {{"box_height_m", 0.0}}, {}},
         "jump_height_from_takeoff_meters", from_velocity, from_velocity},
        {{"jump_height.standing_frame", "jumpheight.standing.double_integration", {}, {}},
         "jump_height_from_standing_meters", from_velocity + 0.03, from_velocity + 0.25},
        {{"jump_height.standing_frame", "jumpheight.standing.tov_plus_displacement", {}, {}},
         "jump_height_from_standing_meters", from_velocity + 0.03, from_velocity + 0.25},
        {{"jump_height.undeclared", "jumpheight.flight_phase_displacement.vald_impdis", {}, {}},
         "jump_height_undeclared_frame_meters", from_velocity + 0.03, from_velocity + 0.25},
        {{"jump_height.undeclared", "jumpheight.min_of_ft_and_tov.labanalysis", {}, {}},
         "jump_height_undeclared_frame_meters", std::min(from_flight, from_velocity),
         std::min(from_flight, from_velocity)},
        {{"mechanical_power.peak", "power.peak_from_height.durnap", {}, {}}, "peak_power_watts",
         780.0, 880.0},
        {{"mechanical_power.peak", "power.peak_from_height.regression", {},
          {{"population", "velquar1991"}}},
         "peak_power_watts", 2450.0, 2750.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.derived.method);
        const std::optional<AnalysisResponse> response = analysed(*trial, c.derived);
        ASSERT_TRUE(response.has_value());
        EXPECT_TRUE(response->warnings.empty());
        EXPECT_TRUE(response->refusals.empty());
        const std::optional<double> value = last_value(*response, c.key);
        ASSERT_TRUE(value.has_value());
        EXPECT_GE(*value, c.low);
        EXPECT_LE(*value, c.high);
    }

    // The frame the reader states reports nothing and declines nothing.
    const std::optional<AnalysisResponse> stated = analysed(
        *trial, {"jump_height.undeclared", "jumpheight.frame", {}, {{"frame", "standing"}}});
    ASSERT_TRUE(stated.has_value());
    EXPECT_TRUE(stated->warnings.empty());
    EXPECT_TRUE(stated->refusals.empty());
}

}  // namespace
}  // namespace tavrolin::analysis
