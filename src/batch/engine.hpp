#pragma once

// A batch run: what it is asked, what it produced, and the counts behind its
// one-line account.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "analysis/request.hpp"
#include "analysis/response.hpp"
#include "batch/decisions.hpp"
#include "batch/exclusions.hpp"
#include "batch/identity.hpp"
#include "batch/relations.hpp"
#include "core/acquisition.hpp"
#include "core/provenance.hpp"
#include "core/refusal.hpp"
#include "registry/declarations.hpp"

namespace tavrolin::batch {

struct BatchRequest {
    analysis::AnalysisRequest request;
    std::optional<core::Capture> capture;
    GateRegistry gates;
    std::optional<std::string> registry_version;
    // Constructs whose open method decision the caller declares settled.
    std::set<std::string> resolved;
    // When not empty, each trial is analysed with its subject's mass.
    std::map<std::string, double> body_mass_kilograms_by_subject;

    static BatchRequest resolving(BatchRequest request, const std::vector<std::string>& names);
    // The capture carries the block only: a plate stated before is dropped.
    static BatchRequest describing(BatchRequest request, core::Acquisition block);
};

struct Coverage {
    Count files_found = 0;
    Count files_without_declared_suffix = 0;
    Count files_unidentified = 0;
    Count trial_count = 0;
    Count result_count = 0;
    Count computed_count = 0;
    Count refusal_count = 0;
    Count trials_excluded = 0;
    Count refusal_coded_count = 0;

    std::string line() const;
};

struct BatchResult {
    RunRow run;
    std::vector<std::string> quantities;
    std::vector<ResultRow> results;
    std::vector<ProvenanceRow> provenance;
    std::vector<DescriptionRow> descriptions;
    std::vector<RefusalRow> refusals;
    std::vector<WarningRow> warnings;
    std::vector<SignalRow> signals;
    std::vector<AggregateRow> aggregates;
    std::vector<PopulationExclusion> exclusions;
    std::map<std::string, std::string> units;
    Coverage coverage;

    // The trials aggregation reduces over: analysed (a provenance id) and not
    // removed by an applied exclusion, in result-row order.
    std::vector<std::string> population() const;
};

// A run declined as a whole, before any trial file is read.
struct RunRefusal {
    std::string message;
    std::vector<decisions::UnresolvedDecision> decisions;
    std::vector<decisions::UnresolvedValue> values;
    core::RefusalCode code = core::RefusalCode::decision_not_made;
};

namespace engine {

std::variant<BatchResult, RunRefusal> analyse(const identity::TrialSet& trials,
                                              const BatchRequest& request,
                                              const registry::Registry& registry);

RefusalRow unidentified_row(const identity::UnidentifiedFile& file, Count ordinal);
RefusalRow refusal_row(std::string trial_id, Count ordinal, const core::Refusal& refusal,
                       const analysis::AnalysisResponse* response);
ResultRow refused_row(std::string trial_id, std::string subject, std::string source_path,
                      std::string code);
void rows_for_step(const core::ProvenanceChain& step, const analysis::AnalysisResponse& response,
                   const std::string& quantity, Count depth, std::vector<ProvenanceRow>& rows);
std::map<std::string, BoundGlobalRow> mass_rows(const BatchRequest& request);
std::set<std::string> subjects_present(const identity::TrialSet& trials);
// The refusal code a file that cannot be read is shown with.
core::RefusalCode read_error_code(const core::ReadError& error);
// Each result row's descriptions, then for a trial stopped as a whole one
// description per quantity, naming what stopped it.
std::vector<DescriptionRow> describing_the_absent(const std::vector<ResultRow>& results,
                                                  std::vector<DescriptionRow> descriptions,
                                                  const std::vector<RefusalRow>& refusals,
                                                  const std::vector<std::string>& quantities);

}  // namespace engine

}  // namespace tavrolin::batch
