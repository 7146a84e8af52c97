#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavrolin::core {

// Which force the power is formed from: the plate's force or the force above weight.
enum class ForceTerm : std::uint8_t { total = 0, net = 1 };
std::string_view option_word(ForceTerm term);

// Which way of moving counts as positive power.
enum class PowerSignConvention : std::uint8_t { upward_positive = 0, downward_positive = 1 };
std::string_view option_word(PowerSignConvention convention);

struct PowerSeries {
    std::vector<double> values;  // watts, one per sample
    ForceTerm force_term = ForceTerm::total;
    PowerSignConvention sign_convention = PowerSignConvention::upward_positive;
};

// A phase as the power measures take it: a label and its first and last
// sample, both inclusive.
struct PowerPhase {
    std::string label;
    std::size_t first = 0;
    std::size_t last = 0;
};

struct MeanPower {
    std::string label;
    std::size_t start = 0;
    std::size_t end = 0;
    double mean_power_watts = 0.0;
    double duration_seconds = 0.0;
};

struct PowerDevelopment {
    double rate_watts_per_second = 0.0;
    std::size_t from_sample = 0;
    std::size_t to_sample = 0;
};

struct PowerPhaseOutsideSeries {
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t series_length = 0;
};
struct PowerTooFewSamples {
    std::size_t samples = 0;
};
using PowerError = std::variant<PowerPhaseOutsideSeries, PowerTooFewSamples>;

// Which unit a regression's height term multiplies.
enum class HeightTermUnit : std::uint8_t { watts_per_metre = 0, watts_per_centimetre = 1 };

// Peak power = intercept + (mass x body_mass_coefficient + jump_height_coefficient x height),
// fitted on one population; the height in metres or centimetres as `height_unit` says.
struct HeightRegressionCoefficients {
    HeightTermUnit height_unit = HeightTermUnit::watts_per_centimetre;
    double jump_height_coefficient = 0.0;
    double body_mass_coefficient = 0.0;  // watts per kilogram
    double intercept = 0.0;              // watts
};

// P[i] = (F[i], or F[i] - W for the net term) * (+1 or -1) * v[i]. Force and
// velocity have the same length; the caller declines otherwise.
PowerSeries instantaneous_power_watts(std::span<const double> force,
                                      std::span<const double> velocity, double weight_newtons,
                                      ForceTerm term, PowerSignConvention convention);

// Trapezoid work over the phase divided by its duration.
std::variant<MeanPower, PowerError> mean_power_watts(std::span<const double> power,
                                                     const PowerPhase& phase, double dt);

// From the first lowest power of [start, min(end, n)) to the last highest after it.
std::variant<PowerDevelopment, PowerError> rate_of_power_development_peak_to_peak(
    std::span<const double> power, std::size_t start, std::size_t end, double dt);

// From the phase's first sample to the last highest power of the phase.
std::variant<PowerDevelopment, PowerError> rate_of_power_development_phase_anchored(
    std::span<const double> power, const PowerPhase& phase, double dt);

}  // namespace tavrolin::core
