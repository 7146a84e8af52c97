#pragma once

// Content identifiers of a batch run: the request digest, provenance ids and
// the run fingerprint. Each is the content digest of a label followed by the
// compact JSON text of a value whose object keys are in byte order, so that
// any front end that builds the same value gets the same identifier.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/request.hpp"
#include "batch/relations.hpp"
#include "core/json.hpp"

namespace tavrolin::batch::fingerprint {

std::string digest(std::string_view label, const core::Json& value);

core::Json method_choice(const analysis::MethodChoice& choice);
// The weighing choice: "start_index" in place of "manual_index".
core::Json weighing_choice(const analysis::WeighingChoice& choice);

analysis::NumberMap without_registry_defaults(const analysis::NumberMap& values,
                                              const analysis::NameSet& from_registry_default);
analysis::TextMap without_registry_defaults(const analysis::TextMap& values,
                                            const analysis::NameSet& from_registry_default);

std::string request_digest(const analysis::AnalysisRequest& request,
                           const std::optional<std::string>& registry_version,
                           const std::map<std::string, double>& body_mass_kilograms_by_subject);

// Rows may arrive in any order: the id rests on their content only.
std::string provenance_id(const std::vector<ProvenanceRow>& step);

struct RunFingerprint {
    std::string text;
    bool acquisition_complete = false;
};

RunFingerprint run_fingerprint(const RunRow& run, const std::set<std::string>& provenance_ids);

}  // namespace tavrolin::batch::fingerprint
