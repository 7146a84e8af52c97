#pragma once

#include <cstddef>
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

}  // namespace tavrolin::core
