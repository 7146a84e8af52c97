#include "analysis/derived.hpp"

#include <algorithm>
#include <set>

namespace tavrolin::analysis {
namespace {

constexpr std::string_view ONSET = "movement_onset";
constexpr std::string_view TAKEOFF = "takeoff";
constexpr std::string_view TOUCHDOWN = "touchdown";
constexpr std::string_view WEIGHING_EPOCH = "weighing_epoch";

void append_once(std::vector<std::string>& list, std::string_view text) {
    if (std::find(list.begin(), list.end(), text) == list.end()) list.emplace_back(text);
}

}  // namespace

std::optional<std::size_t> DerivedContext::onset_index() const {
    read_names.emplace(ONSET);
    return onset;
}

std::optional<std::size_t> DerivedContext::takeoff_index() const {
    read_names.emplace(TAKEOFF);
    return takeoff;
}

std::optional<std::size_t> DerivedContext::touchdown_index() const {
    read_names.emplace(TOUCHDOWN);
    return touchdown;
}

const core::WeighingEpoch& DerivedContext::epoch() const {
    read_names.emplace(WEIGHING_EPOCH);
    return weighing;
}

std::optional<std::size_t> DerivedContext::sample(std::string_view landmark) const {
    read_names.emplace(landmark);
    const auto found = placed.find(landmark);
    if (found == placed.end()) return std::nullopt;
    return found->second.sample;
}

std::optional<Landmarks> DerivedContext::landmarks() const {
    read_names.emplace(ONSET);
    read_names.emplace(TAKEOFF);
    if (!onset || !takeoff || *onset >= *takeoff) return std::nullopt;
    const std::size_t end = touchdown ? *touchdown : signal.samples.size() - 1;
    return Landmarks{*onset, *takeoff, end};
}

std::optional<core::Refusal> DerivedContext::touchdown_refused(std::string_view method_id,
                                                              std::size_t index) const {
    const std::size_t n = signal.samples.size();
    if (index >= n) {
        return core::Refusal::value_not_accepted(
            method_id, "touchdown_index", static_cast<double>(index),
            {"a sample of this recording, from 0 to " + std::to_string(n - 1)});
    }
    if (takeoff && index <= *takeoff) {
        return core::Refusal::value_not_accepted(
            method_id, "touchdown_index", static_cast<double>(index),
            {"a sample after the takeoff at sample " + std::to_string(*takeoff)});
    }
    return std::nullopt;
}

double DerivedContext::takeoff_velocity(std::size_t onset_at, std::size_t takeoff_at,
                                        double g) const {
    SpineVelocity* kept = spine_velocity;
    if (kept != nullptr && kept->held && kept->onset == onset_at && kept->takeoff == takeoff_at &&
        kept->gravity == g) {
        return kept->velocity;
    }
    const double v = core::takeoff_velocity_meters_per_second(signal, weighing, onset_at, takeoff_at, g);
    if (kept != nullptr) *kept = SpineVelocity{onset_at, takeoff_at, g, v, true};
    return v;
}

double DerivedContext::gravity_behind(std::optional<std::string_view> key) const {
    if (key) globals_by_key[std::string(*key)].emplace(GRAVITY_GLOBAL);
    return gravity;
}

ChosenValue DerivedContext::chosen_gravity_behind(std::string_view key) const {
    globals_by_key[std::string(key)].emplace(GRAVITY_GLOBAL);
    return ChosenValue{gravity, gravity_source};
}

void DerivedContext::rests_on(std::string_view key,
                              std::span<const std::string_view> entries) const {
    std::vector<std::string>& list = entries_by_key[std::string(key)];
    for (std::string_view entry : entries) append_once(list, entry);
}

void DerivedContext::rests_on(std::string_view key,
                              std::initializer_list<std::string_view> entries) const {
    rests_on(key, std::span<const std::string_view>(entries.begin(), entries.size()));
}

RuleRefusal DerivedContext::unavailable(std::string_view method_id,
                                        std::span<const std::string_view> needed) const {
    std::vector<std::string> names(needed.begin(), needed.end());
    for (std::string_view name : needed) {
        // The spine places these whatever the request chose; a missing one
        // is a failed step, not an open decision.
        if (name == TAKEOFF || name == ONSET || name == "system_weight") continue;
        if (!derived_choices.contains(name)) {
            return RuleRefusal{core::Refusal::decision_not_made(method_id, std::move(names))};
        }
    }
    return RuleRefusal{core::Refusal::build(core::RefusalCode::dependency_unresolved, method_id,
                                            std::nullopt, std::nullopt, {}, std::move(names))};
}

RuleRefusal DerivedContext::unavailable(std::string_view method_id,
                                        std::initializer_list<std::string_view> needed) const {
    return unavailable(method_id, std::span<const std::string_view>(needed.begin(), needed.size()));
}

std::vector<std::string> DerivedContext::names_read() const {
    return std::vector<std::string>(read_names.begin(), read_names.end());
}

std::vector<std::string> DerivedContext::rules_read() const {
    return rules_behind(placed, names_read());
}

std::vector<std::string> DerivedContext::entries_behind(std::string_view key) const {
    const auto found = entries_by_key.find(key);
    return found == entries_by_key.end() ? std::vector<std::string>{} : found->second;
}

std::vector<std::string> DerivedContext::globals_behind(std::string_view key) const {
    const auto found = globals_by_key.find(key);
    if (found == globals_by_key.end()) return {};
    return std::vector<std::string>(found->second.begin(), found->second.end());
}

std::vector<std::string> DerivedContext::globals_recorded() const {
    NameSet all;
    for (const auto& [key, globals] : globals_by_key) all.insert(globals.begin(), globals.end());
    return std::vector<std::string>(all.begin(), all.end());
}

std::vector<std::string> DerivedContext::globals_behind_the_samples_read() const {
    const std::vector<std::string> names = names_read();
    return analysis::globals_behind(nodes_behind(placed, names));
}

double DerivedContext::seconds(std::size_t index) const {
    return (1.0 / signal.sample_rate_hz) * static_cast<double>(index);
}

double DerivedContext::seconds_between(std::size_t from, std::size_t to) const {
    return (static_cast<double>(to) - static_cast<double>(from)) * (1.0 / signal.sample_rate_hz);
}

std::vector<const PlacedSample*> nodes_behind(const PlacedMap& placed,
                                              std::span<const std::string> names) {
    std::vector<std::string> stack(names.begin(), names.end());
    std::set<std::string, std::less<>> visited;
    while (!stack.empty()) {
        std::string name = std::move(stack.back());
        stack.pop_back();
        if (visited.contains(name)) continue;
        const auto found = placed.find(name);
        visited.insert(std::move(name));
        if (found == placed.end()) continue;
        for (const std::string& read : found->second.reads) stack.push_back(read);
    }
    std::vector<const PlacedSample*> nodes;
    for (const std::string& name : visited) {
        const auto found = placed.find(name);
        if (found != placed.end()) nodes.push_back(&found->second);
    }
    return nodes;
}

std::vector<std::string> rules_behind(const PlacedMap& placed, std::span<const std::string> names) {
    std::vector<const PlacedSample*> nodes = nodes_behind(placed, names);
    std::stable_sort(nodes.begin(), nodes.end(), [](const PlacedSample* a, const PlacedSample* b) {
        return a->ordinal < b->ordinal;
    });
    std::vector<std::string> rules;
    for (const PlacedSample* node : nodes) {
        for (const std::string& rule : node->placed_by) append_once(rules, rule);
    }
    return rules;
}

std::vector<std::string> globals_behind(std::span<const PlacedSample* const> samples) {
    NameSet all;
    for (const PlacedSample* sample : samples) all.insert(sample->globals.begin(), sample->globals.end());
    return std::vector<std::string>(all.begin(), all.end());
}

void record_stated_touchdown(const DerivedContext& context, BoundValues& bound,
                             std::optional<std::size_t> touchdown_index) {
    if (!touchdown_index || !context.read_names.contains(TOUCHDOWN)) return;
    constexpr std::string_view name = "touchdown_index";
    bound.bound_parameters.emplace_back(std::string(name), std::to_string(*touchdown_index));
    bound.numeric_values.insert_or_assign(std::string(name),
                                          static_cast<double>(*touchdown_index));
    bound.parameter_sources.insert_or_assign(std::string(name), core::ParameterSource::stated);
}

}  // namespace tavrolin::analysis
