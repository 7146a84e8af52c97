/*
 * Builds the typed column tables for each relation of a batch result and carries out the file side
 * of writing them. Each *_batch function turns one row vector of BatchResult into a Table with a
 * fixed column order: text columns are pulled field by field through TAVROLIN_TEXT, ordinals and
 * depths are narrowed to 32 bits, and optional numbers become number columns. table() picks the
 * builder by relation name. Writing runs prepare_folder, then file_path per relation, stage_files
 * for all paths at once, write_staged per file, and finish_files to commit; each failure comes
 * back as an input-output ParquetError naming the path concerned.
 */
#include "batch/write_parquet.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include "batch/write_csv.hpp"
#include "core/assert.hpp"
#include "registry/files.hpp"

namespace tavrolin::batch::write_parquet {

// The raw path is kept in native, while subject gets the form from write_csv::display_text, so
// messages read well and the exact bytes stay available.
ParquetError ParquetError::on(const std::string& path, std::string error, int number) {
    return ParquetError{Kind::input_output, write_csv::display_text(path), std::move(error), number, path};
}

// Input-output failures read "writing <subject>: <error>"; a table refusal drops the verb, e.g.
// "results: <error>".
std::string ParquetError::message() const {
    if (kind == Kind::input_output) return "writing " + subject + ": " + error;
    return subject + ": " + error;
}

// The type stays at its default, text, and nullable stays false.
Column text(std::string name, std::vector<std::string> values) {
    Column column;
    column.name = std::move(name);
    column.texts = std::move(values);
    return column;
}

// Count columns built here are never nullable.
Column counts(std::string name, std::vector<std::uint32_t> values) {
    Column column;
    column.name = std::move(name);
    column.type = ColumnType::count;
    column.counts = std::move(values);
    return column;
}

Column numbers(std::string name, std::vector<std::optional<double>> values, bool nullable) {
    Column column;
    column.name = std::move(name);
    column.type = ColumnType::number;
    column.nullable = nullable;
    column.numbers = std::move(values);
    return column;
}

namespace {

// One text per row in row order, so the column length always equals rows.size().
template <class Rows, class Field>
std::vector<std::string> texts_of(const Rows& rows, Field field) {
    std::vector<std::string> values;
    values.reserve(rows.size());
    for (const auto& row : rows) values.push_back(field(row));
    return values;
}

// The assertion stops a Count above UINT32_MAX rather than letting the cast wrap; 4294967296 would
// otherwise become 0.
std::uint32_t narrow(Count value) {
    TAVROLIN_ASSERT(value <= UINT32_MAX, "an ordinal or depth beyond 32 bits");
    return static_cast<std::uint32_t>(value);
}

}  // namespace

// The field name is stringized, so each column is named exactly like the row member:
// TAVROLIN_TEXT(rows, trial_id) gives a column "trial_id" holding each row.trial_id.
#define TAVROLIN_TEXT(rows, field) \
    text(#field, texts_of(rows, [](const auto& row) { return row.field; }))

Table results_batch(const BatchResult& result) {
    const auto& rows = result.results;
    Table table{"results",
                {TAVROLIN_TEXT(rows, trial_id), TAVROLIN_TEXT(rows, subject),
                 TAVROLIN_TEXT(rows, source_path), TAVROLIN_TEXT(rows, provenance_id),
                 TAVROLIN_TEXT(rows, refusal_code)}};
    // After the five text columns comes one nullable number column per quantity, in
    // result.quantities order.
    for (const std::string& quantity : result.quantities) {
        std::vector<std::optional<double>> values;
        values.reserve(rows.size());
        for (const ResultRow& row : rows) {
            const auto found = row.values.find(quantity);
            // A row lacking this quantity gets null, so every number column still has one entry
            // per row.
            values.push_back(found == row.values.end() ? std::nullopt : found->second);
        }
        table.columns.push_back(numbers(quantity, std::move(values), true));
    }
    return table;
}

Table provenance_batch(const BatchResult& result) {
    const auto& rows = result.provenance;
    std::vector<std::uint32_t> depths;
    // Each depth goes through narrow, so a depth past 32 bits stops at the assertion instead of
    // being truncated.
    for (const ProvenanceRow& row : rows) depths.push_back(narrow(row.depth));
    return {"provenance",
            {TAVROLIN_TEXT(rows, provenance_id), TAVROLIN_TEXT(rows, quantity),
             counts("depth", std::move(depths)), TAVROLIN_TEXT(rows, method_id),
             TAVROLIN_TEXT(rows, parameter), TAVROLIN_TEXT(rows, value),
             TAVROLIN_TEXT(rows, source)}};
}

Table descriptions_batch(const BatchResult& result) {
    const auto& rows = result.descriptions;
    std::vector<std::optional<double>> values;
    for (const DescriptionRow& row : rows) values.push_back(row.value);
    return {"descriptions",
            {TAVROLIN_TEXT(rows, trial_id), TAVROLIN_TEXT(rows, subject),
             TAVROLIN_TEXT(rows, quantity), numbers("value", std::move(values), true),
             TAVROLIN_TEXT(rows, method_id), TAVROLIN_TEXT(rows, provenance_id),
             TAVROLIN_TEXT(rows, account)}};
}

Table refusals_batch(const BatchResult& result) {
    const auto& rows = result.refusals;
    std::vector<std::uint32_t> ordinals;
    for (const RefusalRow& row : rows) ordinals.push_back(narrow(row.ordinal));
    return {"refusals",
            {TAVROLIN_TEXT(rows, trial_id), counts("ordinal", std::move(ordinals)),
             TAVROLIN_TEXT(rows, code), TAVROLIN_TEXT(rows, quantity),
             TAVROLIN_TEXT(rows, method_id), TAVROLIN_TEXT(rows, slot),
             TAVROLIN_TEXT(rows, parameter), TAVROLIN_TEXT(rows, value),
             TAVROLIN_TEXT(rows, detail), TAVROLIN_TEXT(rows, available),
             TAVROLIN_TEXT(rows, message)}};
}

// Threshold is the one number column declared non-nullable, though its values are still optionals.
Table signals_batch(const BatchResult& result) {
    const auto& rows = result.signals;
    std::vector<std::uint32_t> ordinals;
    std::vector<std::optional<double>> values;
    std::vector<std::optional<double>> thresholds;
    for (const SignalRow& row : rows) {
        ordinals.push_back(narrow(row.ordinal));
        values.push_back(row.value);
        thresholds.push_back(row.threshold);
    }
    return {"signals",
            {TAVROLIN_TEXT(rows, trial_id), counts("ordinal", std::move(ordinals)),
             TAVROLIN_TEXT(rows, status), TAVROLIN_TEXT(rows, label),
             numbers("value", std::move(values), true), TAVROLIN_TEXT(rows, unit),
             numbers("threshold", std::move(thresholds), false), TAVROLIN_TEXT(rows, qualifies),
             TAVROLIN_TEXT(rows, remedy_construct), TAVROLIN_TEXT(rows, remedy)}};
}

Table exclusions_batch(const BatchResult& result) {
    const auto& rows = result.exclusions;
    std::vector<std::uint32_t> ordinals;
    std::vector<std::string> outcomes;
    std::vector<std::string> parameters;
    std::vector<std::optional<double>> values;
    // Exclusion ordinals are each row's position in result.exclusions, not a stored field; applied
    // maps to "removed" or "reported", and an absent parameter becomes an empty string so that
    // column stays plain text.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ordinals.push_back(narrow(i));
        outcomes.push_back(rows[i].applied ? "removed" : "reported");
        parameters.push_back(rows[i].parameter.value_or(""));
        values.push_back(rows[i].value);
    }
    return {"exclusions",
            {TAVROLIN_TEXT(rows, trial_id), counts("ordinal", std::move(ordinals)),
             TAVROLIN_TEXT(rows, method_id), text("outcome", std::move(outcomes)),
             text("parameter", std::move(parameters)), numbers("value", std::move(values), true),
             TAVROLIN_TEXT(rows, criterion)}};
}

#undef TAVROLIN_TEXT

// table() accepts exactly these names, so adding a relation means changing both places.
std::vector<std::string> relation_names() {
    return {"results", "provenance", "descriptions", "refusals", "signals", "exclusions"};
}

Table table(const BatchResult& result, const std::string& relation) {
    if (relation == "results") return results_batch(result);
    if (relation == "provenance") return provenance_batch(result);
    if (relation == "descriptions") return descriptions_batch(result);
    if (relation == "refusals") return refusals_batch(result);
    if (relation == "signals") return signals_batch(result);
    // Any name other than the six reaches this assertion instead of silently building the
    // exclusions table.
    TAVROLIN_ASSERT(relation == "exclusions", "a relation without a Parquet file");
    return exclusions_batch(result);
}

// An empty folder means the working folder, so nothing is created and no error is possible;
// otherwise a make_folders fault is worded through std::generic_category for its number.
std::optional<ParquetError> prepare_folder(const std::string& folder) {
    if (folder.empty()) return std::nullopt;
    if (const auto fault = core::files::make_folders(folder)) {
        return ParquetError::on(
            folder, core::files::text(*fault, [](int number) { return std::generic_category().message(number); }),
            fault->number);
    }
    return std::nullopt;
}

// Folder "out" and relation "signals" give "out/signals.parquet" on POSIX; an empty folder gives
// just "signals.parquet".
std::string file_path(const std::string& folder, const std::string& relation) {
    return (std::filesystem::path(folder) / (relation + ".parquet")).string();
}

namespace {

// Error numbers from staging, writing and committing are worded through registry::files::os_error,
// not the generic category used by prepare_folder.
std::string system_text(int number) { return registry::files::os_error(number); }

}  // namespace

// All paths are staged in one call; on a SetFault, fault->index selects the path the failure
// concerns, so the error names that file.
std::variant<std::vector<core::files::StagedFile>, ParquetError> stage_files(const std::vector<std::string>& paths) {
    auto staged = core::files::stage_members(paths);
    if (const auto* fault = std::get_if<core::files::SetFault>(&staged)) {
        return ParquetError::on(paths[fault->index], core::files::text(*fault, &system_text),
                                fault->number);
    }
    return std::get<std::vector<core::files::StagedFile>>(std::move(staged));
}

std::optional<ParquetError> write_staged(const core::files::StagedFile& file, std::string_view bytes,
                                         const std::string& path) {
    // A single append of bytes; its error number supplies both the message text and the stored
    // number.
    if (const auto error = core::files::append(file, bytes)) {
        return ParquetError::on(path, system_text(*error), *error);
    }
    return std::nullopt;
}

std::optional<ParquetError> finish_files(std::vector<core::files::StagedFile>& files,
                                         const std::vector<std::string>& paths) {
    // A commit fault's index maps back into paths, so files and paths must match in length and
    // order.
    if (const auto fault = core::files::commit_all(files)) {
        return ParquetError::on(paths[fault->index], core::files::text(*fault, &system_text),
                                fault->number);
    }
    return std::nullopt;
}

}  // namespace tavrolin::batch::write_parquet
