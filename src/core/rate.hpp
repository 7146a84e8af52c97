#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <variant>

#include "core/peak.hpp"

namespace tavrolin::core {

// The first sample at or above a level, and the fractional sample position at
// which the line between it and the sample before reaches the level.
struct LevelCrossing {
    std::size_t index = 0;
    double position = 0.0;
};

// Over [start, min(n - 1, end)], `end` inclusive. None when the span is empty
// or no sample reaches the level; a span sample that carries no number fails.
std::variant<std::optional<LevelCrossing>, SpanError> first_crossing_at_or_above(
    std::span<const double> samples, std::size_t start, std::size_t end, double level);

}  // namespace tavrolin::core
