#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/derived.hpp"
#include "analysis/resolution.hpp"
#include "core/refusal.hpp"

// What a number is divided by so that athletes of different size compare,
// and the figures divided by it.
namespace tavrolin::analysis::slots::normalisation_basis {

// The body mass the request states, recorded among the values the method
// read; without one, the refusal that asks for it.
std::variant<double, core::Refusal> body_mass_kilograms(const DerivedContext& context,
                                                        Resolution& resolution,
                                                        std::string_view method_id);

// A figure an earlier row of the run reported, with the rules behind it: the
// rules recorded behind the value, then the rule that computed it.
struct Figure {
    double value = 0.0;
    IdList rules;
};
// Without a value under the key: the missing-landmark refusal for the
// construct that reports it.
std::variant<Figure, RuleRefusal> measured(const DerivedContext& context,
                                           std::string_view method_id, std::string_view construct,
                                           std::string_view key);

// A normalised figure carries the rules of the figure it divides.
void rests_on(const DerivedContext& context, KeptText key, const IdList& rules);

core::Refusal mass_not_accepted(std::string_view method_id, double body_mass_kilograms);

namespace denominator {
inline constexpr std::string_view METHOD_ID = "normalise.denominator";
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);
}  // namespace denominator

namespace absolute {
inline constexpr std::string_view METHOD_ID = "norm.absolute";
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);
}  // namespace absolute

namespace ratio_body_mass {
inline constexpr std::string_view METHOD_ID = "norm.ratio_bodymass";
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);
}  // namespace ratio_body_mass

namespace allometric {
inline constexpr std::string_view METHOD_ID = "norm.allometric";
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);
}  // namespace allometric

namespace percent_of_peak_force {
inline constexpr std::string_view METHOD_ID = "norm.pct_peak_force";
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);
}  // namespace percent_of_peak_force

namespace dimensionless_quillet {
inline constexpr std::string_view METHOD_ID = "norm.dimensionless_quillet";
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);
}  // namespace dimensionless_quillet

}  // namespace tavrolin::analysis::slots::normalisation_basis
