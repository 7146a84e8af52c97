#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "core/refusal.hpp"

namespace tavrolin::core::landing_shape {

// The seven settings of the landing-shape takeoff rule, in the registry's order.
// Seconds become samples by truncation toward zero (count_toward_zero).
struct LandingShapeParameters {
    double landing_rise_rate_floor_bodyweights_per_second = 20.0;
    double landing_peak_floor_bodyweights = 0.5;
    double maximum_rise_seconds = 0.6;
    double slope_span_seconds = 0.01;
    double minimum_run_seconds = 0.008;
    double bridged_gap_seconds = 0.02;
    double bridged_gap_ceiling_bodyweights = 0.1;
};

// What the rise that ends a low-force run looks like.
struct RiseShape {
    double rise_fullness = 0.0;
    double peak_rise_rate_bodyweights_per_second = 0.0;
    double peak_bodyweights = 0.0;
    double rise_seconds = 0.0;
    std::size_t peak_sample = 0;
};

// A stretch of low force, [start, end) with end exclusive.
struct Run {
    std::size_t start = 0;
    std::size_t end = 0;
};

// A run with its verdict.
struct LowForceRun {
    std::optional<RiseShape> shape;
    std::size_t start_sample = 0;
    std::size_t end_sample = 0;  // exclusive: the first sample no longer low, or the length
    double duration_seconds = 0.0;
    bool ends_the_recording = false;
    bool is_flight = false;
};

struct LandingShapeTakeoff {
    std::optional<std::size_t> takeoff;
    std::size_t landing_count = 0;
};

// Stretches below the threshold, merged across short gaps that stay under the
// ceiling, then stripped of runs shorter than the minimum run. A threshold
// without a number (NaN or an infinity) is refused, as a number stated for a
// rule is: no sample would cross it, and the runs it found would be told as
// the recording's.
std::variant<std::vector<Run>, Refusal> low_force_runs(std::span<const double> samples,
                                const LandingShapeParameters& parameters, double threshold_newtons,
                                double weight_newtons, double rate);

// The shape of the rise from `run_end` on; none when there is no rise to read.
std::optional<RiseShape> rise_after(std::span<const double> samples, std::size_t run_end,
                                    const LandingShapeParameters& parameters,
                                    double weight_newtons, double rate);

// Whether a rise is steep and high enough to be a landing rather than a push.
bool looks_like_a_landing(const RiseShape& shape, const LandingShapeParameters& parameters);

std::vector<LowForceRun> classify_runs(std::span<const double> samples, std::span<const Run> runs,
                                       const LandingShapeParameters& parameters,
                                       double weight_newtons, double rate);

// The start of the first run that a landing ends, and how many runs a landing ends.
// Note the argument order: weight before threshold, unlike low_force_runs. A
// threshold without a number is refused, as by low_force_runs.
std::variant<LandingShapeTakeoff, Refusal> takeoff_by_landing_shape(std::span<const double> samples,
                                             const LandingShapeParameters& parameters,
                                             double weight_newtons, double threshold_newtons,
                                             double rate);

}  // namespace tavrolin::core::landing_shape
