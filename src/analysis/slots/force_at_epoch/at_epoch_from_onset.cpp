/*
 * Reports the force at the sample a stated number of milliseconds after movement onset, 200 ms
 * unless the choice states otherwise. epoch_samples turns the milliseconds into a whole count of
 * samples. It refuses a count of zero, one whose sum with onset would overflow, or one landing
 * past the last sample. Each refusal goes through epoch_not_held, which states the longest epoch
 * the recording holds after onset.
 */
#include "analysis/slots/force_at_epoch/at_epoch_from_onset.hpp"

#include <limits>

#include "analysis/slots/frame.hpp"
#include "core/number_text.hpp"
#include "core/statistics.hpp"

namespace tavrolin::analysis::slots::force_at_epoch {

core::Refusal epoch_not_held(std::string_view method_id, double epoch_ms,
                             const core::Trial& signal, std::size_t onset) {
    // This counts the samples after onset up to the last one: 1000 samples at 1000 Hz with onset
    // 400 leave 599, so the longest epoch is 599.0 ms.
    const double after_onset = static_cast<double>(signal.samples.size()) - 1.0 -
                               static_cast<double>(onset);
    const double longest = (after_onset * 1000.0) / signal.sample_rate_hz;
    return core::Refusal::value_not_accepted(
        method_id, "epoch_ms", epoch_ms,
        {"an epoch the recording holds after onset, which is at most " +
         core::fixed_number(longest, 1) + " ms here"});
}

std::variant<std::size_t, core::Refusal> epoch_samples(std::string_view method_id,
                                                        double epoch_ms,
                                                        const core::Trial& signal,
                                                        std::size_t onset) {
    // At 1000 Hz, 200 ms gives k = 200; 0.4 ms gives 0, which is refused below.
    const std::size_t k =
        core::count_half_away_from_zero(signal.sample_rate_hz * (epoch_ms / 1000.0));
    const bool overflows = k > std::numeric_limits<std::size_t>::max() - onset;
    // The target onset + k may be the last sample itself. In the example above, any k up to 599 is
    // accepted.
    if (k == 0 || overflows || onset + k >= signal.samples.size()) {
        return epoch_not_held(method_id, epoch_ms, signal, onset);
    }
    return k;
}

namespace at_epoch_from_onset {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const double epoch_ms = frame.number("epoch_ms", 200.0);
    const std::optional<std::size_t> onset = frame.onset();
    if (!onset) return;
    auto k = epoch_samples(METHOD_ID, epoch_ms, frame.signal(), *onset);
    if (auto* refusal = std::get_if<core::Refusal>(&k)) {
        frame.decline(std::move(*refusal));
        return;
    }
    // The check in epoch_samples keeps this index inside the samples.
    const std::size_t at = *onset + std::get<std::size_t>(k);
    frame.report("force_at_epoch_newtons", frame.signal().samples[at]);
}

}  // namespace at_epoch_from_onset
}  // namespace tavrolin::analysis::slots::force_at_epoch
