#pragma once

// The binding layer's one include of the CPython API: the limited API of
// 3.11, so one abi3 build serves every later interpreter.
#ifndef Py_LIMITED_API
#define Py_LIMITED_API 0x030B0000
#endif
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace tavrolin::python {

// An owned reference: released when it goes out of scope.
class Ref {
public:
    Ref() = default;
    // Takes over a new reference (nullptr stays empty).
    static Ref steal(PyObject* object) { return Ref(object); }
    // Adds a reference to a borrowed one.
    static Ref borrow(PyObject* object) {
        Py_XINCREF(object);
        return Ref(object);
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            Py_XDECREF(object_);
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    ~Ref() { Py_XDECREF(object_); }

    PyObject* get() const { return object_; }
    PyObject* release() { return std::exchange(object_, nullptr); }
    explicit operator bool() const { return object_ != nullptr; }

private:
    explicit Ref(PyObject* object) : object_(object) {}
    PyObject* object_ = nullptr;
};

// Adds `value` to the module under `name`, taking over the reference.
// Returns -1 with the Python error set on failure.
int add_to_module(PyObject* module, const char* name, Ref value);

}  // namespace tavrolin::python
