#include "core/landing.hpp"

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
        if (!(x >= threshold)) {
            // Below the threshold, or carrying no number: either closes the run.
            open.reset();
            continue;
        }
        // A NaN predecessor is not below the threshold, so it opens nothing.
        if (!open && samples[i - 1] < threshold) open = i;
        if (open && i - *open + 1 >= needed) return *open;
    }
    return TrialNoCrossing{std::string(method_id), std::string(parameter), threshold,
                           static_cast<double>(n) / rate};
}

}  // namespace tavrolin::core
