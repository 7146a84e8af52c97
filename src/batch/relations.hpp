#pragma once

// The rows of a batch result's relations and the run record. Field order is
// declaration order: the key order of a record written field by field and the
// column order of its CSV table.

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/quality.hpp"
#include "analysis/response.hpp"
#include "core/acquisition.hpp"
#include "core/json.hpp"
#include "core/json_value.hpp"
#include "core/provenance.hpp"
#include "core/refusal.hpp"

namespace tavrolin::batch {

using Count = std::uint64_t;

// The text of every number a batch puts into a text field: no decimals within
// 1e-9 of its truncation toward zero, otherwise shortest plain decimal.
std::string number_text(double x);
std::string number_text(const std::optional<double>& x);  // empty when absent

std::string join(const std::vector<std::string>& parts, std::string_view separator = ",");

struct ResultRow {
    std::string trial_id;
    std::string source_path;
    std::string provenance_id;
    std::string refusal_code;
    std::string subject;
    std::map<std::string, std::optional<double>> values;

    static std::vector<std::string> header(const std::vector<std::string>& quantities);
    std::vector<std::string> cells(const std::vector<std::string>& quantities) const;
};

struct ProvenanceRow {
    std::string provenance_id;
    std::string quantity;
    Count depth = 0;
    std::string method_id;
    std::string parameter;
    std::string value;
    std::string source;

    static std::vector<std::string> header();
    std::vector<std::string> cells() const;
};

// A text made of the row's own first part and a rest held once for every
// row that shows it: the accounts of one path repeat the same chain of steps
// in every trial, and only their first line (the trial's value) is their own.
// It reads as the one whole text wherever it is shown.
struct SharedText {
    std::string own;
    std::shared_ptr<const std::string> shared;  // after `own`; none for a text of its own only

    SharedText() = default;
    SharedText(std::string text) : own(std::move(text)) {}
    SharedText(const char* text) : own(text) {}
    SharedText(std::string own_part, std::shared_ptr<const std::string> shared_part)
        : own(std::move(own_part)), shared(std::move(shared_part)) {}

    std::string str() const;
    operator std::string() const { return str(); }
};

bool operator==(const SharedText& text, std::string_view other);
std::ostream& operator<<(std::ostream& out, const SharedText& text);

struct DescriptionRow {
    std::string trial_id;
    std::string subject;
    std::string quantity;
    std::optional<double> value;
    std::string method_id;
    std::string provenance_id;
    SharedText account;

    static std::vector<std::string> header();
    std::vector<std::string> cells() const;
};

struct RefusalRow {
    std::string trial_id;
    Count ordinal = 0;
    std::string code;
    std::string quantity;
    std::string method_id;
    std::string slot;
    std::string parameter;
    std::string value;
    std::string detail;
    std::string available;
    std::string message;

    // A refusal written as a row: `absent` are the keys it left without a
    // number.
    static RefusalRow of(std::string trial_id, Count ordinal, const core::Refusal& refusal,
                         const std::vector<std::string>& absent);
    static std::vector<std::string> header();
    std::vector<std::string> cells() const;
};

struct WarningRow {
    std::string trial_id;
    Count ordinal = 0;
    std::string message;

    static std::vector<std::string> header();
    std::vector<std::string> cells() const;
};

struct SignalRow {
    std::string trial_id;
    Count ordinal = 0;
    std::string status;
    std::string label;
    std::optional<double> value;
    std::string unit;
    double threshold = 0.0;
    std::string qualifies;
    std::string remedy_construct;
    std::string remedy;

    static SignalRow of(std::string trial_id, Count ordinal, const analysis::QualitySignal& signal);
    static std::vector<std::string> header();
    std::vector<std::string> cells() const;
};

struct AggregateRow {
    std::string group_key;
    std::string group_kind;
    std::string quantity;
    std::optional<double> value;
    std::optional<double> dispersion;
    Count n = 0;
    std::string method_id;
    std::string provenance_id;

    static std::vector<std::string> header();
    std::vector<std::string> cells() const;
};

struct BoundGlobalRow {
    std::string name;
    double value = 0.0;
    std::string unit;
    std::string unit_symbol;
    core::ParameterSource source = core::ParameterSource::stated;

    static BoundGlobalRow of(const analysis::BoundGlobal& global);
};

struct RunRow {
    std::string tavrolin_version;
    std::optional<std::string> registry_version;
    std::optional<std::string> registry_declared_version;
    std::string registry_digest;
    std::string request_digest;
    std::vector<BoundGlobalRow> bound_globals;
    std::map<std::string, BoundGlobalRow> body_mass_kilograms_by_subject;
    Count files_found = 0;
    Count files_without_declared_suffix = 0;
    Count files_unidentified = 0;
    Count trial_count = 0;
    Count computed_count = 0;
    Count refusal_count = 0;
    Count acquisition_complete_count = 0;
    core::Acquisition acquisition;
    bool acquisition_complete = false;
    std::optional<core::PlateProfileAttribution> plate_profile;
    Count trials_excluded = 0;
    Count gates_reporting = 0;
    Count gates_applied = 0;
    Count distinct_provenance_count = 0;
    std::string trial_identity;
    std::string delimiter;
    Count force_column_index = 0;
    double sample_rate_hz = 0.0;
    std::string sentinel;
    Count samples_matching_the_convention = 0;
    Count samples_carrying_no_number = 0;
    std::optional<std::string> run_fingerprint;
};

// Generic JSON objects (keys in byte order): the result document, the Python
// dictionaries and the fingerprints.
void to_json(core::Json& json, const ResultRow& row);
void to_json(core::Json& json, const ProvenanceRow& row);
void to_json(core::Json& json, const DescriptionRow& row);
void to_json(core::Json& json, const RefusalRow& row);
void to_json(core::Json& json, const WarningRow& row);
void to_json(core::Json& json, const SignalRow& row);
void to_json(core::Json& json, const AggregateRow& row);
void to_json(core::Json& json, const RunRow& row);

// The run record with its fields in declaration order (run.json, the Parquet
// metadata entry).
core::OrderedJson to_ordered_json(const RunRow& row);
std::string run_json_compact(const RunRow& row);
std::string run_json_indented(const RunRow& row);

template <typename Row>
core::Json rows_json(const std::vector<Row>& rows) {
    core::Json list = core::Json::array();
    for (const Row& row : rows) list.push_back(core::Json(row));
    return list;
}

}  // namespace tavrolin::batch
