#pragma once

// Result classes: values that carry, beside each number, how it was produced.

#include <cstddef>
#include <optional>
#include <string>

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

template <>
const ClassSpec& class_spec<Exclusions>();

// Adds the result classes, in registration order.
int register_result_classes(PyObject* module);

}  // namespace tavrolin::python
