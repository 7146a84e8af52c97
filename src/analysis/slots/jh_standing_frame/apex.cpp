/*
 * Finds the highest displacement over a span from start through touchdown, cut short at the
 * recording's end, and declines the method through the frame when that span is empty or holds a
 * non-finite value.
 */
#include "analysis/slots/jh_standing_frame/apex.hpp"

#include <cmath>
#include <limits>

namespace tavrolin::analysis::slots::jh_standing_frame {

std::optional<double> apex(Frame& frame, std::span<const double> displacement,
                           std::size_t integrated_from, std::size_t start, std::size_t touchdown) {
    const std::size_t n = displacement.size();
    // A stated touchdown may lie anywhere; the span ends with the recording.
    const std::size_t end = touchdown >= n ? n : touchdown + 1;
    bool usable = start < end;
    double highest = -std::numeric_limits<double>::infinity();
    for (std::size_t i = start; usable && i < end; ++i) {
        if (!std::isfinite(displacement[i])) usable = false;
        if (displacement[i] > highest) highest = displacement[i];
    }
    if (!usable) {
        // A false result from series_reads_numbers ends here; a true result, or an empty span,
        // falls through to the no-samples refusal below.
        if (start < end && !frame.series_reads_numbers(displacement, integrated_from, start, end)) {
            return std::nullopt;
        }
        frame.decline(core::Refusal::span_selects_no_samples(frame.method_id(), start, end));
        return std::nullopt;
    }
    return highest;
}

}  // namespace tavrolin::analysis::slots::jh_standing_frame
