#pragma once

// Analysis entry points from Python.

#include "python/py.hpp"

namespace tavrolin::python {

// Adds the functions of this family, in registration order.
int register_analysis_functions(PyObject* module);

}  // namespace tavrolin::python
