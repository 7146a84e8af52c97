// The run's ordered steps: the table the run follows holds only steps that
// read what an earlier one wrote, and the check refuses a table that moves a
// step before what it reads (as moving the withheld takeoff after the onset
// once changed the onset's sentence).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <string>

#include "analysis/run_steps.hpp"
#include "core/assert.hpp"

namespace tavrolin::analysis::run_steps {
namespace {

TEST(RunSteps, TheRunsTableReadsOnlyWhatEarlierStepsWrote) {
    EXPECT_TRUE(reads_only_what_earlier_steps_wrote(STEPS));
    // Every fact a step reads is written by exactly one step.
    std::uint32_t written = 0;
    for (const Step& step : STEPS) written |= step.writes;
    for (const Step& step : STEPS) EXPECT_EQ(step.reads & ~written, 0U) << step.name;
}

TEST(RunSteps, AStepMovedBeforeWhatItReadsIsRefused) {
    std::array<Step, std::size(STEPS)> steps{};
    std::copy(std::begin(STEPS), std::end(STEPS), steps.begin());
    const auto at = [](StepId id) { return static_cast<std::size_t>(id); };
    // The withheld takeoff recorded after the onset that reads it.
    std::swap(steps[at(StepId::takeoff_withheld)], steps[at(StepId::onset)]);
    std::swap(steps[at(StepId::takeoff_withheld)].id, steps[at(StepId::onset)].id);
    EXPECT_FALSE(reads_only_what_earlier_steps_wrote(steps));
    // A step that reads a fact no step writes.
    std::copy(std::begin(STEPS), std::end(STEPS), steps.begin());
    steps[at(StepId::weighing)].reads |= RESPONSE;
    EXPECT_FALSE(reads_only_what_earlier_steps_wrote(steps));
    // Two steps writing one fact.
    std::copy(std::begin(STEPS), std::end(STEPS), steps.begin());
    steps[at(StepId::derived)].writes |= WEIGHT;
    EXPECT_FALSE(reads_only_what_earlier_steps_wrote(steps));
}

TEST(RunSteps, ADebugRunEnteringAStepOutOfOrderStops) {
#ifdef NDEBUG
    GTEST_SKIP() << "the order is checked where NDEBUG is not defined (make recheck)";
#else
    StepsTaken taken;
    taken.enter(StepId::rules_named);
    try {
        taken.enter(StepId::conditioning);
        ADD_FAILURE() << "a step out of order was entered";
    } catch (const core::InternalAssertion& failed) {
        EXPECT_NE(std::string(failed.what()).find("where its table places 'samples counted'"),
                  std::string::npos)
            << failed.what();
    }
#endif
}

}  // namespace
}  // namespace tavrolin::analysis::run_steps
