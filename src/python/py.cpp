#include "python/py.hpp"

namespace tavrolin::python {

int add_to_module(PyObject* module, const char* name, Ref value) {
    if (!value) return -1;
    // PyModule_AddObjectRef leaves our reference alone on success and failure.
    return PyModule_AddObjectRef(module, name, value.get());
}

}  // namespace tavrolin::python
