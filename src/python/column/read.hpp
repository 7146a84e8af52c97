#pragma once

#include <optional>
#include <vector>

#include "python/ref.hpp"

namespace tavrolin::python {

// A trace argument as 64-bit floats: a one-dimensional buffer of float64 in
// either byte order, a column that describes its samples as float64 and one
// dimension and marks none missing (read through its array form, its array
// interface, its Arrow stream or its items), an array form judged as the
// array it is, or a sequence of numbers. nullopt with TrialError raised,
// whose advice names a method the object has, or with what the column's own
// code raised left as it was raised.
std::optional<std::vector<double>> read_float64_values(PyObject* object, const char* name);

}  // namespace tavrolin::python
