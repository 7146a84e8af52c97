/*
 * Exposes the registry to Python: it assembles the compiled-in registry or loads a named
 * directory, wraps the result as a RegistryObject, and serves entries, presets and constructs from
 * it as read-only views. Each view type pairs a PyGetSetDef table with a repr text, and the
 * class_spec specialisations near the end tie the two together for add_class. Every MethodEntry
 * and Preset a lookup returns carries the registry's identity, so later results can name the
 * registry they came from. MethodEntry.bind checks keyword values against the entry in two passes
 * and returns a BoundMethod holding numbers, named options, defaulted names and unpublished names.
 */
#include "python/registry.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

#include "analysis/binding.hpp"
#include "analysis/request.hpp"
#include "core/number_text.hpp"
#include "core/refusal.hpp"
#include "core/text.hpp"
#include "python/analysis.hpp"
#include "python/classes.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/functions.hpp"
#include "python/ref.hpp"
#include "python/signature.hpp"
#include "python/text_forms.hpp"
#include "registry/assembly.hpp"
#include "registry/compiled_in.hpp"

namespace tavrolin::python {

// Both ways the module obtains a registry produce the same variant, so registry_load handles them
// alike. A failed assembly becomes the RegistryError that a directory load would have raised. An
// assembly that succeeded but recorded violations is refused whole rather than served in part.
std::variant<registry::Registry, registry::RegistryError> registry_this_build_carries() {
    using registry::RegistryError;
    auto assembled = registry::assemble(registry::compiled_in_sources());
    if (auto* refused = std::get_if<registry::AssemblyError>(&assembled)) {
        // The overloads take non-const references so that parse errors and violation lists can be
        // moved out of `assembled` rather than copied. There is one overload per AssemblyError
        // kind, so a kind added without an overload here fails to compile in std::visit.
        struct Map {
            RegistryError operator()(registry::AssemblyError::Parse& e) const {
                return RegistryError{RegistryError::Parse{e.path, std::move(e.error)}};
            }
            RegistryError operator()(registry::AssemblyError::Unowned& e) const {
                return RegistryError{RegistryError::Unowned{e.path}};
            }
            // A compiled-in registry holding no methods is reported as a missing registry, with
            // the two texts naming what was looked for and why it does not count.
            RegistryError operator()(registry::AssemblyError::NoMethods&) const {
                return RegistryError{RegistryError::NoRegistry{
                    "the registry compiled into tavrolin", "it holds no methods"}};
            }
            RegistryError operator()(registry::AssemblyError::Duplicates& e) const {
                return RegistryError{RegistryError::Invalid{std::move(e.violations)}};
            }
        };
        return std::visit(Map{}, refused->kind);
    }
    // Only the Assembled alternative can remain here, because every error alternative returned
    // above.
    auto& result = std::get<registry::Assembled>(assembled);
    // Violations found after assembly refuse the whole registry, just as a duplicate does during
    // assembly.
    if (!result.violations.empty()) {
        return RegistryError{RegistryError::Invalid{std::move(result.violations)}};
    }
    // The declared version is stamped here rather than read from the sources, so each load of the
    // carried registry declares the same version.
    result.registry.declared_version = std::string(compiled_in_declared_version);
    return std::move(result.registry);
}

// Builds the identity once per load. MethodEntry and Preset objects are later given `r.identity()`
// instead of rebuilding the method list and defaults for each one. The ids and the declared
// defaults are held through shared pointers, so copies of the identity all point at one list and
// one defaults table.
RegistryObject RegistryObject::of(registry::Registry assembled, std::optional<std::string> version) {
    // The identity starts empty. `identity` below is a reference into `object`, so the writes that
    // follow land in the value that is returned.
    RegistryObject object{std::move(assembled), std::move(version), {}};
    RegistryIdentity& identity = object.shared_identity;
    // This reads `object.version`, not the parameter, because the parameter has already been moved
    // from.
    identity.stamp = {object.version, object.assembled.declared_version, object.assembled.digest};
    // The ids are pushed in the iteration order of `methods`, which is the same order
    // `method_ids()` reports.
    auto ids = std::make_shared<std::vector<std::string>>();
    ids->reserve(object.assembled.methods.size());
    for (const auto& entry : object.assembled.methods) ids->push_back(entry.first);
    identity.method_ids = std::move(ids);
    identity.declared_defaults = std::make_shared<const analysis::DeclaredDefaults>(
        analysis::DeclaredDefaults::of(object.assembled));
    return object;
}

// A linear search through the build's implemented ids on each call. `implemented_methods()` calls
// it once per entry.
bool MethodEntry::implemented() const {
    const auto ids = implemented_method_ids();
    return std::find(ids.begin(), ids.end(), record.id) != ids.end();
}

namespace registry_cpp {
namespace {

// ---------------------------------------------------------------------------
// Record views.

std::string parameter_text(const registry::Parameter& p) {
    // Renders like a constructor call. An absent default prints as None, and a present one goes
    // through `message_number`, so the number reads the same here as in refusal messages.
    return "Parameter('" + p.name + "', unit=" + quoted_or_none(p.unit) + ", default=" +
           (p.default_ ? core::message_number(*p.default_) : std::string("None")) +
           ", published_values=" + float_list(p.published_values) + ")";
}

// Like every table in this file, this one ends with an empty entry, the sentinel CPython needs to
// find the end of a PyGetSetDef array.
PyGetSetDef parameter_attributes[] = {
    attribute<registry::Parameter>("name",
                                   [](const registry::Parameter& p) { return to_python(p.name); }),
    attribute<registry::Parameter>("unit",
                                   [](const registry::Parameter& p) { return to_python(p.unit); }),
    attribute<registry::Parameter>(
        "published_values",
        [](const registry::Parameter& p) { return to_python(p.published_values); },
        "Every value the literature contains for this parameter."),
    attribute<registry::Parameter>(
        "default", [](const registry::Parameter& p) { return to_python(p.default_); }),
    attribute<registry::Parameter>(
        "default_source", [](const registry::Parameter& p) { return to_python(p.default_source); }),
    attribute<registry::Parameter>(
        "required", [](const registry::Parameter& p) { return to_python(p.required); }),
    attribute<registry::Parameter>("notes",
                                   [](const registry::Parameter& p) { return to_python(p.notes); }),
    {},
};

// `frame` is optional and may print as None. `unit` is always quoted.
std::string construct_text(const registry::Construct& c) {
    return "Construct('" + c.id + "', unit='" + c.unit + "', frame=" + quoted_or_none(c.frame) +
           ")";
}

PyGetSetDef construct_attributes[] = {
    attribute<registry::Construct>("id", [](const registry::Construct& c) { return to_python(c.id); }),
    attribute<registry::Construct>("title",
                                   [](const registry::Construct& c) { return to_python(c.title); }),
    attribute<registry::Construct>("unit",
                                   [](const registry::Construct& c) { return to_python(c.unit); }),
    attribute<registry::Construct>("frame",
                                   [](const registry::Construct& c) { return to_python(c.frame); }),
    attribute<registry::Construct>("notes",
                                   [](const registry::Construct& c) { return to_python(c.notes); }),
    {},
};

// The role prints by its registry name, and `obtained` prints through `truth`.
std::string citation_text(const registry::Citation& c) {
    return "Citation('" + c.key + "', role='" + std::string(registry::name(c.role)) +
           "', obtained=" + truth(c.obtained) + ")";
}

PyGetSetDef citation_attributes[] = {
    attribute<registry::Citation>("key", [](const registry::Citation& c) { return to_python(c.key); }),
    attribute<registry::Citation>(
        "role", [](const registry::Citation& c) { return to_python(registry::name(c.role)); },
        "proposes, uses, evaluates or disputes. A tool implementing a published method is an\n"
        "implementation, not a variant, and this field says which it is."),
    attribute<registry::Citation>("reference",
                                  [](const registry::Citation& c) { return to_python(c.reference); }),
    attribute<registry::Citation>("doi", [](const registry::Citation& c) { return to_python(c.doi); }),
    attribute<registry::Citation>(
        "obtained", [](const registry::Citation& c) { return to_python(c.obtained); },
        "False means the claim rests on an abstract or a secondary source."),
    {},
};

// The suffix appears only for a bias measured on successful trials. Example: magnitude 12, unit
// ms, criterion force plate, conditional gives "Bias(12 ms against 'force plate', conditional on
// the rule not failing)".
std::string bias_text(const registry::Bias& b) {
    return "Bias(" + core::message_number(b.magnitude) + " " + b.unit + " against '" + b.criterion +
           "'" + (b.conditional_on_success ? ", conditional on the rule not failing" : "") + ")";
}

PyGetSetDef bias_attributes[] = {
    attribute<registry::Bias>("magnitude",
                              [](const registry::Bias& b) { return to_python(b.magnitude); }),
    attribute<registry::Bias>("unit", [](const registry::Bias& b) { return to_python(b.unit); }),
    attribute<registry::Bias>(
        "criterion", [](const registry::Bias& b) { return to_python(b.criterion); },
        "What the bias was measured against. Device-validation figures whose reference jump\n"
        "height comes from flight time are additive to flight-time bias rather than inclusive\n"
        "of it."),
    attribute<registry::Bias>("direction",
                              [](const registry::Bias& b) { return to_python(b.direction); }),
    attribute<registry::Bias>("source", [](const registry::Bias& b) { return to_python(b.source); }),
    attribute<registry::Bias>(
        "criterion_kind",
        [](const registry::Bias& b) { return to_python(registry::name(b.criterion_kind)); }),
    attribute<registry::Bias>(
        "conditional_on_success",
        [](const registry::Bias& b) { return to_python(b.conditional_on_success); },
        "True when the figure describes only the trials on which the rule worked, so it is\n"
        "read next to the failure rate."),
    {},
};

// Shows the id of the entry disagreed with and the kind. The note is left to the attribute.
std::string disagreement_text(const registry::Disagreement& d) {
    return "Disagreement('" + d.id + "', kind='" + std::string(registry::name(d.kind)) + "')";
}

PyGetSetDef disagreement_attributes[] = {
    attribute<registry::Disagreement>(
        "id", [](const registry::Disagreement& d) { return to_python(d.id); },
        "The id of the entry this one disagrees with."),
    attribute<registry::Disagreement>(
        "kind", [](const registry::Disagreement& d) { return to_python(registry::name(d.kind)); }),
    attribute<registry::Disagreement>(
        "note", [](const registry::Disagreement& d) { return to_python(d.note); }),
    {},
};

// The rate as a percentage with one decimal, as both failure texts show it.
std::string percent(double rate) { return core::fixed_number(rate * 100.0, 1) + "%"; }

// The percentage comes from the stored `rate`, not from numerator over denominator. Example: 3 of
// 40 with rate 0.075 prints "3 of 40 trials, 7.5%", because percent() multiplies by 100 and keeps
// one decimal.
std::string failure_text(const registry::Failure& f) {
    return "Failure(" + std::to_string(f.numerator) + " of " + std::to_string(f.denominator) +
           " trials, " + percent(f.rate) + ", " + std::string(registry::name(f.detectability)) +
           ", on " + f.corpus + ")";
}

// Numerator and denominator pass through the std::size_t overload of to_python, whatever their
// stored type.
PyGetSetDef failure_attributes[] = {
    attribute<registry::Failure>("rate", [](const registry::Failure& f) { return to_python(f.rate); }),
    attribute<registry::Failure>(
        "numerator",
        [](const registry::Failure& f) { return to_python(static_cast<std::size_t>(f.numerator)); }),
    attribute<registry::Failure>(
        "denominator",
        [](const registry::Failure& f) { return to_python(static_cast<std::size_t>(f.denominator)); }),
    attribute<registry::Failure>("corpus",
                                 [](const registry::Failure& f) { return to_python(f.corpus); }),
    attribute<registry::Failure>("definition",
                                 [](const registry::Failure& f) { return to_python(f.definition); }),
    attribute<registry::Failure>(
        "detectability",
        [](const registry::Failure& f) { return to_python(registry::name(f.detectability)); },
        "silent, loud or guarded. A rule returning an absurd value fails loudly if something is\n"
        "checking and invisibly if nothing is."),
    {},
};

// Sensitivity is optional and prints as None when absent.
std::string gui_text(const registry::Gui& g) {
    return "Gui(surfacing='" + std::string(registry::name(g.surfacing)) +
           "', sensitivity=" + quoted_or_none(g.sensitivity) + ")";
}

PyGetSetDef gui_attributes[] = {
    attribute<registry::Gui>(
        "surfacing", [](const registry::Gui& g) { return to_python(registry::name(g.surfacing)); },
        "How hard an interface should push this choice at a user."),
    attribute<registry::Gui>("sensitivity",
                             [](const registry::Gui& g) { return to_python(g.sensitivity); }),
    attribute<registry::Gui>("rationale",
                             [](const registry::Gui& g) { return to_python(g.rationale); }),
    {},
};

// Prints the four counts side by side and never sums them, matching the Census class text.
std::string census_text(const Census& c) {
    return "Census(constructs=" + std::to_string(c.constructs) +
           ", computation_entries=" + std::to_string(c.computation_entries) +
           ", protocol_entries=" + std::to_string(c.protocol_entries) +
           ", preset_entries=" + std::to_string(c.preset_entries) + ")";
}

// Each count is exposed under the same name the repr uses.
PyGetSetDef census_attributes[] = {
    attribute<Census>("constructs", [](const Census& c) { return to_python(c.constructs); }),
    attribute<Census>("computation_entries",
                      [](const Census& c) { return to_python(c.computation_entries); }),
    attribute<Census>("protocol_entries",
                      [](const Census& c) { return to_python(c.protocol_entries); }),
    attribute<Census>("preset_entries", [](const Census& c) { return to_python(c.preset_entries); },
                      "Published pipelines, counted as their own population."),
    {},
};

// One wrapped view per record, in the order the record vector holds them.
template <class Record>
PyObject* views_of(const std::vector<Record>& records) {
    return list_of(records, [](const Record& record) { return wrap(record); });
}

// An absent optional record reads as None in Python, not as an empty view.
template <class Record>
PyObject* view_or_none(const std::optional<Record>& record) {
    if (!record) Py_RETURN_NONE;
    return wrap(*record);
}

// ---------------------------------------------------------------------------
// MethodEntry and binding.

std::string entry_text(const MethodEntry& e) {
    // The failure clause is added only when the entry records a failure. This makes failing rules
    // stand out in a listing of reprs.
    std::string failure;
    if (const auto& f = e.record.failure) {
        failure = ", FAILS on " + std::to_string(f->numerator) + " of " +
                  std::to_string(f->denominator) + " trials (" + percent(f->rate) + ", " +
                  std::string(registry::name(f->detectability)) + ")";
    }
    // `implemented` is computed at repr time through MethodEntry::implemented, not stored.
    return "MethodEntry('" + e.record.id + "', status='" +
           std::string(registry::name(e.record.status)) + "', implemented=" +
           truth(e.implemented()) + failure + ")";
}

// A value given to `bind`, before it is checked against the entry.
using Stated = std::variant<double, std::string>;

// Keys are taken in the order the parameter declares its named values. That order serves both the
// "takes one of" list and the membership test in bind.
std::vector<std::string> keys_of(const registry::Parameter& parameter) {
    std::vector<std::string> keys;
    for (const auto& named : parameter.value) keys.push_back(named.key);
    return keys;
}

// Shared by both passes for a name that is not among the parameter's keys. Callers return its
// result, or discard it and return false, so the error it raised stands.
PyObject* takes_a_name(const MethodEntry& entry, const registry::Parameter& parameter,
                       const std::string& given) {
    return parameter_error(entry.record.id, parameter.name,
                           entry.record.id + "(" + parameter.name + ") takes one of " +
                               name_list(keys_of(parameter)) + ", got '" + given + "'");
}

// The name Python reports for the value's type.
std::string type_name_of(PyObject* value) {
    // PyType_GetName returns a new reference and may fail. In that case, or when the name cannot
    // be read as UTF-8, the error is cleared so the parameter error raised next is the one the
    // caller sees.
    Ref name = Ref::steal(PyType_GetName(Py_TYPE(value)));
    const char* text = name ? PyUnicode_AsUTF8AndSize(name.get(), nullptr) : nullptr;
    if (text == nullptr) {
        PyErr_Clear();
        return "an unknown type";
    }
    return text;
}

// Pass 1: each keyword in the caller's order, converted by the shape of the
// parameter it names. Names are only checked in pass 2. Returns false with
// the error raised.
bool stated_values(const MethodEntry& entry,
                   const std::map<std::string, const registry::Parameter*>& parameters,
                   const Keywords& keywords, std::map<std::string, Stated>& stated) {
    // Conversion stops at the first bad keyword, in the caller's order, so only one error is
    // raised per call.
    const std::string& id = entry.record.id;
    for (const auto& [keyword, value] : keywords) {
        // An unknown keyword is refused along with every parameter name the entry takes, in byte
        // order because `parameters` is a std::map.
        const auto found = parameters.find(keyword);
        if (found == parameters.end()) {
            std::vector<std::string> names;
            for (const auto& item : parameters) names.push_back(item.first);
            parameter_error(id, keyword,
                            id + ": no parameter named '" + keyword + "'. This entry takes " +
                                name_list(names));
            return false;
        }
        const registry::Parameter& parameter = *found->second;
        // A parameter with named values accepts only a str. Anything else is rendered with str()
        // so the refusal can show it; for example, 3 gives "got '3'".
        if (!parameter.value.empty()) {
            if (!PyUnicode_Check(value)) {
                Ref text = Ref::steal(PyObject_Str(value));
                std::string given;
                // If str() or its conversion fails, the Python error already set is what the
                // caller gets.
                if (!text || !convert(text.get(), given)) return false;
                takes_a_name(entry, parameter, given);
                return false;
            }
            std::string name;
            if (!convert(value, name)) return false;
            // The name is stored as given. Whether it is one of the parameter's keys is checked
            // only in pass 2.
            stated[keyword] = std::move(name);
            continue;
        }
        // PyFloat_AsDouble accepts floats, ints and objects that define __float__ or __index__. A
        // result of -1.0 means failure only when an error is also pending, because -1.0 is a
        // legitimate value.
        const double x = PyFloat_AsDouble(value);
        if (x == -1.0 && PyErr_Occurred()) {
            // When conversion_refused returns false, the pending error is passed up unchanged.
            // Otherwise the refusal is rephrased as a parameter error. A str given to a numeric
            // parameter ends here as "must be a number, got str".
            if (!conversion_refused()) return false;
            // An int past the range of a float is a number, only too large.
            parameter_error(id, parameter.name,
                            id + "(" + parameter.name + ") must be a number, got " +
                                (PyLong_Check(value) ? given(Tag<double>{}, value)
                                                     : type_name_of(value)));
            return false;
        }
        // NaN and infinity pass this pass. They are refused in pass 2 together with non-finite
        // defaults.
        stated[keyword] = x;
    }
    return true;
}

constexpr char bind_doc[] =
    "bind($self, **parameters)\n--\n\n"
    "Fix the method's parameter values, checking each against the entry.\n"
    "\n"
    "A parameter with a registry default may be omitted, and the default is recorded as\n"
    "bound, whether the entry states it as a number or as one of its names. A required\n"
    "parameter with no default of either shape has to be supplied. A value outside the\n"
    "entry's published values binds and is listed in `unpublished_parameters`, while a name\n"
    "the entry does not publish is refused, because an enumeration has no continuum for an\n"
    "unlisted value to sit on.";

// Builds the BoundMethod the analysis takes. Pass 1 converts what the caller wrote, and pass 2
// walks every parameter of the entry, so defaults and requirements are applied whatever the caller
// omitted.
PyObject* entry_bind(PyObject* self, const Arguments& a) {
    const MethodEntry& entry = value_of<MethodEntry>(self);
    const std::string& id = entry.record.id;
    std::map<std::string, const registry::Parameter*> parameters;
    // The map holds pointers into `entry.record.parameter`, which lives as long as `self`. If two
    // parameters share a name, emplace keeps the first.
    for (const auto& parameter : entry.record.parameter) parameters.emplace(parameter.name, &parameter);

    std::map<std::string, Stated> stated;
    // A bad keyword is refused before any default is considered, so no partial binding is built.
    if (!stated_values(entry, parameters, a.keywords(), stated)) return nullptr;

    // Pass 2: every parameter of the entry, in byte order of the names.
    BoundMethod bound{entry, {}, {}, {}, {}};
    // Because this walks `parameters` rather than `stated`, `numbers`, `names` and `defaulted` all
    // come out in byte order of the parameter names.
    for (const auto& [name, parameter] : parameters) {
        Stated value;
        // A stated value always wins over any default.
        if (const auto given = stated.find(name); given != stated.end()) {
            value = given->second;
        } else if (parameter->default_) {
            bound.defaulted.push_back(name);
            value = *parameter->default_;
        } else if (parameter->default_key) {
            bound.defaulted.push_back(name);
            value = *parameter->default_key;
        } else if (parameter->required) {
            // A parameter of named values names them, so the refusal says what to write.
            const std::string takes =
                parameter->value.empty() ? "" : ". It takes one of " + name_list(keys_of(*parameter));
            return parameter_error(id, name,
                                   id + ": parameter '" + name +
                                       "' is required and the registry gives it no default" + takes);
        } else {
            // An optional parameter with no default and no stated value is left out of the binding
            // altogether, so it does not appear in `parameters` on the result.
            continue;
        }
        // A number reaches here either from the caller or from a numeric default.
        if (const double* x = std::get_if<double>(&value)) {
            // Stated or the registry's default (a folder's TOML may say nan),
            // refused as the parameter maps refuse one.
            if (!std::isfinite(*x)) {
                // The refusal carries the entry id, the parameter name and the offending value,
                // whether the value came from the caller or from the registry.
                return raise_refusal(core::Refusal::build(core::RefusalCode::parameter_not_finite,
                                                          id, name, *x, {}, {}));
            }
            // Pass 1 never stores a number for a parameter with named values, so this fires only
            // when such a parameter has a numeric default. The default is then shown through
            // message_number.
            if (!parameter->value.empty()) {
                return takes_a_name(entry, *parameter, core::message_number(*x));
            }
            const auto& published = parameter->published_values;
            // Compares with exact equality. With published values {0.01, 0.02}, a value of 0.015
            // binds and is listed as unpublished. An empty published list never marks a value as
            // unpublished.
            if (!published.empty() && std::find(published.begin(), published.end(), *x) == published.end()) {
                bound.unpublished.push_back(name);
            }
            bound.numbers.emplace_back(name, *x);
            continue;
        }
        // A name for a numeric parameter can come only from a `default_key` on a parameter that
        // has no named values, because pass 1 turns every stated value for such a parameter into a
        // double.
        const std::string& key = std::get<std::string>(value);
        if (parameter->value.empty()) {
            return parameter_error(id, name,
                                   id + "(" + name + ") is a number, and '" + key + "' is a name");
        }
        const auto keys = keys_of(*parameter);
        // This applies to both a stated name and a named default, so a default the entry does not
        // list is refused as well.
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
            return takes_a_name(entry, *parameter, key);
        }
        bound.names.emplace_back(name, key);
    }
    // The BoundMethod holds its own copy of the entry, so it does not depend on the Python object
    // it was bound from.
    return wrap(std::move(bound));
}

// `bind` is the only method a MethodEntry has. Everything else on the class is a read-only
// attribute.
PyMethodDef entry_methods[] = {
    function<bind_doc, entry_bind>(),
    {},
};

// The rule text is trimmed of surrounding white space on each read, not when it is stored.
PyGetSetDef entry_attributes[] = {
    attribute<MethodEntry>("id", [](const MethodEntry& e) { return to_python(e.record.id); }),
    attribute<MethodEntry>("title", [](const MethodEntry& e) { return to_python(e.record.title); }),
    attribute<MethodEntry>(
        "construct", [](const MethodEntry& e) { return to_python(e.record.construct); },
        "The construct this method measures."),
    attribute<MethodEntry>("group", [](const MethodEntry& e) { return to_python(e.record.group); }),
    attribute<MethodEntry>(
        "rule",
        [](const MethodEntry& e) { return to_python(core::trim_white_space(e.record.rule)); },
        "The operational rule, as published."),
    attribute<MethodEntry>(
        "status", [](const MethodEntry& e) { return to_python(registry::name(e.record.status)); }),
    attribute<MethodEntry>(
        "confidence",
        [](const MethodEntry& e) { return to_python(registry::name(e.record.confidence)); }),
    attribute<MethodEntry>(
        "debate",
        [](const MethodEntry& e) -> PyObject* {
            // An entry that declares no debate reads as None rather than as a default kind.
            if (!e.record.debate) Py_RETURN_NONE;
            return to_python(registry::name(*e.record.debate));
        },
        "Whether the entry is one side of a live argument (genuine), interoperability\n"
        "bookkeeping (vendor_or_legacy), or the only published rule (single_position); None\n"
        "when the entry declares none."),
    attribute<MethodEntry>("parameters",
                           [](const MethodEntry& e) { return views_of(e.record.parameter); }),
    attribute<MethodEntry>("citations",
                           [](const MethodEntry& e) { return views_of(e.record.citation); }),
    attribute<MethodEntry>("biases", [](const MethodEntry& e) { return views_of(e.record.bias); }),
    attribute<MethodEntry>(
        "failure", [](const MethodEntry& e) { return view_or_none(e.record.failure); },
        "Present when the rule is known to find the wrong event on some proportion of trials.\n"
        "A bias figure for such a rule averages working with not working."),
    attribute<MethodEntry>("disagrees_with",
                           [](const MethodEntry& e) { return views_of(e.record.disagrees_with); }),
    attribute<MethodEntry>("gui", [](const MethodEntry& e) { return view_or_none(e.record.gui); }),
    attribute<MethodEntry>("implemented",
                           [](const MethodEntry& e) { return to_python(e.implemented()); },
                           "Whether this build can run the entry."),
    {},
};

// ---------------------------------------------------------------------------
// BoundMethod.

std::string bound_text(const BoundMethod& b) {
    // Numbers come first and named options second, each group in byte order of parameter name.
    // Example: numbers a=1 and name b=fast print as "BoundMethod('x', a=1, b=fast)", with the
    // names unquoted.
    std::string values;
    for (const auto& [name, number] : b.numbers) {
        if (!values.empty()) values += ", ";
        values += name + "=" + core::message_number(number);
    }
    for (const auto& [name, key] : b.names) {
        if (!values.empty()) values += ", ";
        values += name + "=" + key;
    }
    return "BoundMethod('" + b.entry.record.id + "', " + values + ")";
}

// Starts from the numbers and adds the named options. Bind puts each parameter into exactly one of
// the two lists, so no key is overwritten.
PyObject* bound_parameters(const BoundMethod& b) {
    Ref dict = Ref::steal(dict_of(b.numbers));
    if (!dict) return nullptr;
    for (const auto& [name, key] : b.names) {
        Ref item = Ref::steal(to_python(key));
        if (!item || PyDict_SetItemString(dict.get(), name.c_str(), item.get()) < 0) return nullptr;
    }
    return dict.release();
}

PyGetSetDef bound_attributes[] = {
    attribute<BoundMethod>("method_id",
                           [](const BoundMethod& b) { return to_python(b.entry.record.id); }),
    attribute<BoundMethod>("entry", [](const BoundMethod& b) { return wrap(b.entry); }),
    attribute<BoundMethod>(
        "parameters", &bound_parameters,
        "Every value the binding fixed, numbers as numbers and named options as their key, in\n"
        "one mapping."),
    attribute<BoundMethod>(
        "defaulted_parameters", [](const BoundMethod& b) { return to_python(b.defaulted); },
        "Parameters left to the registry default rather than chosen by the caller."),
    attribute<BoundMethod>(
        "unpublished_parameters", [](const BoundMethod& b) { return to_python(b.unpublished); },
        "Parameters bound to a value the literature does not contain. Not an error, and worth\n"
        "knowing before the number is quoted next to a published one."),
    {},
};

// ---------------------------------------------------------------------------
// Preset.

// The rule bound to each construct; a construct bound twice keeps the later
// binding.
std::map<std::string, std::string> bindings_of(const registry::Preset& preset) {
    // `operator[]` overwrites, so for a construct bound twice the later binding wins.
    std::map<std::string, std::string> bindings;
    for (const auto& binding : preset.binding) bindings[binding.construct] = binding.method_id;
    return bindings;
}

// Returns the map's keys in its byte order.
std::vector<std::string> keys(const std::map<std::string, std::string>& map) {
    std::vector<std::string> out;
    for (const auto& item : map) out.push_back(item.first);
    return out;
}

// Lists only the bound constructs. Rule ids and values are left to the attributes.
std::string preset_text(const Preset& p) {
    return "Preset('" + p.record.id + "', binds=" + name_list(keys(bindings_of(p.record))) + ")";
}

// Applies the same later-wins rule per construct as bindings_of, so `parameters` and `bindings`
// agree on which binding a construct uses. The pointers refer into `p.record.binding`.
PyObject* preset_parameters(const Preset& p) {
    std::map<std::string, const std::map<std::string, double>*> stated;
    for (const auto& binding : p.record.binding) stated[binding.construct] = &binding.parameters;
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [construct, parameters] : stated) {
        Ref inner = Ref::steal(to_python(*parameters));
        if (!inner || PyDict_SetItemString(dict.get(), construct.c_str(), inner.get()) < 0) {
            return nullptr;
        }
    }
    return dict.release();
}

// A preset with no citations reads as False, so a pipeline with no sources is never credited as
// fully obtained.
bool every_source_obtained(const registry::Preset& preset) {
    return !preset.citation.empty() &&
           std::all_of(preset.citation.begin(), preset.citation.end(),
                       [](const registry::Citation& c) { return c.obtained; });
}

// Both `bindings` and `parameters` are rebuilt from the record on every read.
PyGetSetDef preset_attributes[] = {
    attribute<Preset>("id", [](const Preset& p) { return to_python(p.record.id); }),
    attribute<Preset>("title", [](const Preset& p) { return to_python(p.record.title); }),
    attribute<Preset>("description", [](const Preset& p) { return to_python(p.record.description); }),
    attribute<Preset>(
        "bindings", [](const Preset& p) { return to_python(bindings_of(p.record)); },
        "The constructs this pipeline binds, and the rule it binds to each."),
    attribute<Preset>("parameters", &preset_parameters,
                      "The values this pipeline states, keyed by construct then by name."),
    attribute<Preset>(
        "states_nothing_about",
        [](const Preset& p) { return to_python(p.record.states_nothing_about); },
        "Constructs the source says nothing about. This is a fact about the source, so the\n"
        "caller decides those constructs and the pipeline is not credited with the choice."),
    attribute<Preset>("citations", [](const Preset& p) { return views_of(p.record.citation); }),
    attribute<Preset>(
        "every_source_obtained",
        [](const Preset& p) { return to_python(every_source_obtained(p.record)); },
        "False when any source behind the pipeline rests on an abstract or a secondary source:\n"
        "a pipeline is only as citable as the weakest source behind it."),
    {},
};

// ---------------------------------------------------------------------------
// Registry.

std::string registry_text(const RegistryObject& r) {
    // The repr counts come from the container sizes, the same figures `census` reports.
    const registry::Registry& g = r.assembled;
    return "Registry(version=" + quoted_or_none(r.version) + ", digest='" + g.digest +
           "', constructs=" + std::to_string(g.constructs.size()) +
           ", computation_entries=" + std::to_string(g.methods.size()) +
           ", protocol_entries=" + std::to_string(g.protocols.size()) +
           ", preset_entries=" + std::to_string(g.presets.size()) + ")";
}

// The `$cls` in this docstring matches the METH_CLASS flag `load` is registered with in the
// methods table.
constexpr char load_doc[] =
    "load($cls, path=None, version=None)\n--\n\n"
    "Load a registry: the one this build carries when no path is named, otherwise the\n"
    "directory at `path`.\n"
    "\n"
    "The registry this build carries is the same files on every machine that installed the\n"
    "same build, so the digest a result reports is a property of the release. A named\n"
    "directory is read and never replaced by the compiled-in copy. `version` is the version\n"
    "the caller pins, kept as given.";

// Positions 0 and 1 are `path` and `version`. The first parameter is the class itself and is not
// used.
PyObject* registry_load(PyObject*, const Arguments& a) {
    std::optional<Path> path;
    std::optional<std::string> version;
    if (!argument(a, 0, path) || !argument(a, 1, version)) return nullptr;
    // Both branches return the same variant, so one error mapping serves a named directory and the
    // carried registry alike.
    auto loaded = path ? registry::Registry::load(std::filesystem::path(path->native))
                       : registry_this_build_carries();
    if (auto* error = std::get_if<registry::RegistryError>(&loaded)) {
        return map_registry_error(std::move(*error));
    }
    // The version the caller pinned is stored untouched next to the registry's own declared
    // version.
    return wrap(RegistryObject::of(std::move(std::get<registry::Registry>(loaded)), std::move(version)));
}

// The entries, in id order, that `keep` admits, each with its own identity.
template <class Keep>
PyObject* entries_where(const RegistryObject& r, Keep keep) {
    // Entries come in the id order of `methods`. Each one is built before `keep` is called, so the
    // predicate sees the full MethodEntry, including implemented(). Rejected entries are dropped
    // without being wrapped.
    Ref list = Ref::steal(PyList_New(0));
    if (!list) return nullptr;
    for (const auto& [id, method] : r.assembled.methods) {
        MethodEntry entry{method, r.identity()};
        if (!keep(entry)) continue;
        Ref item = Ref::steal(wrap(std::move(entry)));
        // PyList_Append takes its own reference, so `item` can drop its reference at the end of
        // the iteration.
        if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
    }
    return list.release();
}

constexpr char method_ids_doc[] =
    "method_ids($self)\n--\n\n"
    "Every method id, in byte order.";

// Reads only the map keys and builds no entries.
PyObject* registry_method_ids(PyObject* self, const Arguments&) {
    const RegistryObject& r = value_of<RegistryObject>(self);
    return list_of(r.assembled.methods, [](const auto& item) { return to_python(item.first); });
}

constexpr char methods_doc[] =
    "methods($self)\n--\n\n"
    "Every method entry, in id order.";

PyObject* registry_methods(PyObject* self, const Arguments&) {
    return entries_where(value_of<RegistryObject>(self), [](const MethodEntry&) { return true; });
}

constexpr char method_doc[] =
    "method($self, method_id)\n--\n\n"
    "The method entry with exactly this id.";

// Requires an exact id. There is no prefix or case-insensitive match.
PyObject* registry_method(PyObject* self, const Arguments& a) {
    std::string method_id;
    if (!argument(a, 0, method_id)) return nullptr;
    const RegistryObject& r = value_of<RegistryObject>(self);
    const auto found = r.assembled.methods.find(method_id);
    if (found == r.assembled.methods.end()) {
        std::string message = "no entry with id '" + method_id + "'. This registry holds " +
                              std::to_string(r.assembled.methods.size()) + " computation entries";
        // A rule this build runs as a composition of another entry has no
        // entry of its own, yet presets and refusals name it: the answer says
        // where it is recorded and how it is chosen.
        const analysis::Binding* row = analysis::binding_for(method_id);
        // A rule that is recorded under another entry gets a message naming that entry and the
        // slot it is chosen through. Any other unknown id gets only the count of entries.
        if (row != nullptr && row->records_under) {
            message += "; " + method_id + " is a rule this build runs, recorded under the entry " +
                       std::string(*row->records_under) + " (registry.method('" +
                       std::string(*row->records_under) +
                       "') describes its parameters), and it is chosen by its id: " +
                       std::string(row->slot) + "=\"" + method_id +
                       "\" in batch, an alternative of the " + std::string(row->slot) +
                       " slot in spread, or a preset that binds it";
        }
        // A missing method raises the method error class. A missing preset, below, raises
        // method_not_implemented instead.
        return raise_error(ErrorClass::method, message);
    }
    return wrap(MethodEntry{found->second, r.identity()});
}

constexpr char presets_doc[] =
    "presets($self)\n--\n\n"
    "Every published pipeline, in id order.";

// Each preset carries the registry's identity, the same as entries built through entries_where.
PyObject* registry_presets(PyObject* self, const Arguments&) {
    const RegistryObject& r = value_of<RegistryObject>(self);
    return list_of(r.assembled.presets,
                   [&](const auto& item) { return wrap(Preset{item.second, r.identity()}); });
}

constexpr char preset_doc[] =
    "preset($self, preset_id)\n--\n\n"
    "The published pipeline with exactly this id.";

// Refuses with the same Refusal the analysis request builds, so the two messages match word for
// word.
PyObject* registry_preset(PyObject* self, const Arguments& a) {
    std::string preset_id;
    if (!argument(a, 0, preset_id)) return nullptr;
    const RegistryObject& r = value_of<RegistryObject>(self);
    // The lookup the analysis request makes, so the sentence reads the same
    // wherever a preset is missing.
    const auto found = r.assembled.presets.find(preset_id);
    if (found == r.assembled.presets.end()) {
        // The carried ids are listed in id order, so the message shows what could have been asked
        // for.
        std::vector<std::string> carried;
        for (const auto& item : r.assembled.presets) carried.push_back(item.first);
        const core::Refusal refusal = core::Refusal::preset_not_shipped(preset_id, std::move(carried));
        return raise_error(ErrorClass::method_not_implemented, refusal.message);
    }
    return wrap(Preset{found->second, r.identity()});
}

constexpr char constructs_doc[] =
    "constructs($self)\n--\n\n"
    "Every construct, in id order.";

// Constructs are wrapped straight from the records. Unlike entries and presets, they carry no
// identity.
PyObject* registry_constructs(PyObject* self, const Arguments&) {
    const RegistryObject& r = value_of<RegistryObject>(self);
    return list_of(r.assembled.constructs, [](const auto& item) { return wrap(item.second); });
}

constexpr char genuine_debates_doc[] =
    "genuine_debates($self)\n--\n\n"
    "The entries whose choice materially moves the number and on which the field is split.\n"
    "\n"
    "An interface must not decide these silently.";

// A debate-less entry has an empty optional, which compares unequal to `genuine`, so it is left
// out.
PyObject* registry_genuine_debates(PyObject* self, const Arguments&) {
    return entries_where(value_of<RegistryObject>(self), [](const MethodEntry& e) {
        return e.record.debate == registry::Debate::genuine;
    });
}

constexpr char can_fail_doc[] =
    "methods_that_can_fail($self)\n--\n\n"
    "The entries that can find the wrong event rather than merely find it late.";

// Selects only entries that record a failure. A bias alone does not qualify.
PyObject* registry_methods_that_can_fail(PyObject* self, const Arguments&) {
    return entries_where(value_of<RegistryObject>(self),
                         [](const MethodEntry& e) { return e.record.failure.has_value(); });
}

constexpr char implemented_doc[] =
    "implemented_methods($self)\n--\n\n"
    "The entries this build can run.";

PyObject* registry_implemented_methods(PyObject* self, const Arguments&) {
    return entries_where(value_of<RegistryObject>(self),
                         [](const MethodEntry& e) { return e.implemented(); });
}

// `load` is a class method, so Python can call `tavrolin.Registry.load()` before any instance
// exists. All the others need a loaded registry.
PyMethodDef registry_methods_table[] = {
    function<load_doc, registry_load>(METH_CLASS),
    function<method_ids_doc, registry_method_ids>(),
    function<methods_doc, registry_methods>(),
    function<method_doc, registry_method>(),
    function<presets_doc, registry_presets>(),
    function<preset_doc, registry_preset>(),
    function<constructs_doc, registry_constructs>(),
    function<genuine_debates_doc, registry_genuine_debates>(),
    function<can_fail_doc, registry_methods_that_can_fail>(),
    function<implemented_doc, registry_implemented_methods>(),
    {},
};

PyGetSetDef registry_attributes[] = {
    attribute<RegistryObject>(
        "version", [](const RegistryObject& r) { return to_python(r.version); },
        "The version the caller pinned when loading, and None when they pinned none.\n"
        "\n"
        "This is the caller's declaration and `declared_version` the registry's; either can be\n"
        "present without the other."),
    attribute<RegistryObject>(
        "declared_version",
        [](const RegistryObject& r) { return to_python(r.assembled.declared_version); },
        "The version the registry declares about itself, and None where it declares none."),
    attribute<RegistryObject>(
        "digest", [](const RegistryObject& r) { return to_python(r.assembled.digest); },
        "Identifies the files that were loaded, measured from their bytes: two registries that\n"
        "differ by one edited rule differ here."),
    attribute<RegistryObject>(
        "census",
        [](const RegistryObject& r) {
            // The argument order must follow Census's field order: constructs, methods, protocols,
            // presets. Census_text and census_attributes read the fields by name.
            const registry::Registry& g = r.assembled;
            return wrap(Census{g.constructs.size(), g.methods.size(), g.protocols.size(),
                               g.presets.size()});
        },
        "The four populations, each counted on its own and never summed."),
    {},
};

}  // namespace
}  // namespace registry_cpp

