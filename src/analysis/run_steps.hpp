#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/ids.hpp"
#include "analysis/pipeline.hpp"
#include "analysis/request.hpp"
#include "analysis/resolution.hpp"
#include "analysis/run_memory.hpp"
#include "analysis/slots/movement_onset.hpp"
#include "analysis/slots/system_weight.hpp"
#include "analysis/slots/takeoff.hpp"
#include "analysis/slots/withheld_steps.hpp"
#include "core/peak.hpp"
#include "core/refusal.hpp"
#include "core/runs.hpp"
#include "core/trial.hpp"

// The steps of one analysis run up to its spine's landmarks, each a function
// whose parameters are the facts it reads and whose result is the fact it
// writes. A fact is made only by its own step (its constructor is private to
// it), so a step can be called only where every fact it reads already
// exists: a step moved before what it reads does not compile. The order the
// results depend on is the one these signatures allow, stated nowhere else.
// The takeoff runs before the onset because the onset's search is bounded by
// it, and a takeoff withheld for samples without a number is the onset's
// reason before the onset runs.
//
// What a step tells the caller (its warnings, its decline, the methods it
// bound) stays in its fact until the spine is told (the run's own source),
// which lists them in the order the response shows them.
namespace tavrolin::analysis::run_steps {

// A step's fact, or the refusal that stands for the whole request.
template <typename Fact>
using Stepped = std::variant<Fact, core::Refusal>;

// A choice the run makes for itself: named, holding nothing else, and reading
// no registry's defaults.
MethodChoice choice_of_the_run(std::string_view method_id);

class RulesNamed;
class SamplesCounted;
class Conditioned;
class Gaps;
class Weighed;
class WeighingDeclined;
class TakeoffFound;
class TakeoffWithheld;
class OnsetFound;
class TouchdownFound;
class LandmarksWithheld;
class Band;

// Every spine choice names a rule of its slot.
Stepped<RulesNamed> name_the_rules(const AnalysisRequest& request);

// Counted on the raw trial; the samples stay in place.
SamplesCounted count_the_samples(const core::Trial& given,
                                 std::size_t samples_matching_the_convention);

// The signal every later step reads, conditioned as the request states.
// Refused after the spine's rules, so a request naming no weighing rule is
// told that first.
Stepped<Conditioned> condition(const RulesNamed& named, const core::Trial& trial,
                               const AnalysisRequest& request, RunLists& lists);

// Whether a sample the rules read lacks a number: counted on the signal the
// rules read, since conditioning may leave one where the raw trial had none.
Gaps find_the_gaps(const SamplesCounted& counted, const Conditioned& conditioned);

Stepped<Weighed> weigh(const RulesNamed& named, const Conditioned& conditioned, const Gaps& gaps,
                       const AnalysisRequest& request);

// A weight its window's samples left without a number is the weighing's own
// decline, told under its rule before any rule that reads it.
WeighingDeclined decline_a_weight_without_a_number(const Weighed& weighed,
                                                   const AnalysisRequest& request);

// Takeoff always runs: its threshold sets the touchdown search and the
// takeoff level even when the takeoff is placed by hand.
TakeoffFound find_the_takeoff(const Conditioned& conditioned, const Gaps& gaps,
                              const Weighed& weighed, const AnalysisRequest& request);

// A takeoff withheld for samples without a number is the reason of every
// rule that finds none, the onset's first.
TakeoffWithheld withhold_the_takeoff(const TakeoffFound& takeoff);

// A hand-placed onset means its rule does not run.
OnsetFound find_the_onset(const Conditioned& conditioned, const Gaps& gaps, const Weighed& weighed,
                          const TakeoffFound& takeoff, const TakeoffWithheld& withheld,
                          const AnalysisRequest& request);

// Touchdown: as stated, else the return to the plate after takeoff. A stated
// one outside the recording, or not after takeoff, is refused by each rule
// that reads it, so the rest of the analysis still stands.
TouchdownFound find_the_touchdown(const Conditioned& conditioned, const Gaps& gaps,
                                  const Weighed& weighed, const TakeoffFound& takeoff,
                                  const AnalysisRequest& request);

// The takeoff's withheld steps, with the onset and the touchdown where
// samples without a number withheld them too.
LandmarksWithheld withhold_the_landmarks(TakeoffWithheld&& takeoff, const OnsetFound& onset,
                                         const TouchdownFound& touchdown);

// Onset against takeoff, and the band's width the levels are reported with.
Band compare_onset_and_takeoff(const OnsetFound& onset, const TakeoffFound& takeoff,
                               const AnalysisRequest& request);

class RulesNamed {
    RulesNamed() = default;
    friend Stepped<RulesNamed> name_the_rules(const AnalysisRequest&);
};

class SamplesCounted {
public:
    SampleCounts counts;

private:
    explicit SamplesCounted(SampleCounts made) : counts(made) {}
    friend SamplesCounted count_the_samples(const core::Trial&, std::size_t);
};

class Conditioned {
public:
    // The conditioned signal, or the trial where no rule changed it.
    const core::Trial& signal() const { return own_ ? *own_ : *trial_; }
    // Whether a conditioning rule made a signal of its own.
    bool changed() const { return own_.has_value(); }

