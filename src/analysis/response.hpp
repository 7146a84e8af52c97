#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/binding.hpp"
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
    std::vector<std::string> contributing_method_ids;
    // Global names read for it, sorted, each once.
    std::vector<std::string> globals_read;
};

// One reported number. Label, unit and symbol always come from the quantity
// table, whichever row declared the quantity.
struct Metric {
    std::string key;
    std::string label;
    std::optional<double> value;  // present only when finite
    bool carried_no_number = false;  // a value was given and it was NaN or infinite
    std::string unit;
    std::string unit_symbol;
    RestsOn rests_on;
    std::optional<std::string> computed_by;
    std::optional<std::string> note;

    // A key the table does not hold is an internal fault.
    static Metric declared(std::string_view key, std::optional<double> value, RestsOn rests_on,
                           std::optional<std::string> note);
    static Metric from_declaration(const Quantity& declaration, std::optional<double> value,
                                   RestsOn rests_on, std::optional<std::string> note);
};

void to_json(core::Json& json, const Metric& metric);

// One value bound for the whole analysis (gravity, body mass, a stated touchdown).
struct BoundGlobal {
    std::string_view name;
    double value = 0.0;
    std::string_view unit;
    std::string_view unit_symbol;
    core::ParameterSource source = core::ParameterSource::stated;
};

}  // namespace tavrolin::analysis
