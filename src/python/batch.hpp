#pragma once
// Batch runs from Python: `batch`, `_batch_result_from_json`, and the classes
// that show a finished run.

#include <optional>
#include <string>

#include "batch/engine.hpp"
#include "core/json.hpp"
#include "python/py.hpp"

namespace tavrolin::python {

// How a run names its trials: by file stem (no template) or by a template.
struct TrialIdentity {
    std::optional<std::string> pattern;
};

template <>
const ClassSpec& class_spec<batch::BatchResult>();
template <>
const ClassSpec& class_spec<batch::RunRow>();
template <>
const ClassSpec& class_spec<TrialIdentity>();

// JSON values as Python objects: every number a float, null as None, object
// members in the value's own key order.
PyObject* json_to_object(const core::Json& value);
// An object as a dict; anything else as an empty dict.
PyObject* json_to_dict(const core::Json& value);
// An array as a list of dicts; anything else as an empty list.
PyObject* json_rows(const core::Json& value);

// BatchResult, BatchRun, TrialIdentity, after the spread classes.
int register_batch_classes(PyObject* module);
// batch, _batch_result_from_json, after the capability functions.
int register_batch_functions(PyObject* module);

}  // namespace tavrolin::python
