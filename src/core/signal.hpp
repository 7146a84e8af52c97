#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tavrolin::core {

// One force trace: vertical force in newtons, sample i at time i / rate.
// Whoever builds one checks it with `check_trial` first: samples not empty,
// rate positive and finite. Non-finite and sentinel samples stay in place.
struct Trial {
    std::vector<double> samples;
    double sample_rate_hz = 0.0;
};

// Why a trace check or a detection rule has no answer. The alternatives'
// order is the error's identity in its conversions.
struct TrialEmpty {};
struct TrialNonPositiveRate {
    double rate = 0.0;
};
struct TrialNoCrossing {
    std::string method_id;
    std::string parameter;
    double value = 0.0;
    double search_bound_seconds = 0.0;
};
struct TrialCollapsedBand {
    std::string method_id;
    std::string parameter;
    double value = 0.0;
    double dispersion_newtons = 0.0;
    double threshold_newtons = 0.0;
};
struct TrialEpochDoesNotFit {
    double requested_seconds = 0.0;
    double start_seconds = 0.0;
    double available_seconds = 0.0;
};

using TrialError = std::variant<TrialEmpty, TrialNonPositiveRate, TrialNoCrossing,
                                TrialCollapsedBand, TrialEpochDoesNotFit>;

// The error's message; the same text serves the refusal and the Python exception.
std::string message(const TrialError& error);

// What became of a trace's samples that match a declared missing value or
// carry no number: counted, never removed.
std::string samples_kept(std::size_t samples, std::size_t matching_the_convention,
                         std::size_t carrying_no_number);

// Empty first, then the rate: an empty trace with a bad rate reads as empty.
std::optional<TrialError> check_trial(std::span<const double> samples, double sample_rate_hz);
// The rate alone: positive and finite.
std::optional<TrialError> check_rate(double sample_rate_hz);

// The convention that marks a value as carrying no number. Non-finite values
// never carry one, whatever the convention.
struct Sentinel {
    enum class Kind { zero, negative_one, value };
    Kind kind = Kind::zero;
    double value = 0.0;  // read only when kind is value

    double number() const;
};

struct Partition {
    std::vector<double> kept;
    std::vector<std::size_t> dropped_indices;
};

Partition partition_sentinels(std::span<const double> values, const Sentinel& sentinel);

struct OffsetIntegral {
    double value = 0.0;
    bool too_short = false;
};

// Trapezoid net impulse (N.s) of the force above `offset_newtons` over
// [start, end), end clipped to the trace; fewer than two samples is too short.
OffsetIntegral integrate_offset_newton_seconds(const Trial& trial, std::size_t start,
                                               std::size_t end, double offset_newtons);

}  // namespace tavrolin::core
