#pragma once

#include <utility>
#include <vector>

#include "python/boundary.hpp"
#include "python/ref.hpp"
#include "python/signature.hpp"

namespace tavrolin::python {

// Functions, methods and constructors. The docstring, with its text
// signature, is a static constant; the body gets the matched arguments.

using Body = PyObject* (*)(PyObject* self, const Arguments& arguments);
using ConstructorBody = PyObject* (*)(const Arguments& arguments);

template <const char* Doc>
const Signature& signature_of() {
    static const Signature signature(Doc);
    return signature;
}

template <const char* Doc, Body F>
PyObject* fastcall(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        const Signature& signature = signature_of<Doc>();
        std::vector<PyObject*> values;
        Keywords rest;
        if (!signature.match(args, nargs, kwnames, values, rest)) return nullptr;
        return F(self, Arguments(signature, std::move(values), std::move(rest)));
    });
}

// A module function or method; `flags` adds METH_STATIC for static methods.
template <const char* Doc, Body F>
PyMethodDef function(int flags = 0) {
    return {signature_of<Doc>().name().c_str(),
            reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&fastcall<Doc, F>)),
            METH_FASTCALL | METH_KEYWORDS | flags, Doc};
}

template <const char* Doc, ConstructorBody F>
PyObject* construct(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        const Signature& signature = signature_of<Doc>();
        std::vector<PyObject*> values;
        Keywords rest;
        if (!signature.match(args, kwargs, values, rest)) return nullptr;
        return F(Arguments(signature, std::move(values), std::move(rest)));
    });
}

}  // namespace tavrolin::python
