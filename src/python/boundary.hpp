#pragma once

#include <exception>
#include <new>
#include <utility>

#include "core/assert.hpp"
#include "python/ref.hpp"

namespace tavrolin::python {

// The boundary. Every entry point runs its body inside `guarded`, so an
// internal assertion of the engine becomes the binding layer's own exception
// (derived from BaseException) instead of ending the interpreter. The one
// unwind it lets through is the one CPython ends a thread with while it
// finalizes: caught, that would abort the process. That unwind carries no
// C++ exception object (nothing a handler could bind a reference to), so it
// is told apart inside the catch-all, where there is no current exception.

// Sets the internal-failure exception for an assertion that failed.
void raise_internal_assertion(const core::InternalAssertion& failure);
// Puts that exception's class on the module as InternalAssertionFailure.
int add_internal_assertion_type(PyObject* module);

template <class Result, class Body>
Result guarded(Result failed, Body&& body) {
    try {
        return body();
    } catch (const core::InternalAssertion& failure) {
        raise_internal_assertion(failure);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (...) {
        if (!std::current_exception()) throw;
        PyErr_SetString(PyExc_SystemError, "an unexpected C++ exception reached the Python boundary");
    }
    return failed;
}

template <class Body>
PyObject* guarded(Body&& body) {
    return guarded<PyObject*>(nullptr, std::forward<Body>(body));
}

}  // namespace tavrolin::python
