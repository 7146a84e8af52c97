/*
 * Turns the engine's failure values (refusals, trial errors, registry errors, bad parameters and
 * failed file writes) into raised Python exceptions. Eight exception classes are built lazily from
 * a spec table, each base before its subclass, and cached for the process. A refusal's code picks
 * its class through a table indexed by the code's number. Each exception is made by calling its
 * class with the message alone, then given attributes one at a time and raised with its own type,
 * so every raising function returns nullptr for its caller to pass on. A separate WriteError class
 * derives from both ValueError and OSError and brings its own `__str__` and `__reduce__`.
 */
#include "python/errors.hpp"

#include <array>
#include <cstring>
#include <system_error>
#include <type_traits>
#include <variant>

#include "python/boundary.hpp"
#include "python/convert.hpp"
#include "python/functions.hpp"
#include "python/module_attributes.hpp"
#include "python/ref.hpp"
#include "registry/registry.hpp"

namespace tavrolin::python {
namespace errors_cpp {
namespace {

// A spec's position in the table must equal its ErrorClass value, because error_class indexes the
// table by that value; its base is resolved by a recursive error_class call.
struct ExceptionSpec {
    const char* dotted;
    const char* doc;
    std::optional<ErrorClass> base;  // none: Exception
};

// Must equal the number of ErrorClass values, since register_errors casts every index below it to
// an ErrorClass.
constexpr std::size_t class_count = 8;

// A function-local static, so the table is built on the first call and shared after that.
const std::array<ExceptionSpec, class_count>& exception_specs() {
    static const std::array<ExceptionSpec, class_count> specs = {{
        {"tavrolin.TavrolinError", "Base of every error raised by this package.", std::nullopt},
        {"tavrolin.TrialError", "A trace could not be read, or a rule found nothing in it.",
         ErrorClass::tavrolin},
        {"tavrolin.NoCrossingError",
         "A detection rule found no crossing. Carries method_id, parameter, value and "
         "search_bound_seconds.",
         ErrorClass::trial},
        {"tavrolin.CollapsedBandError",
         "A noise-relative band collapsed to nothing, so the rule had nothing to search. Carries "
         "method_id, parameter, value, dispersion_newtons and threshold_newtons.",
         ErrorClass::trial},
        {"tavrolin.RegistryError",
         "The registry could not be loaded, or failed one of the rules in docs/schema.md.",
         ErrorClass::tavrolin},
        {"tavrolin.MethodError", "A method could not be selected.", ErrorClass::tavrolin},
        {"tavrolin.ParameterError",
         "A parameter was unknown, missing, or not a finite number. Carries method_id and "
         "parameter.",
         ErrorClass::method},
        {"tavrolin.MethodNotImplementedError",
         "The registry describes this method and no rule is available to run it.",
         ErrorClass::method},
    }};
    return specs;
}

// Sets each attribute in turn; one that cannot be set is left off and the
// rest still go on, so the exception always carries its message.
void set_attribute(PyObject* instance, const char* name, PyObject* value) {
    // The value is owned here and released whichever way the call goes; a null value means its
    // conversion failed and left an error, which is cleared with the rest.
    Ref owned = Ref::steal(value);
    if (!owned || PyObject_SetAttrString(instance, name, owned.get()) < 0) PyErr_Clear();
}

// Calls the class with the message as its only argument; if the class, the text or the call fails,
// it returns an empty Ref with the Python error set.
Ref instance_of(ErrorClass which, const std::string& message) {
    PyObject* type = error_class(which);
    if (type == nullptr) return Ref();
    Ref text = Ref::steal(text_object(message));
    if (!text) return Ref();
    return Ref::steal(PyObject_CallFunctionObjArgs(type, text.get(), nullptr));
}

// An empty instance means an error is already set and is left as it is; otherwise the instance is
// raised under its own, most derived type.
PyObject* raise_instance(Ref instance) {
    if (!instance) return nullptr;
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance.get())), instance.get());
    return nullptr;
}

