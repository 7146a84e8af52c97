/*
 * Resolves the weighing slot: it opens a Resolution over the choice with its declared defaults,
 * reads the window length under the name the rule uses, and refuses a length of zero or less. It
 * then reads the dispersion estimator and hands placement either to the adaptive search or to the
 * fixed window. Every refusal met on the way is rewrapped by refused_weighing under the choice's
 * id and the slot system_weight. weighing_epoch_at places a window of given seconds at a sample
 * index; for a start past zero it measures over a copy of the remaining samples, then shifts the
 * indices back to the recording's numbering.
 */
#include "analysis/slots/system_weight.hpp"

#include <cmath>
#include <optional>

#include "analysis/binding.hpp"
#include "analysis/document.hpp"
#include "analysis/slots/span_refusals.hpp"

namespace tavrolin::analysis::slots::system_weight {
namespace system_weight_cpp {
namespace {

// Name-to-value pairs that resolution.enumerated reads for the option centre; centres() hands out
// this array as it stands.
constexpr Accepted<core::CentralTendency> CENTRES[] = {
    {"mean", core::CentralTendency::mean},
    {"median", core::CentralTendency::median},
};

// Each rule reads its window length under its own name: manual placement uses span_seconds, the
// adaptive search uses window_seconds, and any other id uses duration; resolve reads the number
// under that name with a default of 1.0.
std::string_view length_parameter(std::string_view method_id) {
    if (equal_ids(method_id, "bwepoch.manual_placement")) return "span_seconds";
    if (equal_ids(method_id, "bwepoch.adaptive_lowest_variance")) return "window_seconds";
    return "duration";
}

// Turns a rule's refusal into a declined rule under the choice's id and the slot system_weight,
// then back into a refusal, so callers of resolve get it already placed.
core::Refusal refused_weighing(const WeighingChoice& choice, core::Refusal refusal) {
    const DeclinedRule rule{choice.method_id, RuleRefusal{std::move(refusal)}, "system_weight"};
    return refusal_from_rule(rule);
}

}  // namespace
}  // namespace system_weight_cpp

std::span<const Accepted<core::CentralTendency>> centres() { return system_weight_cpp::CENTRES; }

std::optional<core::Refusal> weight_without_a_number(std::string_view method_id,
                                                     const core::WeighingEpoch& epoch) {
    // A level moved by a span of samples without a number yields a refusal built from that span
    // under the given method id; a level with a number yields none.
    if (const auto& moved = epoch.level.moved_by()) return carrying_no_number(method_id, *moved);
    return std::nullopt;
}

std::variant<ResolvedWeighing, core::Refusal> resolve(const core::Trial& signal,
                                                      const WeighingChoice& choice,
                                                      std::vector<std::string>& warnings,
                                                      core::NumberGaps gaps) {
    Resolution resolution = Resolution::open(
        choice, DeclaredDefaults::of_entry(*choice.declared_defaults, choice.method_id));
    const std::string_view length = system_weight_cpp::length_parameter(choice.method_id);
    // With nothing stated, the window is 1.0 s under whichever name length_parameter chose, e.g.
    // an adaptive rule without window_seconds weighs over 1 s.
    const double seconds = resolution.number(length, 1.0);
    // A window of no length weighs nothing wherever it is placed, so the
    // trace's own length is not what refuses it.
    if (seconds <= 0.0) {
        return system_weight_cpp::refused_weighing(
            choice, core::Refusal::value_not_accepted(
                        choice.method_id, length, seconds,
                        {"a length above zero, since a window of 0 s or less has no length"}));
    }

    // The dispersion option can itself be refused, e.g. for an unaccepted name, and that refusal
    // is wrapped like any other.
    auto estimator = resolution.dispersion();
    if (auto* refusal = std::get_if<core::Refusal>(&estimator)) {
        return system_weight_cpp::refused_weighing(choice, std::move(*refusal));
    }
    const core::DispersionEstimator dispersion = std::get<core::DispersionEstimator>(estimator);

    // A window placed by hand is a fixed window whatever the rule.
    const bool searches =
        equal_ids(choice.method_id, "bwepoch.adaptive_lowest_variance") && !choice.manual_index;
    // Only the adaptive rule without a manual index searches; manual placement, an adaptive rule
    // given an index, and any other id go to fixed_window::place.
    auto epoch = searches ? adaptive_lowest_variance::search(seconds, signal, dispersion,
                                                             resolution, warnings, gaps)
                          : fixed_window::place(seconds, signal, choice, dispersion, resolution);
    if (auto* refusal = std::get_if<core::Refusal>(&epoch)) {
        return system_weight_cpp::refused_weighing(choice, std::move(*refusal));
    }

    // finish consumes the resolution, so it runs only after the rule has recorded its measured
    // values into it; parameter_sources then tells whether dispersion was stated or left to a
    // default.
    BoundValues bound = std::move(resolution).finish();
    const auto source = bound.parameter_sources.find("dispersion");
    const bool stated = source != bound.parameter_sources.end() &&
                        source->second == core::ParameterSource::stated;
    // sd_convention is the estimator as text: sample for DispersionEstimator::sample, population
    // for anything else.
    return ResolvedWeighing{std::move(bound),
                            dispersion == core::DispersionEstimator::sample ? "sample" : "population",
                            std::get<core::WeighingEpoch>(std::move(epoch)), stated};
}

std::variant<core::WeighingEpoch, core::Refusal> weighing_epoch_at(
    double seconds, const core::Trial& signal, std::size_t start, core::CentralTendency centre,
    core::DispersionEstimator estimator) {
    const double rate = signal.sample_rate_hz;
    // Window length in samples rounds half away from zero, e.g. 1.0 s at 1000 Hz gives 1000, and
    // 0.0025 s at 1000 Hz gives 2.5, which rounds to 3.
    const std::size_t n = core::count_half_away_from_zero(rate * seconds);
    const std::size_t count = signal.samples.size();
    // The method id is left empty here, and start and trace length are reported in seconds, e.g.
    // start 300 of 1000 samples at 500 Hz gives 0.6 s of 2 s.
    const auto does_not_fit = [&] {
        return core::Refusal::epoch_does_not_fit("", seconds,
                                                 static_cast<double>(start) * (1.0 / rate),
                                                 static_cast<double>(count) * (1.0 / rate));
    };
    // A window from sample 0 is cut from the signal itself, so any trial error it raises, a misfit
    // included, is converted unchanged.
    if (start == 0) {
        auto epoch = core::WeighingEpoch::sample_window(signal, 0, n, centre, estimator, seconds);
        if (auto* error = std::get_if<core::TrialError>(&epoch)) {
            return core::refusal_from(std::move(*error));
        }
        return std::get<core::WeighingEpoch>(epoch);
    }
    // A start at or past the sample count cannot begin a window, e.g. start 500 in a 500-sample
    // trace.
    if (start >= count) return does_not_fit();
    // The window is taken over the rest of the trace, so what does not fit is
    // reported against the whole trace's seconds.
    const auto first = signal.samples.begin() + static_cast<std::ptrdiff_t>(start);
    // Copies the samples from start onward into a new trial at the same rate and checks that copy
    // as a trial of its own before placing a window at its index 0.
    core::Trial rest{std::vector<double>(first, signal.samples.end()), rate};
    if (auto error = core::check_trial(rest.samples, rest.sample_rate_hz)) {
        return core::refusal_from(std::move(*error));
    }
    auto epoch = core::WeighingEpoch::sample_window(rest, 0, n, centre, estimator, seconds);
    if (auto* error = std::get_if<core::TrialError>(&epoch)) {
        // Any trial error other than a misfit passes through unchanged.
        if (std::holds_alternative<core::TrialEpochDoesNotFit>(*error)) return does_not_fit();
        return core::refusal_from(std::move(*error));
    }
    core::WeighingEpoch placed = std::get<core::WeighingEpoch>(epoch);
    // Shifts the window back into recording indices, e.g. a copy cut at sample 300 adds 300 to
    // both start and end.
    placed.start += start;
    placed.end += start;
    // Samples without a number were counted over the rest of the trace: they
    // are named as the recording numbers them, as the window is.
    if (const auto& moved = placed.level.moved_by()) {
        // All three indices of the span are shifted by the same start, and the level is rebuilt
        // around the renumbered span.
        core::SpanCarriesNoNumber named = *moved;
        named.span_start_sample += start;
        named.span_last_sample += start;
        named.first_sample_carrying_no_number += start;
        placed.level = core::Level::moved_by(named);
    }
    return placed;
}

}  // namespace tavrolin::analysis::slots::system_weight
