#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/statistics.hpp"

namespace tavrolin::core {

// What a validity gate measured, and whether it lies on the wrong side of its limit.
struct GateFigure {
    std::string unit;
    double value = 0.0;
    double limit = 0.0;
    bool flagged = false;
};

struct TransientPeaks {
    std::vector<std::size_t> peaks;
    GateFigure figure;  // unit "count"
    double maximum_force_newtons = 0.0;
};

struct FlightCandidate {
    std::size_t takeoff = 0;
    std::size_t landing = 0;
    double flight_time_seconds = 0.0;
};

enum class FlightSelection : std::uint8_t { first_qualifying = 0, longest_qualifying_batch = 1 };
std::string_view option_word(FlightSelection selection);

struct AcceptedFlight {
    FlightCandidate candidate;
    bool accepted = false;
};

struct FlightWindow {
    std::optional<std::size_t> chosen;  // position among the candidates
    std::vector<AcceptedFlight> candidates;
    std::size_t rejected_count = 0;
    std::size_t read_count = 0;
};

// Local maxima of [first, end) (a strict rise, then a fall or a level step),
// against the allowed count.
std::optional<TransientPeaks> transient_peak_count(std::span<const double> force,
                                                   std::size_t first, std::size_t end,
                                                   double allowed_count);

// The lowest later sample against mean - k * sd of the quiet samples.
std::optional<GateFigure> countermovement_contamination(std::span<const double> quiet,
                                                        std::span<const double> later,
                                                        DispersionEstimator estimator, double k);

// Each candidate accepted when lower <= flight time <= upper; the chosen one
// is the first accepted, or the longest accepted (the last of equal times).
FlightWindow flight_time_acceptance_window(std::span<const FlightCandidate> candidates,
                                           FlightSelection selection, double lower_seconds,
                                           double upper_seconds);

}  // namespace tavrolin::core
