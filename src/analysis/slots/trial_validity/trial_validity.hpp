#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"
#include "core/validity.hpp"

// Four admission gates. Each reports the figures it examined and a flag,
// 1.0 when the trial is admitted; a gate that cannot judge declines.
namespace tavrolin::analysis::slots::trial_validity {

namespace pretension_ceiling {
inline constexpr std::string_view METHOD_ID = "trial.gate.pretension_ceiling";
// Which of the two tests decides admission.
enum class Criterion : std::uint8_t {
    absolute_newtons_above_bodyweight = 0,
    percent_of_bodyweight = 1,
};
inline constexpr Accepted<Criterion> CRITERIA[] = {
    {"absolute_newtons_above_bodyweight", Criterion::absolute_newtons_above_bodyweight},
    {"percent_of_bodyweight", Criterion::percent_of_bodyweight},
};
// How far force stood from standing weight between the weighing and onset.
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);
}  // namespace pretension_ceiling

namespace countermovement_contamination {
inline constexpr std::string_view METHOD_ID = "qc.countermovement_contamination.mirtel2020";
// The lowest force before onset against the standing mean less k deviations.
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);
}  // namespace countermovement_contamination

namespace transient_peak_count {
inline constexpr std::string_view METHOD_ID = "qc.transient_peak_count.ganwick2023";
// Local force maxima between the braking and the propulsion start.
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);
}  // namespace transient_peak_count

namespace flight_time_window {
inline constexpr std::string_view METHOD_ID = "qc.flight_time_acceptance_window";
inline constexpr Accepted<core::FlightSelection> SELECTIONS[] = {
    {"first_qualifying", core::FlightSelection::first_qualifying},
    {"longest_qualifying_batch", core::FlightSelection::longest_qualifying_batch},
};
// Every unloaded run of the trace, against a window of accepted durations.
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);
}  // namespace flight_time_window

}  // namespace tavrolin::analysis::slots::trial_validity
