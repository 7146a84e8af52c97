#pragma once

// The typed columns of a batch result's Parquet files: one table per
// relation, each carrying the run record, laid out here and handed to the
// columnar library by the caller.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "batch/engine.hpp"
#include "core/files.hpp"

namespace tavrolin::batch::write_parquet {

enum class ColumnType : std::uint8_t { text = 0, count = 1, number = 2 };

// One column: only the vector of its type holds values, one per row.
struct Column {
    std::string name;
    ColumnType type = ColumnType::text;
    bool nullable = false;
    std::vector<std::string> texts;
    std::vector<std::uint32_t> counts;
    std::vector<std::optional<double>> numbers;
};

struct Table {
    std::string relation;  // results, provenance, ...; the file is "{}.parquet"
    std::vector<Column> columns;
};

// The failure of a Parquet write: an input-output failure on a path, or the
// library's refusal of one relation's table or file.
struct ParquetError {
    enum class Kind : std::uint8_t { input_output = 0, table = 1 };
    Kind kind = Kind::input_output;
    std::string subject;  // display text of the path, or the relation's name
    std::string error;
    int number = 0;  // the system's error number behind an input-output failure, where there is one
    std::string native{};  // the path's own bytes (input-output only)

    // An input-output failure on `path`, shown and kept as it is.
    static ParquetError on(const std::string& path, std::string error, int number);
    std::string message() const;
};

Column text(std::string name, std::vector<std::string> values);
Column counts(std::string name, std::vector<std::uint32_t> values);
Column numbers(std::string name, std::vector<std::optional<double>> values, bool nullable);

Table results_batch(const BatchResult& result);
Table provenance_batch(const BatchResult& result);
Table descriptions_batch(const BatchResult& result);
Table refusals_batch(const BatchResult& result);
Table signals_batch(const BatchResult& result);
Table exclusions_batch(const BatchResult& result);

// The six relations in write order; warnings, aggregates and the run record
// get no file, the record travels in every file's metadata.
std::vector<std::string> relation_names();
Table table(const BatchResult& result, const std::string& relation);

// The folder with its missing parents; nothing when it exists afterwards.
// An empty folder is the working folder, as for the CSV files.
std::optional<ParquetError> prepare_folder(const std::string& folder);

// "{relation}.parquet" in `folder` (a plain join).
std::string file_path(const std::string& folder, const std::string& relation);

// The relations' files, staged for `paths` all at once, so that one refusal
// names every reason any of them meets: the caller writes them, and
// `finish_files` puts the files of all relations in place together once every
// one is written, under the folder's lock, so writers into one folder take
// turns. A failure before the first is put in place leaves the earlier files,
// or none; one while they are put in place may leave some of them new.
std::variant<std::vector<core::files::StagedFile>, ParquetError> stage_files(const std::vector<std::string>& paths);
// `bytes` as the whole content of the staged file for `path`.
std::optional<ParquetError> write_staged(const core::files::StagedFile& file, std::string_view bytes,
                                         const std::string& path);
std::optional<ParquetError> finish_files(std::vector<core::files::StagedFile>& files,
                                         const std::vector<std::string>& paths);

}  // namespace tavrolin::batch::write_parquet
