#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "core/signal.hpp"

namespace tavrolin::core {

// The first sample of the first run of at least `run_samples` samples (0 counts
// as 1) at or above the threshold that opens with an upward crossing after
// `search_start`. A failure carries the caller's method id and parameter.
std::variant<std::size_t, TrialError> landing_first_sustained_run(std::span<const double> samples,
                                                                  std::size_t run_samples,
                                                                  std::size_t search_start,
                                                                  std::string_view method_id,
                                                                  std::string_view parameter,
                                                                  double threshold, double rate);

// The arrival on the plate before `takeoff`: the first sample of the last run
// of samples at or above the threshold before takeoff, reached from takeoff
// back over the samples below the threshold (the tail of the push), when that
// run holds at least `run_samples` samples (0 counts as 1) and the trace opens
// below the threshold (an unloaded plate the athlete arrives on). None
// otherwise. A sample carrying no number is neither contact nor an unloaded
// plate, so it ends the walk back.
std::optional<std::size_t> arrival_before_takeoff(std::span<const double> samples,
                                                  std::size_t takeoff, std::size_t run_samples,
                                                  double threshold);

}  // namespace tavrolin::core
