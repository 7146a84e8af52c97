#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "core/level.hpp"
#include "core/signal.hpp"
#include "core/statistics.hpp"

namespace tavrolin::core {

// What the weighing epoch's level is.
enum class CentralTendency : std::uint8_t { mean = 0, median = 1 };
std::string_view option_word(CentralTendency centre);

struct LowestVarianceEpoch;

// The quiet-standing window. Its level is the system weight W that every
// later measure is taken against: none when a sample of the window carries no
// number, whichever centre it is taken by (a median would otherwise sort such
// a sample last and answer from the rest). The spread is read only beside a
// level that has a number.
struct WeighingEpoch {
    std::size_t start = 0;
    std::size_t end = 0;  // one past the last sample
    Level level;          // newtons
    double spread = 0.0;  // newtons, standard deviation under the chosen estimator
    std::size_t tied_window_count = 1;
    double tied_level_lowest = 0.0;
    double tied_level_highest = 0.0;

    // The epoch over [start, start + length). `requested_seconds` only fills the
    // error when the span is shorter than two samples or leaves the trace.
    static std::variant<WeighingEpoch, TrialError> sample_window(const Trial& trial,
                                                                 std::size_t start,
                                                                 std::size_t length,
                                                                 CentralTendency centre,
                                                                 DispersionEstimator estimator,
                                                                 double requested_seconds);

    // The epoch at the window of least variance among the first
    // `search_length` samples (see lowest_variance_window).
    static std::variant<LowestVarianceEpoch, TrialError> lowest_variance(
        const Trial& trial, std::size_t window_samples, std::size_t search_length,
        std::optional<double> floor_newtons, VarianceAccumulation accumulation,
        DispersionEstimator estimator, CentralTendency centre);
};

struct LowestVarianceEpoch {
    WeighingEpoch epoch;
    LowestVarianceWindow window;
};

// Centre-of-mass velocity at the sample before takeoff (sample 0 for a takeoff
// at 0), integrating from `start` with the velocity zero there, forward, by
// the trapezoid rule; 0.0 when that sample lies beyond the trace.
double takeoff_velocity_meters_per_second(const Trial& trial, const WeighingEpoch& epoch,
                                          std::size_t start, std::size_t takeoff,
                                          double gravity);

// The net impulse integrate_offset_newton_seconds(trial, start, takeoff,
// offset_newtons) and the velocity takeoff_velocity_meters_per_second(trial,
// epoch, start, takeoff, gravity), taken in one pass over the samples both
// read, each with its own expressions in its own order, so the bits are those
// of the two taken apart.
struct ImpulseAndVelocity {
    OffsetIntegral impulse;
    double velocity = 0.0;
};
ImpulseAndVelocity impulse_and_takeoff_velocity(const Trial& trial, const WeighingEpoch& epoch,
                                                std::size_t start, std::size_t takeoff,
                                                double gravity, double offset_newtons);

// Touchdown: from a start sample in flight (finite and at or below the
// threshold), the first sample of the first run of finite samples above
// `threshold_newtons` that reaches `confirm_newtons` (any run when confirm is
// not finite). None when the start is not in flight or no run qualifies.
std::optional<std::size_t> return_to_the_plate(std::span<const double> samples, std::size_t start,
                                               double threshold_newtons, double confirm_newtons);

}  // namespace tavrolin::core
