#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "analysis/request.hpp"
#include "analysis/resolution.hpp"
#include "core/level.hpp"
#include "core/runs.hpp"
#include "core/signal.hpp"
#include "core/trial.hpp"

// The takeoff rules of the slot "takeoff".
namespace tavrolin::analysis::slots::takeoff {

struct ResolvedTakeoff {
    std::optional<std::size_t> takeoff;  // absent exactly when the rule declined
    BoundValues bound;
    std::optional<RuleRefusal> declined;
    // The force threshold of the search; the pipeline reports it and searches
    // the return to the plate with it. None where samples without a number
    // could have moved it (a threshold re-estimated from the flight they lie in).
    core::Level threshold_newtons;
};

template <typename T>
using Ruled = std::variant<T, RuleRefusal>;

// Runs the chosen takeoff rule; never fails: a decline is held in the result
// and its text appended to the warnings.
ResolvedTakeoff resolve(const core::Trial& signal, const core::WeighingEpoch& epoch,
                        const MethodChoice& choice, std::vector<std::string>& warnings,
                        core::NumberGaps gaps = core::NumberGaps::some);

// The takeoff operator that reads this parameter, or none when the rule does.
std::optional<KeptText> operator_for(std::string_view name);

// The landmark names a takeoff rule reads; none for an id that is not a takeoff rule.
std::optional<std::span<const std::string_view>> landmarks_read(std::string_view method_id);

// Where the search for the flight began, recorded under its operator.
void record_search_floor_at_trial_start(const core::Trial& signal, Resolution& resolution);
void record_search_floor_at_weighing_epoch_end(const core::Trial& signal,
                                               const core::WeighingEpoch& epoch,
                                               Resolution& resolution);

// Sustained runs are stated in milliseconds; at least one sample.
std::size_t run_samples(double persistence_ms, double rate);

// The decline of a search for low runs over [start, stop) when samples there
// without a number may hide a low run at least `length` long (one they cut,
// or may have begun earlier), naming the samples searched; none otherwise.
// A takeoff the missing samples may have moved is not in the recording.
std::optional<RuleRefusal> low_run_unsettled(std::string_view method_id,
                                             std::span<const double> samples, std::size_t start,
                                             std::size_t stop, std::size_t length,
                                             bool magnitude, double threshold,
                                             core::NumberGaps gaps);

namespace absolute_force {
Ruled<std::size_t> crossing(const core::Trial& signal, const core::WeighingEpoch& epoch,
                            Resolution& resolution, double threshold, core::NumberGaps gaps);
}  // namespace absolute_force

namespace longest_run {
Ruled<std::size_t> crossing(const core::Trial& signal, Resolution& resolution, double threshold,
                            std::vector<std::string>& warnings, core::NumberGaps gaps);
}  // namespace longest_run

namespace descending_crossing {
Ruled<std::size_t> crossing(const core::Trial& signal, Resolution& resolution, double threshold,
                            core::NumberGaps gaps);
}  // namespace descending_crossing

namespace flight_noise_k_sd {
// Replaces `threshold` by the one re-estimated from the flight, when it could be.
Ruled<std::size_t> crossing(const core::Trial& signal, const core::WeighingEpoch& epoch,
                            Resolution& resolution, double& threshold, core::NumberGaps gaps);
}  // namespace flight_noise_k_sd

namespace landing_shape {
Ruled<std::size_t> crossing(const core::Trial& signal, const core::WeighingEpoch& epoch,
                            Resolution& resolution, std::vector<std::string>& warnings,
                            double threshold, core::NumberGaps gaps);
}  // namespace landing_shape

}  // namespace tavrolin::analysis::slots::takeoff
