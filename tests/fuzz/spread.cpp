// The method-choice spread: a request as the analysis harness draws it, with
// axes over rules, parameter values and option names of any slot (or none),
// and a small cap. A faulty axis is refused with a sentence; otherwise every
// combination run is a variant, counted once as succeeded or failed, and the
// document parses.

#include "analysis/response.hpp"
#include "analysis/spread.hpp"
#include "core/json_value.hpp"
#include "core/refusal.hpp"
#include "requests.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavrolin;
    fuzz::Input in(data, size);
    const core::Trial trial = fuzz::trace(in);
    // A trial that check_trial objects to is dropped before any request is drawn from the input.
    if (core::check_trial(trial.samples, trial.sample_rate_hz)) return 0;
    auto request = fuzz::request(in, trial.samples.size());
    // The request is absent when the chosen preset's adoption was refused.
    if (!request) return 0;

    analysis::SpreadRequest sweep;
    sweep.request = std::move(*request);
    const auto quantities = analysis::quantities();
    // One time in 16 the key is arbitrary words. Otherwise it is a key from the known quantities.
    sweep.quantity_key = in.below(16) == 0 ? in.words(24)
                                           : std::string(quantities[in.below(quantities.size())].key);
    // The cap ranges from 0 to 8, so a cap of zero is exercised as well.
    sweep.maximum_combinations = in.below(9);
    // Includes "global" and the empty string alongside the spine slots.
    static constexpr const char* slots[] = {"weighing", "onset", "takeoff", "global", ""};
    // Draws one to three axes.
    for (std::size_t n = 1 + in.below(3); n > 0; --n) {
        analysis::Axis axis;
        // Case 0 picks from the list above and case 1 uses arbitrary words. Cases 2 and 3 take a
        // slot from the binding table, so about half of all axes name a bound slot.
        switch (in.below(4)) {
            case 0: axis.slot = slots[in.below(std::size(slots))]; break;
            case 1: axis.slot = in.words(16); break;
            default: {
                const auto rows = analysis::bindings();
                axis.slot = std::string(rows[in.below(rows.size())].slot);
            }
        }
        if (in.flag()) {
            // The parameter starts as gravity or arbitrary words. It is replaced below when a
            // non-global slot has a bound rule whose values can be drawn.
            axis.parameter = in.flag() ? std::string("gravity_meters_per_second_squared") : in.words(16);
            if (axis.slot != "global") {
                // A parameter the slot's rule reads, where one can be named.
                const auto rows = analysis::bindings_for(axis.slot);
                if (!rows.empty()) {
                    analysis::MethodChoice probe;
                    probe.method_id = rows.front()->method_id;
                    fuzz::state_values(in, probe);
                    if (!probe.parameters.empty()) axis.parameter = probe.parameters.begin()->first;
                    // When both a number and an option were stated, the option's name wins,
                    // because it is assigned last.
                    if (!probe.options.empty()) axis.parameter = probe.options.begin()->first;
                }
            }
        }
        // Zero to three values, each a rule, a number or a name, so one axis may mix kinds or hold
        // none.
        for (std::size_t k = in.below(4); k > 0; --k) {
            switch (in.below(3)) {
                case 0: axis.rules.push_back(fuzz::rule_of(in, axis.slot)); break;
                case 1: axis.numbers.push_back(in.number()); break;
                default: axis.names.push_back(in.words(12)); break;
            }
        }
        sweep.axes.push_back(std::move(axis));
    }

    auto outcome = analysis::spread::run(trial, sweep);
    if (auto* refusal = std::get_if<core::Refusal>(&outcome)) {
        fuzz::expect_sentence(refusal->message, "a sweep's refusal");
        return 0;
    }
    const auto& response = std::get<analysis::SpreadResponse>(outcome);
    // Each combination run must yield exactly one variant.
    FUZZ_EXPECT(response.variants.size() == response.combinations_run, "variants and combinations run differ");
    // Every combination must count once, as either succeeded or failed.
    FUZZ_EXPECT(response.succeeded + response.failed == response.combinations_run,
                "a combination counted other than once");
    for (const auto& variant : response.variants) {
        // A variant's value must be finite, and any failure reason must be a sentence.
        if (variant.value) FUZZ_EXPECT(std::isfinite(*variant.value), "a variant value that is not finite");
        if (variant.failure_reason) fuzz::expect_sentence(variant.failure_reason->message, "a variant's refusal");
    }
    // A fixed version string and a default stamp are enough here. The document built from the
    // response must write JSON that parses again.
    const auto document = analysis::SpreadDocument::of("0.1.2", core::RegistryStamp{}, response);
    FUZZ_EXPECT(core::parse_as_written(core::write_json(analysis::to_json(document))).has_value(),
                "a spread document that does not parse");
    return 0;
}
