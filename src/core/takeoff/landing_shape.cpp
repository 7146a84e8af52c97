#include "core/takeoff/landing_shape.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/numeric.hpp"
#include "core/statistics.hpp"

namespace tavrolin::core::landing_shape {

std::variant<std::vector<Run>, Refusal> low_force_runs(std::span<const double> samples,
                                                       const LandingShapeParameters& parameters,
                                                       double threshold_newtons,
                                                       double weight_newtons, double rate) {
    if (!std::isfinite(threshold_newtons)) {
        return Refusal::build(RefusalCode::parameter_not_finite, "", "threshold_newtons",
                              threshold_newtons, {}, {});
    }
    const std::size_t n = samples.size();
    const std::size_t gap_limit = count_toward_zero(parameters.bridged_gap_seconds * rate);
    // A weight that is negative or carries no number gives a ceiling of zero.
    const double ceiling = (weight_newtons > 0.0 ? weight_newtons : 0.0) *
                           parameters.bridged_gap_ceiling_bodyweights;

    std::vector<Run> merged;
    auto close_raw_run = [&](Run raw, double gap_peak) {
        if (!merged.empty()) {
            Run& last = merged.back();
            if (raw.start - last.end <= gap_limit && !(gap_peak > ceiling)) {
                last.end = raw.end;
                return;
            }
        }
        merged.push_back(raw);
    };

    // The largest sample since the last run closed (the gap before the next
    // run), ignoring samples that carry no number (NaN or an infinity, which
    // is never low either); low samples never touch it.
    double gap_peak = -std::numeric_limits<double>::infinity();
    // A flag and a start rather than an optional start: GCC 12 at -O1 takes
    // the optional's payload for one read before it is set.
    bool open = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = samples[i];
        if (std::isfinite(x) && x < threshold_newtons) {
            if (!open) {
                open = true;
                start = i;
            }
            continue;
        }
        if (open) {
            close_raw_run(Run{start, i}, gap_peak);
            open = false;
            gap_peak = -std::numeric_limits<double>::infinity();
        }
        if (std::isfinite(x) && x > gap_peak) gap_peak = x;
    }
    if (open) close_raw_run(Run{start, n}, gap_peak);

    const std::size_t minimum = std::max<std::size_t>(
        count_toward_zero(parameters.minimum_run_seconds * rate), 1);
    std::erase_if(merged, [&](const Run& run) { return run.end - run.start < minimum; });
    return merged;
}