// The class each refusal code is raised as, indexed by the code's number.
constexpr std::array<ErrorClass, core::refusal_code_count> class_of_code = {
    ErrorClass::no_crossing,             // no_crossing
    ErrorClass::collapsed_band,          // collapsed_band
    ErrorClass::method_not_implemented,  // method_not_implemented
    ErrorClass::parameter,               // unknown_parameter
    ErrorClass::parameter,               // parameter_not_finite
    ErrorClass::parameter,               // value_not_accepted
    ErrorClass::trial,                   // trace_too_short
    ErrorClass::trial,                   // column_not_found
    ErrorClass::method,                  // sentinel_convention_unknown
    ErrorClass::registry,                // registry_invalid
    ErrorClass::method,                  // decision_not_made
    ErrorClass::parameter,               // required_parameter_unstated
    ErrorClass::trial,                   // trial_identity_unparsed
    ErrorClass::trial,                   // ambiguous_force_channels
    ErrorClass::method,                  // plate_not_level
    ErrorClass::trial,                   // schema_unsupported
    ErrorClass::trial,                   // observations_not_paired
    ErrorClass::method,                  // conventions_not_comparable
    ErrorClass::trial,                   // not_enough_observations
    ErrorClass::trial,                   // dependency_unresolved
    ErrorClass::trial,                   // file_not_read
    ErrorClass::parameter,               // command_line_not_parsed
};

// The detail entries come first, so a detail key that shares a field's name
// is shadowed by the field and stays readable through `detail`.
Ref refusal_instance(const core::Refusal& refusal) {
    // The code's number indexes class_of_code, so every code must be below refusal_code_count: for
    // example, parameter_not_finite, the fifth entry, is raised as ParameterError.
    Ref instance = instance_of(class_of_code[static_cast<std::size_t>(refusal.code)], refusal.message);
    if (!instance) return instance;
    PyObject* self = instance.get();
    for (const auto& [key, number] : refusal.detail) {
        set_attribute(self, key.c_str(), to_python(number));
    }
    // The whole detail mapping is kept as one attribute as well, beside the entries set one by one
    // above.
    set_attribute(self, "detail", to_python(refusal.detail));
    set_attribute(self, "code", to_python(core::code_name(refusal.code)));
    set_attribute(self, "method_id", to_python(refusal.method_id));
    set_attribute(self, "slot", to_python(refusal.slot));
    set_attribute(self, "parameter", to_python(refusal.parameter));
    set_attribute(self, "value", to_python(refusal.value));
    set_attribute(self, "named_value", to_python(refusal.named_value));
    set_attribute(self, "available", to_python(refusal.available));
    return instance;
}

// The text signature before the `--` line is where signature_of reads the method's name,
// `__reduce__`, for function<>.
constexpr char write_error_reduce_doc[] =
    "__reduce__($self)\n--\n\n"
    "OSError keeps the number, its description and the file outside `args`, and would\n"
    "leave them behind in a pickle: a process pool's parent would see None in each.";

// Its text as it was made, then every attribute it carries, the three of
// OSError first, each set again on the copy as it was on the original.
PyObject* write_error_reduce(PyObject* self, const Arguments&) {
    // The result is (type, args, state): unpickling calls the type with args, and BaseException's
    // `__setstate__` then sets each state entry back as an attribute.
    Ref args = Ref::steal(PyObject_GetAttrString(self, "args"));
    Ref state = Ref::steal(PyDict_New());
    if (!args || !state) return nullptr;
    // These three are read from the instance, because OSError keeps them outside `__dict__`; if
    // any read fails, the whole reduce fails with the error set.
    for (const char* name : {"errno", "strerror", "filename"}) {
        Ref value = Ref::steal(PyObject_GetAttrString(self, name));
        if (!value || PyDict_SetItemString(state.get(), name, value.get()) < 0) return nullptr;
    }
    Ref held = Ref::steal(PyObject_GetAttrString(self, "__dict__"));
    // The update runs after the three, so a `__dict__` entry with the same name takes the place of
    // OSError's value.
    if (!held || PyDict_Update(state.get(), held.get()) < 0) return nullptr;
    return PyTuple_Pack(3, reinterpret_cast<PyObject*>(Py_TYPE(self)), args.get(), state.get());
}

