#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/signal.hpp"

namespace tavrolin::core {

struct WeighingEpoch;

// Quadrature of the cumulative integral. Stored as one byte: a value outside
// the three named ones computes as the rectangle rule.
enum class IntegrationRule : std::uint8_t { trapezoid = 0, simpson = 1, rectangle = 2 };

// Where integration starts. The two indexed kinds compute alike and differ
// only in what they record.
struct IntegrationStart {
    enum class Kind : std::uint8_t { trial_start, detected_onset, detected_touchdown };
    Kind kind = Kind::trial_start;
    std::size_t index = 0;  // read only for the detected kinds
};

// How the integration constant is fixed after integrating.
struct AnchorSinglePoint {  // the series is zero at the sample
    std::size_t index = 0;
};
struct AnchorStatedValue {  // the series takes `value` at the sample
    std::string operator_id;
    std::size_t index = 0;
    double value = 0.0;
};
struct AnchorTwoPoint {  // the line through both samples is removed
    std::size_t first = 0;
    std::size_t second = 0;
};
struct AnchorPerJumpMidflight {  // carried and recorded, never applied here
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
};
using IntegrationAnchor =
    std::variant<AnchorSinglePoint, AnchorStatedValue, AnchorTwoPoint, AnchorPerJumpMidflight>;

struct IntegrationSpec {
    IntegrationStart start;
    IntegrationAnchor anchor;
    bool backward = false;
    IntegrationRule rule = IntegrationRule::trapezoid;
};

// The operator ids under which the choices of an IntegrationSpec are recorded.
std::string_view operator_id(IntegrationRule rule);
std::string_view operator_id(const IntegrationStart& start);
std::string_view operator_id(const IntegrationAnchor& anchor);
std::string_view direction_operator_id(bool backward);

struct VelocitySeries {
    IntegrationSpec spec;
    std::vector<double> values;  // m/s, one per sample of the trial
    std::size_t start = 0;       // the sample integration started from, clipped to the trial
    double sample_interval_seconds = 0.0;
};

struct DisplacementSeries {
    IntegrationSpec spec;           // the second integration
    IntegrationSpec velocity_spec;  // the first
    std::vector<double> values;     // metres
};

// Cumulative integral from the first value (out[0] = 0), plain additions in
// sample order. Simpson puts Simpson's rule on the even samples and one
// trapezoid step after them on the odd ones.
std::vector<double> running_integral(std::span<const double> values, IntegrationRule rule,
                                     double dt);

// n values; positions from `start` on hold the running integral of values
// [start, n), earlier positions 0. All zeros when start >= n.
std::vector<double> integrate_forward(std::span<const double> values, std::size_t start,
                                      IntegrationRule rule, double dt);

// n values; position start - j holds the negated j-th running integral of
// values start, start - 1, ..., 0. Later positions 0; all zeros when start >= n.
std::vector<double> integrate_backward(std::span<const double> values, std::size_t start,
                                       IntegrationRule rule, double dt);

// Fixes the integration constant. Indices outside the series leave it unchanged.
std::vector<double> apply_anchor(std::vector<double> series, const IntegrationAnchor& anchor);

// Acceleration (F - W) / (W / g) of every sample, integrated as `spec` says
// with dt = 1 / rate, then anchored.
VelocitySeries centre_of_mass_velocity_meters_per_second(const Trial& trial,
                                                         const WeighingEpoch& epoch,
                                                         const IntegrationSpec& spec,
                                                         double gravity);

// The velocity integrated again by the second spec, at the velocity's interval.
DisplacementSeries centre_of_mass_displacement_meters(const VelocitySeries& velocity,
                                                      const IntegrationSpec& spec);

}  // namespace tavrolin::core
