/*
 * Builds the capability document the Python surface reports. The imported module's public names
 * are listed, and each is looked up in a fixed ruling table that maps it to the operations it
 * enables. The collected operations and a registry then go to analysis::capability::capability.
 * Names the table lacks are gathered as unmapped and exposed through a private function so that a
 * test can refuse them. capability_json returns the document inside an "ok" envelope as compact
 * JSON text.
 */
#include "python/capability.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "core/json.hpp"
#include "core/json_value.hpp"
#include "python/boundary.hpp"
#include "python/classes.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/functions.hpp"
#include "python/module_attributes.hpp"
#include "python/ref.hpp"
#include "python/registry.hpp"
#include "python/signature.hpp"
#include "registry/registry.hpp"

namespace tavrolin::python::capability {
namespace {

using analysis::capability::Operation;

struct Ruling {
    std::string_view name;
    // Empty: the name is known and enables nothing.
    std::vector<Operation> operations;
};

// Every public name the finished module registers, with the operations it
// enables. A name missing here enables nothing and is reported, so adding a
// public name means ruling it here too.
const std::vector<Ruling>& rulings() {
    // Built once, on the first call. ruling_of searches the table linearly and takes the first
    // match, so entry order only matters if a name were listed twice.
    static const std::vector<Ruling> table = {
        {"__version__", {Operation::version}},
        {"Registry",
         {Operation::registry_census, Operation::registry_show, Operation::registry_validate}},
        {"analyse_countermovement_jump", {Operation::analyse}},
        {"batch", {Operation::batch, Operation::parse_force_file, Operation::aggregate}},
        {"capability_json", {Operation::capability}},
        {"read_force_file", {Operation::parse_force_file}},
        {"spread", {Operation::spread}},
        {"Acquisition", {}},
        {"BatchResult", {}},
        {"BatchRun", {}},
        {"Bias", {}},
        {"BoundGlobal", {}},
        {"BoundMethod", {}},
        {"Census", {}},
        {"Citation", {}},
        {"CollapsedBandError", {}},
        {"Construct", {}},
        {"CountermovementJump", {}},
        {"Disagreement", {}},
        {"Exclusions", {}},
        {"Failure", {}},
        {"Gui", {}},
        {"InternalAssertionFailure", {}},
        {"Measured", {}},
        {"MethodEntry", {}},
        {"MethodError", {}},
        {"MethodNotImplementedError", {}},
        {"NoCrossingError", {}},
        {"Parameter", {}},
        {"ParameterError", {}},
        {"Plate", {}},
        {"PlateProfile", {}},
        {"PlateSaved", {}},
        {"TavrolinError", {}},
        {"Preset", {}},
        {"Provenance", {}},
        // Not a name the module registers; kept so the table matches the
        // other surfaces of the engine.
        {"ProvenanceStep", {}},
        {"QualitySignal", {}},
        {"ReadReport", {}},
        {"RegistryError", {}},
        {"Sentinel", {}},
        {"SentinelPartition", {}},
        {"Spread", {}},
        {"SpreadAxis", {}},
        {"SpreadVariant", {}},
        {"Trial", {}},
        {"TrialError", {}},
        {"TrialIdentity", {}},
        {"WriteError", {}},
        {"classify_low_force_runs", {}},
        {"forget_plate", {}},
        {"jump_height_from_flight_time", {}},
        {"partition_sentinel_values", {}},
        {"plates_folder", {}},
        {"rise_after_run", {}},
        {"rise_looks_like_a_landing", {}},
        {"save_plate", {}},
        {"saved_plates", {}},
        {"takeoff_by_landing_shape", {}},
    };
    return table;
}

// Returns nullptr for a name the table lacks, which sends it to unmapped.
const Ruling* ruling_of(std::string_view name) {
    const auto& table = rulings();
    const auto found =
        std::find_if(table.begin(), table.end(), [&](const Ruling& r) { return r.name == name; });
    return found == table.end() ? nullptr : &*found;
}

}  // namespace

bool operations_and_unmapped(Ruled& out) {
    // The module as the interpreter holds it, so a name added after import
    // is ruled as well.
    Ref module = Ref::steal(PyImport_ImportModule("tavrolin"));
    if (!module) return false;
    // __version__ is seeded here because the underscore filter below would otherwise drop it, and
    // it is the only ruled name that starts with one.
    std::vector<std::string> names{"__version__"};
    Ref listing = Ref::steal(PyObject_Dir(module.get()));
    if (!listing) return false;
    Ref entries = Ref::steal(PyObject_GetIter(listing.get()));
    if (!entries) return false;
    // PyIter_Next returns null both at the end and on error; the PyErr_Occurred check after the
    // loop tells the two apart.
    while (Ref entry = Ref::steal(PyIter_Next(entries.get()))) {
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(entry.get(), &size);
        if (text == nullptr) return false;
        std::string name(text, static_cast<std::size_t>(size));
        if (name.starts_with('_')) continue;
        Ref attribute = Ref::steal(PyObject_GetAttr(module.get(), entry.get()));
        if (!attribute) return false;
        // Submodules reached as attributes are skipped rather than reported as unmapped.
        if (PyModule_Check(attribute.get())) continue;
        names.push_back(std::move(name));
    }
    if (PyErr_Occurred()) return false;

    // Sorting fixes the order of the operations whatever order dir gives. For example, batch,
    // read_force_file and spread yield batch, parse_force_file, aggregate, parse_force_file,
    // spread, with the repeat kept.
    std::sort(names.begin(), names.end());
    // Clearing out first keeps a reused Ruled from carrying entries over from an earlier call.
    out = {};
    for (auto& name : names) {
        if (const Ruling* ruling = ruling_of(name)) {
            out.operations.insert(out.operations.end(), ruling->operations.begin(),
                                  ruling->operations.end());
        } else {
            out.unmapped.push_back(std::move(name));
        }
    }
    return true;
}

}  // namespace tavrolin::python::capability

