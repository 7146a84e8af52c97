#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/resolution.hpp"

namespace tavrolin::analysis {

// The read-only view of the run that a derived method reads through.
struct DerivedContext;

// What a derived method hands back: the quantities it reports (only keys its
// binding row declares), the landmarks it places, what it bound, and why it
// declined when it did.
struct SlotOutcome {
    std::vector<std::pair<std::string_view, std::optional<double>>> quantities;
    std::vector<std::pair<std::string_view, std::size_t>> placed;
    BoundValues bound;
    std::optional<RuleRefusal> refusal;
};

}  // namespace tavrolin::analysis
