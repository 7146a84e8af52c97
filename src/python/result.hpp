#pragma once

// Result classes: values that carry, beside each number, how it was produced.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/provenance.hpp"

#include "python/py.hpp"

namespace tavrolin::python {

// What a step reported about samples that match a missing-value convention
// or carry no number. The module fills both counts in every record it makes.
struct Exclusions {
    std::optional<std::size_t> samples_matching_the_convention;
    std::optional<std::size_t> samples_carrying_no_number;
    std::optional<std::string> reason;
    std::optional<std::string> sentinel_convention;
    std::size_t dropped_samples = 0;
};

// One computed value: its own step of provenance, its unit and number, the
// step's enumerated choices and the chains of the values it rests on.
struct Measured {
    core::Provenance step;
    std::string unit;  // empty when the quantity table has no row for it
    double value = 0.0;
    std::vector<std::pair<std::string, std::string>> choices;
    std::vector<core::ProvenanceChain> depends_on;

    // The value's chain as one copied value.
    core::ProvenanceChain chain() const;
    // A value with its chain taken apart into the step, its choices and
    // what it rests on.
    static Measured of(double value, std::string unit, core::ProvenanceChain chain);
};

template <>
const ClassSpec& class_spec<Exclusions>();
template <>
const ClassSpec& class_spec<Measured>();
// The Python Provenance holds one chain.
template <>
const ClassSpec& class_spec<core::ProvenanceChain>();

// Adds the result classes, in registration order.
int register_result_classes(PyObject* module);

}  // namespace tavrolin::python
