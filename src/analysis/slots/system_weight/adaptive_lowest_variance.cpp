#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "analysis/slots/span_refusals.hpp"
#include "analysis/slots/system_weight.hpp"
#include "core/number_text.hpp"
#include "core/peak.hpp"
#include "core/statistics.hpp"

namespace tavrolin::analysis::slots::system_weight::adaptive_lowest_variance {
namespace {

constexpr Accepted<core::VarianceAccumulation> ACCUMULATIONS[] = {
    {"cumulative_sum_of_squares", core::VarianceAccumulation::cumulative_sum_of_squares},
    {"two_pass", core::VarianceAccumulation::two_pass},
};

void record_count(Resolution& resolution, std::string_view name, std::size_t count) {
    resolution.record_measured(name, std::to_string(count), core::ParameterSource::measured,
                               static_cast<double>(count));
}

// The floor's two ends over every value the samples without a number could
// take: the median with all of them below every sample, and with all of them
// above. Which windows touch the floor only grows with it, so a search that
// chooses one window at both ends chooses it at every floor between.
struct FloorBounds {
    double low;
    double high;
};

FloorBounds floor_bounds(std::span<const double> x, double fraction) {
    std::vector<double> placed(x.begin(), x.end());
    const auto at = [&](double instead) {
        for (std::size_t i = 0; i < x.size(); ++i) {
            if (!std::isfinite(x[i])) placed[i] = instead;
        }
        // A fraction of zero is a floor of zero whatever the median.
        const double m = core::median(placed).value_or(0.0);
        return fraction == 0.0 ? 0.0 : fraction * m;
    };
    const double below = at(-std::numeric_limits<double>::max());
    const double above = at(std::numeric_limits<double>::max());
    return {std::min(below, above), std::max(below, above)};
}

}  // namespace

std::variant<core::WeighingEpoch, core::Refusal> search(double seconds, const core::Trial& signal,
                                                        core::DispersionEstimator estimator,
                                                        Resolution& resolution,
                                                        std::vector<std::string>& warnings,
                                                        core::NumberGaps gaps) {
    const double rate = signal.sample_rate_hz;
    const std::size_t w = core::count_half_away_from_zero(rate * seconds);
    auto accumulation = resolution.enumerated("accumulation", ACCUMULATIONS);
    if (auto* refusal = std::get_if<core::Refusal>(&accumulation)) return std::move(*refusal);
    auto centre = resolution.enumerated("centre", centres());
    if (auto* refusal = std::get_if<core::Refusal>(&centre)) return std::move(*refusal);

    // A window that touches the floor holds a step off the plate, not quiet standing.
    const double fraction = resolution.number("reject_at_or_below_fraction_of_weight", 0.025);
    const double floor = fraction * core::median(signal.samples).value_or(0.0);
    // The floor is a median of the whole recording, which a sample without a
    // number could have moved, and the counts below count the windows holding
    // one as rejected, which read as numbers they could have been compared:
    // such a recording records none of the three.
    const bool whole = gaps == core::NumberGaps::none ||
                       !core::samples_carrying_no_number(signal.samples, 0, signal.samples.size());
    if (whole) {
        resolution.record_measured("reject_at_or_below_newtons", core::fixed_number(floor, 4),
                                   core::ParameterSource::measured, floor);
    }

    const auto searched = [&](double at) {
        return core::WeighingEpoch::lowest_variance(
            signal, w, signal.samples.size(), at,
            std::get<core::VarianceAccumulation>(accumulation), estimator,
            std::get<core::CentralTendency>(centre));
    };
    // Without a number for the floor, the window chosen is the quietest only
    // where both of the floor's ends choose it, and its ties are counted only
    // where both count as many (the windows compared only shrink as the floor
    // rises); where both ends reject every window, so does every floor
    // between. The lower end, which rejects least, then decides which
    // left-out windows could have been quieter, or compared at all.
    double deciding = floor;
    if (!whole) {
        const FloorBounds bounds = floor_bounds(signal.samples, fraction);
        deciding = bounds.low;
        if (bounds.low != bounds.high) {
            const auto low = searched(bounds.low);
            const auto high = searched(bounds.high);
            const auto* at_low = std::get_if<core::LowestVarianceEpoch>(&low);
            const auto* at_high = std::get_if<core::LowestVarianceEpoch>(&high);
            const bool neither = at_low == nullptr && at_high == nullptr;
            if (!neither && (at_low == nullptr || at_high == nullptr ||
                             at_low->epoch.start != at_high->epoch.start ||
                             at_low->epoch.tied_window_count != at_high->epoch.tied_window_count)) {
                const std::span<const double> x = signal.samples;
                return *samples_without_a_number("", x, 0, x.size());
            }
        }
    }
    auto found = searched(deciding);
    const std::span<const double> x = signal.samples;
    if (auto* error = std::get_if<core::TrialError>(&found)) {
        // A window rejected only for its samples without a number could have
        // been weighed on had they carried one.
        if (!whole) {
            core::LowestVarianceWindow none;
            none.variance = std::numeric_limits<double>::infinity();
            if (core::window_left_out_could_be_quieter(x, w, deciding, none)) {
                return *samples_without_a_number("", x, 0, x.size());
            }
        }
        // A window that fits the trace and still gives no epoch was rejected,
        // as was every other: all n - w + 1 of them, none compared. The floor
        // is told only where no sample without a number could have moved it.
        const std::size_t n = signal.samples.size();
        if (w >= 2 && w <= n) {
            return core::Refusal::every_window_rejected("", static_cast<double>(w) / rate, n - w + 1,
                                                        whole ? std::optional<double>(floor) : std::nullopt);
        }
        return core::refusal_from(std::move(*error));
    }
    auto& [epoch, window] = std::get<core::LowestVarianceEpoch>(found);
    // A window holding a sample without a number is left out of the search;
    // when one of them could have been the quietest or tied with the chosen
    // one, whatever its missing samples were, the window chosen or the count
    // of its ties is so for want of them, and may lie over the movement.
    // Running sums carry a missing sample's value into every window after
    // it, so there a window within their rounding of the choice could have
    // taken its place or joined its ties.
    if (gaps == core::NumberGaps::some) {
        const bool running = std::get<core::VarianceAccumulation>(accumulation) ==
                             core::VarianceAccumulation::cumulative_sum_of_squares;
        const double slack = running ? core::running_sums_slack(x, w, window) : 0.0;
        if (core::window_left_out_could_be_quieter(x, w, deciding, window, slack) ||
            (running && core::running_sums_could_reorder(x, w, deciding, window))) {
            return *samples_without_a_number("", x, 0, x.size());
        }
    }
    if (whole) {
        record_count(resolution, "compared_window_count", window.compared_window_count);
        record_count(resolution, "rejected_window_count", window.rejected_window_count);
    }
    if (epoch.tied_window_count > 1) {
        warnings.push_back("the lowest-variance rule found " +
                           std::to_string(epoch.tied_window_count) +
                           " windows tied on variance, so it does not identify a single weighing "
                           "epoch");
    }
    const double start_seconds = static_cast<double>(epoch.start) * (1.0 / rate);
    resolution.record_measured("start_seconds", core::fixed_number(start_seconds, 4),
                               core::ParameterSource::measured, start_seconds);

    // Below this spread every noise-relative threshold would be set by the
    // digitiser's resolution rather than by the athlete.
    const double pct = resolution.number("variance_floor_pct_bodyweight", 0.0);
    // The search passes over every window holding a sample without a number,
    // so the window it found gives its level a number.
    const double spread_floor = pct * *epoch.level.number() / 100.0;
    // A stated percent whose floor is no number of newtons (it overflowed)
    // would set every threshold below to none; it is refused rather than told.
    if (!std::isfinite(spread_floor)) {
        return core::Refusal::value_not_accepted(
            "", "variance_floor_pct_bodyweight", pct,
            {"a percent whose share of the weight is a finite number of newtons"});
    }
    if (epoch.spread < spread_floor) {
        warnings.push_back("the weighing window's spread is " +
                           core::fixed_number(epoch.spread, 3) + " N and the floor is " + core::fixed_number(spread_floor, 3) +
                           " N, so every noise-relative threshold below is set by the floor and "
                           "not by this recording");
        epoch.spread = spread_floor;
    }
    return epoch;
}

}  // namespace tavrolin::analysis::slots::system_weight::adaptive_lowest_variance
