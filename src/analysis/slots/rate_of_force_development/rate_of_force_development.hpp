#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

// Nine ways to read a rate of force development off the trace; each reports
// the one quantity below.
namespace tavrolin::analysis::slots::rate_of_force_development {

inline constexpr std::string_view KEY = "rate_of_force_development_newtons_per_second";

// The force reached a stated time after onset, over that time.
namespace epoch_overlapping {
inline constexpr std::string_view METHOD_ID = "rfd.epoch_from_onset.overlapping";
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);
}  // namespace epoch_overlapping

// One of the windows laid end to end from onset.
namespace epoch_sequential {
inline constexpr std::string_view METHOD_ID = "rfd.epoch_from_onset.sequential";
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);
}  // namespace epoch_sequential

// The steepest stretch of a stated width inside the analysis window.
namespace peak_sliding_window {
inline constexpr std::string_view METHOD_ID = "rfd.peak_sliding_window";
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);
}  // namespace peak_sliding_window

// The slope where force first reaches a share of the window's peak.
namespace at_fraction_of_peak {
inline constexpr std::string_view METHOD_ID = "rfd.at_fraction_of_peak_force";
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);
}  // namespace at_fraction_of_peak

// The slope between two stated force levels.
namespace between_force_levels {
inline constexpr std::string_view METHOD_ID = "rfd.between_force_levels";
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);
}  // namespace between_force_levels

// The window's peak force over the time from onset to it.
namespace average_to_peak {
inline constexpr std::string_view METHOD_ID = "rfd.average_to_peak_force";
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);
}  // namespace average_to_peak

// The line between the forces at the two ends of a phase.
namespace phase_endpoint_secant {
inline constexpr std::string_view METHOD_ID = "rfd.phase_endpoint_secant.quorval";
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);
}  // namespace phase_endpoint_secant

// The slope at onset of an exponential rise fitted up to the window's end.
namespace exponential_model {
inline constexpr std::string_view METHOD_ID = "rfd.exponential_model.ketrimo";
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);
}  // namespace exponential_model

// The mean force of a phase over its duration.
namespace mean_force_over_duration {
inline constexpr std::string_view METHOD_ID = "rfd.mean_force_over_duration.sorvane";
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);
}  // namespace mean_force_over_duration

}  // namespace tavrolin::analysis::slots::rate_of_force_development
