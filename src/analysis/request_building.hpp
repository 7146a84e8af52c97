#pragma once

// One analysis request assembled from what a caller named: methods bound
// from registry entries with the values stated beside them, a preset, the
// globals and the hand-placed landmarks. The checks, their order and the
// refusals are the engine's; a front end converts its own values into
// `RequestArguments` and reports what comes back.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/request.hpp"
#include "core/provenance.hpp"
#include "core/refusal.hpp"
#include "registry/declarations.hpp"

namespace tavrolin::analysis {

// What an entry, a bound method or a preset knows of the registry it came
// from. A copy copies the stamp and shares the rest, which nothing changes.
struct RegistryIdentity {
    core::RegistryStamp stamp;
    // Every method id of the registry, in byte order.
    std::shared_ptr<const std::vector<std::string>> method_ids;
    // The registry's declared defaults, which every choice of a request
    // shares.
    std::shared_ptr<const DeclaredDefaults> declared_defaults;
};

// A method entry with its parameter values fixed, as a request reads it.
// Views of the caller's own bound method, which outlives the building; each
// list is in byte order of the parameter names.
struct BoundChoice {
    std::string_view method_id;
    std::span<const std::pair<std::string, double>> numbers;
    std::span<const std::pair<std::string, std::string>> names;  // (parameter, key)
    std::span<const std::string> defaulted;  // bound from the registry's default
    const RegistryIdentity* identity = nullptr;
};

template <class T>
using ByConstruct = std::map<std::string, T>;

// Everything an analysis call may name; an absent member was left out.
struct RequestArguments {
    std::optional<BoundChoice> weighing_epoch;
    std::optional<BoundChoice> onset;
    std::optional<BoundChoice> takeoff;
    const registry::Preset* preset = nullptr;
    const RegistryIdentity* preset_identity = nullptr;  // set with `preset`
    std::optional<double> gravity_meters_per_second_squared;
    std::optional<double> body_mass_kilograms;
    std::optional<NumberMap> weighing_parameters;
    std::optional<NumberMap> onset_parameters;
    std::optional<NumberMap> takeoff_parameters;
    std::optional<TextMap> weighing_options;
    std::optional<TextMap> onset_options;
    std::optional<TextMap> takeoff_options;
    std::optional<std::size_t> weighing_start_index;
    std::optional<std::size_t> onset_index;
    std::optional<std::size_t> takeoff_index;
    std::optional<std::size_t> touchdown_index;
    std::optional<ByConstruct<BoundChoice>> derived;
    std::optional<ByConstruct<NumberMap>> derived_parameters;
    std::optional<ByConstruct<TextMap>> derived_options;
    std::optional<ByConstruct<BoundChoice>> conditioning;
    std::optional<ByConstruct<NumberMap>> conditioning_parameters;
    std::optional<ByConstruct<TextMap>> conditioning_options;
};

struct BuiltRequest {
    AnalysisRequest request;
    // The registry of the first spine method named, else of the preset: the
    // one the request's results are stamped with.
    const RegistryIdentity* identity = nullptr;
    // The keys of `derived_parameters` and `derived_options` that `derived`
    // binds no method for, in byte order: nothing reads what they hold.
    std::vector<std::string> unread_constructs;
};

// The constructs `values` (derived parameters or options, by construct)
// states values for and `derived` binds no method for, in byte order: no rule
// reads what they hold.
template <class Values, class Derived>
std::vector<std::string> unbound_constructs(const std::optional<Values>& values,
                                            const std::optional<Derived>& derived) {
    std::vector<std::string> unbound;
    if (!values) return unbound;
    for (const auto& entry : *values) {
        if (!derived || !derived->contains(entry.first)) unbound.push_back(entry.first);
    }
    return unbound;
}

// What a batch run names: each rule by its id, with the values stated beside
// it, derived and conditioning rules by construct, and the globals (a stated
// body mass already accepted).
struct RequestByIds {
    std::string weighing;
    std::string onset;
    std::string takeoff;
    std::optional<NumberMap> weighing_parameters;
    std::optional<NumberMap> onset_parameters;
    std::optional<NumberMap> takeoff_parameters;
    std::optional<TextMap> weighing_options;
    std::optional<TextMap> onset_options;
    std::optional<TextMap> takeoff_options;
    std::optional<ByConstruct<std::string>> derived;
    std::optional<ByConstruct<NumberMap>> derived_parameters;
    std::optional<ByConstruct<TextMap>> derived_options;
    std::optional<ByConstruct<std::string>> conditioning;
    std::optional<ByConstruct<NumberMap>> conditioning_parameters;
    std::optional<ByConstruct<TextMap>> conditioning_options;
    std::optional<double> gravity_meters_per_second_squared;
    std::optional<double> body_mass_kilograms;
};

// The request a batch run makes against `registry`, every method of which
// backs it and whose declared defaults it reads; or the refusal of the first
// fault, checked in this order: a number stated for a rule that is not
// finite, a conditioning choice this build does not
// run, then values for a derived construct no method is named for (the
// first such construct of the parameters, else of the options, refused as a
// name "this run" does not read). Whether the derived methods are
// implemented is the batch engine's check.
std::variant<AnalysisRequest, core::Refusal> request_by_ids(const RequestByIds& arguments,
                                                           const registry::Registry& registry);

// Neither a spine method nor a preset was named, so no registry backs the
// request.
struct NothingNamed {};

// The request, or why there is none. The checks run in a fixed order: body
// mass, gravity, numbers stated for a rule that are not finite, spine methods, derived choices, conditioning choices, that
// some rule or preset was named, then the preset's adoption.
std::variant<BuiltRequest, core::Refusal, NothingNamed> request_of(RequestArguments arguments);

// A stated body mass: none, the mass, or the refusal of a mass that is not
// finite or not above zero.
std::variant<std::monostate, double, core::Refusal> stated_body_mass(std::optional<double> mass);

// The choice a bound method makes, with the values stated beside it written
// over its own.
MethodChoice choice_of(const BoundChoice& bound, const NumberMap* parameters,
                       const TextMap* options);

}  // namespace tavrolin::analysis
