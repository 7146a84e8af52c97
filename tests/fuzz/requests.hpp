#pragma once

// Traces and analysis requests drawn from the input, the way the analysis,
// spread and batch entry points assemble them from a caller's arguments:
// spine rules, a preset, derived and conditioning choices from the binding
// table, with parameter values, option names and hand-placed landmarks chosen
// to be awkward.

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/binding.hpp"
#include "analysis/request.hpp"
#include "core/signal.hpp"
#include "input.hpp"
#include "registry/assembly.hpp"

namespace tavrolin::fuzz {

// The registry compiled in, assembled once.
inline const registry::Registry& compiled_registry() {
    static const registry::Registry registry = [] {
        auto assembled = registry::assemble(registry::compiled_in_sources());
        TAVROLIN_ASSERT(std::holds_alternative<registry::Assembled>(assembled),
                        "the compiled-in registry assembles");
        return std::get<registry::Assembled>(std::move(assembled)).registry;
    }();
    return registry;
}

inline const std::shared_ptr<const analysis::DeclaredDefaults>& compiled_defaults() {
    static const auto defaults = std::make_shared<const analysis::DeclaredDefaults>(
        analysis::DeclaredDefaults::of(compiled_registry()));
    return defaults;
}

// A trace: a handful of awkward samples, or a countermovement jump built of
// stretches (quiet standing, unweighting, propulsion, flight, landing,
// standing) with awkward samples laid over it. The rate is positive and
// finite, as every builder of a trial makes it.
inline core::Trial trace(Input& in) {
    static constexpr double rates[] = {1000.0, 500.0, 2000.0, 1.0, 3.0, 1e-300, 4.9e-324, 1e300, 96.5};
    core::Trial trial{{}, rates[in.below(std::size(rates))]};
    if (in.flag()) {
        const std::size_t count = in.below(8);
        for (std::size_t i = 0; i < count; ++i) trial.samples.push_back(in.number());
    } else {
        const double weight = in.flag() ? in.number() : 700.0 + static_cast<double>(in.byte());
        const double scale = 1.0 + static_cast<double>(in.byte()) / 64.0;
        const std::pair<std::size_t, double> stretches[] = {
            {in.below(400), weight},          {in.below(200), weight * 0.4},
            {in.below(200), weight * 2.2},    {in.below(300), in.flag() ? 0.0 : 5.0},
            {in.below(60), weight * 4.0},     {in.below(300), weight},
        };
        for (const auto& [count, newtons] : stretches) {
            for (std::size_t i = 0; i < static_cast<std::size_t>(count * scale); ++i) {
                // A little noise, so that spreads are not all zero.
                trial.samples.push_back(newtons + static_cast<double>((i * 7919) % 5) - 2.0);
            }
        }
        for (std::size_t n = in.below(6); n > 0 && !trial.samples.empty(); --n) {
            trial.samples[in.below(trial.samples.size())] = in.number();
        }
    }
    return trial;
}

// A number stated for a rule that is not finite is refused while the request
// is built, so none reaches a rule.
inline void state_number(analysis::MethodChoice& choice, const std::string& name, double value) {
    if (std::isfinite(value)) choice.parameters[name] = value;
}

// The choice of `method_id` with awkward values for some of its parameters
// and option names from those its registry entry declares (or any text).
inline void state_values(Input& in, analysis::MethodChoice& choice) {
    const registry::Registry& registry = compiled_registry();
    const auto entry = registry.methods.find(std::string(analysis::records_under(choice.method_id)));
    for (std::size_t n = in.below(4); n > 0; --n) {
        if (entry == registry.methods.end() || entry->second.parameter.empty() || in.below(8) == 0) {
            state_number(choice, in.words(12), in.number());
            continue;
        }
        const registry::Parameter& parameter =
            entry->second.parameter[in.below(entry->second.parameter.size())];
        if (!parameter.value.empty() && in.flag()) {
            choice.options[parameter.name] =
                in.below(8) == 0 ? in.words(12) : parameter.value[in.below(parameter.value.size())].key;
        } else {
            state_number(choice, parameter.name, in.number());
        }
    }
}

inline std::string rule_of(Input& in, std::string_view slot) {
    const auto rows = analysis::bindings_for(slot);
    if (rows.empty() || in.below(16) == 0) return in.words(24);
    return std::string(rows[in.below(rows.size())]->method_id);
}

// Nothing when the chosen preset cannot be adopted: the entry points raise
// its refusal there, and no analysis runs.
inline std::optional<analysis::AnalysisRequest> request(Input& in, std::size_t samples) {
    using analysis::MethodChoice;
    const registry::Registry& registry = compiled_registry();
    analysis::AnalysisRequest request;
    for (const auto& entry : registry.methods) request.registry_backed_ids.push_back(entry.first);

    const bool preset = !registry.presets.empty() && in.flag();
    MethodChoice* spine[] = {&request.weighing, &request.onset, &request.takeoff};
    const char* slots[] = {"weighing", "onset", "takeoff"};
    for (int i = 0; i < 3; ++i) {
        if (!preset || in.flag()) spine[i]->method_id = rule_of(in, slots[i]);
        if (in.below(4) == 0) spine[i]->manual_index = in.index(samples);
        state_values(in, *spine[i]);
    }
    if (in.below(4) == 0) request.touchdown_index = in.index(samples);
    if (in.flag()) {
        // As the entry points admit it: a finite mass above zero.
        const double mass = in.number();
        if (std::isfinite(mass) && mass > 0.0) request.body_mass_kilograms = mass;
    }
    if (in.below(4) == 0) {
        request.gravity_meters_per_second_squared = in.number();
        request.gravity_source = core::ParameterSource::stated;
    }

    std::vector<const analysis::Binding*> derived;
    for (const analysis::Binding& row : analysis::bindings()) {
        if (row.is_derived()) derived.push_back(&row);
    }
    for (std::size_t n = in.below(8); n > 0; --n) {
        const analysis::Binding& row = *derived[in.below(derived.size())];
        MethodChoice choice;
        choice.method_id = in.below(32) == 0 ? in.words(16) : std::string(row.method_id);
        state_values(in, choice);
        request.derived[std::string(row.construct)] = std::move(choice);
    }
    if (in.below(4) == 0) {
        const auto rows = analysis::conditioning_bindings();
        TAVROLIN_ASSERT(!rows.empty(), "a conditioning row");
        MethodChoice choice;
        if (!rows.empty() && in.flag()) choice.method_id = rows[in.below(rows.size())]->method_id;
        state_values(in, choice);
        request.conditioning[in.below(8) == 0 ? in.words(16) : std::string(rows.front()->construct)] =
            std::move(choice);
    }

    if (preset) {
        auto chosen = registry.presets.begin();
        std::advance(chosen, static_cast<std::ptrdiff_t>(in.below(registry.presets.size())));
        if (const auto refusal = request.adopt(chosen->second)) {
            expect_sentence(refusal->message, "a preset's refusal");
            return std::nullopt;
        }
    }
    request.declared_from(compiled_defaults());
    return request;
}

}  // namespace tavrolin::fuzz
