#pragma once

#include <string>
#include <vector>

#include "analysis/binding.hpp"
#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots {

// Stand-ins for rows whose method has a place in the table but no code yet:
// they bind what the choice states (so unread names are still reported) and
// decline with `method_not_implemented` under the chosen id and its construct.
ConditioningOutcome unimplemented_conditioning(const core::Trial& signal,
                                               const MethodChoice& choice,
                                               std::vector<std::string>& warnings);
void unimplemented_method(SlotOutcome& outcome, const DerivedContext& context,
                          const MethodChoice& choice, std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots
