/*
 * Builds an `AnalysisRequest` from what a caller named, or returns the refusal of the first fault
 * found. `request_by_ids` serves a batch run that names rules by plain id against a given
 * registry. `request_of` serves bound choices that carry their own registry identity, and returns
 * `NothingNamed` when no spine method or preset gives it one. Both refuse non-finite stated
 * numbers first, then check conditioning choices, then merge each rule's bound values with the
 * values stated beside it through `choice_of`. The caller's values win over the bound ones.
 */
#include "analysis/request_building.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <set>
#include <string_view>
#include <type_traits>
#include <utility>

#include "analysis/binding.hpp"
#include "registry/registry.hpp"

namespace tavrolin::analysis {
namespace request_building_cpp {
namespace {

template <class T>
const T* pointer_to(const std::optional<T>& value) {
    // The pointer is valid only while `value` lives and still holds its content.
    return value ? &*value : nullptr;
}

// The value stored under a construct, or nothing.
template <class T>
const T* under(const std::optional<ByConstruct<T>>& map, const std::string& construct) {
    // An absent map and an absent key both give null, so callers can pass the result straight on
    // as "nothing stated for this construct".
    if (!map) return nullptr;
    const auto found = map->find(construct);
    return found == map->end() ? nullptr : &found->second;
}

// The names of `names` that `map` does not hold, in list order.
template <class Map>
std::vector<std::string> not_in(const std::vector<std::string>& names, const Map& map) {
    // Keeps the order of `names`. For example, names {a, b} against a map holding b gives {a}.
    std::vector<std::string> kept;
    for (const std::string& name : names) {
        if (!map.contains(name)) kept.push_back(name);
    }
    return kept;
}

// `choice_of` with a bound method; without one, a choice naming no rule that
// holds the given values.
MethodChoice unbound_or(const BoundChoice* bound, const NumberMap* parameters,
                        const TextMap* options) {
    // With no bound method, the choice's method id is left default-constructed, and only the
    // stated values are copied in.
    if (bound != nullptr) return choice_of(*bound, parameters, options);
    MethodChoice choice;
    if (parameters != nullptr) choice.parameters.insert(parameters->begin(), parameters->end());
    if (options != nullptr) choice.options.insert(options->begin(), options->end());
    return choice;
}

// Lets the optional spine slots of `RequestArguments` pass straight through.
MethodChoice unbound_or(const std::optional<BoundChoice>& bound, const NumberMap* parameters,
                        const TextMap* options) {
    return unbound_or(pointer_to(bound), parameters, options);
}

// Copies the views into owning strings for a refusal's list of accepted constructs.
std::vector<std::string> texts(const std::vector<std::string_view>& views) {
    return {views.begin(), views.end()};
}

// Ids keep the order that `bindings_for_construct` returns its rows in.
std::vector<std::string> row_ids(const std::vector<const Binding*>& rows) {
    std::vector<std::string> ids;
    for (const Binding* row : rows) ids.emplace_back(row->method_id);
    return ids;
}

// Every derived key must be a construct the derived rows serve, and its
// method one of that construct's rows.
std::optional<core::Refusal> expect_derived_bound(const ByConstruct<BoundChoice>& derived) {
    const std::vector<std::string_view>& constructs = derived_constructs();
    // Walks `derived` in key order and returns the first fault only.
    for (const auto& [construct, bound] : derived) {
        if (std::find(constructs.begin(), constructs.end(), construct) == constructs.end()) {
            // The construct itself is unknown: the refusal lists every construct the derived rows
            // serve.
            return core::Refusal::build(core::RefusalCode::method_not_implemented, construct,
                                        std::nullopt, std::nullopt, {}, texts(constructs));
        }
        const std::vector<std::string> ids = row_ids(bindings_for_construct(construct));
        if (std::find(ids.begin(), ids.end(), bound.method_id) == ids.end()) {
            // The construct is known but the method is not one of its rows: the refusal lists that
            // construct's row ids.
            return core::Refusal::method_not_implemented(bound.method_id, construct, ids);
        }
    }
    return std::nullopt;
}

using ChoiceMap = std::map<std::string, MethodChoice, std::less<>>;

// One choice per construct that any of the three maps names.
ChoiceMap conditioning_choices(const std::optional<ByConstruct<BoundChoice>>& bound,
                               const std::optional<ByConstruct<NumberMap>>& parameters,
                               const std::optional<ByConstruct<TextMap>>& options) {
    ChoiceMap choices;
    // The three loops below only gather the union of keys. Each construct's choice is built once,
    // from all three maps together. For example, bound {a} and parameters {a, b} give a from its
    // bound method plus parameters, and b from parameters alone.
    auto add = [&](const std::string& construct) {
        if (choices.contains(construct)) return;
        choices.emplace(construct, unbound_or(under(bound, construct), under(parameters, construct),
                                              under(options, construct)));
    };
    if (bound) for (const auto& [construct, value] : *bound) add(construct);
    if (parameters) for (const auto& [construct, value] : *parameters) add(construct);
    if (options) for (const auto& [construct, value] : *options) add(construct);
    return choices;
}

// A rule named by id alone: no values bound with it, none from its defaults.
BoundChoice named(std::string_view method_id) {
    // The number, name and defaulted spans stay empty and identity stays null. As a result,
    // `choice_of` marks nothing as a registry default.
    BoundChoice bound;
    bound.method_id = method_id;
    return bound;
}

std::optional<ByConstruct<BoundChoice>> named_by_construct(
    const std::optional<ByConstruct<std::string>>& ids) {
    // An absent map stays absent, so `conditioning_choices` iterates nothing for it.
    if (!ids) return std::nullopt;
    ByConstruct<BoundChoice> bound;
    for (const auto& [construct, method_id] : *ids) bound.emplace(construct, named(method_id));
    return bound;
}

// Gravity as the caller stated it, or the standard value, recorded as assumed.
void state_gravity(AnalysisRequest& request, std::optional<double> stated) {
    // An unstated gravity takes `STANDARD_GRAVITY` and is marked assumed.
    request.gravity_meters_per_second_squared = stated.value_or(STANDARD_GRAVITY);
    request.gravity_source = stated ? core::ParameterSource::stated : core::ParameterSource::assumed;
}

template <class Choice>
std::string_view id_of(const Choice& choice) {
    // Lets one template read both id maps (`RequestByIds`) and bound-choice maps
    // (`RequestArguments`).
    if constexpr (std::is_same_v<Choice, std::string>) {
        return choice;
    } else {
        return choice.method_id;
    }
}

template <class Choices>
std::optional<core::Refusal> not_finite_by_construct(
    const std::optional<Choices>& choices, const std::optional<ByConstruct<NumberMap>>& numbers) {
    if (!numbers) return std::nullopt;
    for (const auto& [construct, stated] : *numbers) {
        std::string_view method_id;
        if (choices) {
            // A construct with numbers but no named method gets an empty id, so the refusal names
            // no method.
            if (const auto named = choices->find(construct); named != choices->end()) {
                method_id = id_of(named->second);
            }
        }
        // Constructs are checked in key order; the first non-finite value found is refused.
        if (auto refusal = not_finite(method_id, stated)) return refusal;
    }
    return std::nullopt;
}

// Every number stated for a rule of the request, spine, derived and
// conditioning, in that order.
template <class Arguments, class Spine>
std::optional<core::Refusal> stated_numbers_not_finite(const Arguments& arguments,
                                                       const Spine& weighing, const Spine& onset,
                                                       const Spine& takeoff) {
    // The array's order, weighing then onset then takeoff, fixes which spine refusal is reported
    // first.
    const std::pair<std::string_view, const std::optional<NumberMap>*> spine[] = {
        {weighing, &arguments.weighing_parameters},
        {onset, &arguments.onset_parameters},
        {takeoff, &arguments.takeoff_parameters},
    };
    for (const auto& [method_id, numbers] : spine) {
        // An absent map states no numbers and is skipped.
        if (!*numbers) continue;
        if (auto refusal = not_finite(method_id, **numbers)) return refusal;
    }
    if (auto refusal = not_finite_by_construct(arguments.derived, arguments.derived_parameters)) {
        return refusal;
    }
    return not_finite_by_construct(arguments.conditioning, arguments.conditioning_parameters);
}

// An unnamed spine slot gives an empty id.
std::string_view spine_id(const std::optional<BoundChoice>& bound) {
    return bound ? std::string_view(bound->method_id) : std::string_view();
}

}  // namespace
}  // namespace request_building_cpp

std::variant<AnalysisRequest, core::Refusal> request_by_ids(const RequestByIds& arguments,
                                                           const registry::Registry& registry) {
    // The spine ids here are plain strings and always present, so each is passed as it stands.
    if (auto refusal = request_building_cpp::stated_numbers_not_finite(
            arguments, std::string_view(arguments.weighing), std::string_view(arguments.onset),
            std::string_view(arguments.takeoff))) {
        return *std::move(refusal);
    }
    // Conditioning ids become choices named by id alone, so no value of theirs is marked as a
    // registry default.
    request_building_cpp::ChoiceMap conditioning =
        request_building_cpp::conditioning_choices(request_building_cpp::named_by_construct(arguments.conditioning),
                                                   arguments.conditioning_parameters, arguments.conditioning_options);
    for (const auto& [construct, choice] : conditioning) {
        if (auto refusal = accepts_conditioning(construct, choice.method_id)) {
            return *std::move(refusal);
        }
    }
    // Values for a construct no method is named for would reach no rule,
    // and a run has no place to say so per trial.
    std::vector<std::string> unbound =
        unbound_constructs(arguments.derived_parameters, arguments.derived);
    // Options are checked only when parameters hold no unbound construct. So the construct refused
    // is the first from parameters, else the first from options.
    if (unbound.empty()) unbound = unbound_constructs(arguments.derived_options, arguments.derived);
    if (!unbound.empty()) {
        std::vector<std::string> named_constructs;
        if (arguments.derived) {
            for (const auto& [construct, method_id] : *arguments.derived) {
                named_constructs.push_back(construct);
            }
        }
        // The refusal names the first unbound construct and lists, in key order, the constructs
        // `derived` does name.
        return core::Refusal::unknown_parameter("this run", unbound.front(),
                                                std::move(named_constructs));
    }

    AnalysisRequest request;
    request.conditioning = std::move(conditioning);
    // Each spine choice comes from its id alone plus the caller's values, so
    // `from_registry_default` stays empty.
    request.weighing =
        choice_of(request_building_cpp::named(arguments.weighing), request_building_cpp::pointer_to(arguments.weighing_parameters),
                  request_building_cpp::pointer_to(arguments.weighing_options));
    request.onset = choice_of(request_building_cpp::named(arguments.onset), request_building_cpp::pointer_to(arguments.onset_parameters),
                              request_building_cpp::pointer_to(arguments.onset_options));
    request.takeoff = choice_of(request_building_cpp::named(arguments.takeoff), request_building_cpp::pointer_to(arguments.takeoff_parameters),
                                request_building_cpp::pointer_to(arguments.takeoff_options));
    // Every method of the registry is recorded as backing the request, in the registry map's
    // iteration order.
    for (const auto& [id, method] : registry.methods) request.registry_backed_ids.push_back(id);
    if (arguments.derived) {
        for (const auto& [construct, method_id] : *arguments.derived) {
            request.derived.insert_or_assign(
                construct,
                choice_of(request_building_cpp::named(method_id), request_building_cpp::under(arguments.derived_parameters, construct),
                          request_building_cpp::under(arguments.derived_options, construct)));
        }
    }
    request.body_mass_kilograms = arguments.body_mass_kilograms;
    request_building_cpp::state_gravity(request, arguments.gravity_meters_per_second_squared);
    // Runs after every choice and global has been assigned.
    request.reading(registry);
    return request;
}

std::variant<std::monostate, double, core::Refusal> stated_body_mass(std::optional<double> mass) {
    // No mass stated: the caller leaves the request's mass unset.
    if (!mass) return std::monostate{};
    const double x = *mass;
    // NaN and both infinities are refused here, before the sign test, with an empty method id.
    if (!std::isfinite(x)) {
        return core::Refusal::build(core::RefusalCode::parameter_not_finite, "",
                                    "body_mass_kilograms", x, {}, {});
    }
    // Negative zero is no mass either.
    if (!(x > 0.0)) {
        return core::Refusal::value_not_accepted("", "body_mass_kilograms", x, {"a mass above zero"});
    }
    return x;
}

MethodChoice choice_of(const BoundChoice& bound, const NumberMap* parameters,
                       const TextMap* options) {
    MethodChoice choice;
    choice.method_id = bound.method_id;
    // Bound values go in first, then stated values overwrite any same name. For example, bound
    // window 0.5 with stated window 1.0 gives 1.0.
    for (const auto& [name, value] : bound.numbers) choice.parameters.insert_or_assign(name, value);
    for (const auto& [name, key] : bound.names) choice.options.insert_or_assign(name, key);
    if (parameters != nullptr) {
        for (const auto& [name, value] : *parameters) choice.parameters.insert_or_assign(name, value);
    }
    if (options != nullptr) {
        for (const auto& [name, text] : *options) choice.options.insert_or_assign(name, text);
    }
    // A default the caller restated beside the bound method is the caller's.
    std::vector<std::string> defaulted(bound.defaulted.begin(), bound.defaulted.end());
    // For example, defaulted {threshold, window} with stated parameters {window} leaves
    // {threshold} marked as from the registry default.
    if (parameters != nullptr) defaulted = request_building_cpp::not_in(defaulted, *parameters);
    if (options != nullptr) defaulted = request_building_cpp::not_in(defaulted, *options);
    choice.from_registry_default.insert(defaulted.begin(), defaulted.end());
    return choice;
}

std::variant<BuiltRequest, core::Refusal, NothingNamed> request_of(RequestArguments arguments) {
    // Mass is checked before anything else, and its accepted value is kept for the request below.
    const auto mass = stated_body_mass(arguments.body_mass_kilograms);
    if (const auto* refusal = std::get_if<core::Refusal>(&mass)) return *refusal;
    // Gravity is checked only when stated; an unstated one is assumed later by `state_gravity`.
    if (arguments.gravity_meters_per_second_squared) {
        if (auto refusal = gravity_not_accepted("", GRAVITY_GLOBAL,
                                                *arguments.gravity_meters_per_second_squared)) {
            return *std::move(refusal);
        }
    }
    if (auto refusal = request_building_cpp::stated_numbers_not_finite(
            arguments, request_building_cpp::spine_id(arguments.weighing_epoch),
            request_building_cpp::spine_id(arguments.onset),
            request_building_cpp::spine_id(arguments.takeoff))) {
        return *std::move(refusal);
    }

    // Used twice: once to check each named spine method against its slot name, and again to pick
    // the identity, with weighing taking precedence.
    const std::pair<const std::optional<BoundChoice>*, const char*> spine[] = {
        {&arguments.weighing_epoch, "weighing"},
        {&arguments.onset, "onset"},
        {&arguments.takeoff, "takeoff"},
    };
    for (const auto& [bound, slot] : spine) {
        if (!*bound) continue;
        if (auto refusal = expect_bound((*bound)->method_id, slot)) return *std::move(refusal);
    }

    // Derived bindings are checked only after every spine slot has passed.
    if (arguments.derived) {
        if (auto refusal = request_building_cpp::expect_derived_bound(*arguments.derived)) return *std::move(refusal);
    }

    request_building_cpp::ChoiceMap conditioning = request_building_cpp::conditioning_choices(
        arguments.conditioning, arguments.conditioning_parameters, arguments.conditioning_options);
    for (const auto& [construct, choice] : conditioning) {
        if (auto refusal = accepts_conditioning(construct, choice.method_id)) {
            return *std::move(refusal);
        }
    }

    const RegistryIdentity* identity = nullptr;
    // Takes the identity of the first present slot and stops there, even if that slot's identity
    // is null; only then does the preset's identity fill in. For example, onset and takeoff bound
    // with weighing absent gives onset's identity.
    for (const auto& [bound, slot] : spine) {
        if (*bound) {
            identity = (*bound)->identity;
            break;
        }
    }
    if (identity == nullptr && arguments.preset != nullptr) identity = arguments.preset_identity;
    // Reached only after every refusal check has passed, so a faulty argument is refused rather
    // than reported as nothing named.
    if (identity == nullptr) return NothingNamed{};

    AnalysisRequest request;
    // An absent slot still yields a choice holding the caller's stated values, with a default
    // method id.
    request.weighing = request_building_cpp::unbound_or(arguments.weighing_epoch,
                                                        request_building_cpp::pointer_to(arguments.weighing_parameters),
                                                        request_building_cpp::pointer_to(arguments.weighing_options));
    // Hand-placed indices are copied whether or not a method is bound for the slot.
    request.weighing.manual_index = arguments.weighing_start_index;
    request.onset = request_building_cpp::unbound_or(arguments.onset, request_building_cpp::pointer_to(arguments.onset_parameters),
                                                     request_building_cpp::pointer_to(arguments.onset_options));
    request.onset.manual_index = arguments.onset_index;
    request.takeoff = request_building_cpp::unbound_or(arguments.takeoff, request_building_cpp::pointer_to(arguments.takeoff_parameters),
                                                       request_building_cpp::pointer_to(arguments.takeoff_options));
    request.takeoff.manual_index = arguments.takeoff_index;
    request.touchdown_index = arguments.touchdown_index;
    // The request's mass is set only when one was stated and accepted.
    if (const auto* stated = std::get_if<double>(&mass)) request.body_mass_kilograms = *stated;
    request.registry_method_ids = identity->method_ids;
    request_building_cpp::state_gravity(request, arguments.gravity_meters_per_second_squared);
    if (arguments.derived) {
        for (const auto& [construct, bound] : *arguments.derived) {
            // Derived choices keep their bound defaults, unlike `request_by_ids`, where derived
            // methods are named by id alone.
            request.derived.emplace(construct,
                                    choice_of(bound, request_building_cpp::under(arguments.derived_parameters, construct),
                                              request_building_cpp::under(arguments.derived_options, construct)));
        }
    }
    request.conditioning = std::move(conditioning);

    if (arguments.preset != nullptr) {
        // The preset is adopted only after every choice is built, and adopting it can still
        // refuse.
        if (auto refusal = request.adopt(*arguments.preset)) return *std::move(refusal);
    }
    // Declared defaults are read after the preset has been adopted.
    if (identity->declared_defaults) request.declared_from(identity->declared_defaults);
    // Each list is in byte order without repeats, and so is their union.
    const std::vector<std::string> parameters =
        unbound_constructs(arguments.derived_parameters, arguments.derived);
    const std::vector<std::string> options =
        unbound_constructs(arguments.derived_options, arguments.derived);
    std::vector<std::string> unread;
    // Unlike `request_by_ids`, unbound constructs are not refused here but returned as unread. For
    // example, parameters {a, c} and options {b, c} give {a, b, c}.
    std::set_union(parameters.begin(), parameters.end(), options.begin(), options.end(),
                   std::back_inserter(unread));
    // The identity pointer is returned as found and is never owned by the result.
    return BuiltRequest{std::move(request), identity, std::move(unread)};
}

}  // namespace tavrolin::analysis
