#include "analysis/slots/mechanical_work/mechanical_work.hpp"

namespace tavrolin::analysis::slots::mechanical_work::integral_force_ds {

// F ds summed over the displacement is F v dt summed over time: the same
// area as the power integral, credited to the force-through-distance method.
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    area_under_power(outcome, context, choice, METHOD_ID);
}

}  // namespace tavrolin::analysis::slots::mechanical_work::integral_force_ds
