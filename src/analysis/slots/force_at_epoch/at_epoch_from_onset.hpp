#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "analysis/derived.hpp"
#include "core/refusal.hpp"

namespace tavrolin::analysis::slots::force_at_epoch {

// The refusal of an epoch that ends at or past the last sample, stating the
// longest epoch this recording holds after onset.
core::Refusal epoch_not_held(std::string_view method_id, double epoch_ms,
                             const core::Trial& signal, std::size_t onset);

// The epoch of `epoch_ms` after onset in whole samples; an epoch of no
// sample, or one ending at or past the last sample, is refused.
std::variant<std::size_t, core::Refusal> epoch_samples(std::string_view method_id,
                                                        double epoch_ms,
                                                        const core::Trial& signal,
                                                        std::size_t onset);

namespace at_epoch_from_onset {

inline constexpr std::string_view METHOD_ID = "force.at_epoch_from_onset";

// The force measured a stated time after onset.
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);

}  // namespace at_epoch_from_onset
}  // namespace tavrolin::analysis::slots::force_at_epoch
