/*
 * Carries one run from the request to its spine's landmarks, with one function per step. Each step
 * reads the facts that earlier steps returned and returns its own. A refusal that ends the run
 * comes back in place of a fact. A landmark that a rule could not find is kept as a decline or a
 * withheld step, so the run goes on. Conditioning is the only step that writes into the thread's
 * RunLists: it builds the run's conditioning ids in that room and shares them as a held list.
 */
#include "analysis/run_steps.hpp"

#include <algorithm>
#include <utility>

#include "analysis/binding.hpp"
#include "analysis/derived.hpp"
#include "analysis/slots/span_refusals.hpp"
#include "core/signal.hpp"
#include "core/wide_pass.hpp"

namespace tavrolin::analysis {
namespace run_steps_cpp {
namespace {

// Weighing, a spine detector and its operators each, and the defaults.
constexpr std::size_t BOUND_METHODS_AFTER_CONDITIONING = 24;

// The choice conditioning runs under when the request states none.
const MethodChoice& no_conditioning_chosen() {
    // Built on the first call only, by a static initialiser, then returned by reference. It
    // differs from a plain choice of the run only in being marked as the registry's default.
    static const MethodChoice made = [] {
        MethodChoice choice = run_steps::choice_of_the_run(NO_CONDITIONING);
        choice.method_from_registry_default = true;
        return choice;
    }();
    return made;
}

std::size_t samples_carrying_no_number(const core::Trial& trial) {
    return core::count_of_no_number(trial.samples.data(), trial.samples.size());
}

// A hand-placed onset or takeoff lies on the signal.
std::size_t clamped(std::size_t index, const core::Trial& signal) {
    // Pins an index past the end to the last sample: with 1000 samples, a stated 1200 becomes 999
    // and a stated 40 stays 40.
    return std::min(index, signal.samples.size() - 1);
}

}  // namespace
}  // namespace run_steps_cpp

namespace run_steps {

MethodChoice choice_of_the_run(std::string_view method_id) {
    // Only the method id is filled in: the flags are false, the optionals are empty and the
    // declared defaults are none, so nothing of a registry is read.
    return MethodChoice{std::nullopt, std::string(method_id), {},    {},          {}, {}, {},
                        false,        false,                  std::nullopt, DeclaredDefaults::none()};
}

Stepped<RulesNamed> name_the_rules(const AnalysisRequest& request) {
    // These are checked in this order and the first refusal is returned, so a request naming no
    // rule for either weighing or onset is told only of the weighing.
    if (auto refusal = expect_bound(request.weighing.method_id, "weighing")) return *refusal;
    if (auto refusal = expect_bound(request.onset.method_id, "onset")) return *refusal;
    if (auto refusal = expect_bound(request.takeoff.method_id, "takeoff")) return *refusal;
    return RulesNamed{};
}

SamplesCounted count_the_samples(const core::Trial& given,
                                 std::size_t samples_matching_the_convention) {
    return SamplesCounted{SampleCounts{given.samples.size(), samples_matching_the_convention,
                                       run_steps_cpp::samples_carrying_no_number(given)}};
}

Stepped<Conditioned> condition(const RulesNamed& /*named*/, const core::Trial& trial,
                               const AnalysisRequest& request, RunLists& lists) {
    // Every stated conditioning choice is checked before any rule runs, so a refused choice leaves
    // no signal changed and no id recorded.
    for (const auto& [construct, choice] : request.conditioning) {
        if (auto refusal = accepts_conditioning(construct, choice.method_id)) return *refusal;
    }
    Conditioned conditioned(trial);
    std::optional<core::Refusal> refused;
    // The room is kept by the thread between runs, so the last run's ids are cleared before this
    // run's are pushed.
    lists.ids.clear();
    // The run's bound methods start here: room for all of them at once.
    conditioned.bound_methods.reserve(conditioning_constructs().size() +
                                      run_steps_cpp::BOUND_METHODS_AFTER_CONDITIONING);
    // One construct conditioned under `choice`; false when it refused, the
    // refusal then standing for the run.
    const auto condition_under = [&](const MethodChoice& choice) {
        const Binding* row = nullptr;
        for (const Binding* candidate : conditioning_bindings()) {
            if (equal_kept(candidate->method_id, choice.method_id)) {
                row = candidate;
                break;
            }
        }
        // A method with no conditioning binding is passed over as a success and records neither an
        // id nor a bound method.
        if (row == nullptr) return true;

        // Each rule reads the signal as the constructs before it left it, so the result depends on
        // the order that conditioning_constructs gives.
        ConditioningOutcome outcome = std::get<ConditioningRow>(row->kind).apply(
            conditioned.signal(), choice, conditioned.warnings);
        if (outcome.refusal) {
            refused = outcome.refusal->to_refusal();
            return false;
        }
        if (outcome.samples) {
            // A rule's new samples are checked at the trial's own rate before they replace the
            // signal; a failed check refuses the run.
            if (auto error = core::check_trial(*outcome.samples, trial.sample_rate_hz)) {
                refused = core::refusal_from(std::move(*error));
                return false;
            }
            conditioned.own_ = core::Trial{std::move(*outcome.samples), trial.sample_rate_hz};
        }
        // The id is recorded only after the rule succeeded, in step with the bound methods.
        lists.ids.push_back(choice.method_id);
        conditioned.bound_methods.push_back(bound_method(choice.method_id,
                                                         std::move(outcome.bound),
                                                         request.is_backed(choice.method_id),
                                                         std::nullopt));
        return true;
    };
    for (const std::string_view construct : conditioning_constructs()) {
        const auto chosen = request.conditioning.find(construct);
        if (chosen == request.conditioning.end()) {
            // Most requests choose no conditioning, and that choice is the
            // same every run: made once, it is not copied again.
            if (!condition_under(run_steps_cpp::no_conditioning_chosen())) return std::move(*refused);
            continue;
        }
        // An empty method id is read as no conditioning and is marked as the registry's default
        // rather than the caller's choice.
        const bool usable = !chosen->second.method_id.empty();
        MethodChoice stated = chosen->second;
        stated.method_id = usable ? chosen->second.method_id : std::string(NO_CONDITIONING);
        // The analysis conditioned nothing because the caller chose
        // nothing: a default, not the caller's choice.
        if (!usable) stated.method_from_registry_default = true;
        if (!condition_under(stated)) return std::move(*refused);
    }
    // Shared through the held lists, so a later run conditioning under the same ids finds the same
    // list and copies none.
    conditioned.method_ids = lists.kept(lists.ids);
    return conditioned;
}

Gaps find_the_gaps(const SamplesCounted& counted, const Conditioned& conditioned) {
    const SampleCounts& counts = counted.counts;
    // An unchanged signal is the raw trial, which the counts already cover, so it is recounted
    // only when a rule changed it. For example, raw counts of 0 and 0 with a conditioned signal
    // lacking 3 numbers give some.
    const bool any_gap = counts.carrying_no_number + counts.matching_the_convention > 0 ||
                         (conditioned.changed() &&
                          run_steps_cpp::samples_carrying_no_number(conditioned.signal()) > 0);
    return Gaps{any_gap ? core::NumberGaps::some : core::NumberGaps::none};
}

Stepped<Weighed> weigh(const RulesNamed& /*named*/, const Conditioned& conditioned,
                       const Gaps& gaps, const AnalysisRequest& request) {
    std::vector<std::string> warnings;
    // Warnings are gathered here and handed to the fact; a refusal from resolve stands for the
    // whole request.
    auto weighing =
        slots::system_weight::resolve(conditioned.signal(), request.weighing, warnings, gaps.gaps);
    if (auto* refusal = std::get_if<core::Refusal>(&weighing)) return std::move(*refusal);
    return Weighed{std::get<slots::system_weight::ResolvedWeighing>(std::move(weighing)),
                   std::move(warnings)};
}

WeighingDeclined decline_a_weight_without_a_number(const Weighed& weighed,
                                                   const AnalysisRequest& request) {
    WeighingDeclined made;
    // When the weight has a number, nothing is set, so both the decline and its warning stay
    // empty.
    if (auto weightless = slots::system_weight::weight_without_a_number(
            request.weighing.method_id, weighed.resolved.epoch)) {
        // The warning is worded under the weighing rule's id, and the decline is filed under the
        // system_weight slot.
        RuleRefusal declined{std::move(*weightless)};
        made.warning = declined.warning_for(request.weighing.method_id);
        made.declined = DeclinedRule{std::string(request.weighing.method_id), std::move(declined),
                                     "system_weight"};
    }
    return made;
}

TakeoffFound find_the_takeoff(const Conditioned& conditioned, const Gaps& gaps,
                              const Weighed& weighed, const AnalysisRequest& request) {
    const core::Trial& signal = conditioned.signal();
    std::vector<std::string> warnings;
    TakeoffFound made{slots::takeoff::resolve(signal, weighed.resolved.epoch, request.takeoff,
                                              warnings, gaps.gaps),
                      std::move(warnings)};
    if (request.takeoff.manual_index) {
        made.by_hand = run_steps_cpp::clamped(*request.takeoff.manual_index, signal);
    }
    // A hand-placed index wins over the one the rule found: a stated 1200 on 1000 samples gives
    // 999 whatever the rule found.
    made.takeoff = made.by_hand ? made.by_hand : made.resolved.takeoff;
    return made;
}

TakeoffWithheld withhold_the_takeoff(const TakeoffFound& takeoff) {
    TakeoffWithheld made;
    // A takeoff is withheld only when it ends up missing and the rule's decline is a refusal; a
    // hand-placed takeoff withholds nothing.
    if (!takeoff.takeoff && takeoff.resolved.declined) {
        if (const auto* own = std::get_if<core::Refusal>(&takeoff.resolved.declined->reason)) {
            made.withheld.add("takeoff", *own);
        }
    }
    return made;
}

OnsetFound find_the_onset(const Conditioned& conditioned, const Gaps& gaps, const Weighed& weighed,
                          const TakeoffFound& takeoff, const TakeoffWithheld& withheld,
                          const AnalysisRequest& request) {
    const core::Trial& signal = conditioned.signal();
    OnsetFound made;
    // Only the resolved onset is filled in, so the onset rule and the weighing's spread convention
    // are not consulted.
    if (request.onset.manual_index) {
        made.by_hand = run_steps_cpp::clamped(*request.onset.manual_index, signal);
        made.resolved.onset = made.by_hand;
    } else {
        const slots::system_weight::ResolvedWeighing& weighing = weighed.resolved;
        // The search gets the takeoff, the weighing's epoch and spread convention, and the takeoff
        // already withheld, which becomes the onset's reason when the takeoff is missing.
        made.resolved = slots::movement_onset::resolve(
            signal, weighing.epoch, takeoff.takeoff, request.onset,
            {weighing.sd_convention, weighing.sd_convention_stated}, made.warnings, gaps.gaps,
            withheld.withheld);
    }
    made.onset = made.resolved.onset;
    // Only a decline whose reason is a refusal is turned into a span without a number.
    if (made.resolved.declined) {
        if (const auto* refusal = std::get_if<core::Refusal>(&made.resolved.declined->reason)) {
            made.without_a_number = slots::span_without_a_number(*refusal);
        }
    }
    return made;
}

TouchdownFound find_the_touchdown(const Conditioned& conditioned, const Gaps& gaps,
                                  const Weighed& weighed, const TakeoffFound& takeoff,
                                  const AnalysisRequest& request) {
    TouchdownFound made;
    // A stated touchdown is taken as given, not clamped like the onset and takeoff; with neither
    // it nor a takeoff, the touchdown stays empty.
    if (request.touchdown_index) {
        made.touchdown = request.touchdown_index;
    } else if (takeoff.takeoff) {
        // The search starts at the takeoff and uses the takeoff rule's threshold and the
        // weighing's level; an unsettled return is kept as the touchdown's span without a number.
        ReturnToThePlate found = settled_return_to_the_plate(
            conditioned.signal().samples, *takeoff.takeoff, takeoff.resolved.threshold_newtons,
            weighed.resolved.epoch.level, gaps.gaps);
        made.touchdown = found.touchdown;
        made.without_a_number = std::move(found.unsettled);
    }
    return made;
}

LandmarksWithheld withhold_the_landmarks(TakeoffWithheld&& takeoff, const OnsetFound& onset,
                                         const TouchdownFound& touchdown) {
    // Taken from the takeoff's fact, then the onset and the touchdown are added after it, in that
    // order.
    slots::WithheldSteps withheld = std::move(takeoff.withheld);
    if (onset.without_a_number) withheld.add("movement_onset", *onset.without_a_number);
    if (touchdown.without_a_number) withheld.add("touchdown", *touchdown.without_a_number);
    return LandmarksWithheld{std::move(withheld)};
}

Band compare_onset_and_takeoff(const OnsetFound& onset, const TakeoffFound& takeoff,
                               const AnalysisRequest& request) {
    Band made;
    // An onset at 400 with a takeoff at 400 warns and finds no movement; with either one missing
    // there is neither a warning nor a movement.
    if (onset.onset && takeoff.takeoff && *onset.onset >= *takeoff.takeoff) {
        made.warning =
            "onset is at or after takeoff, so every number bounded by onset is meaningless";
    }
    const auto stated_k = request.onset.parameters.find("k");
    // A stated k replaces the band's default of 5.
    if (stated_k != request.onset.parameters.end()) made.k = stated_k->second;
    made.movement_found = onset.onset && takeoff.takeoff && *onset.onset < *takeoff.takeoff;
    return made;
}

}  // namespace run_steps
}  // namespace tavrolin::analysis
