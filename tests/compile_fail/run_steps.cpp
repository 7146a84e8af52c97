// The run's steps up to the onset, as the run calls them. Case 0, in their
// order, must compile; each other case moves or forges what the onset reads
// and must fail to compile: the withheld takeoff is made only by its step,
// and the onset cannot run without it. Built by ctest with the compiler
// alone; see CMakeLists.txt.

#include <optional>
#include <variant>

#include "analysis/run_memory.hpp"
#include "analysis/run_steps.hpp"
#include "core/refusal.hpp"

namespace {

namespace analysis = tavrolin::analysis;
namespace steps = tavrolin::analysis::run_steps;

std::optional<std::size_t> onset_of(const tavrolin::core::Trial& trial,
                                    const analysis::AnalysisRequest& request,
                                    analysis::RunLists& lists) {
    auto rules = steps::name_the_rules(request);
    if (std::holds_alternative<tavrolin::core::Refusal>(rules)) return std::nullopt;
    const steps::RulesNamed& named = std::get<steps::RulesNamed>(rules);
    const steps::SamplesCounted counted = steps::count_the_samples(trial, 0);
    auto conditioning = steps::condition(named, trial, request, lists);
    if (std::holds_alternative<tavrolin::core::Refusal>(conditioning)) return std::nullopt;
    const steps::Conditioned& conditioned = std::get<steps::Conditioned>(conditioning);
    const steps::Gaps gaps = steps::find_the_gaps(counted, conditioned);
    auto weighing = steps::weigh(named, conditioned, gaps, request);
    if (std::holds_alternative<tavrolin::core::Refusal>(weighing)) return std::nullopt;
    const steps::Weighed& weighed = std::get<steps::Weighed>(weighing);
    const steps::TakeoffFound takeoff = steps::find_the_takeoff(conditioned, gaps, weighed, request);
#if CASE == 0
    const steps::TakeoffWithheld withheld = steps::withhold_the_takeoff(takeoff);
    const steps::OnsetFound onset =
        steps::find_the_onset(conditioned, gaps, weighed, takeoff, withheld, request);
#elif CASE == 1
    // The withheld takeoff moved below the onset that reads it.
    const steps::OnsetFound onset =
        steps::find_the_onset(conditioned, gaps, weighed, takeoff, withheld, request);
    const steps::TakeoffWithheld withheld = steps::withhold_the_takeoff(takeoff);
    static_cast<void>(withheld);
#elif CASE == 2
    // The onset handed a withheld takeoff made by hand, with nothing withheld.
    const steps::OnsetFound onset = steps::find_the_onset(
        conditioned, gaps, weighed, takeoff, steps::TakeoffWithheld(), request);
#elif CASE == 3
    // The onset handed the takeoff in the place of what its step withheld.
    const steps::OnsetFound onset =
        steps::find_the_onset(conditioned, gaps, weighed, takeoff, takeoff, request);
#endif
    return onset.onset;
}

}  // namespace

std::optional<std::size_t> (*used)(const tavrolin::core::Trial&,
                                   const tavrolin::analysis::AnalysisRequest&,
                                   tavrolin::analysis::RunLists&) = &onset_of;
