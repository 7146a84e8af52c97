/*
 * Declares the plain records that hand a finished method-choice sweep to Python, the functions
 * that render each record as text, and the class specs that expose them as Python classes. A
 * Spread carries the run's counts, its summary statistics and its registry identity. It holds a
 * list of SpreadVariant rows and a list of SpreadAxis entries, and held_fixed pairs each construct
 * with the method id it kept. Every statistic is optional, so an absent value stays absent instead
 * of becoming a number.
 */
#pragma once
// The method-choice spread from Python: `spread` and `_spread_json`, and the
// classes that show a finished sweep.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/refusal.hpp"
#include "python/classes.hpp"
#include "python/ref.hpp"

namespace tavrolin::python {

// One row of the sweep. Its settings are a vector of name and value pairs, not a map, so their
// order and any repeated name are kept as given.
struct SpreadVariant {
    std::string label;
    std::optional<double> value;
    std::vector<std::string> method_ids;
    std::vector<std::pair<std::string, std::string>> settings;
    std::optional<core::Refusal> failure_reason;
};

// One varied axis. The two counts start at zero and parameter is optional, so an axis can be built
// with only its slot and construct.
struct SpreadAxis {
    std::string slot;
    std::string construct;
    std::size_t rules_varied = 0;
    std::size_t values_varied = 0;
    std::optional<std::string> parameter;
};

struct Spread {
    std::string tavrolin_version;
    std::optional<std::string> registry_version;
    std::optional<std::string> registry_declared_version;
    std::optional<std::string> registry_digest;
    std::string quantity_key;
    std::string unit;
    std::string unit_symbol;
    // The counts start at zero and capped at false, so a default-built Spread reads as an empty
    // sweep.
    std::size_t combinations_requested = 0;
    std::size_t combinations_run = 0;
    bool capped = false;
    std::size_t succeeded = 0;
    std::size_t failed = 0;
    std::optional<double> minimum;
    std::optional<double> maximum;
    std::optional<double> median;
    std::optional<double> spread_absolute;
    std::optional<double> spread_percent_of_median;
    std::optional<double> baseline_value;
    std::vector<SpreadVariant> variants;
    std::vector<SpreadAxis> axes_varied;
    std::vector<std::pair<std::string, std::string>> held_fixed;  // construct, method id
};

// Text forms for the three records, the same kind of function that text_slot turns into a repr for
// the trial classes.
std::string spread_text(const Spread& spread);
std::string spread_variant_text(const SpreadVariant& variant);
std::string spread_axis_text(const SpreadAxis& axis);

template <>
const ClassSpec& class_spec<Spread>();
template <>
const ClassSpec& class_spec<SpreadVariant>();
template <>
const ClassSpec& class_spec<SpreadAxis>();

// Spread, SpreadVariant, SpreadAxis, after the quality classes.
int register_spread_classes(PyObject* module);
// spread, _spread_json, after the plate functions.
int register_spread_functions(PyObject* module);

}  // namespace tavrolin::python
