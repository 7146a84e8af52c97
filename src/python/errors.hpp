#pragma once

// The one place where the engine's failure values become Python exceptions.

#include <string>

#include "core/refusal.hpp"
#include "core/signal.hpp"
#include "python/ref.hpp"
#include "registry/registry.hpp"

namespace tavrolin::python {

// The module's exception classes, in registration order.
enum class ErrorClass {
    tavrolin,
    trial,
    no_crossing,
    collapsed_band,
    registry,
    method,
    parameter,
    method_not_implemented,
};

// The class object (a borrowed reference, created on first use with its
// bases), or nullptr with the error set.
PyObject* error_class(ErrorClass which);

// Raises `which` with a sentence of its own and no attributes; returns nullptr.
PyObject* raise_error(ErrorClass which, const std::string& message);

// Raises the class the refusal's code selects, with the detail entries and
// the refusal's fields as attributes; returns nullptr.
PyObject* raise_refusal(const core::Refusal& refusal);

// The same exception instance, returned instead of raised (a new reference).
PyObject* refusal_object(const core::Refusal& refusal);

// Raises a trace or detection-rule error as its class; returns nullptr.
PyObject* map_trial_error(const core::TrialError& error);

// Raises ParameterError carrying `method_id` and `parameter`; returns nullptr.
PyObject* parameter_error(const std::string& method_id, const std::string& parameter,
                          const std::string& message);

// Raises RegistryError with the registry error's own text and no attributes;
// returns nullptr.
PyObject* map_registry_error(registry::RegistryError error);

// Raises the class a batch writer's failure of the system is raised as (a
// full disk, a folder it may not write): a ValueError, as everything else
// those writers refuse is, and an OSError carrying the error number, its
// description and the file, as the system's failures are. Its text is
// `message` alone; `file` (the path, as the caller gave it: Path::handed_back)
// is taken over, and an exception without it is raised still. Returns nullptr.
PyObject* raise_write_error(int number, const std::string& message, Ref file);

// Adds the eight classes to the module, in their order.
int register_errors(PyObject* module);

}  // namespace tavrolin::python
