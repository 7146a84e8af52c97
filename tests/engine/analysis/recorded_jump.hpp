#pragma once

#include <filesystem>
#include <fstream>
#include <optional>

#include "core/signal.hpp"

namespace tavrolin::analysis::testing {

// The countermovement jump on a single plate at 1000 Hz from the shared
// recordings (see the data folder's README), or none where that folder is
// absent, as in a clone of the project alone.
inline std::optional<core::Trial> recorded_jump() {
    const std::filesystem::path file =
        std::filesystem::path(TAVROLIN_SHARED_DATA) / "cmj-single-plate-1000hz.txt";
    std::ifstream in(file);
    if (!in) return std::nullopt;
    core::Trial trial{{}, 1000.0};
    for (double x; in >> x;) trial.samples.push_back(x);
    return trial;
}

}  // namespace tavrolin::analysis::testing
