#include "analysis/slots/weight_crossing.hpp"

#include <cmath>

#include "core/statistics.hpp"

namespace tavrolin::analysis::slots {

std::optional<core::VelocityCrossing> falling_through_weight(std::span<const double> force,
                                                             std::size_t from, std::size_t to,
                                                             double weight) {
    if (from >= to || to >= force.size()) return std::nullopt;
    const auto peak = core::first_maximum_index(force, from, to);
    if (!peak) return std::nullopt;
    for (std::size_t j = *peak; j <= to; ++j) {
        // A sample carrying no number (NaN or an infinity) never qualifies.
        if (std::isfinite(force[j]) && force[j] <= weight) return core::VelocityCrossing{j, *peak, j > *peak};
    }
    return std::nullopt;
}

}  // namespace tavrolin::analysis::slots
