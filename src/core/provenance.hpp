#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json.hpp"

namespace tavrolin::core {

// Where a value, or the choice of a method, came from.
enum class ParameterSource : std::uint8_t { stated, assumed, measured, recommended, provisional, cited };

// Every source, in order.
std::span<const ParameterSource> parameter_sources();
std::string_view source_name(ParameterSource source);

Json to_json(ParameterSource source);

// How a read error names a JSON value it did not expect ("integer `5`",
// "string \"x\"", "sequence", "map", "null", ...); shared by the readers of
// stored records, which read values as written (parse_as_written).
std::string unexpected_json(const OrderedJson& value);

// A stored batch result reads its sources back: a name, or an object whose
// single key is a name holding null. Anything else is an error text.
std::variant<ParameterSource, std::string> parameter_source_from_json(const OrderedJson& value);

// The error of a record that is given the same field twice.
std::string duplicate_field(std::string_view name);

struct ParameterRecord {
    std::string name;
    double value = 0.0;
    ParameterSource source = ParameterSource::stated;
};

struct ChoiceRecord {
    std::string name;
    std::string choice;
    ParameterSource source = ParameterSource::stated;
};

// The preset a value was computed under, with the preset's values for the
// parameters and options the caller also stated (the caller's value ran).
struct PresetAttribution {
    std::string id;
    std::map<std::string, double> superseded_parameters;
    std::map<std::string, std::string> superseded_options;
};

// "id" always; each superseded map only when it holds something.
Json to_json(const PresetAttribution& preset);
// null where a record has room for an attribution and holds none.
Json to_json(const std::optional<PresetAttribution>& preset);

struct RegistryStamp {
    std::optional<std::string> version;           // pinned by the caller
    std::optional<std::string> declared_version;  // declared by the registry
    std::optional<std::string> digest;            // "content-" and 16 hex digits
};

// What produced one value.
struct Provenance {
    std::optional<std::size_t> manual_override;
    std::string method_id;
    std::vector<ParameterRecord> bound_parameters;
    std::vector<ChoiceRecord> enumerated_choices;
    std::vector<Provenance> upstream;  // deep copies of the steps this one rests on
    std::vector<std::string> unread_parameters;
    std::optional<std::string> registry_version;
    std::optional<std::string> registry_digest;
    std::optional<PresetAttribution> preset;
    std::optional<std::string> registry_declared_version;
    bool acquisition_complete = false;
    bool registry_backed = false;
    ParameterSource method_source = ParameterSource::stated;
};

// The (name, value) pairs of the bound parameters in stored order.
std::vector<std::pair<std::string, double>> bound_parameter_pairs(const Provenance& provenance);

// One step with the chains of the values it read.
struct ProvenanceChain {
    Provenance step;
    std::vector<std::pair<std::string, std::string>> choices;  // as step.enumerated_choices
    std::vector<ProvenanceChain> depends_on;

    // Appends this chain, then every dependency's tree in order: depth-first
    // pre-order, a chain found under two parents listed twice.
    void collect_into(std::vector<std::reference_wrapper<const ProvenanceChain>>& steps) const;
    // The first step in that order whose method id is exactly `method_id`,
    // borrowed from this chain; null when none matches.
    const Provenance* step_of(std::string_view method_id) const;
};

}  // namespace tavrolin::core
