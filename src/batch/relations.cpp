/*
 * Turns each batch row into a CSV header and cells, and into a JSON object. Every row type's
 * static header() and its cells() list the same columns in the same order, and number_text formats
 * every number that lands in a text cell. The to_json overloads build generic objects, whose keys
 * come out in byte order. The run record is built once, as an ordered object in declaration order.
 * Its generic form and both written layouts all derive from that one ordered object.
 */
#include "batch/relations.hpp"

#include <cmath>
#include <ostream>

#include "core/json_value.hpp"
#include "core/number_text.hpp"

namespace tavrolin::batch {

namespace relations_cpp {
namespace {

// Copies each view into an owned string, keeping the listed order; every header below is built
// through it.
std::vector<std::string> texts(std::initializer_list<std::string_view> names) {
    return {names.begin(), names.end()};
}

// An absent number becomes JSON null rather than a missing key, so each object always carries the
// same keys.
core::Json optional_json(const std::optional<double>& number) {
    return number ? core::Json(*number) : core::Json(nullptr);
}

// Writes one bound global with its keys in a fixed order, and its source as the name
// core::source_name gives. Both the bound_globals list and each per-subject body mass entry use
// this shape.
core::OrderedJson bound_global_ordered(const BoundGlobalRow& row) {
    core::OrderedJson json = core::OrderedJson::object();
    json["name"] = row.name;
    json["value"] = row.value;
    json["unit"] = row.unit;
    json["unit_symbol"] = row.unit_symbol;
    json["source"] = std::string(core::source_name(row.source));
    return json;
}

}  // namespace
}  // namespace relations_cpp

// Builds the whole text by putting `own` before the shared rest; with no shared part it is just
// `own`.
std::string SharedText::str() const { return shared ? own + *shared : own; }

// Compares without building the joined text. The lengths must add up, `other` must start with
// `own`, and its remainder must equal the shared rest. For example, own "ab" with shared "cd"
// equals "abcd": the size is 4 = 2 + 2, the prefix is "ab" and the remainder is "cd". A null
// shared part counts as an empty rest.
bool operator==(const SharedText& text, std::string_view other) {
    const std::string_view rest = text.shared ? std::string_view(*text.shared) : std::string_view();
    return other.size() == text.own.size() + rest.size() && other.starts_with(text.own) &&
           other.substr(text.own.size()) == rest;
}

std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.str(); }

// Formats as the header states, with no decimals within 1e-9 of the truncation and the shortest
// plain decimal otherwise. core::format_number does the work.
std::string number_text(double x) { return core::format_number(x); }

// An absent value gives an empty cell, the same text as a key that is not there.
std::string number_text(const std::optional<double>& x) { return x ? number_text(*x) : std::string(); }

// Puts the separator only between parts: {"a","b"} gives "a,b", one part gives itself, and no
// parts give the empty text.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

// Five fixed identity columns come first, then one column per quantity in the given order. cells()
// must receive the same list, or the values shift under the wrong headings.
std::vector<std::string> ResultRow::header(const std::vector<std::string>& quantities) {
    std::vector<std::string> out =
        relations_cpp::texts({"trial_id", "subject", "source_path", "provenance_id", "refusal_code"});
    out.insert(out.end(), quantities.begin(), quantities.end());
    return out;
}

// A quantity missing from `values` and one present but absent both give an empty cell. Keys in
// `values` that are not in the list are not written.
std::vector<std::string> ResultRow::cells(const std::vector<std::string>& quantities) const {
    std::vector<std::string> out{trial_id, subject, source_path, provenance_id, refusal_code};
    for (const std::string& key : quantities) {
        auto found = values.find(key);
        out.push_back(found == values.end() ? std::string() : number_text(found->second));
    }
    return out;
}

std::vector<std::string> ProvenanceRow::header() {
    return relations_cpp::texts({"provenance_id", "quantity", "depth", "method_id", "parameter", "value", "source"});
}

std::vector<std::string> ProvenanceRow::cells() const {
    // The depth is written as a plain decimal integer.
    return {provenance_id, quantity, std::to_string(depth), method_id, parameter, value, source};
}

std::vector<std::string> DescriptionRow::header() {
    return relations_cpp::texts({"trial_id", "subject", "quantity", "value", "method_id", "provenance_id", "account"});
}

std::vector<std::string> DescriptionRow::cells() const {
    // The value is empty when absent. The account is converted to its whole text, the shared rest
    // included.
    return {trial_id, subject, quantity, number_text(value), method_id, provenance_id, account};
}

