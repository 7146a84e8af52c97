/*
 * Builds the content identifiers of a batch run by laying each value out as JSON, writing it
 * compact and digesting it under a label, so that an identifier follows the content alone.
 * request_digest gathers the analysis request, its method choices and the per-subject masses.
 * provenance_id digests one step's rows whatever their order. run_fingerprint digests the run row
 * together with the set of provenance ids. Values the registry supplied by default are stripped
 * from each method choice first, so a change to the registry's defaults alone leaves the request
 * digest where it was.
 */
#include "batch/fingerprint.hpp"

#include <algorithm>
#include <cmath>

#include "core/digest.hpp"
#include "core/json_value.hpp"

namespace tavrolin::batch::fingerprint {

namespace {

// The names go into the array in the set's own iteration order.
core::Json names(const analysis::NameSet& set) {
    core::Json list = core::Json::array();
    for (const std::string& name : set) list.push_back(name);
    return list;
}

core::Json index_json(const std::optional<std::size_t>& index) {
    return index ? core::Json(static_cast<std::uint64_t>(*index)) : core::Json(nullptr);
}

// Method and weighing choices share this body; each caller then adds its own index key.
core::Json choice_body(const analysis::MethodChoice& choice) {
    core::Json json = core::Json::object();
    json["cited"] = names(choice.cited);
    // Values filled in from the registry's defaults leave no trace: a digest
    // must not move when only the registry's defaults do.
    json["from_registry_default"] = core::Json::array();
    json["method_from_recommendation"] = choice.method_from_recommendation;
    json["method_from_registry_default"] = choice.method_from_registry_default;
    json["method_id"] = choice.method_id;
    core::Json options = core::Json::object();
    for (const auto& [name, text] : without_registry_defaults(choice.options, choice.from_registry_default)) {
        options[name] = text;
    }
    json["options"] = std::move(options);
    core::Json parameters = core::Json::object();
    for (const auto& [name, value] :
         without_registry_defaults(choice.parameters, choice.from_registry_default)) {
        parameters[name] = value;
    }
    json["parameters"] = std::move(parameters);
    json["preset"] = core::to_json(choice.preset);
    json["recommended"] = names(choice.recommended);
    return json;
}

// Digests a single label and text pair through the registry's content digest, which every
// identifier here rests on.
std::string digest_of_text(std::string_view label, std::string_view text) {
    const registry::NamedText pair{label, text};
    return registry::content_digest(std::span<const registry::NamedText>(&pair, 1));
}

core::Json optional_number(const std::optional<double>& value) {
    return value ? core::Json(*value) : core::Json(nullptr);
}

}  // namespace

// The label and the compact text together decide the digest: equal JSON values under the same
// label give equal digests.
std::string digest(std::string_view label, const core::Json& value) {
    return digest_of_text(label, core::write_json(value, core::JsonLayout::compact));
}

core::Json method_choice(const analysis::MethodChoice& choice) {
    core::Json json = choice_body(choice);
    json["manual_index"] = index_json(choice.manual_index);
    return json;
}

core::Json weighing_choice(const analysis::WeighingChoice& choice) {
    core::Json json = choice_body(choice);
    json["start_index"] = index_json(choice.manual_index);
    return json;
}

// Keeps each entry whose name is not in the registry-default set; an empty set keeps every entry.
analysis::NumberMap without_registry_defaults(const analysis::NumberMap& values,
                                              const analysis::NameSet& from_registry_default) {
    analysis::NumberMap kept;
    for (const auto& [name, value] : values) {
        if (!from_registry_default.contains(name)) kept.emplace(name, value);
    }
    return kept;
}

analysis::TextMap without_registry_defaults(const analysis::TextMap& values,
                                            const analysis::NameSet& from_registry_default) {
    analysis::TextMap kept;
    for (const auto& [name, text] : values) {
        if (!from_registry_default.contains(name)) kept.emplace(name, text);
    }
    return kept;
}

std::string request_digest(const analysis::AnalysisRequest& request,
                           const std::optional<std::string>& registry_version,
                           const std::map<std::string, double>& body_mass_kilograms_by_subject) {
    core::Json json = core::Json::object();
    json["body_mass_kilograms"] = optional_number(request.body_mass_kilograms);
    core::Json masses = core::Json::object();
    for (const auto& [subject, mass] : body_mass_kilograms_by_subject) masses[subject] = mass;
    json["body_mass_kilograms_by_subject"] = std::move(masses);
    core::Json conditioning = core::Json::object();
    for (const auto& [construct, choice] : request.conditioning) conditioning[construct] = method_choice(choice);
    json["conditioning"] = std::move(conditioning);
    core::Json derived = core::Json::object();
    for (const auto& [construct, choice] : request.derived) derived[construct] = method_choice(choice);
    json["derived"] = std::move(derived);
    json["gravity_meters_per_second_squared"] = request.gravity_meters_per_second_squared;
    json["gravity_source"] = std::string(core::source_name(request.gravity_source));
    json["onset"] = method_choice(request.onset);
    // Sorted on a copy, so the order in which the ids were listed does not move the digest.
    std::vector<std::string> backed = request.registry_backed_ids;
    std::stable_sort(backed.begin(), backed.end());
    json["registry_backed_ids"] = backed;
    // An absent registry version is written as null rather than left out.
    json["registry_version"] = registry_version ? core::Json(*registry_version) : core::Json(nullptr);
    json["takeoff"] = method_choice(request.takeoff);
    json["touchdown_index"] = index_json(request.touchdown_index);
    json["weighing"] = weighing_choice(request.weighing);
    return digest("request", json);
}

std::string provenance_id(const std::vector<ProvenanceRow>& step) {
    // Each row's object written straight as its compact text, keys in byte
    // order, then the texts sorted: the bytes a JSON value of the same array
    // would be written as, without building one.
    std::vector<std::string> objects;
    objects.reserve(step.size());
    for (const ProvenanceRow& row : step) {
        // Gives text such as {"depth":1,"method_id":"…",…}: depth is a bare number and the other
        // five members are JSON strings, with keys in byte order.
        std::string text = "{\"depth\":" + std::to_string(row.depth);
        const auto member = [&](std::string_view key, const std::string& value) {
            text += ",\"";
            text += key;
            text += "\":";
            text += core::json_string(value);
        };
        member("method_id", row.method_id);
        member("parameter", row.parameter);
        member("quantity", row.quantity);
        member("source", row.source);
        member("value", row.value);
        text += '}';
        objects.push_back(std::move(text));
    }
    // Sorting the finished texts makes the id independent of row order: the same rows given in
    // reverse build the same list.
    std::sort(objects.begin(), objects.end());
    std::string list = "[";
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (i > 0) list += ',';
        list += objects[i];
    }
    list += ']';
    return digest_of_text("provenance", list);
}

RunFingerprint run_fingerprint(const RunRow& run, const std::set<std::string>& provenance_ids) {
    // The fingerprint rests on the acquisition block itself, not on the saved
    // plate it was filled from.
    RunRow copy = run;
    copy.plate_profile.reset();
    // The row's own stored fingerprint is cleared as well, so a row that already carries one
    // digests the same as a row that does not.
    copy.run_fingerprint.reset();
    core::Json json = core::Json::object();
    core::Json ids = core::Json::array();
    // A std::set yields the ids in sorted order, so the array does not depend on the order in
    // which steps were analysed.
    for (const std::string& id : provenance_ids) ids.push_back(id);
    json["provenance_ids"] = std::move(ids);
    json["run"] = core::Json(copy);
    // The completeness flag is returned beside the digest text.
    return {digest("run", json), run.acquisition_complete};
}

}  // namespace tavrolin::batch::fingerprint
