#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "analysis/request.hpp"
#include "analysis/resolution.hpp"
#include "core/signal.hpp"

namespace tavrolin::analysis::testing {

// A choice naming a rule, with stated parameters and options.
inline MethodChoice choice(std::string method_id, NumberMap parameters = {}, TextMap options = {}) {
    MethodChoice made;
    made.method_id = std::move(method_id);
    made.parameters = std::move(parameters);
    made.options = std::move(options);
    return made;
}

// A trace built from stretches of constant force: (samples, newtons) in order.
inline core::Trial stretches(const std::vector<std::pair<std::size_t, double>>& parts,
                             double rate = 1000.0) {
    core::Trial trial{{}, rate};
    for (const auto& [count, newtons] : parts) {
        trial.samples.insert(trial.samples.end(), count, newtons);
    }
    return trial;
}

// Quiet standing at `level` newtons that alternates by +-1 N, so its
// population standard deviation is exactly 1 N over any even count.
inline void quiet(core::Trial& trial, std::size_t begin, std::size_t end, double level) {
    for (std::size_t i = begin; i < end; ++i) trial.samples[i] = level + (i % 2 == 0 ? -1.0 : 1.0);
}

inline const BoundText* bound_text(const BoundValues& values, std::string_view name) {
    for (const auto& [bound, text] : values.bound_parameters) {
        if (bound == name) return &text;
    }
    return nullptr;
}

}  // namespace tavrolin::analysis::testing
