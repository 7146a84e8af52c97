#pragma once

#include <cstddef>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "python/boundary.hpp"
#include "python/convert.hpp"
#include "python/module_attributes.hpp"
#include "python/ref.hpp"

namespace tavrolin::python {

// Classes. Every class of the module is an immutable heap type made from a
// type spec, holding one C++ value; attributes are read-only and built anew
// from the value on each read.

template <class T>
struct Boxed {
    PyObject_HEAD
    T value;
};

struct ClassSpec {
    const char* name;  // dotted: "tavrolin.Trial"
    const char* doc;   // with a text signature when the class can be constructed
    PyGetSetDef* attributes = nullptr;
    PyMethodDef* methods = nullptr;
    newfunc construct = nullptr;  // none: the class cannot be instantiated from Python
    reprfunc repr = nullptr;
    reprfunc str = nullptr;
    lenfunc length = nullptr;
};

PyObject* create_type(const ClassSpec& spec, std::size_t size, destructor dealloc);

// Each family specialises this for the values it boxes.
template <class T>
const ClassSpec& class_spec();

template <class T>
void dealloc_boxed(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    reinterpret_cast<Boxed<T>*>(self)->value.~T();
    auto free = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free(self);
    // The instance's reference to its heap type, dropped as every other is.
    Ref::steal(reinterpret_cast<PyObject*>(type));
}

// The type object of the class holding T: created on first request and kept
// for the life of the process.
template <class T>
PyTypeObject* type_of() {
    static PyObject* type = nullptr;
    if (type == nullptr) type = create_type(class_spec<T>(), sizeof(Boxed<T>), &dealloc_boxed<T>);
    return reinterpret_cast<PyTypeObject*>(type);
}

template <class T>
const T& value_of(PyObject* self) {
    return reinterpret_cast<Boxed<T>*>(self)->value;
}

// A new Python object holding `value`.
template <class T>
PyObject* wrap(T value) {
    PyTypeObject* type = type_of<T>();
    if (type == nullptr) return nullptr;
    PyObject* self = PyType_GenericAlloc(type, 0);
    if (self == nullptr) return nullptr;
    new (&reinterpret_cast<Boxed<T>*>(self)->value) T(std::move(value));
    return self;
}

// The short class name ("Trial" of "tavrolin.Trial").
const char* short_name(const ClassSpec& spec);

// An argument that must be an instance of the class holding T; its value is
// copied out.
template <class T>
bool convert_instance(PyObject* object, T& out) {
    PyTypeObject* type = type_of<T>();
    if (type == nullptr) return false;
    if (object == nullptr || !PyObject_TypeCheck(object, type)) {
        raise_not_instance(object, short_name(class_spec<T>()));
        return false;
    }
    out = value_of<T>(object);
    return true;
}

// An argument that may be an instance of the class holding T, or None (or
// left out, both giving nullptr): its value borrowed from the caller, whose
// argument outlives the call.
template <class T>
bool convert_borrowed(PyObject* object, const T*& out) {
    out = nullptr;
    if (object == nullptr || object == Py_None) return true;
    PyTypeObject* type = type_of<T>();
    if (type == nullptr) return false;
    if (!PyObject_TypeCheck(object, type)) {
        raise_not_instance(object, short_name(class_spec<T>()));
        return false;
    }
    out = &value_of<T>(object);
    return true;
}

template <class T>
    requires std::is_class_v<T>
bool convert(PyObject* object, T& out) {
    return convert_instance(object, out);
}

template <class T>
    requires std::is_class_v<T>
std::string takes(Tag<T>) {
    return with_article(short_name(class_spec<T>()));
}
template <class T>
    requires std::is_class_v<T>
std::string takes_many(Tag<T>) {
    return std::string(short_name(class_spec<T>())) + " objects";
}

// Adds the class holding T to the module under its short name.
template <class T>
int add_class(PyObject* module) {
    PyTypeObject* type = type_of<T>();
    if (type == nullptr) return -1;
    return add_public(module, short_name(class_spec<T>()),
                      Ref::borrow(reinterpret_cast<PyObject*>(type)));
}

// A read-only attribute computed from the value by `read`.
template <class T>
using Reader = PyObject* (*)(const T&);

template <class T>
PyObject* read_attribute(PyObject* self, void* closure) {
    auto read = reinterpret_cast<Reader<T>>(closure);
    return guarded([&] { return read(value_of<T>(self)); });
}

template <class T>
PyGetSetDef attribute(const char* name, Reader<T> read, const char* doc = nullptr) {
    return {name, &read_attribute<T>, nullptr, doc, reinterpret_cast<void*>(read)};
}

// Text forms of a value as slots.
template <class T>
using TextForm = std::string (*)(const T&);

template <class T, TextForm<T> Form>
PyObject* text_slot(PyObject* self) {
    return guarded([&] { return text_object(Form(value_of<T>(self))); });
}

}  // namespace tavrolin::python
