// Timing of the signal core's hot loops on long traces. Not a test: `make
// bench` builds it (target core_routines, in build/bench) and runs it; run it
// again by hand after changing one of these routines.
//
//   build/bench/core_routines [samples]   (default 1000000)

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <variant>
#include <vector>

#include "core/onset.hpp"
#include "core/peak.hpp"
#include "core/series.hpp"
#include "core/smoothing.hpp"
#include "core/takeoff.hpp"
#include "core/takeoff/landing_shape.hpp"
#include "core/trial.hpp"

namespace core = tavrolin::core;

namespace {

// A long recording: repeated 4 s countermovement jumps at 1000 Hz.
std::vector<double> recording(std::size_t n) {
    // Each 4000-sample cycle is one 4 s jump at 1000 Hz: quiet standing at 800 N with a ±0.5 N
    // ripple, a half-sine dip of 500 N from 2.0 to 2.3 s, a half-sine push of 900 N from 2.3 to
    // 2.7 s, zero force in flight to 3.04 s, then a landing. For example, i = 6150 gives t = 2.15
    // and a force of about 800 − 500 = 300 N.
    std::vector<double> force(n);
    const double w = 800.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i % 4000) / 1000.0;
        double f = w + 0.5 * std::sin(static_cast<double>(i) * 0.37);
        if (t >= 2.0 && t < 2.3) f -= 500.0 * std::sin(std::numbers::pi * (t - 2.0) / 0.3);
        if (t >= 2.3 && t < 2.7) f += 900.0 * std::sin(std::numbers::pi * (t - 2.3) / 0.4);
        if (t >= 2.7 && t < 3.04) f = 0.0;
        // The landing starts at 4 × 800 = 3200 N and decays back to 800 N with a 50 ms time
        // constant, so by the end of the cycle it has settled again.
        if (t >= 3.04) f = w + 3.0 * w * std::exp(-(t - 3.04) / 0.05);
        force[i] = f;
    }
    return force;
}

template <class Work>
void time(const char* what, Work work) {
    // Each routine runs once on the steady clock, so the figure includes the first pass over the
    // trace.
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::printf("%-52s %10.1f ms\n", what, took.count());
}

}  // namespace

int main(int argc, char** argv) {
    // The default of a million samples is 250 whole cycles of the jump.
    const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    const core::Trial trial{recording(n), 1000.0};
    const auto& f = trial.samples;
    std::printf("%zu samples\n", n);
    // Every result is added into this volatile sink, so no timed call can be dropped as unused.
    volatile double sink = 0.0;

    time("median", [&] { sink = sink + *core::median(f); });
    // These two lines use the same window and arguments and differ only in how the variance is
    // accumulated, so their times compare the two accumulations directly.
    time("lowest variance, 1000-sample window, running sums", [&] {
        sink = sink + core::lowest_variance_window(f, 1000, 20.0,
                                                   core::VarianceAccumulation::cumulative_sum_of_squares)
                          ->mean;
    });
    time("lowest variance, 1000-sample window, two-pass", [&] {
        sink = sink + core::lowest_variance_window(f, 1000, 20.0, core::VarianceAccumulation::two_pass)->mean;
    });
    time("moving average, 25 samples", [&] {
        // A Savitzky–Golay filter of polynomial order 0 is a plain moving average over the
        // 25-sample window.
        sink = sink + std::get<std::vector<double>>(core::savitzky_golay_interpolated_edges(f, 25, 0))[0];
    });
    time("maximum of moving average, 25 samples", [&] {
        sink = sink + std::get<double>(core::maximum_of_moving_average_over(f, 0, n, 25));
    });
    time("onset run search, 30-sample runs, last", [&] {
        // 790 N sits 10 N below standing weight, which the ±0.5 N ripple never reaches, so only
        // the dips and the flights match the predicate.
        const core::OnsetSearch search{0, n, 30, core::CrossingSelection::last};
        sink = sink + static_cast<double>(*core::find_run(f, search, [](double x) { return x < 790.0; }));
    });
    time("takeoff, descending crossing, 20-sample runs", [&] {
        sink = sink + static_cast<double>(std::get<std::size_t>(core::takeoff_descending_crossing(f, 20, 20.0, 1000.0)));
    });
    time("takeoff, longest run", [&] {
        sink = sink + static_cast<double>(
                          std::get<core::LongestRun>(core::takeoff_longest_run(f, 1, false, true, 20.0, 1000.0)).start);
    });
    time("takeoff by landing shape", [&] {
        sink = sink + static_cast<double>(std::get<core::landing_shape::LandingShapeTakeoff>(
                                              core::landing_shape::takeoff_by_landing_shape(
                                                  f, core::landing_shape::LandingShapeParameters{}, 800.0,
                                                  20.0, 1000.0))
                                              .landing_count);
    });
    time("centre-of-mass velocity, trapezoid", [&] {
        // The level is the trace's standing weight of 800 N, and 9.80665 is standard gravity.
        const core::WeighingEpoch epoch{.level = core::Level::of(800.0)};
        const core::IntegrationSpec spec{core::IntegrationStart{}, core::AnchorSinglePoint{0}, false,
                                         core::IntegrationRule::trapezoid};
        sink = sink + core::centre_of_mass_velocity_meters_per_second(trial, epoch, spec, 9.80665).values.back();
    });
    // The exit status reads the sink, which keeps every timed result in use.
    return sink == 12345.0 ? 1 : 0;
}
