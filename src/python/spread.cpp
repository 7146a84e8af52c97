/*
 * Backs the Python functions `spread` and `_spread_json`. Both read the same 28-parameter call
 * through `swept`, which builds the unswept analysis request and its axes: rule axes for the named
 * steps and for steps keyed in `method_ids`, then setting axes for each `vary` key. `swept` then
 * runs the engine's sweep over the trial's trace. `spread` reshapes the response into Spread,
 * SpreadVariant and SpreadAxis objects. `_spread_json` instead writes the engine's document,
 * compact, under an "ok" key. The attribute tables, repr texts and class specs below define those
 * three classes for registration.
 */
#include "python/spread.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <variant>

#include "analysis/binding.hpp"
#include "analysis/spread.hpp"
#include "core/assert.hpp"
#include "core/json.hpp"
#include "core/json_value.hpp"
#include "core/number_text.hpp"
#include "core/version.hpp"
#include "python/analysis_arguments.hpp"
#include "python/boundary.hpp"
#include "python/classes.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/functions.hpp"
#include "python/module_attributes.hpp"
#include "python/ref.hpp"
#include "python/signature.hpp"
#include "python/trial.hpp"

namespace tavrolin::python {

namespace spread_cpp {
namespace {

// The cap used when maximum_combinations is None.
constexpr std::size_t DEFAULT_MAXIMUM_COMBINATIONS = 512;

PyObject* method_error(const std::string& message) {
    return raise_error(ErrorClass::method, message);
}

bool is_list_or_tuple(PyObject* object) { return PyList_Check(object) || PyTuple_Check(object); }

// Each converter below gives nothing where the value is not what it takes:
// with no error pending where the conversion refused it (the caller then
// says its sentence), and with the error pending where anything else was
// raised meanwhile (Ctrl-C, MemoryError, the caller's own error), which the
// caller raises as it is.

// The items of a list or tuple, as new references.
std::optional<std::vector<Ref>> items_of(PyObject* sequence) {
    // A negative size means the length lookup raised. conversion_refused clears a Type, Overflow
    // or Value error so the caller can say its own sentence; anything else stays pending.
    const Py_ssize_t count = PySequence_Size(sequence);
    if (count < 0) {
        conversion_refused();
        return std::nullopt;
    }
    std::vector<Ref> items;
    for (Py_ssize_t i = 0; i < count; ++i) {
        // Each item is a new reference that `items` owns; a null item stops the walk under the
        // same rule as the size.
        items.push_back(Ref::steal(PySequence_GetItem(sequence, i)));
        if (!items.back()) {
            conversion_refused();
            return std::nullopt;
        }
    }
    return items;
}

std::optional<std::string> text_of(PyObject* object) {
    // A missing or non-str object gives nullopt with no error set, so callers can go on to try
    // another shape.
    if (object == nullptr || !PyUnicode_Check(object)) return std::nullopt;
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(object, &size);
    if (data == nullptr) {
        conversion_refused();
        return std::nullopt;
    }
    return std::string(data, static_cast<std::size_t>(size));
}

// A list or tuple of str, or nullopt.
std::optional<std::vector<std::string>> texts_of(PyObject* object) {
    if (object == nullptr || !is_list_or_tuple(object)) return std::nullopt;
    auto items = items_of(object);
    if (!items) return std::nullopt;
    std::vector<std::string> texts;
    for (const Ref& item : *items) {
        auto text = text_of(item.get());
        if (!text) return std::nullopt;
        texts.push_back(std::move(*text));
    }
    return texts;
}

// A dict from str to lists or tuples of str, keys in byte order, or nullopt.
std::optional<std::map<std::string, std::vector<std::string>>> ids_by_step(PyObject* object) {
    // A non-dict gives nullopt with nothing pending, which lets `swept` try a plain list next. The
    // std::map puts the steps in byte order, whatever order the dict had.
    if (!PyDict_Check(object)) return std::nullopt;
    Ref items = Ref::steal(PyDict_Items(object));
    if (!items) {
        conversion_refused();
        return std::nullopt;
    }
    std::map<std::string, std::vector<std::string>> mapping;
    const Py_ssize_t count = PyList_Size(items.get());
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* pair = PyList_GetItem(items.get(), i);
        auto key = text_of(PyTuple_GetItem(pair, 0));
        // The value is read only when the key was text, so a pending error from the key is not
        // followed by a second conversion.
        auto ids = key ? texts_of(PyTuple_GetItem(pair, 1)) : std::nullopt;
        if (!key || !ids) return std::nullopt;
        mapping.insert_or_assign(std::move(*key), std::move(*ids));
    }
    return mapping;
}

// One rules axis for a step: the ids given, or every rule the binding table
// runs for the step.
std::optional<analysis::Axis> axis_of(const std::string& step,
                                      const std::vector<std::string>* ids) {
    // With no ids given, each rule the binding table lists for the step becomes one variant; a
    // step with three bound rules gives a three-rule axis. Fewer than two leaves nothing to
    // compare.
    analysis::Axis axis;
    axis.slot = step;
    if (ids == nullptr) {
        for (const analysis::Binding* row : analysis::bindings_for(step)) {
            axis.rules.emplace_back(row->method_id);
        }
        if (axis.rules.size() < 2) {
            method_error("this analysis runs " +
                         std::string(axis.rules.empty() ? "no rule" : "one rule") + " for " +
                         step + ", so there is nothing to sweep");
            return std::nullopt;
        }
        return axis;
    }
    // Ids given explicitly are taken as they stand: even a single id passes, and only an empty
    // list is refused.
    if (ids->empty()) {
        method_error("no rule was named for " + step + ", so there is nothing to sweep");
        return std::nullopt;
    }
    axis.rules = *ids;
    return axis;
}

constexpr const char* VARY_SHAPE =
    "vary is keyed by the step and the setting, as vary={\"onset.k\": [2, 5, 10]}";

// The setting axes of `vary`, one per key in byte order; false with
// MethodError raised at the first fault.
bool settings_varied(PyObject* vary, std::vector<analysis::Axis>& axes) {
    // An absent or None `vary` adds no setting axis and is not an error.
    if (vary == nullptr || vary == Py_None) return true;
    if (!PyDict_Check(vary)) return method_error(VARY_SHAPE), false;
    Ref items = Ref::steal(PyDict_Items(vary));
    // A failing PyDict_Items leaves its own error pending, which the caller raises as it is.
    if (!items) return false;
    // The values are borrowed from `items`, which lives until the function returns, so they stay
    // valid through the second loop.
    std::map<std::string, PyObject*> entries;  // borrowed from `items`
    const Py_ssize_t count = PyList_Size(items.get());
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* pair = PyList_GetItem(items.get(), i);
        auto key = text_of(PyTuple_GetItem(pair, 0));
        PyObject* values = PyTuple_GetItem(pair, 1);
        // A non-str key gives nullopt with nothing pending and falls to VARY_SHAPE; only a pending
        // error, such as a UTF-8 failure that was not a refusal, returns here.
        if (PyErr_Occurred() != nullptr) return false;
        if (!key || !is_list_or_tuple(values)) return method_error(VARY_SHAPE), false;
        entries.emplace(std::move(*key), values);
    }
    // Keys are walked in byte order, so the setting axes come out in the same order however the
    // dict was written.
    for (const auto& [key, values] : entries) {
        // The key is split at its first dot: "onset.k" gives slot "onset" and parameter "k", and
        // "a.b.c" gives slot "a" and parameter "b.c".
        const std::size_t dot = key.find('.');
        if (dot == std::string::npos) {
            return method_error("'" + key +
                                "' names no step, and vary is keyed by the step and the setting"),
                   false;
        }
        const auto taken = items_of(values);
        if (!taken) {
            if (PyErr_Occurred() != nullptr) return false;
            return method_error(VARY_SHAPE), false;
        }
        const std::vector<Ref>& listed = *taken;
        if (listed.empty()) {
            return method_error("no value was named for " + key + ", so there is nothing to sweep"),
                   false;
        }
        analysis::Axis axis;
        axis.slot = key.substr(0, dot);
        axis.parameter = key.substr(dot + 1);
        std::vector<double> numbers;
        for (const Ref& item : listed) {
            // Numbers are tried first. The first item that refuses conversion clears `numbers`, so
            // the size test below fails and the list is retried as names.
            const double x = PyFloat_AsDouble(item.get());
            if (x == -1.0 && PyErr_Occurred()) {
                if (!conversion_refused()) return false;
                numbers.clear();
                break;
            }
            numbers.push_back(x);
        }
        if (numbers.size() == listed.size()) {
            std::set<std::string> seen;
            for (double x : numbers) {
                // Every value is checked for being finite before any duplicate check, so a list
                // holding both NaN and a repeat reports the NaN.
                if (!std::isfinite(x)) {
                    return method_error(key + " was given " + core::message_number(x) +
                                        ", and a value to sweep is finite"),
                           false;
                }
            }
            for (double x : numbers) {
                // Duplicates are judged by the number's message text, so 2 and 2.0, which are the
                // same double, count as one value named twice.
                const std::string text = core::message_number(x);
                if (!seen.insert(text).second) {
                    return method_error(key + " names " + text +
                                        " twice, and one value is one variant"),
                           false;
                }
            }
            axis.numbers = std::move(numbers);
        } else if (auto names = texts_of(values)) {
            std::set<std::string> seen;
            for (const std::string& name : *names) {
                if (!seen.insert(name).second) {
                    return method_error(key + " names " + name +
                                        " twice, and one value is one variant"),
                           false;
                }
            }
            axis.names = std::move(*names);
        } else if (PyErr_Occurred() != nullptr) {
            return false;
        } else {
            return method_error(key +
                                " was given numbers and names, and one axis compares one of them"),
                   false;
        }
        axes.push_back(std::move(axis));
    }
    return true;
}

// The engine's response together with the registry stamp of the request it ran, which `spread_of`
// and the JSON document both need.
struct Swept {
    analysis::SpreadResponse response;
    core::RegistryStamp stamp;
};

// Parameter positions of the 28-parameter signature.
enum : std::size_t {
    TRIAL = 0,
    QUANTITY = 1,
    SLOT = 2,
    METHOD_IDS = 7,
    VARY = 8,
    MAXIMUM_COMBINATIONS = 27,
};

// Reads the call into a sweep request and runs it; nullopt with the Python
// error raised.
std::optional<Swept> swept(const Arguments& a) {
    const TrialObject* trial = trial_argument(a, TRIAL);
    if (trial == nullptr) return std::nullopt;
    std::string quantity;
    if (!argument(a, QUANTITY, quantity)) return std::nullopt;
    AnalysisArguments arguments;
    if (!read_analysis_arguments(a, arguments)) return std::nullopt;
    std::optional<std::size_t> maximum;
    if (!argument(a, MAXIMUM_COMBINATIONS, maximum)) return std::nullopt;

    // Builds the unswept request and its identity from the shared analysis arguments; its
    // method_ids and stamp are used further down.
    auto built = analysis_request_of(arguments);
    if (!built) return std::nullopt;

    std::vector<std::string> steps;
    PyObject* slot = a[SLOT];
    if (slot != nullptr && slot != Py_None) {
        auto one = text_of(slot);
        // A single str is tried first. Only when it is not text and nothing is pending is a list
        // of str tried, so "onset" gives one step and ["onset", "takeoff"] gives two.
        auto several = one || PyErr_Occurred() != nullptr ? std::nullopt : texts_of(slot);
        if (PyErr_Occurred() != nullptr) return std::nullopt;
        if (one) {
            steps.push_back(std::move(*one));
        } else if (several) {
            if (several->empty()) {
                method_error("no slot was named, so there is nothing to sweep");
                return std::nullopt;
            }
            for (std::size_t i = 0; i < several->size(); ++i) {
                const std::string& step = (*several)[i];
                // A pairwise duplicate check that leaves the steps in the order the caller named
                // them, which becomes the order of their axes.
                for (std::size_t j = 0; j < i; ++j) {
                    if ((*several)[j] == step) {
                        method_error("'" + step + "' is named twice, and one step is one axis");
                        return std::nullopt;
                    }
                }
            }
            steps = std::move(*several);
        } else {
            method_error("slot is the name of a step, or several names");
            return std::nullopt;
        }
    }

    std::map<std::string, std::vector<std::string>> mapping;
    PyObject* ids = a[METHOD_IDS];
    if (ids != nullptr && ids != Py_None) {
        auto by_step = ids_by_step(ids);
        // A dict is tried before a plain list. A plain list is accepted only when exactly one step
        // was named, and is then keyed to that step.
        auto list = by_step || PyErr_Occurred() != nullptr ? std::nullopt : texts_of(ids);
        if (PyErr_Occurred() != nullptr) return std::nullopt;
        if (by_step) {
            mapping = std::move(*by_step);
        } else if (list) {
            if (steps.size() != 1) {
                method_error("a list of method_ids describes one step, so name one step or key "
                             "the ids by step");
                return std::nullopt;
            }
            mapping.insert_or_assign(steps.front(), std::move(*list));
        } else {
            method_error("method_ids is a list of registry ids, or a mapping from a step to its "
                         "ids");
            return std::nullopt;
        }
    }

    std::vector<analysis::Axis> axes;
    // Named steps give axes first, in the caller's order; steps that appear only in `method_ids`
    // follow in byte order. For example slot=["takeoff"] with ids for "onset" and "takeoff" gives
    // a takeoff axis, then an onset axis.
    for (const std::string& step : steps) {
        const auto found = mapping.find(step);
        auto axis = axis_of(step, found == mapping.end() ? nullptr : &found->second);
        if (!axis) return std::nullopt;
        axes.push_back(std::move(*axis));
    }
    for (const auto& [step, list] : mapping) {
        if (std::find(steps.begin(), steps.end(), step) != steps.end()) continue;
        auto axis = axis_of(step, &list);
        if (!axis) return std::nullopt;
        axes.push_back(std::move(*axis));
    }
    // Setting axes are appended after every rule axis. The emptiness test comes after them, so a
    // call that only uses `vary` is still a sweep.
    if (!settings_varied(a[VARY], axes)) return std::nullopt;
    if (axes.empty()) {
        method_error("no step and no setting were named, so there is nothing to sweep");
        return std::nullopt;
    }

    // The request points at the method ids held in `built`'s identity; `built` lives until `swept`
    // returns, which covers the run.
    analysis::SpreadRequest request{std::move(built->request), std::move(axes),
                                    std::move(quantity),
                                    maximum.value_or(DEFAULT_MAXIMUM_COMBINATIONS),
                                    built->identity.method_ids.get()};
    auto result = analysis::spread::run(trial->trace, request, trial->missing_marker);
    // A refusal from the engine is raised as its Python error, and no Swept is returned.
    if (const auto* refusal = std::get_if<core::Refusal>(&result)) {
        raise_refusal(*refusal);
        return std::nullopt;
    }
    return Swept{std::get<analysis::SpreadResponse>(std::move(result)), built->identity.stamp};
}

// A variant's settings come one per axis that binds something, in the order
// of the axes. Two that share a published name (onset's k and takeoff's k)
// would collapse into one key of `settings`, so each of those is keyed by its
// axis as the request names it; a name that occurs once stays as it is.
std::vector<std::pair<std::string, std::string>> keyed_settings(
    std::vector<std::pair<std::string, std::string>> settings,
    const std::vector<analysis::AxisRecord>& axes) {
    // A label is made only for axes that bound something (rules varied, or a parameter), so
    // labels[i] pairs with settings[i] because both follow axis order; the assert holds that.
    std::vector<std::string> labels;
    for (const analysis::AxisRecord& record : axes) {
        if (record.rules_varied == 0 && !record.parameter) continue;
        analysis::Axis axis;
        axis.slot = record.slot;
        axis.parameter = record.parameter;
        labels.push_back(axis.label());
    }
    TAVROLIN_ASSERT(labels.size() == settings.size(), "a variant binds one setting per axis");
    std::map<std::string, std::size_t> uses;
    for (const auto& setting : settings) ++uses[setting.first];
    for (std::size_t i = 0; i < settings.size(); ++i) {
        // For example settings [("k","2"), ("k","5")] from the axes onset.k and takeoff.k: "k" is
        // used twice, so both keys become their axis labels, while a name used once keeps its
        // published form.
        if (uses[settings[i].first] > 1) settings[i].first = labels[i];
    }
    return settings;
}

Spread spread_of(analysis::SpreadResponse response, const core::RegistryStamp& stamp) {
    Spread spread;
    spread.tavrolin_version = std::string(core::module_version);
    spread.registry_version = stamp.version;
    spread.registry_declared_version = stamp.declared_version;
    spread.registry_digest = stamp.digest;
    spread.quantity_key = std::move(response.quantity_key);
    spread.unit = std::move(response.unit);
    spread.unit_symbol = std::move(response.unit_symbol);
    spread.combinations_requested = response.combinations_requested;
    spread.combinations_run = response.combinations_run;
    spread.capped = response.capped;
    spread.succeeded = response.succeeded;
    spread.failed = response.failed;
    spread.minimum = response.figures.minimum;
    spread.maximum = response.figures.maximum;
    spread.median = response.figures.median;
    spread.spread_absolute = response.figures.spread_absolute;
    spread.spread_percent_of_median = response.figures.spread_percent_of_median;
    spread.baseline_value = response.baseline_value;
    // The variants must be reshaped before the loop below moves the axes out of
    // response.axes_varied, because keyed_settings reads the slot and parameter of each axis.
    for (analysis::Variant& variant : response.variants) {
        spread.variants.push_back(
            {std::move(variant.label), variant.value, std::move(variant.method_ids),
             keyed_settings(std::move(variant.settings), response.axes_varied),
             std::move(variant.failure_reason)});
    }
    for (analysis::AxisRecord& axis : response.axes_varied) {
        spread.axes_varied.push_back({std::move(axis.slot), std::move(axis.construct),
                                      axis.rules_varied, axis.values_varied,
                                      std::move(axis.parameter)});
    }
    for (analysis::HeldRule& rule : response.held_fixed) {
        spread.held_fixed.emplace_back(std::move(rule.construct), std::move(rule.method_id));
    }
    return spread;
}

// Both docstrings share this text signature, so both functions parse identically, and the TRIAL to
// MAXIMUM_COMBINATIONS indices refer to it.
#define TAVROLIN_SPREAD_SIGNATURE                                                                \
    "(trial, quantity, slot=None, weighing_epoch=None, onset=None, takeoff=None, preset=None, "   \
    "method_ids=None, vary=None, gravity_meters_per_second_squared=None, "                        \
    "body_mass_kilograms=None, weighing_parameters=None, onset_parameters=None, "                 \
    "takeoff_parameters=None, weighing_options=None, onset_options=None, takeoff_options=None, "  \
    "weighing_start_index=None, onset_index=None, takeoff_index=None, touchdown_index=None, "     \
    "derived=None, derived_parameters=None, derived_options=None, conditioning=None, "            \
    "conditioning_parameters=None, conditioning_options=None, maximum_combinations=None)\n--\n\n"

// The leading "spread" is what the Signature constructor reads as the function name used in every
// argument error.
constexpr char spread_doc[] =
    "spread" TAVROLIN_SPREAD_SIGNATURE
    "Sweep a slot's alternatives and report how far the number moves.\n"
    "\n"
    "It answers how much the method choice moves a number, so it needs no option to enable\n"
    "it and sits beside `analyse_countermovement_jump`.\n"
    "\n"
    "`slot` is one name or several, and several sweep every combination: a number that rests\n"
    "on more than one rule (onset and takeoff both move a jump height) cannot be judged one\n"
    "rule at a time. A step named without rule ids of its own is swept over every rule bound\n"
    "for it, read off the binding table rather than from a list written in the module.\n"
    "\n"
    "`vary` maps a step-and-setting name to the values to sweep while the rule stays.\n"
    "\n"
    "The rule arguments and `preset` are those of `analyse_countermovement_jump`, because the\n"
    "sweep varies the request that call sends.";

constexpr char spread_json_doc[] =
    "_spread_json" TAVROLIN_SPREAD_SIGNATURE
    "The engine's own record of one sweep, as the engine wrote it.\n"
    "\n"
    "`spread` reshapes that record into the classes a notebook reads and keeps no copy, so\n"
    "this returns the record whole, through the same run, for comparison with other front\n"
    "ends' sweeps, as `_analyse_json` does for an analysis.";

PyObject* spread_over(PyObject*, const Arguments& a) {
    auto done = swept(a);
    if (!done) return nullptr;
    return wrap(spread_of(std::move(done->response), done->stamp));
}

// Runs the same `swept` as `spread`, then wraps the engine's document as {"ok": …} in compact JSON
// text.
PyObject* spread_json(PyObject*, const Arguments& a) {
    auto done = swept(a);
    if (!done) return nullptr;
    const auto document = analysis::SpreadDocument::of(core::module_version, done->stamp,
                                                       std::move(done->response));
    core::Json envelope = core::Json::object();
    envelope["ok"] = analysis::to_json(document);
    return text_object(core::write_json(envelope, core::JsonLayout::compact));
}

// The empty entry ends the method table.
PyMethodDef spread_functions[] = {
    function<spread_doc, spread_over>(),
    function<spread_json_doc, spread_json>(),
    {},
};

// Goes through a std::map, so keys come out in byte order and a repeated name keeps its last
// value. keyed_settings makes variant names distinct beforehand.
PyObject* settings_dict(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::map<std::string, std::string> ordered;
    for (const auto& [name, value] : pairs) ordered.insert_or_assign(name, value);
    return dict_of(ordered);
}

// None for a variant that produced a number; otherwise the refusal record the declining rule
// built.
PyObject* failure_reason(const SpreadVariant& variant) {
    if (!variant.failure_reason) Py_RETURN_NONE;
    return refusal_object(*variant.failure_reason);
}

PyGetSetDef variant_attributes[] = {
    attribute<SpreadVariant>(
        "label", [](const SpreadVariant& v) { return to_python(v.label); },
        "What was varied to reach this combination, as a reader would say it; \"baseline\" for "
        "the\ncombination that varied nothing."),
    attribute<SpreadVariant>(
        "value", [](const SpreadVariant& v) { return to_python(v.value); },
        "The number this combination produced, or None where a rule on the quantity's chain\n"
        "declined; such a variant stays in the denominator."),
    attribute<SpreadVariant>("method_ids",
                             [](const SpreadVariant& v) { return to_python(v.method_ids); }),
    attribute<SpreadVariant>(
        "settings", [](const SpreadVariant& v) { return settings_dict(v.settings); },
        "What this combination bound, keyed by the name the registry publishes."),
    attribute<SpreadVariant>(
        "failure_reason", &failure_reason,
        "Why this combination produced no number, as the record the declining rule built,\n"
        "carrying `code` and every field beside it."),
    {},
};

PyGetSetDef axis_attributes[] = {
    attribute<SpreadAxis>("slot", [](const SpreadAxis& x) { return to_python(x.slot); },
                          "The word the request reaches this step by."),
    attribute<SpreadAxis>(
        "construct", [](const SpreadAxis& x) { return to_python(x.construct); },
        "The registry construct that word names, so a reader looks up what varied rather than "
        "a\nword that no registry file contains."),
    attribute<SpreadAxis>(
        "rules_varied", [](const SpreadAxis& x) { return to_python(x.rules_varied); },
        "Rules compared along this axis, or 0 where the axis varied a setting."),
    attribute<SpreadAxis>(
        "values_varied", [](const SpreadAxis& x) { return to_python(x.values_varied); },
        "Values compared along this axis, numbers and names alike."),
    attribute<SpreadAxis>(
        "parameter", [](const SpreadAxis& x) { return to_python(x.parameter); },
        "The setting the values were written against, None where the rule varied."),
    {},
};

PyGetSetDef spread_attributes[] = {
    attribute<Spread>(
        "tavrolin_version", [](const Spread& s) { return to_python(s.tavrolin_version); },
        "Which build produced the sweep, so a reader holding a spread can say which software "
        "made it."),
    attribute<Spread>(
        "registry_version", [](const Spread& s) { return to_python(s.registry_version); },
        "The revision the caller pinned, None where nobody pinned one (what `Registry.version`\n"
        "answers, not `Registry.declared_version`)."),
    attribute<Spread>(
        "registry_declared_version",
        [](const Spread& s) { return to_python(s.registry_declared_version); },
        "The revision the registry names about itself, None where it names none."),
    attribute<Spread>(
        "registry_digest", [](const Spread& s) { return to_python(s.registry_digest); },
        "Identifies the registry files the sweep read, whether or not a revision was declared."),
    attribute<Spread>("quantity_key", [](const Spread& s) { return to_python(s.quantity_key); }),
    attribute<Spread>("unit", [](const Spread& s) { return to_python(s.unit); }),
    attribute<Spread>("unit_symbol", [](const Spread& s) { return to_python(s.unit_symbol); }),
    attribute<Spread>(
        "combinations_requested",
        [](const Spread& s) { return to_python(s.combinations_requested); },
        "How many combinations the axes describe, before any cap."),
    attribute<Spread>("combinations_run",
                      [](const Spread& s) { return to_python(s.combinations_run); }),
    attribute<Spread>(
        "capped", [](const Spread& s) { return to_python(s.capped); },
        "True when the cap stopped the sweep short, so the figures describe part of what was\n"
        "asked for."),
    attribute<Spread>("succeeded", [](const Spread& s) { return to_python(s.succeeded); }),
    attribute<Spread>("failed", [](const Spread& s) { return to_python(s.failed); }),
    attribute<Spread>("minimum", [](const Spread& s) { return to_python(s.minimum); }),
    attribute<Spread>("maximum", [](const Spread& s) { return to_python(s.maximum); }),
    attribute<Spread>("median", [](const Spread& s) { return to_python(s.median); }),
    attribute<Spread>("spread_absolute",
                      [](const Spread& s) { return to_python(s.spread_absolute); }),
    attribute<Spread>(
        "spread_percent_of_median",
        [](const Spread& s) { return to_python(s.spread_percent_of_median); },
        "The headline figure."),
    attribute<Spread>(
        "baseline_value", [](const Spread& s) { return to_python(s.baseline_value); },
        "What the unswept request produced, so a reader sees where their own choice sits."),
    attribute<Spread>(
        "variants",
        [](const Spread& s) {
            return list_of(s.variants, [](const SpreadVariant& v) { return wrap(v); });
        },
        "Every combination that ran, with its label, its value and the reason it declined."),
    attribute<Spread>(
        "axes_varied",
        [](const Spread& s) {
            return list_of(s.axes_varied, [](const SpreadAxis& x) { return wrap(x); });
        },
        "What the sweep varied, one entry per axis, because a spread cannot be judged without "
        "the\nset it was taken over."),
    attribute<Spread>(
        "held_fixed", [](const Spread& s) { return settings_dict(s.held_fixed); },
        "The rules the request bound that no axis varied, keyed by the construct each was "
        "pinned\nto; a mapping because a construct occurs once."),
    {},
};

// len() of a Spread is the number of variants; -1 is the length slot's error return.
Py_ssize_t spread_length(PyObject* self) {
    return guarded<Py_ssize_t>(-1, [&] {
        return static_cast<Py_ssize_t>(value_of<Spread>(self).variants.size());
    });
}

}  // namespace
}  // namespace spread_cpp

