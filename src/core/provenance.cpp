/*
 * Names the six parameter sources, writes sources and preset attributions to JSON, reads a source
 * back from a stored record, and walks ProvenanceChain trees. Reading accepts a bare name or a
 * one-key object holding null; any other value becomes an error text built with unexpected_json.
 * step_of flattens a chain through collect_into before searching it.
 */
#include "core/provenance.hpp"

#include <array>
#include <cmath>

#include "core/json_value.hpp"

namespace tavrolin::core {
namespace provenance_cpp {
namespace {

// Entry i here pairs with entry i of source_names. source_name indexes by the enum's value, so
// both arrays must keep the enum's declared order.
constexpr std::array<ParameterSource, 6> all_sources{
    ParameterSource::stated,      ParameterSource::assumed,     ParameterSource::measured,
    ParameterSource::recommended, ParameterSource::provisional, ParameterSource::cited,
};

constexpr std::array<std::string_view, 6> source_names{
    "stated", "assumed", "measured", "recommended", "provisional", "cited",
};

// An exact, case-sensitive match. A name that is not listed gives nullopt.
std::optional<ParameterSource> source_named(std::string_view name) {
    for (std::size_t i = 0; i < source_names.size(); ++i) {
        if (source_names[i] == name) return all_sources[i];
    }
    return std::nullopt;
}

// Produces, for example, "unknown variant `foo`, expected one of `stated`, `assumed`, ...",
// listing every name in order.
std::string unknown_variant(std::string_view name) {
    std::string out = "unknown variant `" + std::string(name) + "`, expected one of ";
    for (std::size_t i = 0; i < source_names.size(); ++i) {
        if (i > 0) out += ", ";
        out += '`';
        out += source_names[i];
        out += '`';
    }
    return out;
}

}  // namespace
}  // namespace provenance_cpp

// Numbers carry their dumped text and strings their quoted dump. Sequences, maps and null are
// named only by kind.
std::string unexpected_json(const OrderedJson& value) {
    using Json = OrderedJson;
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
        case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
        case Json::value_t::string: return "string " + value.dump();
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "a value of another kind";
    }
}

std::span<const ParameterSource> parameter_sources() { return provenance_cpp::all_sources; }

std::string_view source_name(ParameterSource source) {
    return provenance_cpp::source_names[static_cast<std::size_t>(source)];
}

Json to_json(ParameterSource source) { return std::string(source_name(source)); }

std::string duplicate_field(std::string_view name) {
    return "duplicate field `" + std::string(name) + "`";
}

// For example, "measured" and {"measured": null} both read as measured. {"measured": 1} gives
// "invalid type: integer `1`, expected unit variant `measured` holding null".
std::variant<ParameterSource, std::string> parameter_source_from_json(const OrderedJson& value) {
    if (value.is_string()) {
        const auto& name = value.get_ref<const std::string&>();
        if (auto source = provenance_cpp::source_named(name)) return *source;
        return provenance_cpp::unknown_variant(name);
    }
    if (value.is_object()) {
        // Checked before any key is read, so an empty object fails here as well.
        if (value.size() != 1) return "invalid value: map, expected map with a single key";
        const auto it = value.begin();
        const auto source = provenance_cpp::source_named(it.key());
        if (!source) return provenance_cpp::unknown_variant(it.key());
        if (!it.value().is_null()) {
            return "invalid type: " + unexpected_json(it.value()) + ", expected unit variant " +
                   "`" + it.key() + "` holding null";
        }
        return *source;
    }
    return "invalid type: " + unexpected_json(value) + ", expected string or map";
}

Json to_json(const PresetAttribution& preset) {
    Json out = Json::object();
    out["id"] = preset.id;
    if (!preset.superseded_parameters.empty()) {
        Json parameters = Json::object();
        for (const auto& [name, number] : preset.superseded_parameters) {
            // A non-finite number is written as null, because JSON holds no NaN or infinity.
            // Entries go in in the map's key order.
            parameters[name] = std::isfinite(number) ? Json(number) : Json(nullptr);
        }
        out["superseded_parameters"] = std::move(parameters);
    }
    if (!preset.superseded_options.empty()) {
        Json options = Json::object();
        for (const auto& [name, text] : preset.superseded_options) options[name] = text;
        out["superseded_options"] = std::move(options);
    }
    return out;
}

Json to_json(const std::optional<PresetAttribution>& preset) {
    return preset ? to_json(*preset) : Json(nullptr);
}

// Drops each record's source and keeps the stored order.
std::vector<std::pair<std::string, double>> bound_parameter_pairs(const Provenance& provenance) {
    std::vector<std::pair<std::string, double>> out;
    out.reserve(provenance.bound_parameters.size());
    for (const auto& p : provenance.bound_parameters) out.emplace_back(p.name, p.value);
    return out;
}

// The recursion goes as deep as the chain. A dependency shared by several parents is visited once
// per parent.
void ProvenanceChain::collect_into(
    std::vector<std::reference_wrapper<const ProvenanceChain>>& steps) const {
    steps.emplace_back(*this);
    for (const auto& dependency : depends_on) dependency.collect_into(steps);
}

// Rebuilds the whole flattened list on every call. The returned pointer lives only as long as this
// chain and the records it shares.
const Provenance* ProvenanceChain::step_of(std::string_view method_id) const {
    std::vector<std::reference_wrapper<const ProvenanceChain>> steps;
    collect_into(steps);
    for (const ProvenanceChain& chain : steps) {
        if (chain.step.method_id == method_id) return &chain.step;
    }
    return nullptr;
}

}  // namespace tavrolin::core
