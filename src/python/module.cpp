#include "python/py.hpp"

#include "core/version.hpp"

namespace tavrolin::python {
namespace {

int exec_module(PyObject* module) {
    const auto version = core::module_version;
    if (add_to_module(module, "__version__",
                      Ref::steal(PyUnicode_FromStringAndSize(
                          version.data(), static_cast<Py_ssize_t>(version.size())))) < 0) {
        return -1;
    }
    return 0;
}

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    "tavrolin",
    "Force-plate analysis of vertical jumps in which every value carries its provenance.",
    0,
    nullptr,
    slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace tavrolin::python

PyMODINIT_FUNC PyInit_tavrolin(void) { return PyModuleDef_Init(&tavrolin::python::definition); }
