#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "batch/engine.hpp"

namespace tavrolin::batch::write_csv {

// The files a batch result is written as, in declaration order.
enum class Relation : std::uint8_t {
    results = 0,
    provenance = 1,
    descriptions = 2,
    refusals = 3,
    warnings = 4,
    signals = 5,
    exclusions = 6,
    aggregates = 7,
    run = 8,
};

std::string_view file_name(Relation relation);

// The failure of a CSV write: an input-output failure on a path, or a
// selection that would leave the tables without run.json.
struct WriteRefusal {
    enum class Kind : std::uint8_t { input_output = 0, without_run = 1 };
    Kind kind = Kind::input_output;
    std::string path;   // display text of the folder or file concerned
    std::string error;  // the operating system's description (input-output only)
    int number = 0;     // the system's error number behind it, where there is one
    std::string native{};  // that folder's or file's own bytes (input-output only)

    // An input-output failure on `path`, shown and kept as it is.
    static WriteRefusal on(const std::string& path, std::string error, int number);
    std::string message() const;
};

// The cell as it stands in the file: quoted only when it holds a comma, a
// double quote, a carriage return or a line feed.
std::string quote(std::string_view cell);
std::string join(const std::vector<std::string>& cells);

// Header line, then one line per row; every line ends with a line feed.
template <class Rows, class CellsOf>
std::string render_table(const std::vector<std::string>& header, const Rows& rows,
                         CellsOf&& cells_of) {
    std::string text = join(header);
    text += '\n';
    for (const auto& row : rows) {
        text += join(cells_of(row));
        text += '\n';
    }
    return text;
}

// A path's bytes as a sentence shows a name: each byte that is not UTF-8
// shown, so that no two paths read alike (core::visible_bytes).
std::string display_text(const std::string& path);

// Writes the whole text to `path` by renaming a complete new file over it,
// with the group, mode and ACL of the file it replaces (a device or FIFO is
// written to, never replaced); a file a rename cannot replace as it is is
// refused before anything changes. A failure leaves the earlier file, or
// none. The refusal carries the path.
std::variant<std::string, WriteRefusal> write_file(const std::string& path, std::string_view text);

// The selection written into `folder`: run.json first, then every other code
// in the order given (aggregates only when `has_aggregate_rows`; without them
// an aggregates.csv already in the folder is removed), each file's text from
// `text_of`. Stops at the first failure; files written before it stay.
std::variant<std::vector<std::string>, WriteRefusal> write_selection(
    const std::string& folder, const std::vector<Relation>& selection, bool has_aggregate_rows,
    const std::function<std::string(Relation)>& text_of);

// The whole text of one relation of the result, built in memory.
std::string relation_text(const BatchResult& result, Relation relation);

// The selection as files in `folder`, created with its parents; run.json is
// required and written first, aggregates.csv only with aggregate rows.
std::variant<std::vector<std::string>, WriteRefusal> write_csv_selection(
    const BatchResult& result, const std::string& folder, const std::vector<Relation>& selection);

}  // namespace tavrolin::batch::write_csv
