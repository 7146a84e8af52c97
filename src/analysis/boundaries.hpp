#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/binding.hpp"
#include "analysis/derived.hpp"
#include "analysis/response.hpp"
#include "core/phases.hpp"

namespace tavrolin::analysis::boundaries {

// A named interval between two landmarks, read from a method's `phase` option.
enum class Phase : unsigned char {
    onset_to_braking_start = 0,
    braking_start_to_propulsion_start = 1,
    propulsion_start_to_propulsion_end = 2,
};

inline constexpr Phase PHASES[] = {Phase::onset_to_braking_start,
                                   Phase::braking_start_to_propulsion_start,
                                   Phase::propulsion_start_to_propulsion_end};

// The accepted names of the `phase` option, in table order.
inline constexpr Accepted<Phase> PHASE_NAMES[] = {
    {"onset_to_braking_start", Phase::onset_to_braking_start},
    {"braking_start_to_propulsion_start", Phase::braking_start_to_propulsion_start},
    {"propulsion_start_to_propulsion_end", Phase::propulsion_start_to_propulsion_end},
};


// The outcome builders fill a whole outcome from what a search found and take
// the method's bound values, so every place method reports a landmark, a
// missing landmark or a declined search the same way.

// Found: the quantity in seconds and the landmark; not found: the quantity
// without value. Never a refusal.
void placed_outcome(SlotOutcome& outcome, const DerivedContext& context, KeptText key,
                    KeptText landmark, std::optional<std::size_t> sample,
                    BoundValues bound);
// A crossing places; no crossing reports without value; a fallback declines.
void crossing_outcome(SlotOutcome& outcome, const DerivedContext& context,
                      std::string_view method_id, KeptText key, KeptText landmark,
                      const std::optional<core::VelocityCrossing>& crossing, BoundValues bound);
// A search that stopped at its fallback rather than a crossing.
void declined_at_a_fallback(SlotOutcome& outcome, const DerivedContext& context,
                            std::string_view method_id, BoundValues bound,
                            const core::VelocityCrossing& fallback);
// A split strictly inside [start, end] places; one at or beyond an end declines.
void subdivision_outcome(SlotOutcome& outcome, const DerivedContext& context,
                         std::string_view method_id, KeptText key,
                         KeptText landmark, std::size_t interval_start,
                         std::size_t interval_end, std::optional<std::size_t> split,
                         BoundValues bound);

struct Interval {
    std::size_t start = 0;
    std::size_t end = 0;
    double reference_newtons = 0.0;
};
void subdivision_crossing_outcome(SlotOutcome& outcome, const DerivedContext& context,
                                  std::string_view method_id, KeptText key,
                                  KeptText landmark, const Interval& interval,
                                  const std::optional<core::VelocityCrossing>& crossing,
                                  BoundValues bound);
// A phase model reports its boundaries as times against the row's declared
// outputs and places no landmark.
void model_outcome(SlotOutcome& outcome, const DerivedContext& context, std::string_view method_id,
                   std::span<const Quantity> outputs, const core::PhaseModelOutcome& model,
                   BoundValues bound);

// The samples bounding a phase, or the names of the landmarks it lacks. Both
// landmarks are recorded as read.
std::variant<std::pair<std::size_t, std::size_t>, std::vector<std::string_view>> phase_interval(
    const DerivedContext& context, Phase phase);

// The phases whose two landmarks the run placed with the start before the
// end, in phase order.
std::vector<PlacedRegion> placed_regions(const core::Trial& signal, const PlacedMap& placed);

// The names among `needed` whose spine landmark is missing ("landing" stands
// for touchdown); each name tested records the landmark it looked at.
std::vector<std::string_view> absent(const DerivedContext& context,
                                     std::span<const std::string_view> needed);

}  // namespace tavrolin::analysis::boundaries
