#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

// Work done on the centre of mass over a power phase.
namespace tavrolin::analysis::slots::mechanical_work {

inline constexpr std::string_view KEY = "mechanical_work_joules";

// The trapezoid area under the power curve over the chosen phase, reported
// under `method_id`. The two integral methods compute the same number and
// differ only in the provenance they give it.
void area_under_power(SlotOutcome& outcome, const DerivedContext& context,
                      const MethodChoice& choice, std::string_view method_id);

namespace integral_power_dt {
inline constexpr std::string_view METHOD_ID = "work.integral_power_dt";
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);
}  // namespace integral_power_dt

namespace integral_force_ds {
inline constexpr std::string_view METHOD_ID = "work.integral_force_ds";
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);
}  // namespace integral_force_ds

namespace single_product {
inline constexpr std::string_view METHOD_ID = "work.single_force_displacement_product";
// The phase's highest force times the rise of the centre of mass over it.
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);
}  // namespace single_product

}  // namespace tavrolin::analysis::slots::mechanical_work
