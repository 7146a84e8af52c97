#pragma once

// A countermovement jump small enough to work its power out by hand, for the
// power, power-development and work methods.

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "derived_fixture.hpp"

namespace tavrolin::analysis::power_fixture {

// 10 Hz (dt = 0.1 s), system weight 800 N and gravity 10 m/s2, so the mass is
// 80 kg and an acceleration of x m/s2 is a force of 800 + 80x N. Onset 4,
// takeoff 13, touchdown 16, 20 samples.
//
//  sample        4    5     6     7     8     9     10    11    12    13
//  F (N)       800  400   400   800  1200  1600  1600  1200   800     0
//  a (m/s2)      0   -5    -5     0     5    10    10     5     0   -10
//  v (m/s)       0 -0.25 -0.75   -1 -0.75     0     1  1.75     2   1.5
//  total F v     0 -100  -300  -800  -900     0  1600  2100  1600     0
//  net (F-W) v   0  100   300     0  -300     0   800   700     0 -1200
//
// v is the running trapezoid of a from onset: v[k] = v[k-1] + (a[k-1] + a[k]) / 2 x 0.1.
// Phase landmarks: braking start 7, propulsion start 9, propulsion end 12.
inline fixture::RunState jump() {
    fixture::RunState run;
    run.signal.sample_rate_hz = 10.0;
    run.signal.samples = {800, 800, 800, 800, 800, 400, 400, 800, 1200, 1600,
                          1600, 1200, 800, 0, 0, 0, 800, 800, 800, 800};
    run.epoch = core::WeighingEpoch{0, 4, core::Level::of(800.0), 0.0};
    run.onset = 4;
    run.takeoff = 13;
    run.touchdown = 16;
    run.gravity = 10.0;
    run.gravity_source = core::ParameterSource::stated;
    run.place_spine();
    run.placed["braking_phase_start"] =
        PlacedSample{7, {"phase.braking_start.zero_net_force"}, {"movement_onset"}, {}, 4};
    run.placed["propulsion_phase_start"] =
        PlacedSample{9, {"phase.propulsion_start.zero_velocity"}, {"movement_onset"}, {}, 5};
    run.placed["propulsion_phase_end"] =
        PlacedSample{12, {"phase.propulsion_end.takeoff"}, {"takeoff"}, {}, 6};
    for (const char* construct :
         {"braking_phase_start", "propulsion_phase_start", "propulsion_phase_end"}) {
        run.derived[construct].method_id = "chosen";
    }
    return run;
}

// The window [start, end) as a window method places it, chosen in the request.
inline void place_window(fixture::RunState& run, std::size_t start, std::size_t end) {
    run.placed["analysis_window.start"] =
        PlacedSample{start, {"window.stated.by_caller"}, {}, {}, 7};
    run.placed["analysis_window.end"] = PlacedSample{end, {"window.stated.by_caller"}, {}, {}, 8};
    run.derived["analysis_window"].method_id = "window.stated.by_caller";
}

// A choice naming the method, stated by the caller, with its options.
inline MethodChoice choice(std::string_view method_id,
                           std::initializer_list<std::pair<const char*, const char*>> options) {
    MethodChoice made;
    made.method_id = std::string(method_id);
    for (const auto& [name, text] : options) made.options[name] = text;
    return made;
}

inline void expect_close(std::optional<double> value, double expected) {
    ASSERT_TRUE(value.has_value());
    EXPECT_NEAR(*value, expected, std::abs(expected) * 1e-12 + 1e-12);
}

}  // namespace tavrolin::analysis::power_fixture
