// A batch run: a folder of trial files (jumps written as delimited text,
// awkward bytes, links, pipes) under a format, a pattern and a request drawn
// from the input. A run is declined with a sentence, or its result writes a
// document that reads back to the same text and is writable by every writer.

#include <cmath>
#include <fstream>

#include "batch/engine.hpp"
#include "batch/write_csv.hpp"
#include "batch/write_json.hpp"
#include "batch/write_parquet.hpp"
#include "core/number_text.hpp"
#include "folder.hpp"
#include "requests.hpp"

namespace {

using namespace tavrolin;

// A trace as an export writes it: one row per sample, the force in the chosen
// column of `columns`, the others a running count.
std::string exported(const core::Trial& trial, std::size_t column, std::size_t columns,
                     const std::string& separator) {
    std::string text;
    for (std::size_t i = 0; i < trial.samples.size(); ++i) {
        for (std::size_t c = 0; c < columns; ++c) {
            if (c > 0) text += separator;
            text += c == column ? core::message_number(trial.samples[i]) : std::to_string(i);
        }
        text += '\n';
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    batch::identity::SourceFormat format;
    format.suffixes = {in.flag() ? ".csv" : "csv"};
    if (in.below(4) == 0) format.suffixes.push_back(in.words(6));
    format.force_column_index = in.below(3);
    const std::size_t columns = format.force_column_index + 1 + in.below(2);
    const bool comma = in.flag();
    format.separator = comma ? core::FieldSeparator::of_character(U',') : core::FieldSeparator::of_whitespace();
    format.sample_rate_hz = in.flag() ? 1000.0 : in.number();
    if (in.flag()) format.sentinel = in.number();
    std::optional<std::string> pattern;
    if (in.flag()) pattern = in.flag() ? std::string("{subject}_{occasion}_{trial}") : in.words(20);

    const auto root = fuzz::scratch_folder("batch");
    static constexpr std::string_view names[] = {"a_pre_1.csv", "a_pre_2.csv", "b_post_1.csv",
                                                 "a_pre_1..csv", "sub/b_pre_3.csv", "t.txt"};
    for (std::size_t n = in.below(4); n > 0; --n) {
        const std::string name(names[in.below(std::size(names))]);
        const core::Trial trial = fuzz::trace(in);
        std::filesystem::create_directories((root / name).parent_path());
        std::ofstream(root / name) << exported(trial, format.force_column_index, columns, comma ? "," : " ");
    }
    fuzz::unpack(in, root, names, static_cast<int>(in.below(3)));

    auto walked = batch::identity::TrialSet::walk(root, format, pattern);
    if (auto* error = std::get_if<batch::identity::WalkError>(&walked)) {
        fuzz::expect_sentence(batch::identity::message(*error), "a walk's error");
        return 0;
    }
    const auto& trials = std::get<batch::identity::TrialSet>(walked);
    for (const auto& file : trials.unidentified) fuzz::expect_sentence(file.message(), "an unidentified file");

    batch::BatchRequest request;
    auto analysis = fuzz::request(in, 1000);
    if (!analysis) return 0;
    request.request = std::move(*analysis);
    if (in.flag()) request = batch::BatchRequest::describing(std::move(request), core::Acquisition{});
    std::vector<std::string> resolved;
    for (const auto& [construct, choice] : request.request.derived) resolved.push_back(construct);
    for (const char* spine : {"system_weight", "movement_onset", "takeoff"}) resolved.push_back(spine);
    if (in.flag()) request = batch::BatchRequest::resolving(std::move(request), resolved);

    auto outcome = batch::engine::analyse(trials, request, fuzz::compiled_registry());
    if (auto* refusal = std::get_if<batch::RunRefusal>(&outcome)) {
        fuzz::expect_sentence(refusal->message, "a declined run");
        return 0;
    }
    const auto& result = std::get<batch::BatchResult>(outcome);
    for (const auto& row : result.refusals) fuzz::expect_sentence(row.message, "a refusal row");
    const std::string written = batch::write_json::to_json(result);
    auto back = batch::write_json::from_json(written);
    // A required number that is not finite (a rate or gravity the caller
    // stated so) is written as null, which the reader refuses.
    bool finite = std::isfinite(result.run.sample_rate_hz);
    for (const auto& global : result.run.bound_globals) finite = finite && std::isfinite(global.value);
    for (const auto& [subject, mass] : result.run.body_mass_kilograms_by_subject) {
        finite = finite && std::isfinite(mass.value);
    }
    for (const auto& signal : result.signals) finite = finite && std::isfinite(signal.threshold);
    if (!finite) {
        FUZZ_EXPECT(std::holds_alternative<std::string>(back) &&
                        std::get<std::string>(back) == "invalid type: null, expected f64",
                    "a document with a null for a required number reads");
        return 0;
    }
    FUZZ_EXPECT(std::holds_alternative<batch::BatchResult>(back),
                "a run's document does not read back: " + std::get<std::string>(back));
    FUZZ_EXPECT(batch::write_json::to_json(std::get<batch::BatchResult>(back)) == written,
                "a run's document reads back to another text");
    for (int relation = 0; relation <= static_cast<int>(batch::write_csv::Relation::run); ++relation) {
        batch::write_csv::relation_text(result, static_cast<batch::write_csv::Relation>(relation));
    }
    for (const std::string& relation : batch::write_parquet::relation_names()) {
        batch::write_parquet::table(result, relation);
    }
    return 0;
}
