#pragma once

#include <cmath>
#include <cstddef>
#include <span>

namespace tavrolin::core {

// Whether a recording holds a sample without a number (NaN or an infinity),
// counted once by the run before any rule reads it. Where it holds none, no
// check for such samples has anything to find, and none is made: a recording
// whose every sample has a number costs what it cost before the checks.
enum class NumberGaps : bool { none = false, some = true };

// Whether samples without a number (NaN or an infinity) may hide a run of at
// least `run_samples` qualifying samples in [start, stop): a stretch that
// long whose every sample qualifies or carries no number, holding at least
// one without. Had the missing samples carried a number, such a stretch could
// be a run, or a longer one, where the detection found none or another; a
// stretch of missing samples alone, as long as a run, could be one too.
// Missing samples amid samples that do not qualify, fewer than a run, hide
// nothing.
template <class Qualifies>
bool stretch_hides_a_run(std::span<const double> samples, std::size_t start, std::size_t stop,
                         std::size_t run_samples, Qualifies qualifies) {
    if (stop > samples.size()) stop = samples.size();
    std::size_t length = 0;
    bool holds_one_without = false;
    for (std::size_t j = start; j < stop; ++j) {
        const double x = samples[j];
        if (!std::isfinite(x)) {
            holds_one_without = true;
        } else if (!qualifies(x)) {
            length = 0;
            holds_one_without = false;
            continue;
        }
        if (++length >= run_samples && holds_one_without) return true;
    }
    return false;
}

}  // namespace tavrolin::core
