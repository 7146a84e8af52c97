#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/derived.hpp"
#include "analysis/resolution.hpp"
#include "analysis/slots/frame.hpp"
#include "core/power.hpp"
#include "core/refusal.hpp"

// Force times centre-of-mass velocity, sample by sample, and the phases the
// power, power-development and work methods reduce it over.
namespace tavrolin::analysis::slots::mechanical_power {

inline constexpr std::string_view ANALYSIS_WINDOW = "analysis_window";

// The phases a power figure can be taken over; the option's text is the name.
enum class Phase { braking, propulsion, movement, analysis_window };

inline constexpr Accepted<Phase> PHASES[] = {
    {"braking", Phase::braking},
    {"propulsion", Phase::propulsion},
    {"movement", Phase::movement},
    {"analysis_window", Phase::analysis_window},
};

// First and last sample of a phase, both inside it, first < last.
struct Interval {
    std::size_t first = 0;
    std::size_t last = 0;
};

// Reads `force_term` and `sign_convention` (both, even when the first is
// refused), then the system weight and gravity (behind `key` when given), and
// forms P[i] = term[i] * sign * v[i] over the whole trace, v being the default
// integration from onset. Records the integration choices in `resolution`.
std::variant<core::PowerSeries, core::Refusal> power_series(const DerivedContext& context,
                                                            Resolution& resolution,
                                                            std::string_view method_id,
                                                            std::size_t onset,
                                                            std::optional<KeptText> key);

// Reads `phase` and returns its two samples, or the option's refusal, or the
// missing-landmark refusal for the names that leave it unusable.
std::variant<Interval, RuleRefusal> phase_interval(const DerivedContext& context,
                                                   Resolution& resolution,
                                                   std::string_view method_id);

// The names to report for an unusable phase: a missing start (and then a
// missing end too), else the end, which also covers an end not after the start.
std::vector<std::string_view> bounded(std::optional<std::size_t> start,
                                      std::optional<std::size_t> end, std::string_view start_name,
                                      std::string_view end_name);


// The rule that forms the power and the integration behind its velocity, as
// what a reported power figure rests on, whichever method reported it.
void record_entries_behind(const DerivedContext& context, KeptText key);

// What the power methods over a phase share: onset (looked up before any
// option), the series behind `key`, then the phase. The series' refusal wins
// over the phase's; either declines the frame. On success the entries behind
// `key` are recorded.
struct PowerOverPhase {
    std::size_t onset = 0;
    core::PowerSeries series;
    Interval interval;
};
std::optional<PowerOverPhase> power_over_phase(Frame& frame, KeptText key);

namespace force_x_velocity {
inline constexpr std::string_view METHOD_ID = "power.instantaneous.force_x_velocity";
// Declares how power is formed; reports nothing of its own.
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);
}  // namespace force_x_velocity

}  // namespace tavrolin::analysis::slots::mechanical_power
