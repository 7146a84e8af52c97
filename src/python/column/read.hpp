#pragma once

#include <optional>
#include <vector>

#include "python/ref.hpp"

namespace tavrolin::python {

class LibraryCalls;

// A trace argument as 64-bit floats: a one-dimensional buffer of float64 in
// either byte order, a column that describes its samples as float64 and one
// dimension and marks none missing (read through its array form, its array
// interface, its Arrow stream or its items), an array form judged as the
// array it is, or a sequence of numbers. nullopt with TrialError raised,
// whose advice names a method the object has, or with what the column's own
// code raised left as it was raised. Whatever the column is, its reading may
// run its library's code, which may let the interpreter go in frames of its
// own (pyarrow and pandas convert so): a library call.
std::optional<std::vector<double>> read_float64_values(const LibraryCalls& calls, PyObject* object,
                                                       const char* name);

// Whether a column is a list or a tuple (exactly), which read_python_numbers
// reads: its type says it has none of the descriptions read_float64_values
// asks of a column first.
bool python_sequence(PyObject* object);

// A list or a tuple (exactly) read as read_float64_values reads it, each
// item once: Python's own numbers (float and int themselves) call no
// library; from the first item of another type on, which might convert
// itself through its library's code, the reading is a library call. nullopt
// with TrialError raised where an item is refused, or with what an item
// raised left set.
std::optional<std::vector<double>> read_python_numbers(PyObject* sequence, const char* name);

}  // namespace tavrolin::python
