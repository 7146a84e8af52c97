/*
 * Scales the peak force by body mass raised to an exponent, 0.67 unless stated, and reports both
 * the divisor and the scaled force. It reads provenance, exponent, mass and peak force first. It
 * then declines on the first problem in a fixed order: no provenance, a fitted exponent the caller
 * did not state, a refused mass, a refused peak force, then non-finite or non-positive inputs or
 * results.
 */
#include <cmath>

#include "analysis/slots/frame.hpp"
#include "analysis/slots/normalisation_basis/normalisation_basis.hpp"

namespace tavrolin::analysis::slots::normalisation_basis::allometric {

namespace {

enum class Provenance : unsigned char { assumed = 0, fitted = 1 };
constexpr Accepted<Provenance> PROVENANCES[] = {{"assumed", Provenance::assumed},
                                                {"fitted", Provenance::fitted}};

}  // namespace

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    constexpr std::string_view DIVISOR = "allometric_divisor_kilograms_to_the_exponent";
    constexpr std::string_view SCALED =
        "peak_force_allometric_newtons_per_kilogram_to_the_exponent";
    Frame frame(METHOD_ID, outcome, context, choice);
    const std::optional<Provenance> provenance =
        frame.required_enumerated("provenance", PROVENANCES);
    // An exponent a bound entry took from the registry's default is the
    // textbook one, not the caller's.
    const bool exponent_stated = choice.parameters.contains("exponent") &&
                                 !choice.from_registry_default.contains("exponent");
    const double exponent = frame.number("exponent", 0.67);
    auto mass = body_mass_kilograms(context, frame.resolution(), METHOD_ID);
    auto force = measured(context, METHOD_ID, "peak_force", "peak_force_newtons");
    if (!provenance) return;
    // A fitted exponent belongs to the caller's own data, so the usual value
    // does not stand in for it.
    if (*provenance == Provenance::fitted && !exponent_stated) {
        frame.decline(core::Refusal::build(core::RefusalCode::required_parameter_unstated,
                                           METHOD_ID, "exponent", std::nullopt, {}, {}));
        return;
    }
    if (auto* refusal = std::get_if<core::Refusal>(&mass)) {
        frame.decline(std::move(*refusal));
        return;
    }
    if (auto* refusal = std::get_if<RuleRefusal>(&force)) {
        frame.decline(std::move(*refusal));
        return;
    }
    const double b = std::get<double>(mass);
    const Figure& f = std::get<Figure>(force);
    if (!(std::isfinite(b) && b > 0.0) || !std::isfinite(exponent)) {
        frame.decline(mass_not_accepted(METHOD_ID, b));
        return;
    }
    // Example: 80 kg with exponent 0.67 gives a divisor of about 18.8, so a 2000 N peak scales to
    // about 106.
    const double divisor = std::pow(b, exponent);
    const double reciprocal = 1.0 / divisor;
    const double scaled = f.value / divisor;
    // The reciprocal check catches a divisor that underflowed to zero, and the scaled check
    // catches an overflow, even when the mass itself passed.
    if (!std::isfinite(f.value) || !std::isfinite(reciprocal) || !std::isfinite(scaled)) {
        frame.decline(mass_not_accepted(METHOD_ID, b));
        return;
    }
    // Both reported figures rest on the rules behind the peak force they were derived from.
    rests_on(context, SCALED, f.rules);
    rests_on(context, DIVISOR, f.rules);
    // The divisor is reported through the reciprocal that passed the finiteness check.
    frame.report(DIVISOR, 1.0 / reciprocal);
    frame.report(SCALED, scaled);
}

}  // namespace tavrolin::analysis::slots::normalisation_basis::allometric