// For example "Spread('jump_height', succeeded=7 of 8, spread_percent_of_median=3.2%)", with
// "none" where no percentage exists.
std::string spread_text(const Spread& spread) {
    const std::string percent = spread.spread_percent_of_median
                                    ? core::fixed_number(*spread.spread_percent_of_median, 1) + "%"
                                    : "none";
    return "Spread('" + spread.quantity_key + "', succeeded=" + std::to_string(spread.succeeded) +
           " of " + std::to_string(spread.combinations_run) +
           ", spread_percent_of_median=" + percent + ")";
}

// A variant with no value prints "declined"; otherwise the value is shown with six decimals.
std::string spread_variant_text(const SpreadVariant& variant) {
    if (!variant.value) return "SpreadVariant('" + variant.label + "', declined)";
    return "SpreadVariant('" + variant.label + "', value=" + core::fixed_number(*variant.value, 6) +
           ")";
}

// A rule axis shows its construct and rule count; a setting axis shows construct.parameter and how
// many values it took.
std::string spread_axis_text(const SpreadAxis& axis) {
    if (!axis.parameter) {
        return "SpreadAxis('" + axis.construct + "', rules=" + std::to_string(axis.rules_varied) +
               ")";
    }
    return "SpreadAxis('" + axis.construct + "." + *axis.parameter +
           "', values=" + std::to_string(axis.values_varied) + ")";
}

