#include "core/version.hpp"
#include "python/analysis.hpp"
#include "python/batch.hpp"
#include "python/batch_result.hpp"
#include "python/boundary.hpp"
#include "python/capability.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/interpreters.hpp"
#include "python/jump.hpp"
#include "python/module_attributes.hpp"
#include "python/plate.hpp"
#include "python/process_reads.hpp"
#include "python/quality.hpp"
#include "python/ref.hpp"
#include "python/registry.hpp"
#include "python/released.hpp"
#include "python/result.hpp"
#include "python/spread.hpp"
#include "python/trial.hpp"

namespace tavrolin::python {
namespace module_cpp {
namespace {

// The order of these calls is the order of `__all__`: the version, the
// classes, the functions, the exception classes.
int populate(PyObject* module) {
    const auto version = core::module_version;
    if (add_public(module, "__version__",
                   Ref::steal(PyUnicode_FromStringAndSize(
                       version.data(), static_cast<Py_ssize_t>(version.size())))) < 0 ||
        register_trial_classes(module) < 0 || register_plate_classes(module) < 0 ||
        register_registry_classes(module) < 0 || register_bound_global_class(module) < 0 ||
        register_result_classes(module) < 0 || register_jump_class(module) < 0 ||
        register_quality_classes(module) < 0 || register_spread_classes(module) < 0 ||
        register_batch_classes(module) < 0 ||
        register_analysis_functions(module) < 0 || register_trial_functions(module) < 0 ||
        register_plate_functions(module) < 0 || register_spread_functions(module) < 0 ||
        register_capability_functions(module) < 0 || register_batch_functions(module) < 0 ||
        register_errors(module) < 0 || register_process_read_hooks(module) < 0 ||
        register_released_call_hooks(module) < 0) {
        return -1;
    }
    return 0;
}

int module_exec(PyObject* module) {
    return guarded(-1, [&] {
        if (!PyModule_Check(module)) {
            raise_not_instance(module, "PyModule");
            return -1;
        }
        // 3.13 makes a module again from its definition without calling
        // PyInit_tavrolin, so from 3.13 on the interpreter is judged here.
        if (Py_Version >= 0x030D0000 && !loads_in_this_interpreter()) return -1;
        if (prepare_released_calls() < 0) return -1;
        return populate(module) < 0 ? -1 : 0;
    });
}

// From 3.13, where the module can tell a sub-interpreter's GIL and allocator
// itself, CPython is told it may be made in one with a GIL of its own, so
// that the refusal is the module's and says what it needs; in 3.12 CPython
// refuses such a one where it checks extensions (as the isolated
// configuration does). Slot and values as 3.12's headers define them,
// which the limited API of 3.11 leaves out, and which 3.11 would refuse.
constexpr int multiple_interpreters_slot = 3;
void* const per_interpreter_gil_supported = reinterpret_cast<void*>(2);

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {0, nullptr},
    {0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "tavrolin", "", 0, nullptr, slots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace module_cpp
}  // namespace tavrolin::python

// The interpreter looks the entry up by its name, so no header declares it.
PyMODINIT_FUNC PyInit_tavrolin(void);

PyMODINIT_FUNC PyInit_tavrolin(void) {
    return tavrolin::python::guarded([]() -> PyObject* {
        namespace module_cpp = tavrolin::python::module_cpp;
        // Before 3.13 no module of this definition is made without a call
        // here, so it is judged here, before CPython's own refusal of 3.12;
        // from 3.13 on the module's making judges it, once.
        if (Py_Version < 0x030D0000 && !tavrolin::python::loads_in_this_interpreter()) return nullptr;
        if (Py_Version >= 0x030D0000) {
            module_cpp::slots[1] = {module_cpp::multiple_interpreters_slot,
                                    module_cpp::per_interpreter_gil_supported};
        }
        return PyModuleDef_Init(&module_cpp::definition);
    });
}
