#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots {
class Frame;
}

// The biggest force inside the analysis window, system weight included.
namespace tavrolin::analysis::slots::peak_force {

// The placed window [start, end) as placed, and its largest force over
// [start, min(n, end)).
struct WindowPeak {
    std::size_t start = 0;
    std::size_t end = 0;
    double newtons = 0.0;
};

// Declines through the frame when the window is missing, selects no sample,
// or holds a sample that carries no number.
std::optional<WindowPeak> largest_in_window(Frame& frame);

namespace gross {
inline constexpr std::string_view METHOD_ID = "force.peak.gross";
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);
}  // namespace gross

namespace estimator {
inline constexpr std::string_view METHOD_ID = "force.peak.estimator";
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);
}  // namespace estimator

}  // namespace tavrolin::analysis::slots::peak_force
