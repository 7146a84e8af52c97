#include <cmath>

#include "analysis/slots/frame.hpp"
#include "analysis/slots/trial_validity/trial_validity.hpp"

namespace tavrolin::analysis::slots::trial_validity::flight_time_window {

namespace {

// Every maximal run of samples below the threshold, in trace order; a sample
// without a number ends a run, and a run open at the last sample ends there.
std::vector<core::FlightCandidate> unloaded_runs(std::span<const double> force, double threshold,
                                                 double rate) {
    std::vector<core::FlightCandidate> runs;
    // A plain flag beside the start, where an optional start draws a false
    // "may be used uninitialized" from GCC 12.
    bool open = false;
    std::size_t first = 0;
    auto close = [&](std::size_t last) {
        const double duration = static_cast<double>(last - first + 1) / rate;
        runs.push_back(core::FlightCandidate{first, last, duration});
        open = false;
    };
    for (std::size_t i = 0; i < force.size(); ++i) {
        // A sample carrying no number (NaN or an infinity) is no flight.
        if (std::isfinite(force[i]) && force[i] < threshold) {
            if (!open) {
                open = true;
                first = i;
            }
        } else if (open) {
            close(i - 1);
        }
    }
    if (open) close(force.size() - 1);
    return runs;
}

}  // namespace

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const double lower = frame.number("lower_seconds", 0.1);
    const double upper = frame.number("upper_seconds", 2.0);
    // The frame keeps the first refusal: the selection's before the threshold's.
    const std::optional<core::FlightSelection> selection =
        frame.required_enumerated("selection", SELECTIONS);
    const std::optional<double> threshold = frame.required_number("flight_threshold_n");
    // Takeoff is a precondition only; the window searches the whole trace.
    const std::optional<std::size_t> takeoff = context.takeoff_index();
    if (!selection || !threshold) return;
    if (!takeoff) {
        frame.decline_unavailable({"takeoff"});
        return;
    }
    // Every sample may open, end or split a run, so one without a number
    // leaves the count of flights, and the flight chosen, unknown.
    if (!frame.reads_numbers(0, context.signal.samples.size())) return;
    const std::vector<core::FlightCandidate> runs =
        unloaded_runs(context.signal.samples, *threshold, context.signal.sample_rate_hz);
    const core::FlightWindow window =
        core::flight_time_acceptance_window(runs, *selection, lower, upper);
    std::optional<double> accepted;
    if (window.chosen) accepted = runs[*window.chosen].flight_time_seconds;
    frame.report("accepted_flight_seconds", accepted);
    frame.report("flight_candidates_read_count", static_cast<double>(window.read_count));
    frame.report("flight_candidates_rejected_count", static_cast<double>(window.rejected_count));
    frame.report("trial_validity_flight_window_admitted", window.chosen ? 1.0 : 0.0);
}

}  // namespace tavrolin::analysis::slots::trial_validity::flight_time_window
