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

// Whether this thread may change a reference count now: always while the
// interpreter runs as usual; once it is finalizing, only where this thread
// holds it. A thread CPython ends during finalization (a forced unwind from
// where it tried to take the interpreter back) passes through our frames
// without it, and what those frames hold is then left to the process's end.
bool may_touch_interpreter();

// In debug builds, an internal assertion unless this thread holds the
// interpreter (or CPython is ending it): a Python reference taken or dropped
// in a region that released it is a fault of this program.
#ifdef NDEBUG
inline void check_interpreter_held() {}
#else
void check_interpreter_held();
#endif

// An owned reference: released when it goes out of scope. Dropping one may
// run Python code (a finaliser), where CPython may end the thread, so the
// destructor and assignment let that unwind through. Every count the binding
// changes is changed here, where the two checks above stand before it.
class Ref {
public:
    Ref() = default;
    // Takes over a new reference (nullptr stays empty).
    static Ref steal(PyObject* object) { return Ref(object); }
    // Adds a reference to a borrowed one.
    static Ref borrow(PyObject* object) {
        check_interpreter_held();
        Py_XINCREF(object);
        return Ref(object);
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept(false) {
        if (this != &other) {
            drop();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    ~Ref() noexcept(false) { drop(); }

    PyObject* get() const { return object_; }
    PyObject* release() { return std::exchange(object_, nullptr); }
    explicit operator bool() const { return object_ != nullptr; }

private:
    explicit Ref(PyObject* object) : object_(object) {}
    void drop() {
        if (object_ == nullptr || !may_touch_interpreter()) return;
        check_interpreter_held();
        Py_DECREF(std::exchange(object_, nullptr));
    }
    PyObject* object_ = nullptr;
};

}  // namespace tavrolin::python

// From here on a reference count changes only through `Ref`: a raw one below
// is a build error. The interpreter's own macros (Py_RETURN_NONE and the like)
// were defined before and still expand. A name the headers make a macro is
// undefined first, which leaves the function of that name (3.11's inline
// ones, the stable ABI's exported ones) poisoned as well.
#ifdef Py_INCREF
#undef Py_INCREF
#endif
#ifdef Py_DECREF
#undef Py_DECREF
#endif
#ifdef Py_XINCREF
#undef Py_XINCREF
#endif
#ifdef Py_XDECREF
#undef Py_XDECREF
#endif
#ifdef Py_NewRef
#undef Py_NewRef
#endif
#ifdef Py_XNewRef
#undef Py_XNewRef
#endif
#ifdef Py_CLEAR
#undef Py_CLEAR
#endif
#ifdef Py_SETREF
#undef Py_SETREF
#endif
#ifdef Py_XSETREF
#undef Py_XSETREF
#endif
#pragma GCC poison Py_INCREF Py_DECREF Py_XINCREF Py_XDECREF Py_NewRef Py_XNewRef Py_CLEAR Py_SETREF
#pragma GCC poison Py_XSETREF Py_IncRef Py_DecRef _Py_IncRef _Py_DecRef
