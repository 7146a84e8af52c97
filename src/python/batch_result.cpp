/*
 * Exposes a finished batch run to Python as three immutable classes: BatchResult, BatchRun (which
 * holds a RunRow) and TrialIdentity. Each relation of a result is turned row by row into
 * core::Json and then converted by json_to_object, json_to_dict and json_rows into new lists of
 * dicts on every attribute read. The methods serialise the same held value to JSON text, CSV files
 * or columnar forms, and __reduce__ carries the object through that JSON text. The class_spec
 * specialisations bind the method and attribute tables to each class, and register_batch_classes
 * adds all three types to the module.
 */
#include "python/batch_result.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "batch/write_csv.hpp"
#include "batch/write_json.hpp"
#include "core/text.hpp"
#include "python/batch_parquet.hpp"
#include "python/classes.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/functions.hpp"
#include "python/ref.hpp"
#include "python/released.hpp"
#include "python/signature.hpp"

namespace tavrolin::python {

using batch::BatchResult;
using batch::RunRow;

// Recurses through arrays and objects. Every failure returns nullptr with the error left by the
// failing call, and the Ref holding a partly built list drops it.
PyObject* json_to_object(const core::Json& value) {
    switch (value.type()) {
        case core::Json::value_t::null:
            Py_RETURN_NONE;
        case core::Json::value_t::boolean:
            return to_python(value.get<bool>());
        // Both integer kinds come out as Python floats, so a count of 3 reads as 3.0.
        case core::Json::value_t::number_integer:
        case core::Json::value_t::number_unsigned:
            return to_python(value.get<double>());
        case core::Json::value_t::number_float: {
            // The JSON text writes a number without a value as null, so a
            // dictionary of the same record says None.
            const double number = value.get<double>();
            // NaN and either infinity become None, while 1.5 stays 1.5.
            if (!std::isfinite(number)) Py_RETURN_NONE;
            return to_python(number);
        }
        case core::Json::value_t::string:
            return text_object(value.get_ref<const std::string&>());
        case core::Json::value_t::array: {
            Ref list = Ref::steal(PyList_New(0));
            if (!list) return nullptr;
            for (const auto& item : value) {
                Ref element = Ref::steal(json_to_object(item));
                if (!element || PyList_Append(list.get(), element.get()) < 0) return nullptr;
            }
            return list.release();
        }
        case core::Json::value_t::object:
            return json_to_dict(value);
        // Any other value type becomes None rather than an error.
        default:
            Py_RETURN_NONE;
    }
}

// Members are inserted in the order items() yields them, and a Python dict keeps that order.
PyObject* json_to_dict(const core::Json& value) {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    // A scalar or array gives {} rather than an error, so a row that is not an object reads as an
    // empty dict.
    if (!value.is_object()) return dict.release();
    for (const auto& [key, member] : value.items()) {
        Ref name = Ref::steal(text_object(key));
        Ref item = Ref::steal(json_to_object(member));
        // Both conversions run before the check, so a failure in either leaves its own error set
        // and the Ref of the other releases what it built.
        if (!name || !item || PyDict_SetItem(dict.get(), name.get(), item.get()) < 0) return nullptr;
    }
    return dict.release();
}

// Each element goes through json_to_dict, so a non-object element becomes {} and the list keeps
// its length.
PyObject* json_rows(const core::Json& value) {
    Ref list = Ref::steal(PyList_New(0));
    if (!list) return nullptr;
    if (!value.is_array()) return list.release();
    for (const auto& item : value) {
        Ref row = Ref::steal(json_to_dict(item));
        if (!row || PyList_Append(list.get(), row.get()) < 0) return nullptr;
    }
    return list.release();
}

// Always returns nullptr. If the text itself cannot be built, that conversion's error stays set in
// place of the ValueError.
PyObject* value_error(const std::string& message) {
    Ref text = Ref::steal(text_object(message));
    if (!text) return nullptr;
    PyErr_SetObject(PyExc_ValueError, text.get());
    return nullptr;
}

// The whole relation is gathered into one JSON array first, using each RunRow's conversion to
// core::Json, and only then turned into Python objects.
PyObject* result_rows(const BatchResult& result) {
    core::Json array = core::Json::array();
    for (const auto& row : result.results) array.push_back(core::Json(row));
    return json_rows(array);
}

namespace batch_result_cpp {
namespace {

// Does the same for any relation whose rows convert to core::Json; it is used for every relation
// except results.
template <class Rows>
PyObject* rows_of(const Rows& rows) {
    core::Json array = core::Json::array();
    for (const auto& row : rows) array.push_back(core::Json(row));
    return json_rows(array);
}

// ---------------------------------------------------------------------------
// BatchResult

constexpr char to_pylist_doc[] =
    "to_pylist($self)\n--\n\n"
    "One dictionary per trial, the same list as `results`.";
constexpr char to_json_doc[] =
    "to_json($self)\n--\n\n"
    "The same string the browser and the library produce for the same input.";
constexpr char write_csv_doc[] =
    "write_csv($self, directory)\n--\n\n"
    "Write run.json and one CSV file per relation into `directory`; the paths written, in\n"
    "order.";
constexpr char write_parquet_doc[] =
    "write_parquet($self, directory)\n--\n\n"
    "Write one Parquet file per relation into `directory`, each carrying the run record;\n"
    "the paths written, in order.";
constexpr char to_arrow_doc[] =
    "to_arrow($self)\n--\n\n"
    "One Arrow row per trial, with the same columns and order as `to_pylist()`.";
constexpr char to_pandas_doc[] =
    "to_pandas($self)\n--\n\n"
    "One DataFrame row per trial, with the same columns and order as `to_pylist()`.";
constexpr char reduce_doc[] =
    "__reduce__($self)\n--\n\n"
    "A frozen class cannot take `__setstate__`, so the whole object travels as the one string\n"
    "every surface agrees on; without it a pool over a directory has no way to return its\n"
    "results.";

// Performs no type check: it relies on being reached only through this class's own method and
// attribute tables.
const BatchResult& held(PyObject* self) { return value_of<BatchResult>(self); }

PyObject* to_pylist(PyObject* self, const Arguments&) { return result_rows(held(self)); }

// Produces the same text that reduce passes to the rebuild function.
PyObject* to_json(PyObject* self, const Arguments&) {
    return text_object(batch::write_json::to_json(held(self)));
}

// The directory argument is converted first. The nine relations are then written with the work
// done inside released. Any refusal becomes a Python error, and on success the paths written are
// returned.
PyObject* write_csv(PyObject* self, const Arguments& a) {
    Path directory;
    if (!argument(a, 0, directory)) return nullptr;
    using batch::write_csv::Relation;
    // This order sets the order of the files written and of the returned paths, with run first.
    const std::vector<Relation> selection = {
        Relation::run,      Relation::results,  Relation::provenance,
        Relation::descriptions, Relation::refusals, Relation::warnings,
        Relation::signals,  Relation::exclusions, Relation::aggregates,
    };
    const BatchResult& result = held(self);
    // The writer is given folder.reached, and every path reported back passes through folder.shown
    // or folder.shown_text before it reaches the caller.
    const Anchored folder = anchored(directory.native);
    auto written = released(
        [&] { return batch::write_csv::write_csv_selection(result, folder.reached, selection); });
    // A Python error left set while the body ran takes precedence over both a refusal and the list
    // of paths.
    if (PyErr_Occurred() != nullptr) return nullptr;
    if (auto* refusal = std::get_if<batch::write_csv::WriteRefusal>(&written)) {
        refusal->path = folder.shown_text(refusal->path);
        // A nonzero number raises the write error with that number, the message and the path. A
        // number of zero falls through to a plain ValueError.
        if (refusal->number != 0) {
            return raise_write_error(refusal->number, refusal->message(),
                                     Ref::steal(directory.handed_back(folder.shown(refusal->native))));
        }
        return value_error(refusal->message());
    }
    // Each written path is mapped through folder.shown, then returned in the form of the directory
    // argument the caller passed.
    return list_of(std::get<std::vector<std::string>>(written), [&](const std::string& path) {
        return directory.handed_back_as_text(folder.shown(path));
    });
}

// Follows the pickle protocol: it returns a callable and its argument tuple. The tavrolin module
// is imported on every call, so unpickling resolves _batch_result_from_json there.
PyObject* reduce(PyObject* self, const Arguments&) {
    Ref module = Ref::steal(PyImport_ImportModule("tavrolin"));
    if (!module) return nullptr;
    Ref rebuild = Ref::steal(PyObject_GetAttrString(module.get(), "_batch_result_from_json"));
    if (!rebuild) return nullptr;
    Ref text = Ref::steal(text_object(batch::write_json::to_json(held(self))));
    if (!text) return nullptr;
    // The format gives a pair whose second item is a one-element tuple (text,). Py_BuildValue
    // takes its own references, so the Refs can drop theirs.
    return Py_BuildValue("(O(O))", rebuild.get(), text.get());
}

// The empty entry ends the table, as CPython requires of a method list.
PyMethodDef result_methods[] = {
    function<to_pylist_doc, to_pylist>(),
    function<to_json_doc, to_json>(),
    function<write_csv_doc, write_csv>(),
    function<write_parquet_doc, write_parquet>(),
    function<to_arrow_doc, to_arrow>(),
    function<to_pandas_doc, to_pandas>(),
    function<reduce_doc, reduce>(),
    {},
};

// Every reader builds its value anew on each access, so two reads of results give equal lists that
// are distinct objects.
PyGetSetDef result_attributes[] = {
    attribute<BatchResult>("results", &result_rows, "One row per trial, one column per quantity."),
    attribute<BatchResult>(
        "provenance", [](const BatchResult& r) { return rows_of(r.provenance); },
        "One row per distinct chain per method per parameter."),
    attribute<BatchResult>(
        "descriptions", [](const BatchResult& r) { return rows_of(r.descriptions); },
        "One row per number the run produced, carrying the account that number gives of\n"
        "itself; keyed by trial and quantity, because an account opens with its own value."),
    attribute<BatchResult>(
        "refusals", [](const BatchResult& r) { return rows_of(r.refusals); },
        "One row per refusal, keyed by trial and ordinal, because a trial can decline one\n"
        "landmark and compute the rest at once."),
    attribute<BatchResult>("warnings", [](const BatchResult& r) { return rows_of(r.warnings); }),
    attribute<BatchResult>(
        "signals", [](const BatchResult& r) { return rows_of(r.signals); },
        "What the analysis already knew about the numbers it reported, per trial: a refusal\n"
        "means no number was produced, a signal qualifies numbers that were."),
    attribute<BatchResult>(
        "exclusions", [](const BatchResult& r) { return rows_of(r.exclusions); },
        "What each bound gate found, whether or not the request asked it to remove anything."),
    attribute<BatchResult>(
        "quantities", [](const BatchResult& r) { return to_python(r.quantities); },
        "The quantity columns in the order the analysis reported them; `units` gives the unit\n"
        "each is in as the registry spells it, carried rather than read off a column name."),
    attribute<BatchResult>("units", [](const BatchResult& r) { return to_python(r.units); }),
    attribute<BatchResult>("aggregates",
                           [](const BatchResult& r) { return rows_of(r.aggregates); }),
    attribute<BatchResult>("run", [](const BatchResult& r) { return wrap(r.run); }),
    attribute<BatchResult>(
        "coverage", [](const BatchResult& r) { return text_object(r.coverage.line()); },
        "What the run walked, against the denominator each count is taken over."),
    {},
};

// For example, the result shows as BatchResult(...) with the coverage line between the
// parentheses.
std::string result_text(const BatchResult& result) {
    return "BatchResult(" + result.coverage.line() + ")";
}

// ---------------------------------------------------------------------------
// BatchRun

constexpr char run_to_dict_doc[] =
    "to_dict($self)\n--\n\n"
    "The whole run record as a dict, keys in byte order and counts as floats.";

// Goes through core::Json, so the counts come out as floats here. trial_count 12 reads as 12.0 in
// this dict but as 12 through the attribute.
PyObject* run_to_dict(PyObject* self, const Arguments&) {
    return json_to_dict(core::Json(value_of<RunRow>(self)));
}

PyMethodDef run_methods[] = {
    function<run_to_dict_doc, run_to_dict>(),
    {},
};

// Attributes return counts as Python ints, with no loss for any 64-bit value.
PyObject* count(std::uint64_t value) { return PyLong_FromUnsignedLongLong(value); }

PyGetSetDef run_attributes[] = {
    attribute<RunRow>("registry_digest", [](const RunRow& r) { return to_python(r.registry_digest); }),
    attribute<RunRow>("request_digest", [](const RunRow& r) { return to_python(r.request_digest); }),
    attribute<RunRow>(
        "run_fingerprint", [](const RunRow& r) { return to_python(r.run_fingerprint); },
        "The digest over this run, and `None` when the acquisition block was not filled.\n"
        "\n"
        "None rather than a marked string: a run whose plate settings nobody recorded cannot\n"
        "be declared to match another, and any value would compare equal to the next such\n"
        "run's. `acquisition_complete` says whether one was published."),
    attribute<RunRow>("files_found", [](const RunRow& r) { return count(r.files_found); }),
    attribute<RunRow>("trial_count", [](const RunRow& r) { return count(r.trial_count); }),
    attribute<RunRow>("computed_count", [](const RunRow& r) { return count(r.computed_count); }),
    attribute<RunRow>("refusal_count", [](const RunRow& r) { return count(r.refusal_count); }),
    attribute<RunRow>("trials_excluded", [](const RunRow& r) { return count(r.trials_excluded); }),
    attribute<RunRow>(
        "distinct_provenance_count",
        [](const RunRow& r) { return count(r.distinct_provenance_count); },
        "One means every trial was analysed the same way and produced the same quantities."),
    attribute<RunRow>("trial_identity", [](const RunRow& r) { return to_python(r.trial_identity); }),
    {},
};

// Produces, for example, BatchRun(trials=12 of 15 found, computed=11, refused=1).
std::string run_text(const RunRow& run) {
    return "BatchRun(trials=" + std::to_string(run.trial_count) + " of " +
           std::to_string(run.files_found) + " found, computed=" +
           std::to_string(run.computed_count) + ", refused=" + std::to_string(run.refusal_count) +
           ")";
}

// ---------------------------------------------------------------------------
// TrialIdentity

constexpr char file_stem_doc[] =
    "file_stem()\n--\n\n"
    "The trial is named by its file stem and the run has no subject.";
constexpr char declared_pattern_doc[] =
    "declared_pattern(template)\n--\n\n"
    "A template such as `AT{subject}_{trial}`, which yields a subject as well.";

// This is a static method, so self is unused; the pattern stays empty.
PyObject* file_stem(PyObject*, const Arguments&) { return wrap(TrialIdentity{}); }

// The template is stored as given. Nothing here checks its placeholders.
PyObject* declared_pattern(PyObject*, const Arguments& a) {
    std::string pattern;
    if (!argument(a, 0, pattern)) return nullptr;
    return wrap(TrialIdentity{std::move(pattern)});
}

PyMethodDef identity_methods[] = {
    function<file_stem_doc, file_stem>(METH_STATIC),
    function<declared_pattern_doc, declared_pattern>(METH_STATIC),
    {},
};

// Produces, for example, TrialIdentity(declared_pattern AT{subject}_{trial}).
std::string identity_text(const TrialIdentity& identity) {
    if (!identity.pattern) return "TrialIdentity(file_stem)";
    return "TrialIdentity(declared_pattern " + *identity.pattern + ")";
}

}  // namespace
}  // namespace batch_result_cpp

// Each spec is a function-local static built on first use. No construct is set, so create_type
// makes the class impossible to instantiate from Python, and instances come only from wrap.
template <>
const ClassSpec& class_spec<BatchResult>() {
    static const ClassSpec spec{
        .name = "tavrolin.BatchResult",
        .doc = "The relations one run produced.",
        .attributes = batch_result_cpp::result_attributes,
        .methods = batch_result_cpp::result_methods,
        .repr = &text_slot<BatchResult, batch_result_cpp::result_text>,
    };
    return spec;
}

template <>
const ClassSpec& class_spec<RunRow>() {
    static const ClassSpec spec{
        .name = "tavrolin.BatchRun",
        .doc = "The run's own record: what it walked, what it read, and what identifies it.",
        .attributes = batch_result_cpp::run_attributes,
        .methods = batch_result_cpp::run_methods,
        .repr = &text_slot<RunRow, batch_result_cpp::run_text>,
    };
    return spec;
}

// No attributes are bound here, so a TrialIdentity's pattern shows only through its repr.
template <>
const ClassSpec& class_spec<TrialIdentity>() {
    static const ClassSpec spec{
        .name = "tavrolin.TrialIdentity",
        .doc = "How a run names its trials.\n"
               "\n"
               "Without a pattern a run has one unit of analysis, the trial; with one it also has\n"
               "a subject, which every figure taken per athlete needs.",
        .methods = batch_result_cpp::identity_methods,
        .repr = &text_slot<TrialIdentity, batch_result_cpp::identity_text>,
    };
    return spec;
}

// Stops at the first class that fails to be added and returns -1 with that failure's Python error
// set.
int register_batch_classes(PyObject* module) {
    if (add_class<BatchResult>(module) < 0 || add_class<RunRow>(module) < 0 ||
        add_class<TrialIdentity>(module) < 0) {
        return -1;
    }
    return 0;
}

}  // namespace tavrolin::python