// ---------------------------------------------------------------------------
// Class specifications.

template <>
const ClassSpec& class_spec<RegistryObject>() {
    // A function-local static, built once on first use and then shared by every later call.
    static const ClassSpec spec{
        .name = "tavrolin.Registry",
        .doc = "A loaded registry.\n"
               "\n"
               "Loaded strictly: an entry that breaks a schema rule stops the whole file loading\n"
               "rather than producing a partial registry. Naming no path reads the registry this\n"
               "build carries, the same files on every machine that installed the same build, so\n"
               "the digest a result reports is a property of the release; a named directory is\n"
               "read and never replaced by the compiled-in copy.",
        .attributes = registry_cpp::registry_attributes,
        .methods = registry_cpp::registry_methods_table,
        .repr = &text_slot<RegistryObject, registry_cpp::registry_text>,
    };
    return spec;
}

template <>
const ClassSpec& class_spec<MethodEntry>() {
    // Only MethodEntry and Registry supply a methods table. The other specs leave it unset and
    // expose attributes alone.
    static const ClassSpec spec{
        .name = "tavrolin.MethodEntry",
        .doc = "One registry entry: the rule, who proposed it,\n"
               "what it is biased against, and whether it is known to find the wrong event.",
        .attributes = registry_cpp::entry_attributes,
        .methods = registry_cpp::entry_methods,
        .repr = &text_slot<MethodEntry, registry_cpp::entry_text>,
    };
    return spec;
}

