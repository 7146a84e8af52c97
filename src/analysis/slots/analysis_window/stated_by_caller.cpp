/*
 * Places a window between two times the caller states in seconds. Both times are read, and each is
 * checked to be finite and inside the recording. Each is then rounded half away from zero to a
 * sample, and the end is capped at the last sample and included in the window. A start that does
 * not land before the capped end is declined as selecting no samples.
 */
#include "analysis/slots/analysis_window/stated_by_caller.hpp"

#include <algorithm>
#include <cmath>

#include "analysis/slots/analysis_window/window.hpp"
#include "core/number_text.hpp"
#include "core/statistics.hpp"

namespace tavrolin::analysis::slots::analysis_window::stated_by_caller {
namespace {

// The refusal of a stated time this recording cannot hold, or none.
std::optional<core::Refusal> unaccepted(std::string_view name, double seconds,
                                        double last_seconds, const std::string& accepted) {
    // NaN fails every comparison, so without this check first a NaN would pass the range test
    // below.
    if (!std::isfinite(seconds)) {
        return core::Refusal::build(core::RefusalCode::parameter_not_finite, METHOD_ID,
                                    std::string(name), seconds, {}, {});
    }
    if (seconds < 0.0 || seconds > last_seconds) {
        return core::Refusal::value_not_accepted(METHOD_ID, name, seconds, {accepted});
    }
    return std::nullopt;
}

}  // namespace

void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    // Both are read, so the bound values list both even when the first is
    // missing; the first refusal stands.
    const std::optional<double> start_seconds = frame.required_number("start_seconds");
    const std::optional<double> end_seconds = frame.required_number("end_seconds");
    if (!start_seconds || !end_seconds) return;

    const double rate = context.signal.sample_rate_hz;
    const std::size_t last = context.signal.samples.size() - 1;
    const double last_seconds = context.seconds(last);
    // The same description of the accepted range, ending at the last sample's time to four
    // decimals, is offered for both times.
    const std::string accepted = "a time from 0.0000 to " + core::fixed_number(last_seconds, 4) +
                                 " s, the extent of this recording";
    // The start is checked before the end, so when both are out of range the start's refusal is
    // the one given.
    for (const auto& [name, seconds] : {std::pair{"start_seconds", *start_seconds},
                                        std::pair{"end_seconds", *end_seconds}}) {
        if (auto refusal = unaccepted(name, seconds, last_seconds, accepted)) {
            frame.decline(std::move(*refusal));
            return;
        }
    }
    const std::size_t a = core::count_half_away_from_zero(*start_seconds * rate);
    const std::size_t b = core::count_half_away_from_zero(*end_seconds * rate);
    // The end is capped at the last sample so the window never runs past the recording.
    const std::size_t e = std::min(b, last);
    // Equal samples are declined too, so a placed window holds at least two samples; for example,
    // 0.1 s and 0.1004 s at 1000 Hz both round to sample 100 and are refused.
    if (a >= e) {
        frame.decline(core::Refusal::span_selects_no_samples(METHOD_ID, std::min(a, last), e));
        return;
    }
    place_window(frame, std::min(a, last), e + 1);
}

}  // namespace tavrolin::analysis::slots::analysis_window::stated_by_caller
