/*
 * Walks forward from the first force maximum until force drops to the level or loses its number,
 * as the header describes.
 */
#include "analysis/slots/weight_crossing.hpp"

#include <cmath>
#include <span>

#include "core/statistics.hpp"

namespace tavrolin::analysis::slots {

std::optional<core::VelocityCrossing> falling_through_level(Frame& frame, std::size_t from,
                                                             std::size_t to, double level) {
    const std::span<const double> force = frame.signal().samples;
    if (from >= to || to >= force.size()) return std::nullopt;
    if (!frame.reads_numbers(from, to)) return std::nullopt;
    const std::size_t peak = *core::first_maximum_index(force, from, to);
    for (std::size_t j = peak; j <= to; ++j) {
        if (std::isfinite(force[j]) && force[j] > level) continue;
        // Only `to` itself can be the sample without a number here.
        if (!frame.reads_numbers(from, j + 1)) return std::nullopt;
        // crossed is true only when force came down after the peak; j == peak means the maximum
        // itself was already at or below the level.
        return core::VelocityCrossing{j, peak, j > peak};
    }
    return std::nullopt;
}

}  // namespace tavrolin::analysis::slots
