/*
 * Builds the text of trace errors, checks a trace before use, reads the missing-value convention
 * as a number and splits values by it, and integrates force above an offset into net impulse.
 * Errors are a variant rendered by one visitor, and the checks return the first failing case or
 * nothing.
 */
#include "core/signal.hpp"

#include <cmath>

#include "core/number_text.hpp"
#include "core/numeric.hpp"

namespace tavrolin::core {

std::string message(const TrialError& error) {
    struct Render {
        std::string operator()(const TrialEmpty&) const { return "trace is empty"; }
        std::string operator()(const TrialNonPositiveRate& e) const {
            return "sample rate must be positive, got " + message_number(e.rate);
        }
        std::string operator()(const TrialNoCrossing& e) const {
            return e.method_id + "(" + e.parameter + " = " + message_number(e.value) +
                   ") found no crossing within the search bound of " +
                   message_number(e.search_bound_seconds) + " s";
        }
        std::string operator()(const TrialCollapsedBand& e) const {
            return e.method_id + "(" + e.parameter + " = " + message_number(e.value) +
                   ") has no band to search: dispersion is " +
                   message_number(e.dispersion_newtons) + " N and the threshold falls at " +
                   message_number(e.threshold_newtons) + " N";
        }
        std::string operator()(const TrialEpochDoesNotFit& e) const {
            return "weighing epoch of " + message_number(e.requested_seconds) +
                   " s starting at " + message_number(e.start_seconds) +
                   " s does not fit in a trace of " + message_number(e.available_seconds) + " s";
        }
    };
    return std::visit(Render{}, error);
}

std::string samples_kept(std::size_t samples, std::size_t matching_the_convention,
                         std::size_t carrying_no_number) {
    return "of " + std::to_string(samples) + " samples, " +
           std::to_string(matching_the_convention) + " match the declared missing value and " +
           std::to_string(carrying_no_number) + " carry no number, all kept where they are";
}

std::optional<TrialError> check_trial(std::span<const double> samples, double sample_rate_hz) {
    // An empty trace is reported before the rate is looked at.
    if (samples.empty()) return TrialEmpty{};
    return check_rate(sample_rate_hz);
}

std::optional<TrialError> check_rate(double sample_rate_hz) {
    // The test is written as a negation so that a NaN rate, for which every comparison is false,
    // is refused too.
    if (!(std::isfinite(sample_rate_hz) && sample_rate_hz > 0.0)) {
        return TrialNonPositiveRate{sample_rate_hz};
    }
    return std::nullopt;
}

double Sentinel::number() const {
    switch (kind) {
        case Kind::zero: return 0.0;
        case Kind::negative_one: return -1.0;
        case Kind::value: return value;
    }
    // Reached only for a kind value outside the three named ones, which then reads as the stored
    // value.
    return value;
}

Partition partition_sentinels(std::span<const double> values, const Sentinel& sentinel) {
    const double marker = sentinel.number();
    Partition out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double x = values[i];
        // Numeric equality: -0.0 matches the zero convention, a NaN marker nothing.
        if (!std::isfinite(x) || x == marker) {
            // Indices go in ascending order and kept values keep their order, so each kept value's
            // original position can be rebuilt from the gaps.
            out.dropped_indices.push_back(i);
        } else {
            out.kept.push_back(x);
        }
    }
    return out;
}

OffsetIntegral integrate_offset_newton_seconds(const Trial& trial, std::size_t start,
                                               std::size_t end, double offset_newtons) {
    const std::size_t stop = end < trial.samples.size() ? end : trial.samples.size();
    // Fewer than two samples after clipping, as with start = 3 and end = 4, give no interval and
    // report too short with value 0.
    if (stop <= start || stop - start < 2) return {0.0, true};
    const auto& f = trial.samples;
    NeumaierSum sum;
    for (std::size_t i = start; i + 1 < stop; ++i) {
        // Each interval contributes its trapezoid mean minus the offset; for samples 10, 12, 14
        // with offset 11 the terms are 0 and 2. Neumaier summation limits rounding drift over long
        // spans.
        sum.add((f[i] + f[i + 1]) * 0.5 - offset_newtons);
    }
    const double interval = 1.0 / trial.sample_rate_hz;
    // The interval multiplies the sum once rather than each term.
    return {sum.total() * interval, false};
}

}  // namespace tavrolin::core
