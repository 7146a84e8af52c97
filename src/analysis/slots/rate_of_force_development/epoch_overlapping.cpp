/*
 * Reports rate of force development as the force change from movement onset to a stated epoch
 * after it (200 ms unless set), over that epoch's time. The epoch's length in samples comes from
 * the force-at-epoch rule, so both rules read the same two samples, and any refusal it returns is
 * passed on unchanged.
 */
#include "analysis/slots/rate_of_force_development/rate_of_force_development.hpp"

#include "analysis/slots/force_at_epoch/at_epoch_from_onset.hpp"
#include "analysis/slots/frame.hpp"

namespace tavrolin::analysis::slots::rate_of_force_development::epoch_overlapping {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const double epoch_ms = frame.number("epoch_ms", 200.0);
    const std::optional<std::size_t> onset = frame.onset();
    if (!onset) return;
    // The force at an epoch reads the same two samples for the same epoch.
    auto k = force_at_epoch::epoch_samples(METHOD_ID, epoch_ms, frame.signal(), *onset);
    if (auto* refusal = std::get_if<core::Refusal>(&k)) {
        frame.decline(std::move(*refusal));
        return;
    }
    const std::size_t samples = std::get<std::size_t>(k);
    const auto& f = frame.signal().samples;
    const double dt = 1.0 / frame.signal().sample_rate_hz;
    // The divisor is the whole-sample count times the sample period, so at 1000 Hz and 200 samples
    // it is 0.2 s.
    frame.report(KEY, (f[*onset + samples] - f[*onset]) / (static_cast<double>(samples) * dt));
}

}  // namespace tavrolin::analysis::slots::rate_of_force_development::epoch_overlapping
