// A reference count a binding source changes by hand, outside `Ref`: each
// case must fail to compile, whichever form the interpreter's headers give the
// name (a macro or a function); CASE 0, the same counts through `Ref` and the
// interpreter's own macros that return a new reference, must compile. Built
// by ctest with the compiler alone; see CMakeLists.txt.

#include "python/ref.hpp"

namespace {

PyObject* uses(PyObject* object) {
#if CASE == 0
    tavrolin::python::Ref kept = tavrolin::python::Ref::borrow(object);
    if (kept) return kept.release();
    Py_RETURN_NONE;
#elif CASE == 1
    Py_INCREF(object);
#elif CASE == 2
    Py_DECREF(object);
#elif CASE == 3
    Py_XINCREF(object);
#elif CASE == 4
    Py_XDECREF(object);
#elif CASE == 5
    return Py_NewRef(object);
#elif CASE == 6
    Py_CLEAR(object);
#elif CASE == 7
    Py_DecRef(object);
#endif
    return object;
}

}  // namespace

PyObject* (*used)(PyObject*) = &uses;
