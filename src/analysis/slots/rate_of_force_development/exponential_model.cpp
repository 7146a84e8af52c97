/*
 * Fits an exponential rise to the force from movement onset up to the analysis window's end, then
 * reports the fitted curve's slope at onset. It declines with both names when onset or the window
 * is missing. A span too short to fit is declined as selecting no samples. A fit that fails over
 * samples that all carry numbers is declined as nothing qualified. Every successful fit also
 * pushes a warning giving the time constant and the mean residual, and the warning says so when
 * the residual is above the flagged percentage.
 */
#include "analysis/slots/rate_of_force_development/rate_of_force_development.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "analysis/slots/analysis_window/span.hpp"
#include "analysis/slots/frame.hpp"
#include "core/exponential_rise.hpp"
#include "core/number_text.hpp"

namespace tavrolin::analysis::slots::rate_of_force_development::exponential_model {

namespace {

// The residual, in percent of the measured force, above which the rule's
// source calls a fit poor.
constexpr double FLAGGED_RESIDUAL_PERCENT = 5.0;

}  // namespace

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const std::optional<std::size_t> onset = context.onset_index();
    const auto window = analysis_window::span(context);
    // Both absences are gathered first, so a single decline names every missing input rather than
    // only the first one checked.
    if (!onset || !window) {
        std::vector<std::string_view> missing;
        if (!onset) missing.push_back("movement_onset");
        if (!window) missing.push_back("analysis_window");
        frame.decline_unavailable(missing);
        return;
    }
    const std::size_t o = *onset;
    const std::size_t e = window->second;
    const core::Trial& signal = frame.signal();
    const double dt = 1.0 / signal.sample_rate_hz;
    auto fit = core::fit_exponential_rise(signal.samples, o, e, dt);
    if (auto* error = std::get_if<core::ExponentialRiseError>(&fit)) {
        if (std::holds_alternative<core::ExponentialRiseSpanTooShort>(*error)) {
            // The end is clipped to the trace, so the decline names no sample past the recording.
            const std::size_t end = std::min(signal.samples.size(), e);
            frame.decline(core::Refusal::span_selects_no_samples(METHOD_ID, o, end));
        } else if (frame.reads_numbers(o, std::min(signal.samples.size(), e))) {
            // Every sample of the span carried a number, and still no curve fitted.
            const double bound = e == 0 ? 0.0 : static_cast<double>(e - 1) * dt;
            // The count of samples searched is clamped to 0 when the window ends before onset.
            frame.decline(core::Refusal::nothing_qualified(METHOD_ID, e < o ? 0 : e - o,
                                                           {{"search_bound_seconds", bound}}));
        }
        return;
    }
    const core::ExponentialRise& rise = std::get<core::ExponentialRise>(fit);
    // At t = 0 the exponential factor is 1, so the slope is the amplitude over tau: 1000 N with
    // tau 0.05 s gives 20000 N/s.
    const double tau = rise.tau_seconds;
    const double residual = rise.mean_absolute_percentage_error;
    std::string warning = std::string(METHOD_ID) + " fitted a time constant of " +
                          core::fixed_number(tau, 4) + " s, leaving a mean absolute residual of " +
                          core::fixed_number(residual, 1) + " percent of the measured force";
    // The warning is pushed whether or not the residual passes the threshold; only the closing
    // clause depends on it.
    if (residual > FLAGGED_RESIDUAL_PERCENT) {
        warning += ", above the " + core::message_number(FLAGGED_RESIDUAL_PERCENT) +
                   " percent this rule's source flags";
    }
    warnings.push_back(std::move(warning));
    // The slope of the fitted curve at onset, where a rise pinned there is
    // steepest.
    frame.report(KEY, rise.amplitude_newtons / tau * std::exp(-0.0 / tau));
}

}  // namespace tavrolin::analysis::slots::rate_of_force_development::exponential_model
