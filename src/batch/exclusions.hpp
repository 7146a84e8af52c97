#pragma once

// Population validity gates: checks that may pass a verdict on an analysed
// trial. An applied gate's verdict removes the trial from the population that
// aggregation reduces over; a reporting gate's verdict is only listed.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/response.hpp"
#include "batch/relations.hpp"

namespace tavrolin::batch {

// One gate's verdict on one trial.
struct PopulationExclusion {
    std::string trial_id;
    std::string method_id;
    std::optional<std::string> parameter;
    std::optional<double> value;
    std::string criterion;
    bool applied = false;

    static std::vector<std::string> header();
    // The row stores no ordinal: the writer passes the row's position.
    std::vector<std::string> cells(Count ordinal) const;
};

void to_json(core::Json& json, const PopulationExclusion& row);

struct Verdict {
    std::optional<double> value;
    std::string criterion;
    std::optional<std::string> parameter;
};

// A gate is any pair of an id and an examination; held by value so that a
// request carrying gates stays a copyable record.
struct ValidityGate {
    std::string id;
    std::function<std::optional<Verdict>(std::string_view trial_id,
                                         const analysis::AnalysisResponse& response)>
        examine;
};

struct GateRegistry {
    std::vector<ValidityGate> gates;
    std::set<std::string> applied;

    // The trial's exclusion rows, one per verdict, in gate order.
    std::vector<PopulationExclusion> examine(std::string_view trial_id,
                                             const analysis::AnalysisResponse& response) const;
};

}  // namespace tavrolin::batch
