/*
 * Reads back the window an earlier row placed, as its start and end samples, and returns none when
 * either was never placed.
 */
#include "analysis/slots/analysis_window/span.hpp"

namespace tavrolin::analysis::slots::analysis_window {

std::optional<std::pair<std::size_t, std::size_t>> span(const DerivedContext& context) {
    const std::optional<std::size_t> start = context.sample("analysis_window.start");
    if (!start) return std::nullopt;
    const std::optional<std::size_t> end = context.sample("analysis_window.end");
    if (!end) return std::nullopt;
    return std::pair{*start, *end};
}

}  // namespace tavrolin::analysis::slots::analysis_window
