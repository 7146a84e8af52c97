#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "core/signal.hpp"
#include "core/statistics.hpp"

namespace tavrolin::core {

// A maximal stretch of consecutive samples below a threshold; `end` inclusive.
struct LowForceRun {
    std::size_t start = 0;
    std::size_t end = 0;
};

// Whether short runs are dropped before or after the longest run is picked.
enum class ShortRunHandling : std::uint8_t { rank_then_filter = 0, filter_then_rank = 1 };
std::string_view option_word(ShortRunHandling handling);

// Whether the force itself or its absolute value is compared with the threshold.
enum class ResidualComparison : std::uint8_t { signed_force = 0, magnitude = 1 };
std::string_view option_word(ResidualComparison comparison);

struct LongestRun {
    std::size_t start = 0;  // the takeoff
    std::size_t end = 0;    // inclusive
    std::size_t qualifying_run_count = 0;
    std::size_t first_qualifying_start = 0;
    bool is_first_qualifying = false;
};

struct ReestimatedTakeoff {
    std::size_t takeoff = 0;
    std::size_t provisional_takeoff = 0;
    double threshold_newtons = 0.0;  // the threshold finally used
};

// Every maximal run of samples below the threshold (their magnitude with
// `magnitude`), in sample order; a run open at the end ends at the last sample.
// A sample that carries no number is never low.
std::vector<LowForceRun> low_force_runs(std::span<const double> samples, bool magnitude,
                                        double threshold);

// The longest low-force run (the earliest of equal lengths), at least
// `minimum_run_samples` long. Linear, without building the run list.
std::variant<LongestRun, TrialError> takeoff_longest_run(std::span<const double> samples,
                                                         std::size_t minimum_run_samples,
                                                         bool magnitude, bool filter_then_rank,
                                                         double threshold, double rate);

// The first fall through the threshold (x[i-1] >= T > x[i]) followed by
// `run_samples` more samples below it.
std::variant<std::size_t, TrialError> takeoff_descending_crossing(std::span<const double> samples,
                                                                  std::size_t run_samples,
                                                                  double threshold, double rate);

// The start of the first run of `run_samples` low samples from `search_start` on.
std::variant<std::size_t, TrialError> takeoff_first_sustained_run(std::span<const double> samples,
                                                                  std::size_t run_samples,
                                                                  bool magnitude,
                                                                  std::size_t search_start,
                                                                  double threshold, double rate);

// A threshold re-estimated from the middle of the flight that the provisional
// threshold finds: mean + k * sd of the trimmed flight. The flight is the run of
// samples at or below the provisional threshold; a sample that carries no
// number ends it.
std::variant<ReestimatedTakeoff, TrialError> takeoff_reestimated_flight_threshold(
    std::span<const double> samples, std::size_t search_start, DispersionEstimator estimator,
    double provisional_threshold, double trim_fraction, double k, double rate);

}  // namespace tavrolin::core