template <>
const ClassSpec& class_spec<BoundMethod>() {
    static const ClassSpec spec{
        .name = "tavrolin.BoundMethod",
        .doc = "A method with its parameter values fixed.\n"
               "\n"
               "This is what an analysis takes, and what ends up quoted in the provenance of\n"
               "every result it produces.",
        .attributes = registry_cpp::bound_attributes,
        .repr = &text_slot<BoundMethod, registry_cpp::bound_text>,
    };
    return spec;
}

template <>
const ClassSpec& class_spec<Preset>() {
    static const ClassSpec spec{
        .name = "tavrolin.Preset",
        .doc = "A published pipeline: which rule fills each construct its source states,\n"
               "and the values that source states for them.\n"
               "\n"
               "Every value it supplies to an analysis is recorded as cited and names the\n"
               "pipeline, so a result reached this way is a different record from one reached\n"
               "by typing the same numbers.",
        .attributes = registry_cpp::preset_attributes,
        .repr = &text_slot<Preset, registry_cpp::preset_text>,
    };
    return spec;
}

template <>
const ClassSpec& class_spec<registry::Parameter>() {
    static const ClassSpec spec{
        .name = "tavrolin.Parameter",
        .doc = nullptr,
        .attributes = registry_cpp::parameter_attributes,
        .repr = &text_slot<registry::Parameter, registry_cpp::parameter_text>,
    };
    return spec;
}

