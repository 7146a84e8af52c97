#include "analysis/response.hpp"

#include <algorithm>
#include <cmath>

#include "analysis/document.hpp"
#include "core/assert.hpp"

namespace tavrolin::analysis {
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

template <typename Text>
core::Json optional_text(const std::optional<Text>& text) {
    return text ? core::Json(std::string(*text)) : core::Json(nullptr);
}

template <typename Number>
core::Json optional_number(const std::optional<Number>& number) {
    return number ? core::Json(*number) : core::Json(nullptr);
}

template <typename Record>
core::Json array_of(const std::vector<Record>& records) {
    core::Json array = core::Json::array();
    for (const Record& record : records) {
        core::Json element;
        to_json(element, record);
        array.push_back(std::move(element));
    }
    return array;
}

}  // namespace

std::span<const Quantity> spine_quantities() { return SPINE_QUANTITIES; }

std::span<const Quantity> quantities() {
    static const std::vector<Quantity> table = build_quantities();
    return table;
}

const Quantity* find_quantity(std::string_view key) {
    for (const Quantity& entry : quantities()) {
        if (entry.key == key) return &entry;
    }
    return nullptr;
}

std::string_view unit_symbol(std::string_view unit) {
    for (const UnitSymbol& entry : UNIT_SYMBOLS) {
        if (entry.unit == unit) return entry.symbol;
    }
    return unit;
}

Metric Metric::declared(std::string_view key, std::optional<double> value, RestsOn rests_on,
                        std::optional<std::string> note) {
    const Quantity* entry = find_quantity(key);
    TAVROLIN_ASSERT(entry != nullptr, std::string(key) + " is not a declared quantity");
    return from_declaration(*entry, value, std::move(rests_on), std::move(note));
}

Metric Metric::from_declaration(const Quantity& declaration, std::optional<double> value,
                                RestsOn rests_on, std::optional<std::string> note) {
    const Quantity* entry = find_quantity(declaration.key);
    TAVROLIN_ASSERT(entry != nullptr, std::string(declaration.key) + " is not declared");
    Metric metric;
    metric.key = entry->key;
    metric.label = entry->label;
    metric.unit = entry->unit;
    metric.unit_symbol = analysis::unit_symbol(entry->unit);
    if (declaration.computed_by) metric.computed_by = std::string(*declaration.computed_by);
    if (value) {
        if (std::isfinite(*value)) {
            metric.value = value;
        } else {
            metric.carried_no_number = true;
        }
    }
    metric.rests_on = std::move(rests_on);
    metric.note = std::move(note);
    return metric;
}

void to_json(core::Json& json, const Metric& metric) {
    json = core::Json::object();
    json["key"] = metric.key;
    json["label"] = metric.label;
    json["value"] = metric.value ? core::Json(*metric.value) : core::Json(nullptr);
    json["carried_no_number"] = metric.carried_no_number;
    json["unit"] = metric.unit;
    json["unit_symbol"] = metric.unit_symbol;
    json["contributing_method_ids"] = metric.rests_on.contributing_method_ids;
    json["computed_by"] = optional_text(metric.computed_by);
    json["note"] = optional_text(metric.note);
}

void to_json(core::Json& json, const BoundGlobal& global) {
    json = core::Json::object();
    json["name"] = std::string(global.name);
    json["value"] = global.value;
    json["unit"] = std::string(global.unit);
    json["unit_symbol"] = std::string(global.unit_symbol);
    json["source"] = std::string(core::source_name(global.source));
}

std::vector<std::string> metrics_resting_on(std::span<const Metric> metrics,
                                            std::string_view method_id) {
    std::vector<std::string> keys;
    for (const Metric& metric : metrics) {
        const auto& ids = metric.rests_on.contributing_method_ids;
        const bool computed = metric.computed_by && *metric.computed_by == method_id;
        if (computed || std::find(ids.begin(), ids.end(), method_id) != ids.end()) {
            keys.push_back(metric.key);
        }
    }
    return keys;
}

void to_json(core::Json& json, const Levels& levels) {
    json = core::Json::object();
    json["system_weight_newtons"] = optional_number(levels.system_weight_newtons);
    json["weighing_standard_deviation_newtons"] =
        optional_number(levels.weighing_standard_deviation_newtons);
    json["onset_band_lower_newtons"] = optional_number(levels.onset_band_lower_newtons);
    json["onset_band_upper_newtons"] = optional_number(levels.onset_band_upper_newtons);
    json["takeoff_threshold_newtons"] = optional_number(levels.takeoff_threshold_newtons);
}

void to_json(core::Json& json, const PlacedRegion& region) {
    json = core::Json::object();
    json["phase"] = std::string(region.phase);
    json["start_index"] = region.start_index;
    json["end_index"] = region.end_index;
    json["start_seconds"] = region.start_seconds;
    json["end_seconds"] = region.end_seconds;
    json["placed_by"] = region.placed_by;
}

void to_json(core::Json& json, const AnalysisResponse& response) {
    json = core::Json::object();
    json["samples_carrying_no_number"] = response.samples_carrying_no_number;
    json["weighing_start_index"] = response.weighing_start_index;
    json["weighing_end_index"] = response.weighing_end_index;
    json["onset_index"] = optional_number(response.onset_index);
    json["takeoff_index"] = optional_number(response.takeoff_index);
    json["touchdown_index"] = optional_number(response.touchdown_index);
    to_json(json["levels"], response.levels);
    json["bound_methods"] = array_of(response.bound_methods);
    json["bound_globals"] = array_of(response.bound_globals);
    json["metrics"] = array_of(response.metrics);
    json["regions"] = array_of(response.regions);
    json["warnings"] = response.warnings;
    json["signals"] = array_of(response.signals);
    core::Json refusals = core::Json::array();
    for (const DeclinedRule& rule : response.refusals) {
        refusals.push_back(core::to_json(refusal_from_rule(rule)));
    }
    json["refusals"] = std::move(refusals);
}

}  // namespace tavrolin::analysis
