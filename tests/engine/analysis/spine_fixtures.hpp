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

// A countermovement jump at 1000 Hz: quiet standing at 800 N (799/801
// alternating, population SD 1 N) for 1.1 s, unweighting at 500 N for 0.2 s,
// propulsion at 1400 N for 0.3 s, a flight at 0 N for 0.3 s and standing at
// 800 N for 0.5 s. Onset 1.07 s, takeoff 1.6 s.
inline core::Trial synthetic_jump() {
    core::Trial trial =
        stretches({{1100, 0.0}, {200, 500.0}, {300, 1400.0}, {300, 0.0}, {500, 800.0}});
    quiet(trial, 0, 1100, 800.0);
    return trial;
}

// The spine the synthetic jump is analysed with: weight over the fixed window,
// onset relative to its noise, takeoff at the absolute force.
inline AnalysisRequest spine_request() {
    AnalysisRequest request;
    request.weighing =
        choice("bwepoch.fixed_window", {}, {{"dispersion", "population"}, {"centre", "mean"}});
    request.onset = choice("onset.threshold.noise_relative", {},
                           {{"direction", "below_only"}, {"selection", "first"}});
    request.takeoff = choice("takeoff.threshold.absolute_force", {}, {{"comparison", "signed"}});
    return request;
}

inline const BoundText* bound_text(const BoundValues& values, std::string_view name) {
    for (const auto& [bound, text] : values.bound_parameters) {
        if (bound == name) return &text;
    }
    return nullptr;
}

}  // namespace tavrolin::analysis::testing