template <>
const ClassSpec& class_spec<registry::Citation>() {
    static const ClassSpec spec{
        .name = "tavrolin.Citation",
        .doc = nullptr,
        .attributes = registry_cpp::citation_attributes,
        .repr = &text_slot<registry::Citation, registry_cpp::citation_text>,
    };
    return spec;
}

template <>
const ClassSpec& class_spec<registry::Bias>() {
    static const ClassSpec spec{
        .name = "tavrolin.Bias",
        .doc = nullptr,
        .attributes = registry_cpp::bias_attributes,
        .repr = &text_slot<registry::Bias, registry_cpp::bias_text>,
    };
    return spec;
}

template <>
const ClassSpec& class_spec<registry::Failure>() {
    static const ClassSpec spec{
        .name = "tavrolin.Failure",
        .doc = "A rule that can find the wrong event rather than merely find it late.",
        .attributes = registry_cpp::failure_attributes,
        .repr = &text_slot<registry::Failure, registry_cpp::failure_text>,
    };
    return spec;
}

template <>
const ClassSpec& class_spec<registry::Disagreement>() {
    static const ClassSpec spec{
        .name = "tavrolin.Disagreement",
        .doc = nullptr,
        .attributes = registry_cpp::disagreement_attributes,
        .repr = &text_slot<registry::Disagreement, registry_cpp::disagreement_text>,
    };
    return spec;
}

