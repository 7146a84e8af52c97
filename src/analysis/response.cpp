/*
 * Builds the process-wide table of reportable quantities and writes an analysis response as JSON.
 * The table starts with the spine quantities and adds each binding output whose key is new.
 * find_quantity, unit_symbol and the Metric factories read that table, so every metric takes its
 * label, unit and symbol from the first declaration of its key. Each writer emits its object's
 * keys in byte order by hand. The response writer walks RESPONSE_MEMBERS, so that array must stay
 * sorted by key for the document's order to hold.
 */
#include "analysis/response.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <iterator>

#include "analysis/document.hpp"
#include "core/assert.hpp"
#include "core/json_value.hpp"

namespace tavrolin::analysis {
namespace response_cpp {
namespace {

// The spine facts name the construct whose bound rule produced them; the
// numbers of the spine defaults name the method that always computes them.
constexpr Quantity SPINE_QUANTITIES[] = {
    {"system_weight_newtons", "System weight", "newtons", std::nullopt, "system_weight"},
    {"system_mass_kilograms", "System mass", "kilograms", std::nullopt, "system_weight"},
    {"onset_time_seconds", "Movement onset", "seconds", std::nullopt, "movement_onset"},
    {"takeoff_time_seconds", "Takeoff", "seconds", std::nullopt, "takeoff"},
    {"time_to_takeoff_seconds", "Time to takeoff", "seconds", "time_to_takeoff.onset_to_takeoff",
     std::nullopt},
    {"flight_time_seconds", "Flight time", "seconds", "flight_time.takeoff_to_touchdown",
     std::nullopt},
    {"takeoff_velocity_meters_per_second", "Takeoff velocity", "meters_per_second",
     "impulse.net_vertical.as_performance_determinant", std::nullopt},
    {"net_impulse_newton_seconds", "Net impulse", "newton_seconds",
     "impulse.net_vertical.as_performance_determinant", std::nullopt},
    {"jump_height_from_takeoff_meters", "Jump height, takeoff frame", "meters",
     "jumpheight.takeoff.impulse_momentum", std::nullopt},
    {"jump_height_from_flight_time_meters", "Jump height, flight time", "meters",
     "jumpheight.takeoff.flight_time", std::nullopt},
    {"reactive_strength_index_modified", "RSI modified", "meters_per_second",
     "rsimod.jh_tov_over_ttt", std::nullopt},
};

// Copies the spine first, then walks every binding's outputs in row order, appending an output
// only when no earlier entry has its key; a key declared by the spine and again by a row keeps the
// spine's entry. Each output is checked by a linear scan, so building costs about the square of
// the table's size, paid once by quantities().
std::vector<Quantity> build_quantities() {
    std::vector<Quantity> table(std::begin(SPINE_QUANTITIES), std::end(SPINE_QUANTITIES));
    for (const Binding& binding : bindings()) {
        for (const Quantity& output : binding.outputs) {
            bool known = false;
            for (const Quantity& entry : table) {
                if (entry.key == output.key) {
                    known = true;
                    break;
                }
            }
            if (!known) table.push_back(output);
        }
    }
    return table;
}

struct UnitSymbol {
    std::string_view unit;
    std::string_view symbol;
};

// Searched linearly by unit_symbol. Count, boolean and dimensionless map to an empty symbol, which
// unit_symbol returns as found; a word absent from this array is returned unchanged instead.
constexpr UnitSymbol UNIT_SYMBOLS[] = {
    {"newtons", "N"},
    {"seconds", "s"},
    {"meters", "m"},
    {"kilograms", "kg"},
    {"watts", "W"},
    {"percent", "%"},
    {"newton_seconds", "N.s"},
    {"meters_per_second", "m/s"},
    {"newtons_per_second", "N/s"},
    {"watts_per_second", "W/s"},
    {"newtons_per_kilogram", "N/kg"},
    {"meters_per_second_squared", "m/s2"},
    {"kilograms_to_the_exponent", "kg^e"},
    {"newtons_per_kilogram_to_the_exponent", "N/kg^e"},
    {"count", ""},
    {"boolean", ""},
    {"dimensionless", ""},
};

// Writes records as one JSON array, each element through the write_json overload for Record, so
// every record type used here needs such an overload in scope.
template <typename Record>
void write_array(core::JsonWriter& out, const std::vector<Record>& records) {
    out.begin_array();
    for (const Record& record : records) write_json(out, record);
    out.end_array();
}

// The response's members in byte order of their keys.
constexpr ResponseMember RESPONSE_MEMBERS[] = {
    {"bound_globals", [](core::JsonWriter& out, const AnalysisResponse& r) {
         // Each lambda captures nothing, so it converts to ResponseMember's plain function pointer
         // and the array can stay constexpr; a new member must go at its key's sorted place.
         write_array(out, r.bound_globals);
     }},
    {"bound_methods", [](core::JsonWriter& out, const AnalysisResponse& r) {
         write_array(out, r.bound_methods);
     }},
    {"levels", [](core::JsonWriter& out, const AnalysisResponse& r) { write_json(out, r.levels); }},
    {"metrics", [](core::JsonWriter& out, const AnalysisResponse& r) {
         write_array(out, r.metrics);
     }},
    {"onset_index", [](core::JsonWriter& out, const AnalysisResponse& r) {
         // optional_number writes null when the index is absent.
         out.optional_number(r.onset_index);
     }},
    {"refusals", [](core::JsonWriter& out, const AnalysisResponse& r) {
         out.begin_array();
         // Declined rules have no write_json of their own: each is turned into the refusal it
         // shows, converted to a Json value and written whole.
         for (const DeclinedRule& rule : r.refusals) out.value(core::to_json(refusal_from_rule(rule)));
         out.end_array();
     }},
    {"regions", [](core::JsonWriter& out, const AnalysisResponse& r) {
         write_array(out, r.regions);
     }},
    {"samples_carrying_no_number", [](core::JsonWriter& out, const AnalysisResponse& r) {
         out.number(r.samples_carrying_no_number);
     }},
    {"signals", [](core::JsonWriter& out, const AnalysisResponse& r) {
         write_array(out, r.signals);
     }},
    {"takeoff_index", [](core::JsonWriter& out, const AnalysisResponse& r) {
         out.optional_number(r.takeoff_index);
     }},
    {"touchdown_index", [](core::JsonWriter& out, const AnalysisResponse& r) {
         out.optional_number(r.touchdown_index);
     }},
    {"warnings", [](core::JsonWriter& out, const AnalysisResponse& r) { out.strings(r.warnings); }},
    {"weighing_end_index", [](core::JsonWriter& out, const AnalysisResponse& r) {
         out.number(r.weighing_end_index);
     }},
    {"weighing_start_index", [](core::JsonWriter& out, const AnalysisResponse& r) {
         out.number(r.weighing_start_index);
     }},
};

}  // namespace
}  // namespace response_cpp

// A view of the constexpr array itself, so these are the addresses of_entry tests for;
// quantities() holds copies at other addresses.
std::span<const Quantity> spine_quantities() { return response_cpp::SPINE_QUANTITIES; }

std::span<const Quantity> quantities() {
    // Built on first call under the language's thread-safe static initialization and never changed
    // afterwards, so spans and pointers into it stay valid for the process.
    static const std::vector<Quantity> table = response_cpp::build_quantities();
    return table;
}

const Quantity* find_quantity(std::string_view key) {
    // The table holds each key once; looked up by halving an index sorted by key.
    static const std::vector<const Quantity*> by_key = [] {
        std::vector<const Quantity*> index;
        for (const Quantity& entry : quantities()) index.push_back(&entry);
        // Orders pointers by byte order of their keys; stable_sort keeps table order among equal
        // keys, though build_quantities leaves none.
        std::stable_sort(index.begin(), index.end(),
                         [](const Quantity* a, const Quantity* b) { return a->key < b->key; });
        return index;
    }();
    // lower_bound lands on the first entry whose key is not less than the wanted one. It is a
    // match only if that key is equal. A key falling between two stored keys lands on the larger
    // one and gives nullptr, as does running past the end.
    const auto found = std::lower_bound(
        by_key.begin(), by_key.end(), key,
        [](const Quantity* entry, std::string_view wanted) { return entry->key < wanted; });
    return found != by_key.end() && (*found)->key == key ? *found : nullptr;
}

// Linear scan, first exact match wins; an unknown word comes back as the very view passed in, so
// its lifetime is the caller's.
std::string_view unit_symbol(std::string_view unit) {
    for (const response_cpp::UnitSymbol& entry : response_cpp::UNIT_SYMBOLS) {
        if (entry.unit == unit) return entry.symbol;
    }
    return unit;
}

namespace response_cpp {
namespace {

// `note` is already a kept text; `symbol` is the unit's.
// Made where it is returned: one object, its value set as a number.
Metric metric_of(const Quantity& entry, std::optional<KeptText> computed_by,
                 std::optional<double> value, RestsOn&& rests_on,
                 std::optional<std::string_view> note, std::string_view symbol) {
    // Each member set once, in place.
    const bool carries_number = value && std::isfinite(*value);
    // value splits three ways. Absent gives no value and carried_no_number false; finite gives the
    // value. NaN or infinity gives no value and carried_no_number true, so a reader can tell an
    // unsupplied number from a non-finite one. For example, 1.0/0.0 is written as value null with
    // carried_no_number true.
    return Metric{entry.key,
                  entry.label,
                  carries_number ? std::optional<double>(*value) : std::nullopt,
                  value && !carries_number,
                  entry.unit,
                  symbol,
                  std::move(rests_on),
                  computed_by,
                  note};
}

// Looks up the unit symbol and interns the note, so the metric holds only kept views; of_entry
// skips both steps for spine entries.
Metric made_of(const Quantity& entry, std::optional<KeptText> computed_by,
                std::optional<double> value, RestsOn&& rests_on,
                std::optional<std::string_view> note) {
    const std::string_view symbol = analysis::unit_symbol(entry.unit);
    std::optional<std::string_view> kept_note;
    if (note) kept_note = interned(*note);
    return metric_of(entry, computed_by, value, std::move(rests_on), kept_note, symbol);
}

// Interns an optional method id, passing absence through.
std::optional<KeptText> kept(std::optional<std::string_view> id) {
    if (id) return interned(*id);
    return std::nullopt;
}

// The spine entries' methods as kept texts, interned once: every run reports
// these entries, and finding an id's kept text each time costs a lookup.
std::optional<KeptText> spine_computed_by(std::size_t i) {
    // Built once on first use; i must index SPINE_QUANTITIES, which of_entry's address check
    // ensures.
    static const auto ids = [] {
        std::array<std::optional<KeptText>, std::size(SPINE_QUANTITIES)> kept_ids{};
        for (std::size_t j = 0; j < kept_ids.size(); ++j) {
            kept_ids[j] = kept(SPINE_QUANTITIES[j].computed_by);
        }
        return kept_ids;
    }();
    return ids[i];
}

// The spine entries' unit symbols, found once.
std::string_view spine_unit_symbol(std::size_t i) {
    // The same once-built scheme as spine_computed_by, indexed the same way.
    static const auto symbols = [] {
        std::array<std::string_view, std::size(SPINE_QUANTITIES)> found{};
        for (std::size_t j = 0; j < found.size(); ++j) {
            found[j] = analysis::unit_symbol(SPINE_QUANTITIES[j].unit);
        }
        return found;
    }();
    return symbols[i];
}

}  // namespace
}  // namespace response_cpp

Metric Metric::declared(std::string_view key, std::optional<double> value, RestsOn rests_on,
                        std::optional<std::string_view> note) {
    // An undeclared key fails the assertion instead of producing a metric; computed_by is taken
    // from the table's entry as well.
    const Quantity* entry = find_quantity(key);
    TAVROLIN_ASSERT(entry != nullptr, std::string(key) + " is not a declared quantity");
    // The table's entry is the first declaration of its key.
    return response_cpp::made_of(*entry, response_cpp::kept(entry->computed_by), value, std::move(rests_on), note);
}

// Differs from declared only in computed_by. The method comes from the declaration passed in,
// while label, unit and symbol come from the table's entry for the same key, which may be an
// earlier declaration.
Metric Metric::from_declaration(const Quantity& declaration, std::optional<double> value,
                                RestsOn rests_on, std::optional<std::string_view> note) {
    const Quantity* entry = find_quantity(declaration.key);
    TAVROLIN_ASSERT(entry != nullptr, std::string(declaration.key) + " is not declared");
    return response_cpp::made_of(*entry, response_cpp::kept(declaration.computed_by), value, std::move(rests_on), note);
}

Metric Metric::of_entry(const Quantity& entry, std::optional<double> value, RestsOn&& rests_on,
                        std::optional<std::string_view> note) {
#ifndef NDEBUG
    // Debug builds check that note already points at its interned copy, since the spine path below
    // stores it without interning.
    TAVROLIN_ASSERT(!note || interned(*note).data() == note->data(),
                    std::string(entry.key) + "'s note is not a kept text");
#endif
    // std::less gives a total order over pointers, where a plain < between unrelated objects is
    // unspecified; this tests whether entry lies inside the SPINE_QUANTITIES array.
    const std::less<const Quantity*> before;
    const Quantity* spine = std::begin(response_cpp::SPINE_QUANTITIES);
    if (!before(&entry, spine) && before(&entry, std::end(response_cpp::SPINE_QUANTITIES))) {
        // The offset of entry within the spine array, used to fetch its cached method and symbol.
        const auto at = static_cast<std::size_t>(&entry - spine);
        return response_cpp::metric_of(entry, response_cpp::spine_computed_by(at), value, std::move(rests_on), note,
                                       response_cpp::spine_unit_symbol(at));
    }
    // Any other entry takes the lookup path, which interns the note again; this includes the
    // table's own copies of the spine quantities.
    return response_cpp::made_of(entry, response_cpp::kept(entry.computed_by), value, std::move(rests_on), note);
}

// Keys are written in byte order by hand, so a new field must go at its sorted position; of
// rests_on, only contributing_method_ids is written.
void write_json(core::JsonWriter& out, const Metric& metric) {
    out.begin_object();
    out.literal_key("carried_no_number");
    out.boolean(metric.carried_no_number);
    out.literal_key("computed_by");
    out.optional_string(metric.computed_by);
    out.literal_key("contributing_method_ids");
    out.strings(metric.rests_on.contributing_method_ids);
    out.literal_key("key");
    out.string(metric.key);
    out.literal_key("label");
    out.string(metric.label);
    out.literal_key("note");
    out.optional_string(metric.note);
    out.literal_key("unit");
    out.string(metric.unit);
    out.literal_key("unit_symbol");
    out.string(metric.unit_symbol);
    out.literal_key("value");
    out.optional_number(metric.value);
    out.end_object();
}

void to_json(core::Json& json, const Metric& metric) { json = core::written_as_json(metric); }

void write_json(core::JsonWriter& out, const BoundGlobal& global) {
    out.begin_object();
    out.literal_key("name");
    out.string(global.name);
    out.literal_key("source");
    // The parameter source is written by its name through core::source_name.
    out.string(core::source_name(global.source));
    out.literal_key("unit");
    out.string(global.unit);
    out.literal_key("unit_symbol");
    out.string(global.unit_symbol);
    out.literal_key("value");
    out.number(global.value);
    out.end_object();
}

std::vector<std::string> metrics_resting_on(std::span<const Metric> metrics,
                                            std::string_view method_id) {
    std::vector<std::string> keys;
    for (const Metric& metric : metrics) {
        const auto& ids = metric.rests_on.contributing_method_ids;
        // A metric is listed once even when it was both computed by method_id and lists it; a
        // metric without computed_by can match only through its id list.
        const bool computed = metric.computed_by && *metric.computed_by == method_id;
        if (computed || std::find(ids.begin(), ids.end(), method_id) != ids.end()) {
            keys.emplace_back(metric.key);
        }
    }
    return keys;
}

void write_json(core::JsonWriter& out, const Levels& levels) {
    out.begin_object();
    // Keys in byte order; a level that is absent is written as null.
    out.literal_key("onset_band_lower_newtons");
    out.optional_number(levels.onset_band_lower_newtons);
    out.literal_key("onset_band_upper_newtons");
    out.optional_number(levels.onset_band_upper_newtons);
    out.literal_key("system_weight_newtons");
    out.optional_number(levels.system_weight_newtons);
    out.literal_key("takeoff_threshold_newtons");
    out.optional_number(levels.takeoff_threshold_newtons);
    out.literal_key("weighing_standard_deviation_newtons");
    out.optional_number(levels.weighing_standard_deviation_newtons);
    out.end_object();
}

void write_json(core::JsonWriter& out, const PlacedRegion& region) {
    out.begin_object();
    // Keys in byte order, so the end_ fields precede phase and the start_ fields.
    out.literal_key("end_index");
    out.number(region.end_index);
    out.literal_key("end_seconds");
    out.number(region.end_seconds);
    out.literal_key("phase");
    out.string(region.phase);
    out.literal_key("placed_by");
    out.strings(region.placed_by);
    out.literal_key("start_index");
    out.number(region.start_index);
    out.literal_key("start_seconds");
    out.number(region.start_seconds);
    out.end_object();
}

std::span<const ResponseMember> response_members() { return response_cpp::RESPONSE_MEMBERS; }

void write_json(core::JsonWriter& out, const AnalysisResponse& response) {
    out.begin_object();
    // This loop adds no ordering of its own and relies on RESPONSE_MEMBERS being sorted.
    // samples_matching_the_convention and weighing_epoch_tied_window_count have no member there,
    // so neither is written.
    for (const ResponseMember& member : response_members()) {
        out.key(member.key);
        member.write(out, response);
    }
    out.end_object();
}

void to_json(core::Json& json, const AnalysisResponse& response) {
    json = core::written_as_json(response);
}

}  // namespace tavrolin::analysis
