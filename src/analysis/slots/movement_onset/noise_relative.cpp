/*
 * Places the onset where the force first leaves a band of k spreads (5 by default) around the
 * weighed standing force, searched within the shared run window. Before searching it fixes the
 * noise reference options, then the degenerate-band policy, then the direction, returning the
 * first refusal any of them gives. A stated degenerate_fraction lets a collapsed band become a
 * fraction of the reference and is recorded as stated. Without one the rule entails refusing such
 * a band.
 */
#include "analysis/slots/movement_onset.hpp"
#include "analysis/slots/system_weight.hpp"

namespace tavrolin::analysis::slots::movement_onset::noise_relative {

Ruled<std::size_t> crossing(const core::Trial& signal, const core::WeighingEpoch& epoch,
                            SdConvention sd, Resolution& resolution, core::NumberGaps gaps) {
    auto window = onset_search(signal, epoch, resolution);
    if (auto* refusal = std::get_if<RuleRefusal>(&window)) return std::move(*refusal);
    const double k = resolution.number("k", 5.0);
    if (auto refusal = entail_noise_reference(resolution, sd)) {
        return RuleRefusal{std::move(*refusal)};
    }
    // The policy stays refuse unless entailing fraction_of_reference succeeds.
    core::DegenerateBandPolicy policy = core::DegenerateBandPolicy::refuse;
    const std::optional<double> fraction = resolution.stated("degenerate_fraction");
    std::optional<core::Refusal> band;
    if (fraction) {
        band = resolution.entailed_from("onset.threshold.noise_relative", "degenerate_band",
                                        "fraction_of_reference", core::ParameterSource::assumed);
        if (!band) {
            resolution.record_measured("degenerate_fraction", format_number(*fraction),
                                       core::ParameterSource::stated, *fraction);
            policy = core::DegenerateBandPolicy::fraction_of_reference;
        }
    } else {
        band = resolution.entailed_from("onset.threshold.noise_relative", "degenerate_band",
                                        "refuse", core::ParameterSource::assumed);
    }
    if (band) return RuleRefusal{std::move(*band)};
    // The direction is read after the band's own options, which decide whether
    // the rule can run at all: so the order of its refusals is the order it
    // reads them, the order a batch run checks stated texts in.
    auto two_sided = direction(resolution);
    if (auto* refusal = std::get_if<RuleRefusal>(&two_sided)) return std::move(*refusal);

    const core::OnsetSearch& search = std::get<core::OnsetSearch>(window);
    const auto weight = epoch.level.number();
    if (!weight) {
        return RuleRefusal{
            *system_weight::weight_without_a_number("onset.threshold.noise_relative", epoch)};
    }
    // Without a stated fraction, zero is passed, and the policy is then refuse.
    auto found = core::onset_noise_relative(signal.samples, std::get<bool>(two_sided), policy,
                                            search, *weight, epoch.spread, k,
                                            fraction.value_or(0.0), signal.sample_rate_hz);
    // The levels are rebuilt from the same arguments so settled judges runs against the band the
    // search used. The code takes an empty result as a collapsed band, whose search result is then
    // its error.
    const auto levels = core::noise_relative_levels(std::get<bool>(two_sided), policy,
                                                    *weight, epoch.spread, k,
                                                    fraction.value_or(0.0));
    // A collapsed band searched nothing.
    if (!levels) return RuleRefusal{std::move(std::get<core::TrialError>(found))};
    return settled("onset.threshold.noise_relative", signal, search, *levels, std::move(found),
                   gaps);
}

}  // namespace tavrolin::analysis::slots::movement_onset::noise_relative
