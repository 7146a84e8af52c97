#pragma once

// Analysis entry points from Python: one jump analysed into result objects
// or into the engine's own document, and the landing-shape and flight-time
// functions.

#include <string>
#include <vector>

#include "python/ref.hpp"

namespace tavrolin::python {

// The method ids of the binding table's weighing, onset and takeoff rows, slot
// by slot in that order and within a slot in table order: the rules this
// build runs for the spine, which is what `MethodEntry.implemented` asks.
std::vector<std::string> implemented_method_ids();

// Adds the functions of this family, in registration order.
int register_analysis_functions(PyObject* module);

}  // namespace tavrolin::python