// The spec is built once on first use and returned by reference after that.
template <>
const ClassSpec& class_spec<Spread>() {
    static const ClassSpec spec{
        .name = "tavrolin.Spread",
        .doc = "One quantity swept over a slot's defensible alternatives.",
        .attributes = spread_cpp::spread_attributes,
        .repr = &text_slot<Spread, spread_text>,
        .length = &spread_cpp::spread_length,
    };
    return spec;
}

template <>
const ClassSpec& class_spec<SpreadVariant>() {
    static const ClassSpec spec{
        .name = "tavrolin.SpreadVariant",
        .doc = "One combination that ran, and what it produced.",
        .attributes = spread_cpp::variant_attributes,
        .repr = &text_slot<SpreadVariant, spread_variant_text>,
    };
    return spec;
}

template <>
const ClassSpec& class_spec<SpreadAxis>() {
    static const ClassSpec spec{
        .name = "tavrolin.SpreadAxis",
        .doc = "One dimension a sweep varied, as the record of what was varied rather than the "
               "request.",
        .attributes = spread_cpp::axis_attributes,
        .repr = &text_slot<SpreadAxis, spread_axis_text>,
    };
    return spec;
}

// Classes are added in this order, and registration stops at the first failure, returning -1.
int register_spread_classes(PyObject* module) {
    if (add_class<Spread>(module) < 0 || add_class<SpreadVariant>(module) < 0 ||
        add_class<SpreadAxis>(module) < 0) {
        return -1;
    }
    return 0;
}

// Adds `spread` and `_spread_json` from the table above to the module.
int register_spread_functions(PyObject* module) { return add_functions(module, spread_cpp::spread_functions); }

}  // namespace tavrolin::python
