/*
 * Reports the net force at a stated time after movement onset, and that force as a percentage of
 * the run's net peak force. The sample index is onset plus the time multiplied by the sample rate
 * and rounded. The net force subtracts system weight from that raw sample. A missing weight
 * returns at once. After that come declines for a missing time, a missing peak, a missing onset
 * and an instant the recording does not reach.
 */
#include <cmath>
#include <limits>

#include "analysis/slots/frame.hpp"
#include "analysis/slots/normalisation_basis/normalisation_basis.hpp"
#include "core/number_text.hpp"

namespace tavrolin::analysis::slots::normalisation_basis::percent_of_peak_force {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    constexpr std::string_view EARLY = "early_net_force_newtons";
    constexpr std::string_view SHARE = "early_net_force_share_of_peak_percent";
    Frame frame(METHOD_ID, outcome, context, choice);
    const std::optional<double> t = frame.required_number("time_after_onset_seconds");
    const auto weighed = frame.weight();
    if (!weighed) return;
    const double weight = *weighed;
    const std::optional<std::size_t> onset = context.onset_index();
    auto peak = measured(context, METHOD_ID, "net_peak_force", "net_peak_force_newtons");
    if (!t) return;
    if (auto* refusal = std::get_if<RuleRefusal>(&peak)) {
        frame.decline(std::move(*refusal));
        return;
    }
    if (!onset) {
        frame.decline_unavailable({"movement_onset"});
        return;
    }
    const Figure& net_peak = std::get<Figure>(peak);
    const core::Trial& signal = frame.signal();
    const std::size_t n = signal.samples.size();
    // Example: 0.05 s at 1000 Hz rounds to 50 samples after onset. Negative and NaN times fail the
    // countable test below.
    const double rounded = std::round(*t * signal.sample_rate_hz);
    // 2^64: the first product no sample count can hold.
    constexpr double beyond_counts = 18446744073709551616.0;
    // Tested without forming onset + rounded, which could wrap. The cast is evaluated only after
    // the value is known to be below 2^64.
    const bool countable = rounded >= 0.0 && rounded < beyond_counts &&
                           static_cast<std::size_t>(rounded) <=
                               std::numeric_limits<std::size_t>::max() - *onset;
    const std::size_t i = countable ? *onset + static_cast<std::size_t>(rounded) : 0;
    // A zero or NaN peak leaves no share to report and shares the time refusal. Its bound is the
    // last sample's distance from onset: 3000 samples at 1000 Hz with onset 1000 gives 1.999 s.
    if (!countable || net_peak.value == 0.0 || std::isnan(net_peak.value) || i >= n) {
        const double reach = (static_cast<double>(n) - 1.0 - static_cast<double>(*onset)) /
                             signal.sample_rate_hz;
        frame.decline(core::Refusal::value_not_accepted(
            METHOD_ID, "time_after_onset_seconds", *t,
            {"an instant the recording reaches after onset, at most " +
             core::fixed_number(reach, 4) + " s here"}));
        return;
    }
    rests_on(context, SHARE, net_peak.rules);
    rests_on(context, EARLY, net_peak.rules);
    // Example: a 1200 N sample with an 800 N weight gives 400 N, which is 25 percent of a 1600 N
    // net peak.
    const double early = signal.samples[i] - weight;
    frame.report(EARLY, early);
    frame.report(SHARE, early / net_peak.value * 100.0);
}

}  // namespace tavrolin::analysis::slots::normalisation_basis::percent_of_peak_force
