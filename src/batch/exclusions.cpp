/*
 * Turns each validity gate's verdict on a trial into an exclusion row, and writes those rows as
 * table cells or as JSON. GateRegistry::examine runs the gates in order and marks a row applied
 * when its gate id is in the registry's applied set.
 */
#include "batch/exclusions.hpp"

#include "core/json_value.hpp"

namespace tavrolin::batch {

std::vector<std::string> PopulationExclusion::header() {
    return {"trial_id", "ordinal", "method_id", "outcome", "parameter", "value", "criterion"};
}

// Cells follow header() column for column: a missing parameter becomes an empty cell, and applied
// reads as "removed" or "reported".
std::vector<std::string> PopulationExclusion::cells(Count ordinal) const {
    return {trial_id,
            std::to_string(ordinal),
            method_id,
            applied ? "removed" : "reported",
            parameter.value_or(""),
            number_text(value),
            criterion};
}

// The JSON form has no ordinal and keeps applied as a boolean; an absent parameter or value is
// written as null.
void to_json(core::Json& json, const PopulationExclusion& row) {
    json = core::Json::object();
    json["trial_id"] = row.trial_id;
    json["method_id"] = row.method_id;
    json["parameter"] = row.parameter ? core::Json(*row.parameter) : core::Json(nullptr);
    json["value"] = row.value ? core::Json(*row.value) : core::Json(nullptr);
    json["criterion"] = row.criterion;
    json["applied"] = row.applied;
}

std::vector<PopulationExclusion> GateRegistry::examine(
    std::string_view trial_id, const analysis::AnalysisResponse& response) const {
    std::vector<PopulationExclusion> rows;
    for (const ValidityGate& gate : gates) {
        // A gate with no examination set is passed over, as is any gate that returns no verdict.
        if (!gate.examine) continue;
        std::optional<Verdict> verdict = gate.examine(trial_id, response);
        if (!verdict) continue;
        rows.push_back({std::string(trial_id), gate.id, verdict->parameter, verdict->value,
                        verdict->criterion, applied.count(gate.id) > 0});
    }
    return rows;
}

}  // namespace tavrolin::batch