RefusalRow RefusalRow::of(std::string trial_id, Count ordinal, const core::Refusal& refusal,
                          const std::vector<std::string>& absent) {
    // The value cell takes the number if there is one, else the named value, else stays empty. A
    // missing slot or parameter reads as empty, and the absent keys are joined with commas into
    // one cell.
    RefusalRow row;
    row.trial_id = std::move(trial_id);
    row.ordinal = ordinal;
    row.code = std::string(core::code_name(refusal.code));
    row.quantity = join(absent);
    row.method_id = refusal.method_id;
    row.slot = refusal.slot.value_or("");
    row.parameter = refusal.parameter.value_or("");
    if (refusal.value) {
        row.value = number_text(*refusal.value);
    } else if (refusal.named_value) {
        row.value = *refusal.named_value;
    }
    // Details keep their plain shortest form: a threshold of 2.5e-10 must not
    // read as 0 the way a whole-number cell would.
    std::vector<std::string> details;
    for (const auto& [name, number] : refusal.detail) {
        details.push_back(name + "=" + core::message_number(number));
    }
    // Each detail becomes "name=number", in the order the refusal holds them, and the details are
    // joined with commas.
    row.detail = join(details);
    row.available = join(refusal.available);
    row.message = refusal.message;
    return row;
}

std::vector<std::string> RefusalRow::header() {
    return relations_cpp::texts({"trial_id", "ordinal", "code", "quantity", "method_id", "slot", "parameter",
                                 "value", "detail", "available", "message"});
}

std::vector<std::string> RefusalRow::cells() const {
    // The ordinal is written as a decimal integer.
    return {trial_id, std::to_string(ordinal), code, quantity, method_id, slot,
            parameter, value, detail, available, message};
}

std::vector<std::string> WarningRow::header() { return relations_cpp::texts({"trial_id", "ordinal", "message"}); }

std::vector<std::string> WarningRow::cells() const {
    return {trial_id, std::to_string(ordinal), message};
}

// Copies the signal's view fields into owned strings, so the row outlives the signal. The
// qualified keys are joined with commas into one cell.
SignalRow SignalRow::of(std::string trial_id, Count ordinal, const analysis::QualitySignal& signal) {
    SignalRow row;
    row.trial_id = std::move(trial_id);
    row.ordinal = ordinal;
    row.status = std::string(analysis::status_name(signal.status));
    row.label = signal.label;
    row.value = signal.value;
    row.unit = std::string(signal.unit);
    row.threshold = signal.threshold;
    row.qualifies = join(signal.qualifies);
    row.remedy_construct = std::string(signal.remedy_construct);
    row.remedy = signal.remedy;
    return row;
}

std::vector<std::string> SignalRow::header() {
    return relations_cpp::texts({"trial_id", "ordinal", "status", "label", "value", "unit", "threshold",
                                 "qualifies", "remedy_construct", "remedy"});
}

std::vector<std::string> SignalRow::cells() const {
    // The value is empty when absent, while the threshold is always written as a number.
    return {trial_id, std::to_string(ordinal), status, label, number_text(value),
            unit, number_text(threshold), qualifies, remedy_construct, remedy};
}

std::vector<std::string> AggregateRow::header() {
    return relations_cpp::texts({"group_key", "group_kind", "quantity", "value", "dispersion", "n", "method_id",
                                 "provenance_id"});
}

std::vector<std::string> AggregateRow::cells() const {
    // The value and dispersion are empty when absent, and n is a plain integer.
    return {group_key, group_kind, quantity, number_text(value),
            number_text(dispersion), std::to_string(n), method_id, provenance_id};
}

BoundGlobalRow BoundGlobalRow::of(const analysis::BoundGlobal& global) {
    return {std::string(global.name), global.value, std::string(global.unit),
            std::string(global.unit_symbol), global.source};
}

// Unlike cells(), this writes only the quantities present in `values`, each absent one as null. It
// takes no list of quantities, so it knows nothing of the table's columns.
void to_json(core::Json& json, const ResultRow& row) {
    core::Json values = core::Json::object();
    for (const auto& [key, value] : row.values) values[key] = relations_cpp::optional_json(value);
    json = core::Json::object();
    json["trial_id"] = row.trial_id;
    json["source_path"] = row.source_path;
    json["provenance_id"] = row.provenance_id;
    json["refusal_code"] = row.refusal_code;
    json["subject"] = row.subject;
    json["values"] = std::move(values);
}

void to_json(core::Json& json, const ProvenanceRow& row) {
    json = core::Json::object();
    json["provenance_id"] = row.provenance_id;
    json["quantity"] = row.quantity;
    json["depth"] = row.depth;
    json["method_id"] = row.method_id;
    json["parameter"] = row.parameter;
    json["value"] = row.value;
    json["source"] = row.source;
}

void to_json(core::Json& json, const DescriptionRow& row) {
    json = core::Json::object();
    json["trial_id"] = row.trial_id;
    json["subject"] = row.subject;
    json["quantity"] = row.quantity;
    // An absent value is written as null here, where the CSV cell would be empty.
    json["value"] = relations_cpp::optional_json(row.value);
    json["method_id"] = row.method_id;
    json["provenance_id"] = row.provenance_id;
    // The account is written whole, so the JSON never shows the shared split.
    json["account"] = row.account.str();
}

