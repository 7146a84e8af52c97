/*
 * Reports a normalisation divisor of 1.0, so a figure divided by it keeps its value.
 */
#include "analysis/slots/frame.hpp"
#include "analysis/slots/normalisation_basis/normalisation_basis.hpp"

namespace tavrolin::analysis::slots::normalisation_basis::absolute {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    frame.report("normalisation_divisor_dimensionless", 1.0);
}

}  // namespace tavrolin::analysis::slots::normalisation_basis::absolute
