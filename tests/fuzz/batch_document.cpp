// The JSON result document of a batch run. What reads must write again, read
// back to the same text, and be writable by every writer: CSV, Parquet's
// typed columns and run.json.

#include "batch/write_csv.hpp"
#include "batch/write_json.hpp"
#include "batch/write_parquet.hpp"
#include "input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavrolin;
    using namespace tavrolin::batch;
    // The input bytes are read in place as the document's text, with no check that they are UTF-8,
    // so the reader meets any bytes.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto read = write_json::from_json(text);
    // A refused document ends the run once its message is a sentence; only a document that reads
    // goes on to the writers.
    if (auto* message = std::get_if<std::string>(&read)) {
        fuzz::expect_sentence(*message, "a document's refusal");
        return 0;
    }
    const BatchResult& result = std::get<BatchResult>(read);
    // The document is written, read back and written again; the two texts must match, even where
    // the input's own spelling of the same result differed.
    const std::string written = write_json::to_json(result);
    auto back = write_json::from_json(written);
    FUZZ_EXPECT(std::holds_alternative<BatchResult>(back),
                "a written document does not read back: " + std::get<std::string>(back));
    const BatchResult& again = std::get<BatchResult>(back);
    FUZZ_EXPECT(write_json::to_json(again) == written, "a document read back writes another text");
    // Beyond equal text, the coverage line of the read-back result must match the first result's.
    FUZZ_EXPECT(again.coverage.line() == result.coverage.line(), "a document read back covers otherwise");

    // Relations are walked by number from 0 through `run`; each must give some CSV text, whatever
    // the result holds.
    for (int relation = 0; relation <= static_cast<int>(write_csv::Relation::run); ++relation) {
        const std::string csv =
            write_csv::relation_text(result, static_cast<write_csv::Relation>(relation));
        FUZZ_EXPECT(!csv.empty(), "an empty CSV relation");
    }
    for (const std::string& relation : write_parquet::relation_names()) {
        const write_parquet::Table table = write_parquet::table(result, relation);
        for (const auto& column : table.columns) {
            // A column's rows are counted across all three stores, whichever it fills, and must
            // match the first column's count; `front()` is reached only inside the loop, where a
            // column exists.
            const std::size_t rows = column.texts.size() + column.counts.size() + column.numbers.size();
            FUZZ_EXPECT(rows == table.columns.front().texts.size() +
                                    table.columns.front().counts.size() +
                                    table.columns.front().numbers.size(),
                        "Parquet columns of unequal length");
        }
    }
    return 0;
}
