#include <cmath>

#include "analysis/resolution.hpp"
#include "analysis/slots/landing/landing.hpp"

namespace tavrolin::analysis::slots::landing {

std::optional<Contact> contact_of(const MethodChoice& choice, const DerivedContext& context) {
    if (choice.method_id == absolute_force::METHOD_ID) {
        // Read as the rule itself reads them, into a resolution of its own:
        // the rule's provenance is its own row's, not the reader's.
        Resolution read = Resolution::open(
            choice, DeclaredDefaults::of_entry(*choice.declared_defaults, absolute_force::METHOD_ID));
        return absolute_force::contact(read, context.signal.sample_rate_hz);
    }
    if (choice.method_id == tied_to_takeoff::METHOD_ID && context.takeoff_threshold_newtons &&
        std::isfinite(*context.takeoff_threshold_newtons)) {
        return Contact{*context.takeoff_threshold_newtons, 1};
    }
    return std::nullopt;
}

}  // namespace tavrolin::analysis::slots::landing
