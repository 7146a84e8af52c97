#include "python/boundary.hpp"

#include <string>

#include "python/module_attributes.hpp"

namespace tavrolin::python {

namespace boundary_cpp {
namespace {

PyObject* internal_assertion_type() {
    static PyObject* type = nullptr;
    if (type == nullptr) {
        // Derived from BaseException so that `except Exception` in a caller's
        // loop does not swallow a fault of this program as if it were bad input.
        type = PyErr_NewExceptionWithDoc(
            "tavrolin.InternalAssertionFailure",
            "An internal assertion of tavrolin failed: a fault of this program, not of its input.",
            PyExc_BaseException, nullptr);
    }
    return type;
}

}  // namespace
}  // namespace boundary_cpp

void raise_internal_assertion(const core::InternalAssertion& failure) {
    PyObject* type = boundary_cpp::internal_assertion_type();
    if (type == nullptr) return;  // the interpreter's own error stays set
    const std::string text = failure.message + " (at " + failure.where + ")";
    PyErr_SetString(type, text.c_str());
}

int add_internal_assertion_type(PyObject* module) {
    PyObject* type = boundary_cpp::internal_assertion_type();
    if (type == nullptr) return -1;
    // Reachable for a handler that means to tell a fault of this program from
    // bad input, but kept off __all__: no caller is meant to catch it.
    return add_to_module(module, "InternalAssertionFailure", Ref::borrow(type));
}

}  // namespace tavrolin::python
