#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "analysis/request.hpp"
#include "analysis/resolution.hpp"
#include "core/refusal.hpp"
#include "core/runs.hpp"
#include "core/signal.hpp"
#include "core/statistics.hpp"
#include "core/trial.hpp"

// The weighing rules of the slot "weighing": the system weight every later
// quantity is measured against, and the spread the noise-relative onset rules
// scale.
namespace tavrolin::analysis::slots::system_weight {

struct ResolvedWeighing {
    BoundValues bound;
    std::string_view sd_convention;  // "population" or "sample"
    core::WeighingEpoch epoch;
    // The caller stated the dispersion rather than leaving it to the registry.
    bool sd_convention_stated = false;
};

// Runs the chosen weighing rule over the (conditioned) signal. A refusal,
// already placed under the rule's id and the slot "system_weight", stops the
// analysis.
std::variant<ResolvedWeighing, core::Refusal> resolve(const core::Trial& signal,
                                                      const WeighingChoice& choice,
                                                      std::vector<std::string>& warnings,
                                                      core::NumberGaps gaps = core::NumberGaps::some);

// The epoch of `seconds` from `start`; a window that leaves the trace is
// refused with the whole trace's seconds.
std::variant<core::WeighingEpoch, core::Refusal> weighing_epoch_at(
    double seconds, const core::Trial& signal, std::size_t start, core::CentralTendency centre,
    core::DispersionEstimator estimator);

// Why a rule that measures against the weight cannot: the level carries no
// number because samples of the weighing window carry none. None when the
// level has one: every sample of its window then carries a number too, so a
// spread without one (a rule that scales the spread reads it) overflowed from
// numbers and no sample accounts for it. A rule that met a level without a
// number declines with this, never with an answer of its own.
std::optional<core::Refusal> weight_without_a_number(std::string_view method_id,
                                                     const core::WeighingEpoch& epoch);

// The accepted names of the option `centre`, in the order a refusal lists them.
std::span<const Accepted<core::CentralTendency>> centres();

namespace fixed_window {
// A window at the start of the recording, or at the start placed by hand.
std::variant<core::WeighingEpoch, core::Refusal> place(double seconds, const core::Trial& signal,
                                                       const WeighingChoice& choice,
                                                       core::DispersionEstimator estimator,
                                                       Resolution& resolution);
}  // namespace fixed_window

namespace adaptive_lowest_variance {
// The quietest window of the recording.
std::variant<core::WeighingEpoch, core::Refusal> search(double seconds, const core::Trial& signal,
                                                        core::DispersionEstimator estimator,
                                                        Resolution& resolution,
                                                        std::vector<std::string>& warnings,
                                                        core::NumberGaps gaps);
}  // namespace adaptive_lowest_variance

}  // namespace tavrolin::analysis::slots::system_weight
