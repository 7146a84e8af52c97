/*
 * Computes the impulse over a fixed epoch that starts at onset, either net of system weight or
 * gross. The convention is a required option limited to the two accepted words. The epoch length
 * in milliseconds becomes a sample count rounded half away from zero. An epoch whose end would
 * fall past the last sample is declined. Otherwise force less the chosen offset is integrated from
 * onset through the epoch's end sample.
 */
#include <limits>

#include "analysis/slots/epoch_impulse/epoch_impulse.hpp"
#include "analysis/slots/force_at_epoch/at_epoch_from_onset.hpp"
#include "analysis/slots/frame.hpp"
#include "core/signal.hpp"
#include "core/statistics.hpp"

namespace tavrolin::analysis::slots::epoch_impulse {

namespace epoch_from_onset_cpp {
namespace {

constexpr Accepted<Convention> CONVENTIONS[] = {{"net", Convention::net},
                                                {"gross", Convention::gross}};

}  // namespace
}  // namespace epoch_from_onset_cpp

Read<Convention> convention(Resolution& resolution, std::string_view method_id) {
    return resolution.required_enumerated(method_id, "convention", epoch_from_onset_cpp::CONVENTIONS);
}

namespace epoch_from_onset {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    Read<Convention> taken = convention(frame.resolution(), METHOD_ID);
    // The epoch length is read before acting on a convention refusal, so both options are taken
    // from the choice even when the first fails.
    const double epoch_ms = frame.number("epoch_ms", 200.0);
    if (auto* refusal = std::get_if<core::Refusal>(&taken)) {
        frame.decline(std::move(*refusal));
        return;
    }
    const std::optional<std::size_t> onset = frame.onset();
    if (!onset) return;
    const core::Trial& signal = frame.signal();
    const std::size_t k =
        core::count_half_away_from_zero(signal.sample_rate_hz * (epoch_ms / 1000.0));
    // However large k is, an epoch past the trace is one the recording does
    // not hold; an epoch of no sample integrates to 0.
    if (k > std::numeric_limits<std::size_t>::max() - *onset ||
        *onset + k >= signal.samples.size()) {
        frame.decline(force_at_epoch::epoch_not_held(METHOD_ID, epoch_ms, signal, *onset));
        return;
    }
    const std::size_t end = *onset + k;
    context.rests_on(KEY, {CONVENTION_OPERATOR});
    double offset = 0.0;
    // Gross integrates raw force with a zero offset, while net subtracts system weight, which is
    // read only in that case.
    if (std::get<Convention>(taken) == Convention::net) {
        const auto weight = frame.weight();
        if (!weight) return;
        offset = *weight;
    }
    // Passing end + 1 as the bound makes the end sample part of the integral.
    frame.report(KEY, core::integrate_offset_newton_seconds(signal, *onset, end + 1, offset).value);
}

}  // namespace epoch_from_onset
}  // namespace tavrolin::analysis::slots::epoch_impulse
