#include "analysis/response.hpp"

#include <cmath>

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

}  // namespace tavrolin::analysis
