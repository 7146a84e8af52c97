/*
 * Turns a ClassSpec into an immutable CPython heap type by collecting only the slots the spec
 * fills. It also gives the class's short name, taken from the dotted name.
 */
#include "python/classes.hpp"

#include <cstring>
#include <vector>

namespace tavrolin::python {

// For example, "tavrolin.Trial" gives "Trial", and a name with no dot is returned whole.
const char* short_name(const ClassSpec& spec) {
    const char* dot = std::strrchr(spec.name, '.');
    return dot != nullptr ? dot + 1 : spec.name;
}

// The slot vector only needs to live through PyType_FromSpec. A null field in the spec adds no
// slot, so CPython's default applies.
PyObject* create_type(const ClassSpec& spec, std::size_t size, destructor dealloc) {
    std::vector<PyType_Slot> slots;
    slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(dealloc)});
    if (spec.doc != nullptr) slots.push_back({Py_tp_doc, const_cast<char*>(spec.doc)});
    if (spec.attributes != nullptr) slots.push_back({Py_tp_getset, spec.attributes});
    if (spec.methods != nullptr) slots.push_back({Py_tp_methods, spec.methods});
    if (spec.construct != nullptr) {
        slots.push_back({Py_tp_new, reinterpret_cast<void*>(spec.construct)});
    }
    if (spec.repr != nullptr) slots.push_back({Py_tp_repr, reinterpret_cast<void*>(spec.repr)});
    if (spec.str != nullptr) slots.push_back({Py_tp_str, reinterpret_cast<void*>(spec.str)});
    if (spec.length != nullptr) {
        slots.push_back({Py_sq_length, reinterpret_cast<void*>(spec.length)});
    }
    slots.push_back({0, nullptr});
    unsigned int flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;
    // Without a construct slot, calling the class from Python raises TypeError.
    if (spec.construct == nullptr) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
    PyType_Spec type_spec{spec.name, static_cast<int>(size), 0, flags, slots.data()};
    return PyType_FromSpec(&type_spec);
}

}  // namespace tavrolin::python