// The class of a batch writer's failure of the system, created on first use.
// Its text is its sentence alone: OSError's own would put the number and the
// file in front of a sentence that names them already.
PyObject* write_error_class() {
    // Cached for the life of the process and built by the first call that succeeds.
    static PyObject* type = nullptr;
    if (type == nullptr) {
        // ValueError comes first among the bases, so it comes before OSError in the method
        // resolution order.
        Ref bases = Ref::steal(PyTuple_Pack(2, PyExc_ValueError, PyExc_OSError));
        Ref body = Ref::steal(PyDict_New());
        // BaseException's `__str__` put in the class body shows the args alone, where OSError's
        // own would add the number and the file.
        Ref text_of = Ref::steal(PyObject_GetAttrString(PyExc_BaseException, "__str__"));
        if (!bases || !body || !text_of || PyDict_SetItemString(body.get(), "__str__", text_of.get()) < 0) {
            return nullptr;
        }
        Ref made = Ref::steal(PyErr_NewExceptionWithDoc(
            "tavrolin.WriteError",
            "A batch writer could not write a file: the system's error number (errno), its "
            "description (strerror) and the file (filename) ride along.",
            bases.get(), body.get()));
        // A class the interpreter refuses to make is an internal assertion, not a Python error
        // handed back.
        TAVROLIN_ASSERT(made, "the interpreter refused an exception class");
        static PyMethodDef reduce = function<write_error_reduce_doc, write_error_reduce>();
        // The descriptor binds write_error_reduce to instances of the new class, and as a class
        // attribute it takes the place of OSError's `__reduce__`.
        Ref method = Ref::steal(PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(made.get()), &reduce));
        if (!method || PyObject_SetAttrString(made.get(), "__reduce__", method.get()) < 0) return nullptr;
        // Stored only once the method is in place, so a failure before this point leaves the cache
        // empty and the next call tries again.
        type = made.release();
    }
    return type;
}

}  // namespace
}  // namespace errors_cpp

PyObject* raise_write_error(int number, const std::string& message, Ref file) {
    // A path that could not be made (no memory for it) leaves the file out.
    if (!file) PyErr_Clear();
    // The class is made on the first write error if register_errors has not made it already.
    PyObject* type = errors_cpp::write_error_class();
    if (type == nullptr) return nullptr;
    Ref text = Ref::steal(text_object(message));
    if (!text) return nullptr;
    Ref instance = Ref::steal(PyObject_CallFunctionObjArgs(type, text.get(), nullptr));
    if (!instance) return nullptr;
    // The instance was made with the message alone, so errno, strerror and filename are set
    // afterward; set_attribute owns each value passed to it.
    errors_cpp::set_attribute(instance.get(), "errno", PyLong_FromLong(number));
    errors_cpp::set_attribute(instance.get(), "strerror",
                              text_object(std::generic_category().message(number)));
    // An empty file passes nullptr, which set_attribute skips, so filename keeps the value the
    // one-argument construction gave it.
    errors_cpp::set_attribute(instance.get(), "filename", file.release());
    return errors_cpp::raise_instance(std::move(instance));
}

PyObject* raise_refusal(const core::Refusal& refusal) {
    return errors_cpp::raise_instance(errors_cpp::refusal_instance(refusal));
}

// A new reference on success; nullptr with the Python error set if the instance could not be made.
PyObject* refusal_object(const core::Refusal& refusal) {
    return errors_cpp::refusal_instance(refusal).release();
}

// Bases are made first by recursion: the first request for ParameterError (index 6) builds
// TavrolinError (0), then MethodError (5), then ParameterError itself. The static array holds each
// reference, so callers get borrowed ones.
PyObject* error_class(ErrorClass which) {
    static std::array<PyObject*, errors_cpp::class_count> classes{};
    const auto index = static_cast<std::size_t>(which);
    if (classes[index] == nullptr) {
        const errors_cpp::ExceptionSpec& spec = errors_cpp::exception_specs()[index];
        PyObject* base = PyExc_Exception;
        if (spec.base) {
            base = error_class(*spec.base);
            if (base == nullptr) return nullptr;
        }
        // No class body is passed, so each class keeps Exception's behaviour and gains only its
        // name and its doc.
        classes[index] = PyErr_NewExceptionWithDoc(spec.dotted, spec.doc, base, nullptr);
        TAVROLIN_ASSERT(classes[index] != nullptr, "the interpreter refused an exception class");
    }
    return classes[index];
}