    IdList method_ids;
    std::vector<BoundMethod> bound_methods;
    std::vector<std::string> warnings;

private:
    explicit Conditioned(const core::Trial& trial) : trial_(&trial) {}
    const core::Trial* trial_;
    std::optional<core::Trial> own_;
    friend Stepped<Conditioned> condition(const RulesNamed&, const core::Trial&,
                                          const AnalysisRequest&, RunLists&);
};

class Gaps {
public:
    core::NumberGaps gaps;

private:
    explicit Gaps(core::NumberGaps found) : gaps(found) {}
    friend Gaps find_the_gaps(const SamplesCounted&, const Conditioned&);
};

class Weighed {
public:
    slots::system_weight::ResolvedWeighing resolved;
    std::vector<std::string> warnings;

private:
    Weighed(slots::system_weight::ResolvedWeighing&& made, std::vector<std::string>&& told)
        : resolved(std::move(made)), warnings(std::move(told)) {}
    friend Stepped<Weighed> weigh(const RulesNamed&, const Conditioned&, const Gaps&,
                                  const AnalysisRequest&);
};

class WeighingDeclined {
public:
    std::optional<DeclinedRule> declined;
    std::optional<std::string> warning;

private:
    WeighingDeclined() = default;
    friend WeighingDeclined decline_a_weight_without_a_number(const Weighed&,
                                                              const AnalysisRequest&);
};

class TakeoffFound {
public:
    // Its bound values and decline are the spine's to tell.
    slots::takeoff::ResolvedTakeoff resolved;
    std::optional<std::size_t> by_hand;
    // By hand, else as the rule found it.
    std::optional<std::size_t> takeoff;
    std::vector<std::string> warnings;

private:
    TakeoffFound(slots::takeoff::ResolvedTakeoff&& found, std::vector<std::string>&& told)
        : resolved(std::move(found)), warnings(std::move(told)) {}
    friend TakeoffFound find_the_takeoff(const Conditioned&, const Gaps&, const Weighed&,
                                         const AnalysisRequest&);
};

class TakeoffWithheld {
public:
    slots::WithheldSteps withheld;

private:
    TakeoffWithheld() = default;
    friend TakeoffWithheld withhold_the_takeoff(const TakeoffFound&);
};

class OnsetFound {
public:
    // Its bound values and decline are the spine's to tell.
    slots::movement_onset::ResolvedOnset resolved;
    std::optional<std::size_t> by_hand;
    std::optional<std::size_t> onset;
    std::optional<core::SpanCarriesNoNumber> without_a_number;
    std::vector<std::string> warnings;

private:
    OnsetFound() = default;
    friend OnsetFound find_the_onset(const Conditioned&, const Gaps&, const Weighed&,
                                     const TakeoffFound&, const TakeoffWithheld&,
                                     const AnalysisRequest&);
};

class TouchdownFound {
public:
    std::optional<std::size_t> touchdown;
    std::optional<core::SpanCarriesNoNumber> without_a_number;

private:
    TouchdownFound() = default;
    friend TouchdownFound find_the_touchdown(const Conditioned&, const Gaps&, const Weighed&,
                                             const TakeoffFound&, const AnalysisRequest&);
};

class LandmarksWithheld {
public:
    slots::WithheldSteps withheld;

private:
    explicit LandmarksWithheld(slots::WithheldSteps&& steps) : withheld(std::move(steps)) {}
    friend LandmarksWithheld withhold_the_landmarks(TakeoffWithheld&&, const OnsetFound&,
                                                    const TouchdownFound&);
};

class Band {
public:
    // The width of the band around the weight, in spreads.
    double k = 5.0;
    // An onset placed before its takeoff.
    bool movement_found = false;
    std::optional<std::string_view> warning;

private:
    Band() = default;
    friend Band compare_onset_and_takeoff(const OnsetFound&, const TakeoffFound&,
                                          const AnalysisRequest&);
};

}  // namespace tavrolin::analysis::run_steps
