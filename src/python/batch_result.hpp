#pragma once
// The classes that show a finished batch run (BatchResult, BatchRun,
// TrialIdentity), and what the other batch files share with them.

#include <optional>
#include <string>

#include "batch/engine.hpp"
#include "core/json.hpp"
#include "python/classes.hpp"
#include "python/ref.hpp"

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

// Sets a ValueError carrying `message`, the error of every failure of a
// batch run or of its result's own; returns nullptr.
PyObject* value_error(const std::string& message);

// One dict per trial, the list `results` holds.
PyObject* result_rows(const batch::BatchResult& result);

// BatchResult, BatchRun, TrialIdentity, after the spread classes.
int register_batch_classes(PyObject* module);

}  // namespace tavrolin::python