void to_json(core::Json& json, const RefusalRow& row) {
    json = core::Json::object();
    json["trial_id"] = row.trial_id;
    json["ordinal"] = row.ordinal;
    json["code"] = row.code;
    json["quantity"] = row.quantity;
    json["method_id"] = row.method_id;
    json["slot"] = row.slot;
    json["parameter"] = row.parameter;
    json["value"] = row.value;
    json["detail"] = row.detail;
    json["available"] = row.available;
    json["message"] = row.message;
}

void to_json(core::Json& json, const WarningRow& row) {
    json = core::Json::object();
    json["trial_id"] = row.trial_id;
    json["ordinal"] = row.ordinal;
    json["message"] = row.message;
}

void to_json(core::Json& json, const SignalRow& row) {
    json = core::Json::object();
    json["trial_id"] = row.trial_id;
    json["ordinal"] = row.ordinal;
    json["status"] = row.status;
    json["label"] = row.label;
    // Only the value can be absent; the threshold is always a number.
    json["value"] = relations_cpp::optional_json(row.value);
    json["unit"] = row.unit;
    json["threshold"] = row.threshold;
    json["qualifies"] = row.qualifies;
    json["remedy_construct"] = row.remedy_construct;
    json["remedy"] = row.remedy;
}

void to_json(core::Json& json, const AggregateRow& row) {
    json = core::Json::object();
    json["group_key"] = row.group_key;
    json["group_kind"] = row.group_kind;
    json["quantity"] = row.quantity;
    json["value"] = relations_cpp::optional_json(row.value);
    json["dispersion"] = relations_cpp::optional_json(row.dispersion);
    json["n"] = row.n;
    json["method_id"] = row.method_id;
    json["provenance_id"] = row.provenance_id;
}


void to_json(core::Json& json, const RunRow& row) {
    // One form of the record: the generic value is the ordered one re-keyed.
    json = core::Json(to_ordered_json(row));
}

// Keys go in declaration order. An absent version or fingerprint is written as null, so those keys
// are always there.
core::OrderedJson to_ordered_json(const RunRow& row) {
    core::OrderedJson json = core::OrderedJson::object();
    json["tavrolin_version"] = row.tavrolin_version;
    json["registry_version"] =
        row.registry_version ? core::OrderedJson(*row.registry_version) : core::OrderedJson(nullptr);
    json["registry_declared_version"] = row.registry_declared_version
                                            ? core::OrderedJson(*row.registry_declared_version)
                                            : core::OrderedJson(nullptr);
    json["registry_digest"] = row.registry_digest;
    json["request_digest"] = row.request_digest;
    core::OrderedJson globals = core::OrderedJson::array();
    for (const BoundGlobalRow& global : row.bound_globals) globals.push_back(relations_cpp::bound_global_ordered(global));
    json["bound_globals"] = std::move(globals);
    // The key appears only when at least one subject has a mass, so a record without it bound no
    // per-subject masses.
    if (!row.body_mass_kilograms_by_subject.empty()) {
        core::OrderedJson masses = core::OrderedJson::object();
        for (const auto& [subject, global] : row.body_mass_kilograms_by_subject) {
            masses[subject] = relations_cpp::bound_global_ordered(global);
        }
        json["body_mass_kilograms_by_subject"] = std::move(masses);
    }
    json["files_found"] = row.files_found;
    json["files_without_declared_suffix"] = row.files_without_declared_suffix;
    json["files_unidentified"] = row.files_unidentified;
    json["trial_count"] = row.trial_count;
    json["computed_count"] = row.computed_count;
    json["refusal_count"] = row.refusal_count;
    json["acquisition_complete_count"] = row.acquisition_complete_count;
    json["acquisition"] = core::to_ordered_json(row.acquisition);
    json["acquisition_complete"] = row.acquisition_complete;
    // The plate profile's key appears only when one was attributed. Its object comes from
    // core::to_json and is then carried into the ordered form.
    if (row.plate_profile) json["plate_profile"] = core::OrderedJson(core::to_json(*row.plate_profile));
    json["trials_excluded"] = row.trials_excluded;
    json["gates_reporting"] = row.gates_reporting;
    json["gates_applied"] = row.gates_applied;
    json["distinct_provenance_count"] = row.distinct_provenance_count;
    json["trial_identity"] = row.trial_identity;
    json["delimiter"] = row.delimiter;
    json["force_column_index"] = row.force_column_index;
    json["sample_rate_hz"] = row.sample_rate_hz;
    json["sentinel"] = row.sentinel;
    json["samples_matching_the_convention"] = row.samples_matching_the_convention;
    json["samples_carrying_no_number"] = row.samples_carrying_no_number;
    json["run_fingerprint"] =
        row.run_fingerprint ? core::OrderedJson(*row.run_fingerprint) : core::OrderedJson(nullptr);
    return json;
}

// Both layouts write the same ordered record, so they differ only in whitespace.
std::string run_json_compact(const RunRow& row) {
    return core::write_json(to_ordered_json(row), core::JsonLayout::compact);
}

std::string run_json_indented(const RunRow& row) {
    return core::write_json(to_ordered_json(row), core::JsonLayout::indented);
}

}  // namespace tavrolin::batch
