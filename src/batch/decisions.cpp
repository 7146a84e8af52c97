/*
 * Finds the choices a registry forces on a run's path before any trial is analysed: constructs the
 * caller has not marked resolved that have at least one forcing rule, and required parameters of a
 * chosen rule that were published with several values but not stated. A construct forces a
 * decision when any registered method for it carries a gui whose surfacing is force_a_decision.
 * unresolved_values feeds each path entry through open_parameters, and values_forcing_a_choice
 * reruns that walk with every stated map cleared, giving the total an "n of m" count needs.
 */
#include "batch/decisions.hpp"

#include <algorithm>

#include "registry/registry.hpp"

namespace tavrolin::batch::decisions {

namespace {

// A method with no gui block never forces a choice.
bool forces(const registry::Method& method) {
    return method.gui && method.gui->surfacing == registry::Surfacing::force_a_decision;
}

bool forces_a_decision(const registry::Registry& registry, std::string_view construct) {
    return std::any_of(registry.methods.begin(), registry.methods.end(), [&](const auto& entry) {
        return entry.second.construct == construct && forces(entry.second);
    });
}

}  // namespace

std::string UnresolvedDecision::message() const {
    return label + " is still to be chosen, and " + std::to_string(forcing.size()) + " of " +
           std::to_string(published.size()) + " published rules for it force the choice";
}

std::string UnresolvedValue::message() const {
    return construct + "." + parameter + " is still to be chosen, and " + method_id +
           " was published " + std::to_string(published_values.size()) + " ways";
}

std::vector<PublishedChoice> published_choices(const registry::Method& method) {
    std::vector<PublishedChoice> choices;
    for (const registry::Parameter& parameter : method.parameter) {
        // A parameter published with one value leaves nothing to choose, and an optional one may
        // go unstated, so neither is returned.
        if (parameter.required && parameter.published_values.size() > 1) {
            choices.emplace_back(parameter.name, parameter.published_values);
        }
    }
    return choices;
}

std::vector<UnresolvedDecision> unresolved(const registry::Registry& registry,
                                           const std::vector<std::string>& path,
                                           const std::set<std::string>& resolved) {
    std::vector<UnresolvedDecision> open;
    for (const std::string& construct : path) {
        if (resolved.contains(construct)) continue;
        UnresolvedDecision decision;
        decision.construct = construct;
        for (const auto& [id, method] : registry.methods) {
            if (method.construct != construct) continue;
            decision.published.push_back(id);
            if (forces(method)) decision.forcing.push_back(id);
        }
        // Constructs that no method forces are dropped even when unresolved, so the result keeps
        // path order but only holds forcing constructs.
        if (decision.forcing.empty()) continue;
        // Registry iteration order is not relied on; both lists come out in byte order.
        std::sort(decision.published.begin(), decision.published.end());
        std::sort(decision.forcing.begin(), decision.forcing.end());
        decision.label = construct;
        // The label falls back to the construct's title, and to the bare construct name when the
        // registry has no entry for it.
        if (auto found = registry.constructs.find(construct); found != registry.constructs.end()) {
            decision.label = found->second.label.value_or(found->second.title);
        }
        open.push_back(std::move(decision));
    }
    return open;
}

std::vector<PublishedChoice> open_parameters(const registry::Registry& registry,
                                             std::string_view construct, std::string_view method_id,
                                             const analysis::NumberMap& stated) {
    // Parameters under a construct that nothing forces are never reported, however many values
    // they were published with.
    if (!forces_a_decision(registry, construct)) return {};
    auto method = registry.methods.find(std::string(method_id));
    // An unknown method id yields no open parameters rather than an error.
    if (method == registry.methods.end()) return {};
    std::vector<PublishedChoice> open;
    for (PublishedChoice& choice : published_choices(method->second)) {
        if (!stated.contains(choice.first)) open.push_back(std::move(choice));
    }
    return open;
}

std::vector<UnresolvedValue> unresolved_values(const registry::Registry& registry,
                                               const std::vector<PathEntry>& path) {
    std::vector<UnresolvedValue> open;
    for (const PathEntry& entry : path) {
        // An entry with no method chosen has no parameters to check.
        if (entry.method_id.empty()) continue;
        for (auto& [name, values] :
             open_parameters(registry, entry.construct, entry.method_id, entry.stated)) {
            open.push_back({entry.construct, entry.method_id, std::move(name), std::move(values)});
        }
    }
    return open;
}

std::size_t values_forcing_a_choice(const registry::Registry& registry,
                                    const std::vector<PathEntry>& path) {
    // With every stated map cleared, each published choice counts as open, so the total includes
    // values already named; for example, 1 unnamed of 3 values gives "1 of 3".
    std::vector<PathEntry> unstated = path;
    for (PathEntry& entry : unstated) entry.stated.clear();
    return unresolved_values(registry, unstated).size();
}

}  // namespace tavrolin::batch::decisions