template <>
const ClassSpec& class_spec<registry::Gui>() {
    static const ClassSpec spec{
        .name = "tavrolin.Gui",
        .doc = nullptr,
        .attributes = registry_cpp::gui_attributes,
        .repr = &text_slot<registry::Gui, registry_cpp::gui_text>,
    };
    return spec;
}

template <>
const ClassSpec& class_spec<registry::Construct>() {
    static const ClassSpec spec{
        .name = "tavrolin.Construct",
        .doc = nullptr,
        .attributes = registry_cpp::construct_attributes,
        .repr = &text_slot<registry::Construct, registry_cpp::construct_text>,
    };
    return spec;
}

template <>
const ClassSpec& class_spec<Census>() {
    static const ClassSpec spec{
        .name = "tavrolin.Census",
        .doc = "Counts, each reported against the population it counts over.\n"
               "Computation and protocol totals are never summed into one number.",
        .attributes = registry_cpp::census_attributes,
        .repr = &text_slot<Census, registry_cpp::census_text>,
    };
    return spec;
}

// The `||` chain stops at the first class that fails to be added and returns -1. The classes after
// it are not attempted.
int register_registry_classes(PyObject* module) {
    if (add_class<RegistryObject>(module) < 0 || add_class<MethodEntry>(module) < 0 ||
        add_class<BoundMethod>(module) < 0 || add_class<Preset>(module) < 0 ||
        add_class<registry::Parameter>(module) < 0 || add_class<registry::Citation>(module) < 0 ||
        add_class<registry::Bias>(module) < 0 || add_class<registry::Failure>(module) < 0 ||
        add_class<registry::Disagreement>(module) < 0 || add_class<registry::Gui>(module) < 0 ||
        add_class<registry::Construct>(module) < 0 || add_class<Census>(module) < 0) {
        return -1;
    }
    return 0;
}

}  // namespace tavrolin::python
