/*
 * Exposes three value types to Python as classes: Measured, Provenance and Exclusions. Each is
 * described by a ClassSpec that joins a getter table, an optional method table and text slots for
 * repr and str. A Measured holds its number with a shared table of chains and a node index.
 * Reading its provenance builds a ProvenanceChain and wraps it as a ProvenanceStep. Provenance's
 * depends_on and flattened wrap each shared chain pointer as a new ProvenanceStep, so each Python
 * object keeps the upstream chain it shows alive. register_result_classes adds all three classes
 * to the module as it is made.
 */
#include "python/result.hpp"

#include <functional>

#include "core/number_text.hpp"
#include "core/reporting.hpp"
#include "python/classes.hpp"
#include "python/convert.hpp"
#include "python/functions.hpp"
#include "python/ref.hpp"
#include "python/signature.hpp"
#include "python/text_forms.hpp"

namespace tavrolin::python {
namespace result_cpp {
namespace {

// An absent count prints as the bare word None, as Python's repr shows it, while a present one
// prints as plain digits.
std::string count_or_none(const std::optional<std::size_t>& count) {
    return count ? std::to_string(*count) : std::string("None");
}

// Written in constructor-call form, as a repr should be. quoted_or_none quotes the present strings
// and writes None for the absent ones.
std::string exclusions_text(const Exclusions& e) {
    return "Exclusions(dropped_samples=" + std::to_string(e.dropped_samples) +
           ", samples_matching_the_convention=" + count_or_none(e.samples_matching_the_convention) +
           ", samples_carrying_no_number=" + count_or_none(e.samples_carrying_no_number) +
           ", sentinel_convention=" + quoted_or_none(e.sentinel_convention) +
           ", reason=" + quoted_or_none(e.reason) + ")";
}

// Getters only, closed by an empty entry, which CPython needs to find the end of a PyGetSetDef
// array. `reason` is the only entry with no docstring.
PyGetSetDef exclusions_attributes[] = {
    attribute<Exclusions>(
        "dropped_samples", [](const Exclusions& e) { return to_python(e.dropped_samples); },
        "Every sample this step reported, which is the two counts below added together."),
    attribute<Exclusions>(
        "samples_matching_the_convention",
        [](const Exclusions& e) { return to_python(e.samples_matching_the_convention); },
        "Samples reading the value the declared convention writes for a measurement that was\n"
        "not taken.\n"
        "\n"
        "A plate with nothing on it reads zero, or one quantisation step either side of it, and\n"
        "a vendor that writes 0.00 to mean \"no measurement\" writes the same bytes. On a jump\n"
        "trace the zero convention therefore matches the whole flight phase: 157 samples of one\n"
        "real trial, every one of them a correct reading."),
    attribute<Exclusions>(
        "samples_carrying_no_number",
        [](const Exclusions& e) { return to_python(e.samples_carrying_no_number); },
        "Samples carrying no number, which is a gap in the recording rather than a convention\n"
        "a reader could have declared differently."),
    attribute<Exclusions>(
        "sentinel_convention",
        [](const Exclusions& e) { return to_python(e.sentinel_convention); },
        "The sentinel convention that was applied, or None when none was declared."),
    attribute<Exclusions>("reason", [](const Exclusions& e) { return to_python(e.reason); }),
    {},
};

// ---------------------------------------------------------------------------
// Provenance.

using Chain = core::ProvenanceChain;
using Step = ProvenanceStep;

PyObject* bound_parameters_of(const core::Provenance& step) {
    // A name bound twice keeps its first position and its last value, as a
    // dict does when the pairs are set in order.
    return dict_of(core::bound_parameter_pairs(step));
}

// A step with no preset gives an empty dict rather than None, so callers can always iterate it.
// Parameters go in first and options after them; an option with the same name as a parameter
// overwrites that value, since PyDict_SetItemString replaces keys. On a failure it returns nullptr
// with the Python error set, and Ref frees the partly filled dict.
PyObject* superseded_by_caller(const Step& s) {
    const auto& preset = s.chain->step.preset;
    if (!preset) return PyDict_New();
    Ref dict = Ref::steal(dict_of(preset->superseded_parameters));
    if (!dict) return nullptr;
    for (const auto& [name, text] : preset->superseded_options) {
        Ref item = Ref::steal(to_python(text));
        if (!item || PyDict_SetItemString(dict.get(), name.c_str(), item.get()) < 0) return nullptr;
    }
    return dict.release();
}

PyObject* steps_list(const std::vector<std::shared_ptr<const Chain>>& chains) {
    // The list is sized before it is filled. PyList_SetItem steals each item's reference, so every
    // wrapped step belongs to the list with no decref needed. If a wrap fails part way, Ref drops
    // the list, and CPython's list deallocation skips the slots still NULL.
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(chains.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < chains.size(); ++i) {
        PyObject* item = wrap(Step{chains[i]});
        if (item == nullptr) return nullptr;
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

// The chain and everything upstream of it, in the pre-order of
// ProvenanceChain::collect_into: a step reached along two paths is listed twice.
void collect_shared(const std::shared_ptr<const Chain>& chain,
                    std::vector<std::shared_ptr<const Chain>>& steps) {
    // The chain comes before what it depends on, and no record of visited steps is kept. For
    // example, if A depends on B and C and both depend on D, the list is A, B, D, C, D. The
    // recursion is as deep as the longest dependency path.
    steps.push_back(chain);
    for (std::size_t i = 0; i < chain->depends_on.size(); ++i) {
        collect_shared(chain->depends_on.shared(i), steps);
    }
}

// format_parameters writes the pairs in the order bound_parameter_pairs returns them, without the
// dict folding that the bound_parameters attribute applies.
std::string provenance_text(const Step& s) {
    const core::Provenance& step = s.chain->step;
    const auto parameters = core::bound_parameter_pairs(step);
    return "Provenance(method_id='" + step.method_id +
           "', bound_parameters=" + core::format_parameters(parameters) +
           ", registry_version=" + quoted_or_none(step.registry_version) +
           ", registry_declared_version=" + quoted_or_none(step.registry_declared_version) +
           ", registry_digest=" + quoted_or_none(step.registry_digest) +
           ", acquisition_complete=" + truth(step.acquisition_complete) + ")";
}

constexpr char flattened_doc[] =
    "flattened($self)\n--\n\n"
    "This provenance and every one upstream of it, in one list.\n"
    "\n"
    "The parameter that moved a downstream number usually sits on an upstream step: the\n"
    "k that placed onset is on the onset entry, not on the time to takeoff derived from it.";

// This takes no arguments. The list starts with this step, followed by every upstream step, each
// wrapped as its own Provenance object sharing its chain.
PyObject* provenance_flattened(PyObject* self, const Arguments&) {
    std::vector<std::shared_ptr<const Chain>> steps;
    collect_shared(value_of<Step>(self).chain, steps);
    return steps_list(steps);
}

constexpr char parameters_of_doc[] =
    "parameters_of($self, method_id)\n--\n\n"
    "The parameters bound to a named method anywhere in this chain, or None when the\n"
    "chain does not include it.";

// If the first argument cannot be read as a string, the call returns nullptr. If step_of finds no
// step with that id anywhere in the chain, the result is None rather than an error.
PyObject* provenance_parameters_of(PyObject* self, const Arguments& a) {
    std::string method_id;
    if (!argument(a, 0, method_id)) return nullptr;
    const core::Provenance* step = value_of<Step>(self).chain->step_of(method_id);
    if (step == nullptr) Py_RETURN_NONE;
    return bound_parameters_of(*step);
}

// Both methods use the same signature shape, (self, Arguments), and the table ends with an empty
// entry.
PyMethodDef provenance_methods[] = {
    function<flattened_doc, provenance_flattened>(),
    function<parameters_of_doc, provenance_parameters_of>(),
    {},
};

PyGetSetDef provenance_attributes[] = {
    attribute<Step>("method_id", [](const Step& c) { return to_python(c.chain->step.method_id); },
                     "Canonical dotted registry id of the method that produced the value."),
    attribute<Step>("bound_parameters", [](const Step& c) { return bound_parameters_of(c.chain->step); },
                     "The parameter values this method was bound to, defaults included."),
    attribute<Step>(
        "preset",
        [](const Step& c) -> PyObject* {
            // A step with no preset reads as None; otherwise only the preset's id is shown, not
            // its superseded values.
            if (!c.chain->step.preset) Py_RETURN_NONE;
            return to_python(c.chain->step.preset->id);
        },
        "The published pipeline this rule and its cited values were adopted from, and None on\n"
        "a step no pipeline spoke to. A pipeline binds the constructs its source states, so a\n"
        "result carries it on some steps and not others."),
    attribute<Step>(
        "superseded_by_caller", &superseded_by_caller,
        "Values the pipeline states for this rule that the caller replaced. What ran is in\n"
        "`bound_parameters`, and this is what the source published for the same names."),
    attribute<Step>(
        "method_source",
        [](const Step& c) { return to_python(core::source_name(c.chain->step.method_source)); },
        "Where the rule itself came from: stated by the caller, accepted from the registry's\n"
        "recommendation, adopted with a published pipeline, or assumed, which is the rule the\n"
        "registry declares for a construct nobody named. The four move the number identically\n"
        "and answer different questions a methods section asks."),
    attribute<Step>("registry_version",
                     [](const Step& c) { return to_python(c.chain->step.registry_version); },
                     "The revision the caller pinned, and None when they pinned none."),
    attribute<Step>(
        "registry_declared_version",
        [](const Step& c) { return to_python(c.chain->step.registry_declared_version); },
        "The revision the registry names about itself, and None where it names none.\n"
        "\n"
        "Distinct from `registry_version` above, which is what the caller pinned. Either can be\n"
        "present without the other: a caller can pin a revision the registry does not claim,\n"
        "and a registry can claim one nobody pinned. `Registry.declared_version` answers the\n"
        "same question about a registry a notebook is holding; this answers it about the\n"
        "registry that produced this number."),
    attribute<Step>(
        "registry_digest", [](const Step& c) { return to_python(c.chain->step.registry_digest); },
        "Identifies the registry files this value was computed against, measured from their\n"
        "bytes."),
    attribute<Step>(
        "acquisition_complete",
        [](const Step& c) { return to_python(c.chain->step.acquisition_complete); },
        "False when the acquisition block could not be filled. A result with this false\n"
        "must never be declared to match another lab's, however well the analysis matches."),
    attribute<Step>(
        "manual_override",
        [](const Step& c) { return to_python(c.chain->step.manual_override.has_value()); },
        "True where a reader placed this rule's landmark instead of accepting detection."),
    attribute<Step>(
        "placed_by_hand_at_sample",
        [](const Step& c) { return to_python(c.chain->step.manual_override); },
        "The zero-based sample the reader placed, and None where the rule placed it."),
    attribute<Step>(
        "enumerated_choices", [](const Step& c) { return dict_of(c.chain->choices); },
        "Choices between named alternatives, which move the number as much as the numeric\n"
        "parameters do. Population against sample standard deviation is one of them."),
    attribute<Step>(
        "depends_on",
        [](const Step& c) {
            // Only the direct dependencies are listed, unlike flattened. Each entry is copied into
            // a shared_ptr, so the wrapped steps keep their chains alive even after this step is
            // collected.
            const auto& below = c.chain->depends_on;
            std::vector<std::shared_ptr<const Chain>> shared;
            shared.reserve(below.size());
            for (std::size_t i = 0; i < below.size(); ++i) shared.push_back(below.shared(i));
            return steps_list(shared);
        },
        "Provenance of each result this one was computed from."),
    {},
};

// ---------------------------------------------------------------------------
// Measured.

std::string measured_str(const Measured& m) {
    // The str form reads like "1.5 s by method.id". message_number controls how the value's digits
    // are written.
    return core::message_number(m.value) + " " + std::string(m.unit) + " by " + m.method_id();
}

std::string measured_repr(const Measured& m) {
    return "Measured(value=" + core::message_number(m.value) + ", unit='" + std::string(m.unit) +
           "', method_id='" + m.method_id() + "')";
}

constexpr char describe_doc[] =
    "describe($self)\n--\n\n"
    "Multi-line account of the value and every choice behind it, upstream steps included.";

// The whole chains table and this node are passed on, so the account can walk to every upstream
// step, not just this one.
PyObject* measured_describe(PyObject* self, const Arguments&) {
    const Measured& m = value_of<Measured>(self);
    return text_object(analysis::chain::account_of(*m.chains, m.node, m.value, m.unit));
}

PyMethodDef measured_methods[] = {
    function<describe_doc, measured_describe>(),
    {},
};

// provenance calls chain() on every read, which builds a fresh chain each time, so two reads give
// two distinct Provenance objects.
PyGetSetDef measured_attributes[] = {
    attribute<Measured>(
        "value", [](const Measured& m) { return to_python(m.value); },
        "The bare number, in `unit`. Reaching for this drops the provenance, which is why\n"
        "it is a named attribute and not an implicit float conversion."),
    attribute<Measured>("unit", [](const Measured& m) { return to_python(m.unit); }),
    attribute<Measured>("provenance", [](const Measured& m) { return wrap(ProvenanceStep{m.chain()}); }),
    {},
};

}  // namespace
}  // namespace result_cpp

// The chain is rebuilt from the shared table at this node on every call, and nothing is cached on
// the Measured itself.
std::shared_ptr<const core::ProvenanceChain> Measured::chain() const {
    analysis::chain::ChainMaker maker{*chains};
    return analysis::chain::made_chain(maker, node);
}

// This is two lookups: node indexes nodes, and that node's step indexes steps. Both indexes must
// be in range of the shared table.
const std::string& Measured::method_id() const {
    return chains->steps[chains->nodes[node].step].method_id;
}

template <>
const ClassSpec& class_spec<Measured>() {
    // A function-local static, so it is built once on first use, and C++ makes that first build
    // thread-safe. Fields not named here keep their default values.
    static const ClassSpec spec{
        .name = "tavrolin.Measured",
        .doc = "A value, its unit, and the choices that produced it.",
        .attributes = result_cpp::measured_attributes,
        .methods = result_cpp::measured_methods,
        .repr = &text_slot<Measured, result_cpp::measured_repr>,
        .str = &text_slot<Measured, result_cpp::measured_str>,
    };
    return spec;
}

template <>
const ClassSpec& class_spec<ProvenanceStep>() {
    // A null doc leaves the class with no docstring, and no str slot is set here.
    static const ClassSpec spec{
        .name = "tavrolin.Provenance",
        .doc = nullptr,
        .attributes = result_cpp::provenance_attributes,
        .methods = result_cpp::provenance_methods,
        .repr = &text_slot<ProvenanceStep, result_cpp::provenance_text>,
    };
    return spec;
}

template <>
const ClassSpec& class_spec<Exclusions>() {
    static const ClassSpec spec{
        .name = "tavrolin.Exclusions",
        .doc = "What a step dropped, and under which rule.",
        .attributes = result_cpp::exclusions_attributes,
        .repr = &text_slot<Exclusions, result_cpp::exclusions_text>,
    };
    return spec;
}

// The classes are added in order and adding stops at the first failure, returning -1 with that
// error set. Any class added before the failure stays on the module.
int register_result_classes(PyObject* module) {
    if (add_class<Measured>(module) < 0 || add_class<ProvenanceStep>(module) < 0 ||
        add_class<Exclusions>(module) < 0) {
        return -1;
    }
    return 0;
}

}  // namespace tavrolin::python
