#pragma once

#include <fstream>
#include <optional>

#include "../shared_recordings.hpp"
#include "core/signal.hpp"

namespace tavrolin::analysis::testing {

// The countermovement jump on a single plate at 1000 Hz from the shared
// recordings, or none where this run may not read it (test_support::
// shared_recording says why).
inline std::optional<core::Trial> recorded_jump() {
    const test_support::SharedRecording recording =
        test_support::shared_recording(test_support::countermovement_jump);
    if (!recording) return std::nullopt;
    std::ifstream in(recording.file);
    if (!in) return std::nullopt;
    core::Trial trial{{}, 1000.0};
    for (double x; in >> x;) trial.samples.push_back(x);
    return trial;
}

}  // namespace tavrolin::analysis::testing
