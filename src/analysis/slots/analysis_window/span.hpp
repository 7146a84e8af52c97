#pragma once

#include <cstddef>
#include <optional>
#include <utility>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::analysis_window {

// The placed window as (first sample, end sample), end exclusive, exactly as
// its method stored it. The end is looked up, and recorded as read, only when
// the start is there.
inline std::optional<std::pair<std::size_t, std::size_t>> span(const DerivedContext& context) {
    const std::optional<std::size_t> start = context.sample("analysis_window.start");
    if (!start) return std::nullopt;
    const std::optional<std::size_t> end = context.sample("analysis_window.end");
    if (!end) return std::nullopt;
    return std::pair{*start, *end};
}

}  // namespace tavrolin::analysis::slots::analysis_window
