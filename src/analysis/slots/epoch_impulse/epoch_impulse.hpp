#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"
#include "analysis/resolution.hpp"

// The force added up from movement onset over the early part of the push.
namespace tavrolin::analysis::slots::epoch_impulse {

inline constexpr std::string_view KEY = "epoch_impulse_newton_seconds";
// The operator an epoch impulse rests on, whichever convention it took.
inline constexpr std::string_view CONVENTION_OPERATOR = "impulse.convention";

// Net subtracts the system weight from every sample before integrating;
// gross integrates the force as measured.
enum class Convention : unsigned char { net = 0, gross = 1 };

// The required option `convention`, from the choice alone: a registry default
// reaches it only as filled into the choice.
Read<Convention> convention(Resolution& resolution, std::string_view method_id);

// Over a stated stretch of time from onset.
namespace epoch_from_onset {
inline constexpr std::string_view METHOD_ID = "impulse.epoch_from_onset";
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);
}  // namespace epoch_from_onset

// Until force first reaches a stated share of the analysis window's peak.
namespace to_fraction_of_peak {
inline constexpr std::string_view METHOD_ID = "impulse.to_fraction_of_peak_force";
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);
}  // namespace to_fraction_of_peak

}  // namespace tavrolin::analysis::slots::epoch_impulse
