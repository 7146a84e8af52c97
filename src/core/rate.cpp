/*
 * Finds the first sample in an inclusive window that reaches a level, and the fractional position
 * where the line from the previous sample meets it.
 */
#include "core/rate.hpp"

namespace tavrolin::core {

std::variant<std::optional<LevelCrossing>, SpanError> first_crossing_at_or_above(
    std::span<const double> samples, std::size_t start, std::size_t end, double level) {
    const std::size_t n = samples.size();
    if (n == 0) return std::optional<LevelCrossing>{};
    // n is checked for zero first, so n - 1 cannot wrap.
    const std::size_t last = end < n - 1 ? end : n - 1;
    if (start > last) return std::optional<LevelCrossing>{};
    if (auto bad = samples_carrying_no_number(samples, start, last + 1)) return SpanError{*bad};
    // A window that starts at or above the level has no earlier sample to interpolate from.
    if (samples[start] >= level) {
        return std::optional<LevelCrossing>{LevelCrossing{start, static_cast<double>(start)}};
    }
    for (std::size_t i = start + 1; i <= last; ++i) {
        if (!(samples[i] >= level)) continue;
        const double rise = samples[i] - samples[i - 1];
        // For example, samples of 2 and then 6 with level 5 give a fraction of 0.75, so the
        // position is i - 1 + 0.75.
        const double fraction = rise > 0.0 ? (level - samples[i - 1]) / rise : 0.0;
        return std::optional<LevelCrossing>{
            LevelCrossing{i, static_cast<double>(i - 1) + fraction}};
    }
    return std::optional<LevelCrossing>{};
}

}  // namespace tavrolin::core
