#include "analysis/slots/rate_of_force_development/rate_of_force_development.hpp"

#include "analysis/boundaries.hpp"
#include "analysis/slots/frame.hpp"

namespace tavrolin::analysis::slots::rate_of_force_development::phase_endpoint_secant {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const std::optional<boundaries::Phase> phase =
        frame.required_enumerated("phase", boundaries::PHASE_NAMES);
    if (!phase) return;
    auto interval = boundaries::phase_interval(context, *phase);
    if (auto* missing = std::get_if<std::vector<std::string_view>>(&interval)) {
        frame.decline_unavailable(*missing);
        return;
    }
    const auto [a, b] = std::get<std::pair<std::size_t, std::size_t>>(interval);
    const core::Trial& signal = frame.signal();
    if (b >= signal.samples.size()) {
        frame.decline(core::Refusal::span_selects_no_samples(METHOD_ID, a, b));
        return;
    }
    const double dt = 1.0 / signal.sample_rate_hz;
    frame.report(KEY, (signal.samples[b] - signal.samples[a]) /
                          ((static_cast<double>(b) - static_cast<double>(a)) * dt));
}

}  // namespace tavrolin::analysis::slots::rate_of_force_development::phase_endpoint_secant
