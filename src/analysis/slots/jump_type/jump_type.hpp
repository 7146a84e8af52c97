#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots {
class Frame;
}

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
// preceding takeoff (the earliest of equal extremes). Declines in the frame
// when takeoff or the start is missing, when the weight or a sample the
// search reads carries no number, or when there is no dip, counting the
// samples the search read.
std::optional<Unweighting> unweighting_newtons(Frame& frame);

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