std::optional<RiseShape> rise_after(std::span<const double> samples, std::size_t run_end,
                                    const LandingShapeParameters& parameters,
                                    double weight_newtons, double rate) {
    const std::size_t n = samples.size();
    const double weight = weight_newtons;
    // A weight that carries no number reads no rise, like one that is not positive.
    if (!(weight > 0.0) || run_end >= n || n - run_end <= 2) return std::nullopt;
    const std::size_t reach = count_toward_zero(parameters.maximum_rise_seconds * rate);
    const std::size_t stop = reach >= n - run_end ? n : run_end + reach;
    const std::size_t count = stop - run_end;
    if (count < 4) return std::nullopt;
    // The rise as every sum, maximum and compare below reads it: a sample
    // carrying no number is NaN, an infinity too, so that a run of infinities
    // reads as no rise, never as the steepest one.
    std::vector<double> x(count);
    for (std::size_t m = 0; m < count; ++m) x[m] = number_or_nan(samples[run_end + m]);

    const std::size_t w =
        std::max<std::size_t>(count_toward_zero(parameters.slope_span_seconds * rate), 3);
    const std::size_t b = (w - 1) / 2;
    const double width = static_cast<double>(w);

    // Moving sum over the w samples ending b after j, cut at the window's ends;
    // the divisor stays w there.
    std::vector<double> smoothed(count);
    for (std::size_t j = 0; j < count; ++j) {
        const std::size_t last = std::min(j + b, count - 1);
        const std::size_t first = j + b + 1 >= w ? j + b + 1 - w : 0;
        double sum = 0.0;
        for (std::size_t m = first; m <= last; ++m) sum += x[m];
        smoothed[j] = sum / width;
    }
    std::vector<double> rises(count - 1);
    for (std::size_t i = 0; i + 1 < count; ++i) rises[i] = smoothed[i + 1] - smoothed[i];

    // The peak: where the smoothed force stops rising for w steps, else its maximum.
    std::optional<std::size_t> peak;
    if (w <= (count - 1) / 2 && 2 * w < count - 1) {
        std::size_t streak = 0;
        for (std::size_t k = w; k < count - 1; ++k) {
            streak = rises[k] <= 0.0 ? streak + 1 : 0;
            if (streak < w) continue;
            const std::size_t i = k + 1 - w;
            if (i < count - 1 - w) peak = i;
            break;
        }
    }
    if (!peak) {
        std::optional<std::size_t> highest;
        for (std::size_t j = 0; j < count; ++j) {
            if (std::isnan(smoothed[j])) continue;
            if (!highest || smoothed[j] > smoothed[*highest]) highest = j;
        }
        peak = highest.value_or(0);
    }
    const std::size_t p = *peak;
    if (p < w) return std::nullopt;
    if (std::none_of(rises.begin(), rises.begin() + static_cast<std::ptrdiff_t>(p),
                     [](double d) { return d > 0.0; })) {
        return std::nullopt;
    }

    double top = -std::numeric_limits<double>::infinity();
    for (std::size_t m = 0; m <= p; ++m) {
        if (x[m] > top) top = x[m];
    }
    const double rise = top - x[0];
    if (0.2 * weight > rise) return std::nullopt;

    double fullness = 0.0;
    for (std::size_t m = 0; m <= p; ++m) {
        // fmax and fmin pass over NaN, as every maximum and minimum here does.
        fullness += std::fmin(std::fmax((x[m] - x[0]) / rise, 0.0), 1.0);
    }
    fullness /= static_cast<double>(p + 1);

    double slope = -std::numeric_limits<double>::infinity();
    const double span_seconds = width / rate;
    for (std::size_t h = 0; h < p && w + h < count; ++h) {
        const double rate_of_rise = (x[w + h] - x[h]) / span_seconds;
        if (rate_of_rise > slope) slope = rate_of_rise;
    }

    RiseShape shape;
    shape.rise_fullness = fullness;
    shape.peak_rise_rate_bodyweights_per_second = slope / weight;
    shape.peak_bodyweights = top / weight;
    shape.rise_seconds = static_cast<double>(p) / rate;
    shape.peak_sample = run_end + p;
    return shape;
}

bool looks_like_a_landing(const RiseShape& shape, const LandingShapeParameters& parameters) {
    return shape.peak_rise_rate_bodyweights_per_second >=
               parameters.landing_rise_rate_floor_bodyweights_per_second &&
           shape.peak_bodyweights >= parameters.landing_peak_floor_bodyweights;
}

std::vector<LowForceRun> classify_runs(std::span<const double> samples, std::span<const Run> runs,
                                       const LandingShapeParameters& parameters,
                                       double weight_newtons, double rate) {
    const std::size_t n = samples.size();
    std::vector<LowForceRun> classified;
    classified.reserve(runs.size());
    for (const Run& run : runs) {
        LowForceRun out;
        out.start_sample = run.start;
        out.end_sample = run.end;
        out.duration_seconds = static_cast<double>(run.end - run.start) / rate;
        out.ends_the_recording = run.end >= n;
        if (!out.ends_the_recording) {
            out.shape = rise_after(samples, run.end, parameters, weight_newtons, rate);
            out.is_flight = out.shape.has_value() && looks_like_a_landing(*out.shape, parameters);
        }
        classified.push_back(std::move(out));
    }
    return classified;
}

std::variant<LandingShapeTakeoff, Refusal> takeoff_by_landing_shape(
    std::span<const double> samples, const LandingShapeParameters& parameters,
    double weight_newtons, double threshold_newtons, double rate) {
    auto found = low_force_runs(samples, parameters, threshold_newtons, weight_newtons, rate);
    if (auto* refusal = std::get_if<Refusal>(&found)) return std::move(*refusal);
    const auto& runs = std::get<std::vector<Run>>(found);
    LandingShapeTakeoff result;
    for (const LowForceRun& run : classify_runs(samples, runs, parameters, weight_newtons, rate)) {
        if (!run.is_flight) continue;
        ++result.landing_count;
        if (!result.takeoff) result.takeoff = run.start_sample;
    }
    return result;
}

}  // namespace tavrolin::core::landing_shape
