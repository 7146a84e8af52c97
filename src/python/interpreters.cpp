#include "python/interpreters.hpp"

#include <dlfcn.h>

#include "python/ref.hpp"

namespace tavrolin::python {

// A function of the interpreter by name: among the symbols every object
// shares, else in the library the interpreter's own functions come from (an
// application that embeds it may keep that library's names to itself).
void* interpreter_symbol(const char* name) {
    if (void* found = ::dlsym(RTLD_DEFAULT, name)) return found;
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&PyEval_SaveThread), &info) == 0 || info.dli_fname == nullptr) {
        return nullptr;
    }
    void* library = ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (library == nullptr) return nullptr;
    void* found = ::dlsym(library, name);
    ::dlclose(library);
    return found;
}

namespace interpreters_cpp {
namespace {

// 3.12 tells whether an interpreter uses the main one's object allocator by a
// flag of its settings; 3.13 tells that and whether its GIL is its own
// through the module that makes interpreters.
constexpr unsigned long uses_main_allocator = 1UL << 5;
using HasFeature = int (*)(PyInterpreterState*, unsigned long);

// 1 where this sub-interpreter shares the main GIL and allocator, 0 where
// it has either of its own, -1 with the Python error set.
int shares_the_main_interpreters() {
    if (Ref interpreters = Ref::steal(PyImport_ImportModule("_interpreters"))) {
        Ref current = Ref::steal(PyObject_CallMethod(interpreters.get(), "get_current", nullptr));
        PyObject* id = current && PyTuple_Check(current.get()) ? PyTuple_GetItem(current.get(), 0)
                                                               : current.get();
        Ref config = id != nullptr
                         ? Ref::steal(PyObject_CallMethod(interpreters.get(), "get_config", "O", id))
                         : Ref();
        Ref gil = config ? Ref::steal(PyObject_GetAttrString(config.get(), "gil")) : Ref();
        Ref allocator =
            gil ? Ref::steal(PyObject_GetAttrString(config.get(), "use_main_obmalloc")) : Ref();
        if (!allocator) return -1;
        const int own_gil =
            PyUnicode_Check(gil.get()) ? PyUnicode_CompareWithASCIIString(gil.get(), "shared") != 0 : 1;
        const int main_allocator = PyObject_IsTrue(allocator.get());
        if (main_allocator < 0) return -1;
        return !own_gil && main_allocator != 0 ? 1 : 0;
    }
    if (!PyErr_ExceptionMatches(PyExc_ImportError)) return -1;
    PyErr_Clear();
    // 3.12: a GIL of its own is refused by CPython itself, where the
    // interpreter checks extensions; a version that tells neither is refused.
    const auto has_feature =
        reinterpret_cast<HasFeature>(interpreter_symbol("_PyInterpreterState_HasFeature"));
    if (has_feature == nullptr || Py_Version >= 0x030D0000) return 0;
    return has_feature(PyInterpreterState_Get(), uses_main_allocator) != 0 ? 1 : 0;
}

}  // namespace
}  // namespace interpreters_cpp

bool loads_in_this_interpreter() {
    // Before 3.12 every interpreter shares the one GIL and allocator.
    if (Py_Version < 0x030C0000 || PyInterpreterState_GetID(PyInterpreterState_Get()) == 0) return true;
    const int shares = interpreters_cpp::shares_the_main_interpreters();
    if (shares < 0) return false;
    if (shares == 0) {
        PyErr_SetString(PyExc_ImportError,
                        "module tavrolin loads only in the main interpreter and in sub-interpreters "
                        "that share its GIL and its object allocator (the legacy configuration); "
                        "this sub-interpreter has a GIL or an allocator of its own");
    }
    return shares == 1;
}

}  // namespace tavrolin::python