PyObject* raise_error(ErrorClass which, const std::string& message) {
    return errors_cpp::raise_instance(errors_cpp::instance_of(which, message));
}

PyObject* map_trial_error(const core::TrialError& error) {
    // The message is built once and serves every variant, whichever branch the visit below takes.
    const std::string text = core::message(error);
    return std::visit(
        [&](const auto& variant) -> PyObject* {
            using Variant = std::decay_t<decltype(variant)>;
            if constexpr (std::is_same_v<Variant, core::TrialNoCrossing>) {
                Ref instance = errors_cpp::instance_of(ErrorClass::no_crossing, text);
                if (!instance) return nullptr;
                errors_cpp::set_attribute(instance.get(), "method_id", to_python(variant.method_id));
                errors_cpp::set_attribute(instance.get(), "parameter", to_python(variant.parameter));
                errors_cpp::set_attribute(instance.get(), "value", to_python(variant.value));
                errors_cpp::set_attribute(instance.get(), "search_bound_seconds",
                                          to_python(variant.search_bound_seconds));
                return errors_cpp::raise_instance(std::move(instance));
            } else if constexpr (std::is_same_v<Variant, core::TrialCollapsedBand>) {
                Ref instance = errors_cpp::instance_of(ErrorClass::collapsed_band, text);
                if (!instance) return nullptr;
                errors_cpp::set_attribute(instance.get(), "method_id", to_python(variant.method_id));
                errors_cpp::set_attribute(instance.get(), "parameter", to_python(variant.parameter));
                errors_cpp::set_attribute(instance.get(), "value", to_python(variant.value));
                errors_cpp::set_attribute(instance.get(), "dispersion_newtons",
                                          to_python(variant.dispersion_newtons));
                errors_cpp::set_attribute(instance.get(), "threshold_newtons",
                                          to_python(variant.threshold_newtons));
                return errors_cpp::raise_instance(std::move(instance));
            } else {
                // Every other variant is raised as a plain TrialError with no attributes.
                return raise_error(ErrorClass::trial, text);
            }
        },
        error);
}

PyObject* parameter_error(const std::string& method_id, const std::string& parameter,
                          const std::string& message) {
    // Builds the same ParameterError a refusal would select, but fills only the method and the
    // parameter.
    Ref instance = errors_cpp::instance_of(ErrorClass::parameter, message);
    if (!instance) return nullptr;
    errors_cpp::set_attribute(instance.get(), "method_id", to_python(method_id));
    errors_cpp::set_attribute(instance.get(), "parameter", to_python(parameter));
    return errors_cpp::raise_instance(std::move(instance));
}

PyObject* map_registry_error(registry::RegistryError error) {
    return raise_error(ErrorClass::registry, error.message());
}

int register_errors(PyObject* module) {
    for (std::size_t i = 0; i < errors_cpp::class_count; ++i) {
        // The cast relies on the enum running from 0 to class_count-1 in the order of the spec
        // table.
        PyObject* type = error_class(static_cast<ErrorClass>(i));
        if (type == nullptr) return -1;
        const char* dotted = errors_cpp::exception_specs()[i].dotted;
        // The public name is what follows the first dot: "tavrolin.NoCrossingError" is added as
        // "NoCrossingError".
        if (add_public(module, std::strchr(dotted, '.') + 1, Ref::borrow(type)) < 0) return -1;
    }
    // Reachable for a handler and for pickle, but kept off __all__: a caller
    // catches it as the OSError or the ValueError it is.
    PyObject* write_error = errors_cpp::write_error_class();
    if (write_error == nullptr ||
        add_to_module(module, "WriteError", Ref::borrow(write_error)) < 0) {
        return -1;
    }
    // The registration result is the result of adding the internal assertion type, the last step.
    return add_internal_assertion_type(module);
}

}  // namespace tavrolin::python
