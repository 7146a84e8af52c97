#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/smoothing.hpp"

namespace tavrolin::core {

// What a phase model found: every landmark, or where it stopped.
struct PhasePlaced {
    std::vector<std::size_t> landmarks;  // in the model's landmark order
};
struct PhaseNothingQualified {
    std::size_t boundary_position = 0;  // which landmark failed, from 0
    std::size_t search_anchor = 0;      // the sample its search started from
    std::size_t returned = 0;           // the sample where the search stopped
};
struct PhaseNotFound {
    std::string label;  // the first landmark not found
};
struct PhaseNoInterval {};
using PhaseModelOutcome =
    std::variant<PhasePlaced, PhaseNothingQualified, PhaseNotFound, PhaseNoInterval>;

struct VelocityCrossing {
    std::size_t index = 0;
    std::size_t minimum = 0;
    bool crossed = false;  // clear: nothing crossed, and index is the sample after the minimum
};

struct PositiveImpulseWindow {
    std::size_t start = 0;
    std::size_t minimum = 0;
    bool start_before_bound = false;
    std::size_t end = 0;
    std::size_t maximum = 0;
    bool end_after_maximum = false;
};

// How a length in seconds becomes a whole number of samples.
enum class SampleRounding : std::uint8_t { toward_zero = 0, half_away_from_zero = 1, up = 2 };

// The samples a length of `seconds` at `rate` spans, rounded as told; 0 for a
// length that is not a finite number above zero.
std::size_t samples_spanned(double seconds, double rate, SampleRounding rounding);

// From the first minimum of v over [first, end), the first sample that rises
// through the threshold; or, when none does, the sample after the minimum
// with `crossed` clear.
std::optional<VelocityCrossing> velocity_threshold_crossing(std::span<const double> velocity,
                                                            std::size_t first, std::size_t end,
                                                            double threshold);

// Landmarks: departure below system weight, return up through it.
PhaseModelOutcome phase_model_unweighting_single(std::span<const double> force, std::size_t onset,
                                                 std::size_t end, double weight_newtons);

// Landmarks: unloading start, force minimum, peak negative velocity, positive
// velocity, concentric end. `unloading_drop_percent` is of system weight.
PhaseModelOutcome phase_model_unloading_yielding_split(std::span<const double> force,
                                                       std::span<const double> velocity,
                                                       std::size_t onset,
                                                       std::size_t propulsive_peak_bound,
                                                       double weight_newtons,
                                                       double unloading_drop_percent,
                                                       std::size_t end);

// The first local maximum of v in [first, end] (end inclusive) and the local
// minimum that follows it.
std::optional<std::pair<std::size_t, std::size_t>> sticking_region_by_velocity_minimum(
    std::span<const double> velocity, std::size_t first, std::size_t end);

// The stretch around the propulsive push where force stands above W.
std::optional<PositiveImpulseWindow> positive_impulse_window(std::span<const double> force,
                                                             std::size_t a, std::size_t b,
                                                             std::size_t c,
                                                             double weight_newtons);

// The first sample from `start` on where the moving-averaged force falls
// below (1 - drop / 100) of its running maximum.
std::variant<std::optional<std::size_t>, SmoothingError>
window_end_by_force_dropoff_from_running_maximum(std::span<const double> force,
                                                 SampleRounding rounding, std::size_t start,
                                                 double averaging_seconds, double rate,
                                                 double drop_percent);

}  // namespace tavrolin::core
