/*
 * Reports mechanical work under work.integral_power_dt by passing the whole computation to
 * area_under_power with this method's id.
 */
#include "analysis/slots/mechanical_work/mechanical_work.hpp"

namespace tavrolin::analysis::slots::mechanical_work::integral_power_dt {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    area_under_power(outcome, context, choice, METHOD_ID);
}

}  // namespace tavrolin::analysis::slots::mechanical_work::integral_power_dt
