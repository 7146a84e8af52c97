#include "batch/write_csv.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "core/files.hpp"
#include "core/read.hpp"
#include "core/text.hpp"
#include "registry/files.hpp"

namespace tavrolin::batch::write_csv {

namespace fs = std::filesystem;

std::string_view file_name(Relation relation) {
    switch (relation) {
        case Relation::results: return "results.csv";
        case Relation::provenance: return "provenance.csv";
        case Relation::descriptions: return "descriptions.csv";
        case Relation::refusals: return "refusals.csv";
        case Relation::warnings: return "warnings.csv";
        case Relation::signals: return "signals.csv";
        case Relation::exclusions: return "exclusions.csv";
        case Relation::aggregates: return "aggregates.csv";
        case Relation::run: return "run.json";
    }
    return {};
}

std::string WriteRefusal::message() const {
    if (kind == Kind::without_run) {
        return "a table records numbers and carries no channel for what produced them, so " +
               path + " takes run.json beside it";
    }
    return "writing " + path + ": " + error;
}

std::string quote(std::string_view cell) {
    if (cell.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(cell);
    std::string out = "\"";
    for (const char c : cell) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string join(const std::vector<std::string>& cells) {
    std::string out;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i != 0) out += ',';
        out += quote(cells[i]);
    }
    return out;
}

std::string display_text(const std::string& path) { return core::visible_bytes(path); }

WriteRefusal WriteRefusal::on(const std::string& path, std::string error, int number) {
    return WriteRefusal{Kind::input_output, display_text(path), std::move(error), number, path};
}

namespace {
std::string system_text(int number) { return registry::files::os_error(number); }
}  // namespace

std::variant<std::string, WriteRefusal> write_file(const std::string& path, std::string_view text) {
    if (const auto fault = core::files::write_whole(path, text)) {
        return WriteRefusal::on(path, core::files::text(*fault, &system_text), fault->number);
    }
    return path;
}

namespace {

template <class Row>
std::string plain_table(const std::vector<Row>& rows) {
    return render_table(Row::header(), rows, [](const Row& row) { return row.cells(); });
}

std::string path_in(const std::string& folder, Relation relation) {
    return (fs::path(folder) / file_name(relation)).string();
}

}  // namespace

std::string relation_text(const BatchResult& result, Relation relation) {
    switch (relation) {
        case Relation::results:
            return render_table(ResultRow::header(result.quantities), result.results,
                                [&](const ResultRow& row) { return row.cells(result.quantities); });
        case Relation::provenance: return plain_table(result.provenance);
        case Relation::descriptions: return plain_table(result.descriptions);
        case Relation::refusals: return plain_table(result.refusals);
        case Relation::warnings: return plain_table(result.warnings);
        case Relation::signals: return plain_table(result.signals);
        case Relation::exclusions: {
            Count ordinal = 0;
            const auto cells = [&](const PopulationExclusion& row) { return row.cells(ordinal++); };
            return render_table(PopulationExclusion::header(), result.exclusions, cells);
        }
        case Relation::aggregates: return plain_table(result.aggregates);
        case Relation::run: return run_json_indented(result.run);
    }
    return {};
}

std::variant<std::vector<std::string>, WriteRefusal> write_csv_selection(
    const BatchResult& result, const std::string& folder, const std::vector<Relation>& selection) {
    return write_selection(folder, selection, !result.aggregates.empty(),
                           [&](Relation relation) { return relation_text(result, relation); });
}

std::variant<std::vector<std::string>, WriteRefusal> write_selection(
    const std::string& folder, const std::vector<Relation>& selection, bool has_aggregate_rows,
    const std::function<std::string(Relation)>& text_of) {
    if (std::find(selection.begin(), selection.end(), Relation::run) == selection.end()) {
        return WriteRefusal{WriteRefusal::Kind::without_run, display_text(folder), {}};
    }
    if (!folder.empty()) {
        if (const auto fault = core::files::make_folders(folder)) {
            return WriteRefusal::on(folder, core::files::text(*fault, &system_text), fault->number);
        }
    }
    // Every file is written in full before any is put in place, and run.json
    // goes in last: a folder whose run.json is new holds the whole new set. A
    // failure before the first file is put in place leaves the earlier set as
    // it was; one while the files are put in place may leave some of them
    // new, but run.json, put in place last, is still the earlier set's. The
    // folder is locked for the whole commit, so sets written into it at once
    // take turns.
    // Every member is staged before any is refused, so that one refusal
    // names every reason the set meets, and every file a remedy must reach.
    // An aggregates.csv of an earlier run would sit beside a run.json that
    // does not account for it: a run without aggregate rows removes it, in
    // its place among the members. The removal passes over an entry that is
    // not there or is no table (a folder, a device).
    std::vector<Relation> order{Relation::run};
    for (const Relation relation : selection) {
        if (relation != Relation::run) order.push_back(relation);
    }
    const auto removed = [&](Relation relation) { return relation == Relation::aggregates && !has_aggregate_rows; };
    std::vector<std::string> written;
    for (const Relation relation : order) {
        if (!removed(relation)) written.push_back(path_in(folder, relation));
    }
    auto staged = core::files::stage_members(written);
    if (const auto* fault = std::get_if<core::files::SetFault>(&staged)) {
        return WriteRefusal::on(written[fault->index], core::files::text(*fault, &system_text),
                                fault->number);
    }
    auto files = std::get<std::vector<core::files::StagedFile>>(std::move(staged));
    std::vector<core::files::StagedFile> members;
    std::vector<std::string> member_paths;
    for (std::size_t k = 0, next = 0; k < order.size(); ++k) {
        const std::string path = path_in(folder, order[k]);
        if (removed(order[k])) {
            members.push_back(core::files::staged_removal(path));
        } else {
            if (const auto error = core::files::append(files[next], text_of(order[k]))) {
                return WriteRefusal::on(path, registry::files::os_error(*error), *error);
            }
            members.push_back(std::move(files[next++]));
        }
        member_paths.push_back(path);
    }
    std::rotate(members.begin(), members.begin() + 1, members.end());
    std::rotate(member_paths.begin(), member_paths.begin() + 1, member_paths.end());
    if (const auto fault = core::files::commit_all(members)) {
        const std::string& failed = member_paths[fault->index];
        return WriteRefusal::on(failed, core::files::text(*fault, &system_text), fault->number);
    }
    return written;
}

}  // namespace tavrolin::batch::write_csv
