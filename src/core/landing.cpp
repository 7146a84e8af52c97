#include "core/landing.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

namespace tavrolin::core {

std::variant<std::size_t, TrialError> landing_first_sustained_run(std::span<const double> samples,
                                                                  std::size_t run_samples,
                                                                  std::size_t search_start,
                                                                  std::string_view method_id,
                                                                  std::string_view parameter,
                                                                  double threshold, double rate) {
    const std::size_t n = samples.size();
    const std::size_t needed = run_samples == 0 ? 1 : run_samples;
    std::optional<std::size_t> open;
    for (std::size_t i = search_start + 1; search_start < n && i < n; ++i) {
        const double x = samples[i];
        if (!(std::isfinite(x) && x >= threshold)) {
            // Below the threshold, or carrying no number (NaN or an
            // infinity): either closes the run.
            open.reset();
            continue;
        }
        // A predecessor carrying no number is not below the threshold, so it
        // opens nothing.
        if (!open && std::isfinite(samples[i - 1]) && samples[i - 1] < threshold) open = i;
        if (open && i - *open + 1 >= needed) return *open;
    }
    return TrialNoCrossing{std::string(method_id), std::string(parameter), threshold,
                           static_cast<double>(n) / rate};
}

std::optional<std::size_t> arrival_before_takeoff(std::span<const double> samples,
                                                  std::size_t takeoff, std::size_t run_samples,
                                                  double threshold) {
    const std::size_t end = std::min(takeoff, samples.size());
    const auto below = [&](double x) { return std::isfinite(x) && x < threshold; };
    const auto contact = [&](double x) { return std::isfinite(x) && x >= threshold; };
    if (end == 0 || !below(samples[0])) return std::nullopt;
    // The push falls through the threshold some samples before the feet leave
    // the plate: that tail is passed over on the way back to the contact run.
    std::size_t last = end;
    while (last > 0 && below(samples[last - 1])) --last;
    std::size_t first = last;
    while (first > 0 && contact(samples[first - 1])) --first;
    const std::size_t needed = run_samples == 0 ? 1 : run_samples;
    // The run must open on the unloaded plate, not on a sample without a number.
    if (first == 0 || last - first < needed || !below(samples[first - 1])) return std::nullopt;
    return first;
}

}  // namespace tavrolin::core
