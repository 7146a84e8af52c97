#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "analysis/request.hpp"
#include "analysis/resolution.hpp"
#include "analysis/slots/withheld_steps.hpp"
#include "core/onset.hpp"
#include "core/runs.hpp"
#include "core/signal.hpp"
#include "core/trial.hpp"

// The onset rules of the slot "onset" and the operator table that splits a
// composed spine rule's provenance into the rule and its operators.
namespace tavrolin::analysis::slots::movement_onset {

// One row of the operator table: the operator entry that reads a parameter.
struct OperatorRow {
    std::string_view parameter;
    KeptText operator_id;
};

// The whole table: the five takeoff rows first, then the eleven onset rows.
std::span<const OperatorRow> operator_table();

// The lengths of the parameters some rows read, one bit each (the last bit
// for every length past it): most names a rule binds are its own, of a
// length no operator's parameter has, and are told so without a search.
constexpr std::uint64_t parameter_lengths(std::span<const OperatorRow> rows) {
    std::uint64_t lengths = 0;
    for (const OperatorRow& row : rows) {
        lengths |= std::uint64_t{1} << std::min<std::size_t>(row.parameter.size(), 63);
    }
    return lengths;
}
constexpr bool may_be_read(std::uint64_t lengths, std::string_view name) {
    return ((lengths >> std::min<std::size_t>(name.size(), 63)) & 1U) != 0;
}

// The onset operator that reads this parameter, or none when the rule does.
std::optional<KeptText> operator_for(std::string_view name);

// The landmark names an onset rule reads; none for an id that is not an onset rule.
std::optional<std::span<const std::string_view>> landmarks_read(std::string_view method_id);

// The weighing's dispersion estimator, which the noise-relative rules entail,
// and whether the caller stated it.
struct SdConvention {
    std::string_view convention;  // "population" or "sample"
    bool stated = false;
};

struct ResolvedOnset {
    std::optional<std::size_t> onset;  // absent exactly when the rule declined
    BoundValues bound;
    std::optional<RuleRefusal> declined;
};

template <typename T>
using Ruled = std::variant<T, RuleRefusal>;

// Runs the chosen onset rule; never fails: a decline is held in the result
// and its text appended to the warnings. A decline because a step it reads
// placed nothing, where `withheld` holds that step, gives the step's samples.
ResolvedOnset resolve(const core::Trial& signal, const core::WeighingEpoch& epoch,
                      std::optional<std::size_t> takeoff, const MethodChoice& choice,
                      SdConvention sd, std::vector<std::string>& warnings,
                      core::NumberGaps gaps = core::NumberGaps::some,
                      const WithheldSteps& withheld = WithheldSteps{});

// The search window of the three run-based rules.
Ruled<core::OnsetSearch> onset_search(const core::Trial& signal, const core::WeighingEpoch& epoch,
                                      Resolution& resolution);

// Whether a departure above the band counts as well as one below it.
Ruled<bool> direction(Resolution& resolution);

// A run-based detection's answer, found or none, unless samples without a
// number may have moved it (a run they cut, or one they may have begun
// earlier): then the rule declines naming the samples it searched, whose
// number the recording does not hold, rather than place its onset where the
// missing samples left the run.
Ruled<std::size_t> settled(std::string_view method_id, const core::Trial& signal,
                           const core::OnsetSearch& search, const core::OnsetLevels& levels,
                           std::variant<std::size_t, core::TrialError> found,
                           core::NumberGaps gaps);

namespace noise_relative {
Ruled<std::size_t> crossing(const core::Trial& signal, const core::WeighingEpoch& epoch,
                            SdConvention sd, Resolution& resolution, core::NumberGaps gaps);
}  // namespace noise_relative

namespace relative_to_system_weight {
Ruled<std::size_t> crossing(const core::Trial& signal, const core::WeighingEpoch& epoch,
                            Resolution& resolution, core::NumberGaps gaps);
}  // namespace relative_to_system_weight

namespace absolute_force {
Ruled<std::size_t> crossing(const core::Trial& signal, const core::WeighingEpoch& epoch,
                            Resolution& resolution, core::NumberGaps gaps);
}  // namespace absolute_force

namespace adaptive_trailing_window {
Ruled<std::size_t> crossing(const core::Trial& signal, Resolution& resolution,
                            core::NumberGaps gaps);
}  // namespace adaptive_trailing_window

namespace last_within_band {
// Where the movement begins to be searched for: the end of the weighing
// window when the window closes before takeoff; none when it lies elsewhere.
std::optional<std::size_t> end_of_standing(const core::WeighingEpoch& epoch,
                                           std::optional<std::size_t> takeoff);
// The lowest force from `from` up to the highest force of [from, takeoff);
// none without one.
std::optional<std::size_t> countermovement_dip(std::span<const double> samples, std::size_t from,
                                               std::optional<std::size_t> takeoff);
// The onset itself, with no further offset: the rule applies its own.
Ruled<std::size_t> crossing(const core::Trial& signal, const core::WeighingEpoch& epoch,
                            std::optional<std::size_t> takeoff, SdConvention sd,
                            Resolution& resolution, std::vector<std::string>& warnings,
                            core::NumberGaps gaps);
}  // namespace last_within_band

// The warning a backtrack gives when it runs off the front of the recording.
inline constexpr std::string_view CLAMPED_AT_ZERO =
    "the onset backtrack ran off the front of the recording and was clamped at sample zero";

// Entails the two options every noise-relative rule fixes: the weighing's
// dispersion estimator and the reference distribution.
std::optional<core::Refusal> entail_noise_reference(Resolution& resolution, SdConvention sd);

}  // namespace tavrolin::analysis::slots::movement_onset
