#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/binding.hpp"
#include "analysis/ids.hpp"
#include "analysis/quality.hpp"
#include "analysis/resolution.hpp"
#include "core/json.hpp"
#include "core/provenance.hpp"

namespace tavrolin::analysis {

// The eleven quantities every analysis reports, in report order.
std::span<const Quantity> spine_quantities();

// Every quantity this build can report, one entry per key: the spine
// quantities, then each binding row's outputs in row order. The first
// declaration of a key is the one kept, so its label wins over later rows'.
std::span<const Quantity> quantities();

// The table's entry for a key, or none.
const Quantity* find_quantity(std::string_view key);

// The symbol written beside a unit word; count, boolean and dimensionless
// have none, and a word without a symbol stands for itself.
std::string_view unit_symbol(std::string_view unit);

// What a reported value rests on.
struct RestsOn {
    // The conditioning rules first, then the rules behind what it was computed from.
    IdList contributing_method_ids;
    // Global names read for it, sorted, each once.
    IdList globals_read;
};

// One reported number. Label, unit and symbol always come from the quantity
// table, whichever row declared the quantity.
struct Metric {
    // Views of the quantity table, which lives as long as the process.
    std::string_view key;
    std::string_view label;
    std::optional<double> value;  // present only when finite
    bool carried_no_number = false;  // a value was given and it was NaN or infinite
    std::string_view unit;
    std::string_view unit_symbol;
    RestsOn rests_on;
    std::optional<KeptText> computed_by;
    // A view of a kept text too: notes come from a few fixed sentences.
    std::optional<std::string_view> note;

    // A key the table does not hold is an internal fault.
    static Metric declared(std::string_view key, std::optional<double> value, RestsOn rests_on,
                           std::optional<std::string_view> note);
    static Metric from_declaration(const Quantity& declaration, std::optional<double> value,
                                   RestsOn rests_on, std::optional<std::string_view> note);
    // A key's entry of the quantity table, or of the spine quantities (the
    // table's first entries), without looking it up. `note` is a kept text:
    // the spine's notes are interned once, so a run looks none up.
    static Metric of_entry(const Quantity& entry, std::optional<double> value, RestsOn&& rests_on,
                           std::optional<std::string_view> note);
};

// Each record's object in the analysis document, its keys in byte order; its
// JSON value is read back from that text.
void write_json(core::JsonWriter& out, const Metric& metric);
void to_json(core::Json& json, const Metric& metric);

// One value bound for the whole analysis (gravity, body mass, a stated touchdown).
struct BoundGlobal {
    std::string_view name;
    double value = 0.0;
    std::string_view unit;
    std::string_view unit_symbol;
    core::ParameterSource source = core::ParameterSource::stated;
};

void write_json(core::JsonWriter& out, const BoundGlobal& global);

// The keys, in metric order, of the metrics a rule stands behind: those it
// computed and those that list it among their contributing rules.
std::vector<std::string> metrics_resting_on(std::span<const Metric> metrics,
                                            std::string_view method_id);

// Force levels in newtons; each absent when it was not finite.
struct Levels {
    std::optional<double> system_weight_newtons;
    std::optional<double> weighing_standard_deviation_newtons;
    std::optional<double> onset_band_lower_newtons;
    std::optional<double> onset_band_upper_newtons;
    std::optional<double> takeoff_threshold_newtons;
};

void write_json(core::JsonWriter& out, const Levels& levels);

// One phase between two placed landmarks.
struct PlacedRegion {
    std::string_view phase;
    std::size_t start_index = 0;
    std::size_t end_index = 0;
    double start_seconds = 0.0;
    double end_seconds = 0.0;
    IdList placed_by;  // the rules that placed its bounds
};

void write_json(core::JsonWriter& out, const PlacedRegion& region);

// What one run of the pipeline returns. It stores no provenance chains; they
// are built from it when asked for.
struct AnalysisResponse {
    std::size_t samples_carrying_no_number = 0;
    std::size_t samples_matching_the_convention = 0;  // the trial's declared missing value
    std::size_t weighing_start_index = 0;
    std::size_t weighing_end_index = 0;  // one past the epoch's last sample
    std::optional<std::size_t> onset_index;
    std::optional<std::size_t> takeoff_index;
    std::optional<std::size_t> touchdown_index;  // stated or found
    Levels levels;
    std::vector<BoundMethod> bound_methods;
    std::vector<BoundGlobal> bound_globals;
    std::vector<Metric> metrics;
    std::vector<PlacedRegion> regions;
    std::vector<std::string> warnings;
    std::vector<QualitySignal> signals;
    // Rules that declined while the run went on, in the order they ran.
    std::vector<DeclinedRule> refusals;
    // Shown by the module's result object; not part of the document.
    std::size_t weighing_epoch_tied_window_count = 1;
};

// One member of the response's JSON object: its key and what writes its value.
struct ResponseMember {
    std::string_view key;
    void (*write)(core::JsonWriter& out, const AnalysisResponse& response);
};

// The response's members in byte order of their keys, so a document that
// adds members of its own can write them all in that order.
std::span<const ResponseMember> response_members();

// Every object with its keys in byte order; absent optionals are null and a
// declined rule is written as the refusal it shows.
void write_json(core::JsonWriter& out, const AnalysisResponse& response);
void to_json(core::Json& json, const AnalysisResponse& response);

}  // namespace tavrolin::analysis
