#include "core/version.hpp"
#include "python/analysis.hpp"
#include "python/batch.hpp"
#include "python/batch_result.hpp"
#include "python/capability.hpp"
#include "python/errors.hpp"
#include "python/jump.hpp"
#include "python/plate.hpp"
#include "python/py.hpp"
#include "python/quality.hpp"
#include "python/registry.hpp"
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
        register_errors(module) < 0) {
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
        if (prepare_released_calls() < 0) return -1;
        return populate(module) < 0 ? -1 : 0;
    });
}

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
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

PyMODINIT_FUNC PyInit_tavrolin(void) { return PyModuleDef_Init(&tavrolin::python::module_cpp::definition); }
