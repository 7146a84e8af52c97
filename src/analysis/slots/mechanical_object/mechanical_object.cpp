/*
 * Derives a mass in kilograms from the weighed system weight, gravity and the stated body mass.
 * The system mass is weight over gravity, and body returns the stated mass. Barbell is the
 * difference, and it is refused when the body outweighs the system.
 */
#include "analysis/slots/mechanical_object/mechanical_object.hpp"

#include <cmath>

#include "analysis/slots/span_refusals.hpp"
#include "core/number_text.hpp"
#include "core/peak.hpp"

namespace tavrolin::analysis::slots::mechanical_object {

std::variant<double, core::Refusal> mass_kilograms(const DerivedContext& context,
                                                   Resolution& resolution,
                                                   std::string_view method_id,
                                                   std::string_view parameter, Object object,
                                                   KeptText key) {
    auto weighed = context.weight(method_id);
    if (auto* refusal = std::get_if<core::Refusal>(&weighed)) return std::move(*refusal);
    // Gravity is taken behind key so the figure rests on it; for example, 980.665 N over 9.80665
    // gives 100 kg.
    const double system = std::get<double>(weighed) / context.gravity_behind(key);
    if (object == Object::system) return system;
    if (!context.body_mass_kilograms) {
        return core::Refusal::build(core::RefusalCode::required_parameter_unstated, method_id,
                                    "body_mass_kilograms", std::nullopt, {}, {});
    }
    const double body = *context.body_mass_kilograms;
    // Only body and barbell record the body mass, because system has already returned by this
    // point.
    resolution.record_measured("body_mass_kilograms", format_number(body),
                               core::ParameterSource::stated, body);
    if (object == Object::body) return body;
    // A weight without a number comes of the samples it was taken over, and
    // no stated mass is held against it.
    if (!std::isfinite(system)) {
        const core::WeighingEpoch& epoch = context.epoch();
        const auto& samples = context.signal.samples;
        // Bad samples are sought first within the weighing epoch, with its end clamped to the
        // recording, then over the whole recording. If neither holds one, the non-finite system
        // falls through to the refusal below.
        auto bad = core::samples_carrying_no_number(samples, epoch.start,
                                                    std::min(epoch.end, samples.size()));
        if (!bad) bad = core::samples_carrying_no_number(samples, 0, samples.size());
        if (bad) return carrying_no_number(method_id, *bad);
    }
    // Written so that a body mass that is not a number is refused too.
    if (system >= body) return system - body;
    return core::Refusal::value_not_accepted(
        method_id, parameter, body,
        {"a body mass at or below the " + core::fixed_number(system, 4) +
         " kg this recording weighed, above which the bar it leaves is of negative mass"});
}

}  // namespace tavrolin::analysis::slots::mechanical_object