namespace tavrolin::python {
namespace capability_cpp {
namespace {

using analysis::capability::OutputFormat;

constexpr char capability_doc[] =
    "capability_json(registry=None)\n--\n\n"
    "What this surface can be asked to do, in the envelope every surface answers in.\n"
    "\n"
    "The bytes are sorted keys and no spacing, so that a difference against another surface is\n"
    "a plain diff.\n"
    "\n"
    "`registry` names the registry the manifest describes. None describes the registry\n"
    "compiled into the module, the one every call that names no directory analyses against.\n"
    "The argument is optional because the compiled-in copy is a registry with a digest and a\n"
    "declared version, not an absence.";

PyObject* capability_json(PyObject*, const Arguments& a) {
    const RegistryObject* given = nullptr;
    // An absent argument or None leaves given null. Anything else must be a Registry instance, and
    // if it is not, the argument's own conversion error is raised.
    if (!convert_borrowed(a[0], given)) {
        argument_not_converted<std::optional<RegistryObject>>(a, 0);
        return nullptr;
    }
    capability::Ruled ruled;
    // The names are ruled before any registry is assembled, so a failure to read the module
    // returns first.
    if (!capability::operations_and_unmapped(ruled)) return nullptr;

    // Assembled for this call alone, never cached.
    std::optional<registry::Registry> carried;
    // With no registry given, the compiled-in one is assembled for this call, and its failure is
    // raised as the trial error class.
    if (given == nullptr) {
        auto assembled = registry_this_build_carries();
        if (auto* error = std::get_if<registry::RegistryError>(&assembled)) {
            return raise_error(ErrorClass::trial, error->message());
        }
        carried = std::move(std::get<registry::Registry>(assembled));
    }
    // The given registry is borrowed from the caller's argument, which outlives this call.
    const registry::Registry& described = given != nullptr ? given->assembled : *carried;

    constexpr OutputFormat formats[] = {OutputFormat::csv, OutputFormat::json, OutputFormat::parquet};
    // The call passes false for acquisition_filled_for_the_caller, so the document never claims a
    // filled acquisition block.
    const auto document = analysis::capability::capability(ruled.operations, formats,
                                                           /*acquisition_filled_for_the_caller=*/false,
                                                           described);
    // core::Json keeps every object's keys in byte order, so the envelope is
    // sorted at every level as it is built.
    core::Json envelope = core::Json::object();
    envelope["ok"] = document;
    return to_python(core::write_json(envelope, core::JsonLayout::compact));
}

constexpr char unruled_doc[] =
    "_entry_points_with_no_operations_ruled()\n--\n\n"
    "The names this wheel offers that no ruling covers, for the test that refuses them.";

// Takes no arguments through METH_NOARGS. Its body runs inside guarded, so a C++ exception becomes
// a Python error instead of escaping.
PyObject* entry_points_with_no_operations_ruled(PyObject*, PyObject*) {
    return guarded([&]() -> PyObject* {
        capability::Ruled ruled;
        if (!capability::operations_and_unmapped(ruled)) return nullptr;
        return to_python(ruled.unmapped);
    });
}

PyMethodDef capability_functions[] = {
    function<capability_doc, capability_json>(),
    {"_entry_points_with_no_operations_ruled", &entry_points_with_no_operations_ruled, METH_NOARGS,
     unruled_doc},
    {},
};

}  // namespace
}  // namespace capability_cpp

int register_capability_functions(PyObject* module) {
    return add_functions(module, capability_cpp::capability_functions);
}

}  // namespace tavrolin::python
