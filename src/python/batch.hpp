#pragma once

// Batch runs from Python: `batch` reads its arguments into the engine's
// request and runs it; `_batch_result_from_json` rebuilds a result for
// pickle. The result's classes are in batch_result.hpp.

#include "python/ref.hpp"

namespace tavrolin::python {

// batch, _batch_result_from_json, after the capability functions.
int register_batch_functions(PyObject* module);

}  // namespace tavrolin::python
