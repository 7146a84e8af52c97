#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/derived.hpp"

// Whether the trial is a countermovement jump, decided from how far the plate
// was unloaded before the push.
namespace tavrolin::analysis::slots::jump_type {

struct Unweighting {
    double system_weight_newtons = 0.0;
    double lowest_newtons = 0.0;  // the unweighting dip
};

// System weight and the lowest force of the unweighting dip: the lowest
// sample between the end of the standing (the later of the weighing window's
// end and onset, or onset where the window does not close before takeoff, or
// the window's end where no onset is known) and the highest sample after it
// preceding takeoff (samples carrying no number skipped, the earliest of
// equal extremes). A refusal counts the samples the search read.
std::variant<Unweighting, RuleRefusal> unweighting_newtons(const DerivedContext& context,
                                                           std::string_view method_id);

// The three quantities of a decision, in declared order.
void reported(SlotOutcome& outcome, double unloading_newtons, double threshold_newtons,
              bool is_countermovement, BoundValues bound);

namespace fixed_threshold {
inline constexpr std::string_view METHOD_ID = "qc.jump_type_autodetection.torvik";
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);
}  // namespace fixed_threshold

namespace mass_scaled {
inline constexpr std::string_view METHOD_ID = "qc.jump_type_autodetection.mass_scaled";
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);
}  // namespace mass_scaled

}  // namespace tavrolin::analysis::slots::jump_type
