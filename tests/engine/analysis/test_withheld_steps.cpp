#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "analysis/slots/movement_onset.hpp"
#include "analysis/slots/withheld_steps.hpp"
#include "spine_fixtures.hpp"

namespace tavrolin::analysis {
namespace {

using slots::WithheldSteps;

// Samples 200 through 399, the first without a number at 250.
constexpr core::SpanCarriesNoNumber SAMPLES{200, 399, 250, 1, 200};
const std::string SAMPLES_TEXT =
    "reads samples 200 through 399, and 1 of 200 samples carry no number; the first is "
    "sample 250";

WithheldSteps takeoff_and_window() {
    WithheldSteps withheld;
    withheld.add("takeoff", SAMPLES);
    // A decline for anything but the samples withholds nothing.
    withheld.add("peak_force", core::Refusal::span_selects_no_samples("force.peak.gross", 1, 2));
    withheld.add("analysis_window",
                 core::Refusal::samples_carry_no_number(
                     "window_end.takeoff.detected", core::SpanReport{200, 399, 250, 1, 200}));
    return withheld;
}

core::Refusal placed_nothing(std::vector<std::string> steps) {
    return core::Refusal::build(core::RefusalCode::dependency_unresolved, "a.reading.rule",
                                std::nullopt, std::nullopt, {}, std::move(steps));
}

// A refusal blaming a step for placing nothing gives that step's samples when
// the step was withheld for them, under the rule that refused; any other
// refusal, and one the recording itself accounts for, stands.
TEST(WithheldSteps, ABlameOnAWithheldStepGivesItsSamples) {
    struct Case {
        const char* name;
        core::Refusal refusal;
        std::optional<std::string> told;  // none: the refusal stands
    };
    const Case cases[] = {
        {"the step", placed_nothing({"takeoff"}), "a.reading.rule " + SAMPLES_TEXT},
        {"a landmark the step places", placed_nothing({"analysis_window.end"}),
         "a.reading.rule " + SAMPLES_TEXT},
        {"the first withheld of several", placed_nothing({"movement_onset", "takeoff"}),
         "a.reading.rule " + SAMPLES_TEXT},
        {"a step withheld for no samples", placed_nothing({"peak_force"}), std::nullopt},
        {"a name the step's only begins", placed_nothing({"takeoff_velocity"}), std::nullopt},
        {"a recording that carries no landing",
         core::Refusal::landing_not_in_recording("a.reading.rule", "takeoff", 12), std::nullopt},
        {"another refusal",
         core::Refusal::span_selects_no_samples("a.reading.rule", 3, 4), std::nullopt},
    };
    const WithheldSteps withheld = takeoff_and_window();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RuleRefusal refusal{c.refusal};
        withheld.tell_the_samples(refusal);
        const core::Refusal told = refusal.to_refusal();
        EXPECT_EQ(told.message, c.told.value_or(c.refusal.message));
        if (c.told) {
            EXPECT_EQ(told.code, core::RefusalCode::trace_too_short);
        }
    }
    RuleRefusal untouched{placed_nothing({"takeoff"})};
    WithheldSteps{}.tell_the_samples(untouched);
    EXPECT_EQ(untouched.to_refusal().code, core::RefusalCode::dependency_unresolved);
}

// The onset that searches back from the dip before takeoff, with no takeoff
// because the takeoff rule withheld it, declines naming those samples, in
// its refusal and in its warning alike.
TEST(WithheldSteps, TheOnsetReadingAWithheldTakeoffNamesItsSamples) {
    const core::Trial trial = testing::stretches({{500, 800.0}, {500, 0.0}});
    const core::WeighingEpoch epoch{0, 100, core::Level::of(800.0), 1.0};
    WithheldSteps withheld;
    withheld.add("takeoff", SAMPLES);
    std::vector<std::string> warnings;
    const slots::movement_onset::ResolvedOnset resolved = slots::movement_onset::resolve(
        trial, epoch, std::nullopt, testing::choice("onset.threshold.last_within_band"),
        {"sample", false}, warnings, core::NumberGaps::some, withheld);
    ASSERT_TRUE(resolved.declined.has_value());
    const std::string told = "onset.op.search_upper_bound " + SAMPLES_TEXT;
    EXPECT_EQ(resolved.declined->to_refusal().message, told);
    EXPECT_EQ(warnings, std::vector<std::string>{told});
}

}  // namespace
}  // namespace tavrolin::analysis
