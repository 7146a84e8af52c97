/*
 * Attaches names to a module. add_function and add_functions bind each method-table entry to the
 * module, with the module's name as its `__module__`, and pass it to add_public, which sets the
 * attribute and then appends the name to `__all__`. Each returns -1 with the Python error set on
 * failure.
 */
#include "python/module_attributes.hpp"

#include <utility>

#include "core/assert.hpp"
#include "python/convert.hpp"

namespace tavrolin::python {

int add_to_module(PyObject* module, const char* name, Ref value) {
    if (!value) return -1;
    // PyModule_AddObjectRef leaves our reference alone on success and failure.
    return PyModule_AddObjectRef(module, name, value.get());
}

int add_public(PyObject* module, const char* name, Ref value) {
    if (add_to_module(module, name, std::move(value)) < 0) return -1;
    PyObject* dict = PyModule_GetDict(module);  // borrowed
    if (dict == nullptr) return -1;
    PyObject* all = PyDict_GetItemString(dict, "__all__");  // borrowed
    if (all == nullptr) {
        Ref fresh = Ref::steal(PyList_New(0));
        // The dictionary now holds the list, so `all` stays valid after `fresh` drops its
        // reference at the end of this block.
        if (!fresh || PyDict_SetItemString(dict, "__all__", fresh.get()) < 0) return -1;
        all = fresh.get();
    }
    // A `__all__` of another type is refused with a TypeError, and by then the attribute itself is
    // already set on the module.
    if (!PyList_Check(all)) {
        raise_not_instance(all, "list");
        return -1;
    }
    Ref text = Ref::steal(PyUnicode_FromString(name));
    if (!text) return -1;
    TAVROLIN_ASSERT(PyList_Append(all, text.get()) == 0, "__all__ refused a name");
    return 0;
}

int add_function(PyObject* module, PyMethodDef* definition) {
    Ref module_name = Ref::steal(PyModule_GetNameObject(module));
    if (!module_name) return -1;
    Ref function = Ref::steal(PyCFunction_NewEx(definition, module, module_name.get()));
    return add_public(module, definition->ml_name, std::move(function));
}

int add_functions(PyObject* module, PyMethodDef* table) {
    for (PyMethodDef* definition = table; definition->ml_name != nullptr; ++definition) {
        if (add_function(module, definition) < 0) return -1;
    }
    return 0;
}

}  // namespace tavrolin::python
