#pragma once

// Result classes: values that carry, beside each number, how it was produced.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/chain.hpp"
#include "core/provenance.hpp"
#include "python/classes.hpp"
#include "python/ref.hpp"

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

// One step of a value's provenance with the chains it rests on: what the
// Python Provenance holds. The chain is immutable and shared with the value
// and with every other object that shows one of its steps, which no caller can
// tell from a copy.
struct ProvenanceStep {
    std::shared_ptr<const core::ProvenanceChain> chain;
};

// One computed value: its unit and number, and the compact chains of its
// analysis with the node of its own chain, shared by every value of that
// analysis; its chain is made from them whenever it is shown.
struct Measured {
    std::shared_ptr<const analysis::chain::CompactChains> chains;
    std::size_t node = 0;
    // A unit word of the quantity table, or a literal; empty when the
    // quantity table has no row for the value.
    std::string_view unit;
    double value = 0.0;

    // The value's chain, made afresh.
    std::shared_ptr<const core::ProvenanceChain> chain() const;
    // The method id of the value's own step.
    const std::string& method_id() const;
};

template <>
const ClassSpec& class_spec<Exclusions>();
template <>
const ClassSpec& class_spec<Measured>();
template <>
const ClassSpec& class_spec<ProvenanceStep>();

// Adds the result classes, in registration order.
int register_result_classes(PyObject* module);

}  // namespace tavrolin::python
