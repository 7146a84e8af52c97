/*
 * Measures the rate of force development between two absolute force levels. It finds the first
 * time force reaches the lower level inside the analysis window, then the first time it reaches
 * the upper level from that crossing on. The rate is the level difference over the time between
 * the two fractional crossing positions. Each failing step declines with its own refusal and
 * stops.
 */
#include "analysis/slots/rate_of_force_development/rate_of_force_development.hpp"

#include <algorithm>
#include <limits>

#include "analysis/slots/analysis_window/span.hpp"
#include "analysis/slots/frame.hpp"
#include "analysis/slots/span_refusals.hpp"
#include "core/number_text.hpp"
#include "core/peak.hpp"
#include "core/rate.hpp"

namespace tavrolin::analysis::slots::rate_of_force_development::between_force_levels {

namespace {

// A single basis, so the enumerated parameter only confirms that the levels are absolute forces.
enum class Basis : unsigned char { absolute };
// A share of a maximal voluntary contraction needs a contraction this
// recording does not hold, so only absolute levels are read.
constexpr Accepted<Basis> BASES[] = {{"absolute", Basis::absolute}};

}  // namespace

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    // All three are read before any of their refusals is returned.
    const std::optional<Basis> basis = frame.required_enumerated("reference_basis", BASES);
    const std::optional<double> lower = frame.required_number("lower_level");
    const std::optional<double> upper = frame.required_number("upper_level");
    if (!basis || !lower || !upper) return;
    // Equal levels are refused as well as inverted ones, so upper - lower is always positive.
    if (*lower >= *upper) {
        frame.decline(core::Refusal::value_not_accepted(
            METHOD_ID, "upper_level", *upper,
            {"a level above lower_level, which is " + core::message_number(*lower) + " N"}));
        return;
    }
    const auto window = analysis_window::span(context);
    if (!window) {
        frame.decline_unavailable({"analysis_window"});
        return;
    }
    const auto [s, e] = *window;
    const auto& f = frame.signal().samples;
    // The window's largest force only feeds the refusal text; when the window yields no maximum it
    // is written from NaN.
    auto maximum = core::maximum_over(f, s, e);
    const double largest = std::holds_alternative<double>(maximum)
                               ? std::get<double>(maximum)
                               : std::numeric_limits<double>::quiet_NaN();
    const std::size_t last = e == 0 ? 0 : e - 1;
    // The level the method names in a refusal when force never reaches it.
    const auto never_reached = [&](std::string_view parameter, double level) {
        return core::Refusal::value_not_accepted(
            METHOD_ID, parameter, level,
            {"a level force reaches inside the analysis window, whose largest force is " +
             core::fixed_number(largest, 1) + " N"});
    };
    auto first = core::first_crossing_at_or_above(f, s, last, *lower);
    if (const auto* error = std::get_if<core::SpanError>(&first)) {
        frame.decline(span_refusal(METHOD_ID, *error, s, e));
        return;
    }
    const auto& low = std::get<std::optional<core::LevelCrossing>>(first);
    if (!low) {
        frame.decline(never_reached("lower_level", *lower));
        return;
    }
    // Starting at the lower crossing's index keeps the upper crossing's index from lying before
    // the lower one's.
    auto second = core::first_crossing_at_or_above(f, low->index, last, *upper);
    if (const auto* error = std::get_if<core::SpanError>(&second)) {
        frame.decline(span_refusal(METHOD_ID, *error, low->index, e));
        return;
    }
    const auto& high = std::get<std::optional<core::LevelCrossing>>(second);
    if (!high) {
        frame.decline(never_reached("upper_level", *upper));
        return;
    }
    const double duration =
        (high->position - low->position) * (1.0 / frame.signal().sample_rate_hz);
    // Written as a negated comparison so that a NaN duration is declined along with zero and
    // negative ones.
    if (!(duration > 0.0)) {
        frame.decline(core::Refusal::span_selects_no_samples(METHOD_ID, low->index, high->index));
        return;
    }
    // The rate uses the nominal levels, not the forces at the crossings: lower 500 N, upper 1500
    // N, positions 100.5 and 200.5 at 1000 Hz give 1000 / 0.1 = 10000 N/s.
    frame.report(KEY, (*upper - *lower) / duration);
}

}  // namespace tavrolin::analysis::slots::rate_of_force_development::between_force_levels
