#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

// The two landing rules place the landmark "landing" and report when it falls.
namespace tavrolin::analysis::slots::landing {

// The athlete on the plate as a drop jump's arrival is searched for: samples
// at or above a threshold, so many in a row.
struct Contact {
    double threshold_newtons = 0.0;
    std::size_t run_samples = 1;
};

// The contact the landing rule of `choice` gives the arrival before takeoff.
// For the absolute-force rule, its threshold and persistence (stated, else
// declared, else published), as it finds its landing with. For the rule tied
// to takeoff, the takeoff threshold and one sample: the arrival counts a
// sample at the threshold as contact, where that rule's return to the plate
// counts only samples above it. None for a rule of neither id, or without a
// finite takeoff threshold.
std::optional<Contact> contact_of(const MethodChoice& choice, const DerivedContext& context);

namespace tied_to_takeoff {
inline constexpr std::string_view METHOD_ID = "landing.threshold.tied_to_takeoff";
// The return to the plate the takeoff threshold found (or the stated touchdown).
void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>& warnings);
}  // namespace tied_to_takeoff

namespace absolute_force {
inline constexpr std::string_view METHOD_ID = "landing.threshold.absolute_force";
// The samples in a row a persistence stands for at this rate, at least one.
std::size_t run_samples(double persistence_ms, double rate);
// The rule's threshold and persistence, read in that order from its
// resolution (stated, else declared, else published), as a contact at this rate.
Contact contact(Resolution& read, double rate);
// The first sustained run at or above a threshold stated for the rising edge.
void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>& warnings);
}  // namespace absolute_force

}  // namespace tavrolin::analysis::slots::landing
