#pragma once

// The names the module offers, in the order of `__all__`.

#include "python/ref.hpp"

namespace tavrolin::python {

// Adds `value` to the module under `name`, taking over the reference.
// Returns -1 with the Python error set on failure.
int add_to_module(PyObject* module, const char* name, Ref value);

// Adds a public name: the attribute, then the name appended to `__all__`
// (created empty when the module has none), so `__all__` keeps the order of
// registration.
int add_public(PyObject* module, const char* name, Ref value);

// Adds a module function under its own name.
int add_function(PyObject* module, PyMethodDef* definition);
// Adds every function of a table ended by an empty entry, in table order.
int add_functions(PyObject* module, PyMethodDef* table);

}  // namespace tavrolin::python
