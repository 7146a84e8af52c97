#include "python/batch.hpp"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/binding.hpp"
#include "analysis/request.hpp"
#include "analysis/request_building.hpp"
#include "batch/aggregate.hpp"
#include "batch/identity.hpp"
#include "batch/relations.hpp"
#include "batch/write_csv.hpp"
#include "batch/write_json.hpp"
#include "batch/write_parquet.hpp"
#include "core/acquisition.hpp"
#include "core/json_value.hpp"
#include "core/read.hpp"
#include "core/statistics.hpp"
#include "python/errors.hpp"
#include "python/trial.hpp"
#include "registry/registry.hpp"

namespace tavrolin::python {

using batch::BatchResult;
using batch::RunRow;

PyObject* json_to_object(const core::Json& value) {
    switch (value.type()) {
        case core::Json::value_t::null:
            Py_RETURN_NONE;
        case core::Json::value_t::boolean:
            return to_python(value.get<bool>());
        case core::Json::value_t::number_integer:
        case core::Json::value_t::number_unsigned:
            return to_python(value.get<double>());
        case core::Json::value_t::number_float: {
            // The JSON text writes a number without a value as null, so a
            // dictionary of the same record says None.
            const double number = value.get<double>();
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
        default:
            Py_RETURN_NONE;
    }
}

PyObject* json_to_dict(const core::Json& value) {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    if (!value.is_object()) return dict.release();
    for (const auto& [key, member] : value.items()) {
        Ref name = Ref::steal(text_object(key));
        Ref item = Ref::steal(json_to_object(member));
        if (!name || !item || PyDict_SetItem(dict.get(), name.get(), item.get()) < 0) return nullptr;
    }
    return dict.release();
}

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

namespace {

PyObject* value_error(const std::string& message) {
    Ref text = Ref::steal(text_object(message));
    if (!text) return nullptr;
    PyErr_SetObject(PyExc_ValueError, text.get());
    return nullptr;
}

template <class Rows>
PyObject* rows_of(const Rows& rows) {
    core::Json array = core::Json::array();
    for (const auto& row : rows) array.push_back(core::Json(row));
    return json_rows(array);
}

// ---------------------------------------------------------------------------
// batch

constexpr char batch_doc[] =
    "batch(directory, *, registry, weighing, onset, takeoff, sentinel, sample_rate_hz, "
    "delimiter=\"\\t\", force_column_index=0, acquisition=None, trial_file_suffixes=None, "
    "pattern=None, resolved=None, weighing_parameters=None, onset_parameters=None, "
    "takeoff_parameters=None, weighing_options=None, onset_options=None, takeoff_options=None, "
    "derived=None, derived_parameters=None, derived_options=None, conditioning=None, "
    "conditioning_parameters=None, conditioning_options=None, "
    "gravity_meters_per_second_squared=None, body_mass_kilograms=None, aggregate=None, "
    "aggregate_n=None, aggregate_ranked_by=None, aggregate_by=\"subject\", "
    "aggregate_quantity=None, aggregate_dispersion=\"sample\")\n--\n\n"
    "Run one analysis over every trial under a directory.\n"
    "\n"
    "`sentinel` is the value the export writes for a missing sample, or None for an export\n"
    "that writes none. It is required so that a vendor's missing-sample marker is never read\n"
    "as a force by omission.\n"
    "\n"
    "`sample_rate_hz` is required as well: the files do not carry the rate, and an assumed\n"
    "rate enters velocity and impulse once and height and displacement twice.\n"
    "\n"
    "`acquisition` holds the five capture facts the sample rate does not already carry. With\n"
    "all five the run gets a fingerprint; with fewer the block stays on the run and the\n"
    "fingerprint stays empty.\n"
    "\n"
    "`aggregate` names the published rule that reduces an athlete's trials to one number. The\n"
    "registry construct `trial.aggregation` publishes three such rules, and none of them is a\n"
    "session's arithmetic mean. Without a name the run is not reduced; an unpublished name is\n"
    "refused by name.\n"
    "\n"
    "`aggregate_n` is the trial count the rule was asked for, reported with the value\n"
    "everywhere, since a best of five and a best of three differ.\n"
    "\n"
    "`aggregate_ranked_by` is the registry construct whose value orders the trials; a rule\n"
    "whose name carries no criterion of its own refuses without it.\n"
    "\n"
    "`aggregate_by` and `aggregate_quantity`: the reduction runs over subject, session or run,\n"
    "and covers the quantities listed, by default all that the run computed. The list is a\n"
    "scope and not a method choice, because every reduced row names its quantity.";

struct BatchArguments {
    Path directory;
    Path registry;
    std::string weighing;
    std::string onset;
    std::string takeoff;
    std::optional<double> sentinel;
    double sample_rate_hz = 0.0;
    std::string delimiter = "\t";
    std::size_t force_column_index = 0;
    std::optional<core::Acquisition> acquisition;
    std::optional<std::vector<std::string>> trial_file_suffixes;
    std::optional<std::string> pattern;
    std::optional<std::vector<std::string>> resolved;
    std::optional<analysis::NumberMap> weighing_parameters;
    std::optional<analysis::NumberMap> onset_parameters;
    std::optional<analysis::NumberMap> takeoff_parameters;
    std::optional<analysis::TextMap> weighing_options;
    std::optional<analysis::TextMap> onset_options;
    std::optional<analysis::TextMap> takeoff_options;
    std::optional<std::map<std::string, std::string>> derived;
    std::optional<std::map<std::string, analysis::NumberMap>> derived_parameters;
    std::optional<std::map<std::string, analysis::TextMap>> derived_options;
    std::optional<std::map<std::string, std::string>> conditioning;
    std::optional<std::map<std::string, analysis::NumberMap>> conditioning_parameters;
    std::optional<std::map<std::string, analysis::TextMap>> conditioning_options;
    std::optional<double> gravity;
    std::optional<double> body_mass_kilograms;
    std::optional<std::string> aggregate;
    std::optional<std::size_t> aggregate_n;
    std::optional<std::string> aggregate_ranked_by;
    std::string aggregate_by = "subject";
    std::optional<std::vector<std::string>> aggregate_quantity;
    std::string aggregate_dispersion = "sample";
};

// A parameter with a default that None does not stand for: left out keeps
// the default.
template <class T>
bool with_default(const Arguments& a, std::size_t i, T& out) {
    return a[i] == nullptr || argument(a, i, out);
}

bool read_batch_arguments(const Arguments& a, BatchArguments& b) {
    return argument(a, 0, b.directory) && argument(a, 1, b.registry) &&
           argument(a, 2, b.weighing) && argument(a, 3, b.onset) && argument(a, 4, b.takeoff) &&
           argument(a, 5, b.sentinel) && argument(a, 6, b.sample_rate_hz) &&
           with_default(a, 7, b.delimiter) && with_default(a, 8, b.force_column_index) &&
           argument(a, 9, b.acquisition) && argument(a, 10, b.trial_file_suffixes) &&
           argument(a, 11, b.pattern) && argument(a, 12, b.resolved) &&
           argument(a, 13, b.weighing_parameters) && argument(a, 14, b.onset_parameters) &&
           argument(a, 15, b.takeoff_parameters) && argument(a, 16, b.weighing_options) &&
           argument(a, 17, b.onset_options) && argument(a, 18, b.takeoff_options) &&
           argument(a, 19, b.derived) && argument(a, 20, b.derived_parameters) &&
           argument(a, 21, b.derived_options) && argument(a, 22, b.conditioning) &&
           argument(a, 23, b.conditioning_parameters) && argument(a, 24, b.conditioning_options) &&
           argument(a, 25, b.gravity) && argument(a, 26, b.body_mass_kilograms) &&
           argument(a, 27, b.aggregate) && argument(a, 28, b.aggregate_n) &&
           argument(a, 29, b.aggregate_ranked_by) && with_default(a, 30, b.aggregate_by) &&
           argument(a, 31, b.aggregate_quantity) && with_default(a, 32, b.aggregate_dispersion);
}

template <class Map>
typename Map::mapped_type entry_or_empty(const std::optional<Map>& map, const std::string& key) {
    if (map) {
        const auto found = map->find(key);
        if (found != map->end()) return found->second;
    }
    return {};
}

analysis::MethodChoice choice(std::string method_id, const std::optional<analysis::NumberMap>& p,
                              const std::optional<analysis::TextMap>& o) {
    analysis::MethodChoice made;
    made.method_id = std::move(method_id);
    if (p) made.parameters = *p;
    if (o) made.options = *o;
    return made;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

PyObject* run_batch(PyObject*, const Arguments& a) {
    BatchArguments b;
    if (!read_batch_arguments(a, b)) return nullptr;

    // The mass, gravity, rate and delimiter are refused before the folder is
    // touched: a run under any of them would complete as a run of refusals,
    // or carry a number its own record cannot be read back with.
    const auto mass = analysis::stated_body_mass(b.body_mass_kilograms);
    if (const auto* refusal = std::get_if<core::Refusal>(&mass)) return raise_refusal(*refusal);
    if (b.gravity) {
        if (auto refusal = analysis::gravity_not_accepted("", analysis::GRAVITY_GLOBAL, *b.gravity)) {
            return raise_refusal(*refusal);
        }
    }
    if (auto error = core::check_rate(b.sample_rate_hz)) {
        return raise_refusal(core::refusal_from(std::move(*error)));
    }
    const auto separator = field_separator("batch", b.delimiter);
    if (!separator) return nullptr;
    if (!b.trial_file_suffixes) {
        return value_error(
            "a run declares which file names are trials, so that the count it reports has a "
            "denominator");
    }

    batch::identity::SourceFormat format;
    format.suffixes = *b.trial_file_suffixes;
    format.sentinel = b.sentinel;
    format.force_column_index = b.force_column_index;
    format.sample_rate_hz = b.sample_rate_hz;
    format.separator = *separator;

    auto walked = batch::identity::TrialSet::walk(std::filesystem::path(b.directory.native), format,
                                                  b.pattern);
    if (const auto* error = std::get_if<batch::identity::WalkError>(&walked)) {
        if (std::holds_alternative<batch::identity::WalkNoSuffix>(*error)) {
            return value_error("a run declares which file names are trials, and this one declares none");
        }
        return value_error(batch::identity::message(*error));
    }
    const auto& trials = std::get<batch::identity::TrialSet>(walked);

    auto loaded = registry::Registry::load(std::filesystem::path(b.registry.native));
    if (const auto* error = std::get_if<registry::RegistryError>(&loaded)) {
        return value_error(error->message());
    }
    const auto& registry = std::get<registry::Registry>(loaded);

    analysis::AnalysisRequest request;
    std::set<std::string> conditioned;
    for (const auto* map : {&b.conditioning_parameters}) {
        if (*map) for (const auto& entry : **map) conditioned.insert(entry.first);
    }
    if (b.conditioning) for (const auto& entry : *b.conditioning) conditioned.insert(entry.first);
    if (b.conditioning_options) {
        for (const auto& entry : *b.conditioning_options) conditioned.insert(entry.first);
    }
    for (const std::string& construct : conditioned) {
        analysis::MethodChoice made;
        made.method_id = entry_or_empty(b.conditioning, construct);
        made.parameters = entry_or_empty(b.conditioning_parameters, construct);
        made.options = entry_or_empty(b.conditioning_options, construct);
        if (const auto refusal = analysis::accepts_conditioning(construct, made.method_id)) {
            return value_error(refusal->message);
        }
        request.conditioning.insert_or_assign(construct, std::move(made));
    }
    request.weighing = choice(b.weighing, b.weighing_parameters, b.weighing_options);
    request.onset = choice(b.onset, b.onset_parameters, b.onset_options);
    request.takeoff = choice(b.takeoff, b.takeoff_parameters, b.takeoff_options);
    for (const auto& entry : registry.methods) request.registry_backed_ids.push_back(entry.first);
    // Values for a construct `derived` binds no rule for would reach no
    // rule, and the run has no place to say so per trial: the first such
    // construct of the parameters, else of the options, is refused as a name
    // this run does not read.
    std::vector<std::string> unbound =
        analysis::unbound_constructs(b.derived_parameters, b.derived);
    if (unbound.empty()) unbound = analysis::unbound_constructs(b.derived_options, b.derived);
    if (!unbound.empty()) {
        std::vector<std::string> derived_constructs;
        if (b.derived) {
            for (const auto& entry : *b.derived) derived_constructs.push_back(entry.first);
        }
        return value_error(
            core::Refusal::unknown_parameter("this run", unbound.front(), derived_constructs)
                .message);
    }
    if (b.derived) {
        for (const auto& [construct, method_id] : *b.derived) {
            request.derived.insert_or_assign(
                construct, choice(method_id, entry_or_empty(b.derived_parameters, construct),
                                  entry_or_empty(b.derived_options, construct)));
        }
    }
    if (const auto* stated = std::get_if<double>(&mass)) request.body_mass_kilograms = *stated;
    if (b.gravity) {
        request.gravity_meters_per_second_squared = *b.gravity;
        request.gravity_source = core::ParameterSource::stated;
    } else {
        request.gravity_meters_per_second_squared = analysis::STANDARD_GRAVITY;
        request.gravity_source = core::ParameterSource::assumed;
    }
    request.reading(registry);

    batch::BatchRequest batch_request;
    batch_request.request = std::move(request);
    batch_request = batch::BatchRequest::resolving(std::move(batch_request),
                                                   b.resolved.value_or(std::vector<std::string>{}));
    if (b.acquisition) {
        batch_request = batch::BatchRequest::describing(std::move(batch_request), *b.acquisition);
    }

    auto ran = batch::engine::analyse(trials, batch_request, registry);
    if (const auto* refusal = std::get_if<batch::RunRefusal>(&ran)) {
        return value_error(refusal->message);
    }
    BatchResult result = std::move(std::get<BatchResult>(ran));

    if (!b.aggregate && !b.aggregate_n && !b.aggregate_ranked_by && !b.aggregate_quantity) {
        return wrap(std::move(result));
    }
    namespace agg = batch::aggregate;
    agg::GroupKind kind = agg::GroupKind::subject;
    if (b.aggregate_by == "subject") {
        kind = agg::GroupKind::subject;
    } else if (b.aggregate_by == "session") {
        kind = agg::GroupKind::session;
    } else if (b.aggregate_by == "run") {
        kind = agg::GroupKind::run;
    } else {
        return value_error("a reduction is taken over subject, session or run, and this one named " +
                           b.aggregate_by);
    }
    const auto dispersion = core::dispersion_estimator_from_published_str(b.aggregate_dispersion);
    if (!dispersion) {
        return value_error(
            "the standard deviation beside a reduced value is one of population, sample, and this "
            "run named " +
            b.aggregate_dispersion);
    }
    std::vector<std::string> scope = result.quantities;
    if (b.aggregate_quantity) {
        std::vector<std::string> uncomputed;
        for (const std::string& name : *b.aggregate_quantity) {
            bool computed = false;
            for (const std::string& quantity : result.quantities) computed |= quantity == name;
            if (!computed) uncomputed.push_back(name);
        }
        if (!uncomputed.empty()) {
            return value_error("this run computed " + joined(result.quantities) +
                               ", and a reduction was asked for " + joined(uncomputed));
        }
        scope = *b.aggregate_quantity;
    }
    std::optional<std::uint64_t> n;
    if (b.aggregate_n) n = static_cast<std::uint64_t>(*b.aggregate_n);
    auto declared = agg::declared(b.aggregate, n, b.aggregate_ranked_by, kind, std::move(scope),
                                  *dispersion);
    if (const auto* refusal = std::get_if<agg::AggregationRefusal>(&declared)) {
        return value_error(agg::AggregationRefusal::against(*refusal, result).message());
    }
    auto reduced = agg::with_aggregates(std::move(result), trials,
                                        std::get<agg::AggregationRequest>(declared));
    if (const auto* refusal = std::get_if<agg::AggregationRefusal>(&reduced)) {
        return value_error(refusal->message());
    }
    return wrap(std::move(std::get<BatchResult>(reduced)));
}

// ---------------------------------------------------------------------------
// _batch_result_from_json

constexpr char from_json_doc[] =
    "_batch_result_from_json(text)\n--\n\n"
    "Rebuild a result from the envelope, for pickle.";

PyObject* result_from_json(PyObject*, const Arguments& a) {
    std::string text;
    if (!argument(a, 0, text)) return nullptr;
    auto read = batch::write_json::from_json(text);
    if (const auto* message = std::get_if<std::string>(&read)) return value_error(*message);
    return wrap(std::move(std::get<BatchResult>(read)));
}

PyMethodDef batch_functions[] = {
    function<batch_doc, run_batch>(),
    function<from_json_doc, result_from_json>(),
    {},
};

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

const BatchResult& held(PyObject* self) { return value_of<BatchResult>(self); }

PyObject* results_of(const BatchResult& r) { return rows_of(r.results); }

PyObject* to_pylist(PyObject* self, const Arguments&) { return results_of(held(self)); }

PyObject* to_json(PyObject* self, const Arguments&) {
    return text_object(batch::write_json::to_json(held(self)));
}

PyObject* write_csv(PyObject* self, const Arguments& a) {
    Path directory;
    if (!argument(a, 0, directory)) return nullptr;
    using batch::write_csv::Relation;
    const std::vector<Relation> selection = {
        Relation::run,      Relation::results,  Relation::provenance,
        Relation::descriptions, Relation::refusals, Relation::warnings,
        Relation::signals,  Relation::exclusions, Relation::aggregates,
    };
    auto written = batch::write_csv::write_csv_selection(held(self), directory.native, selection);
    if (const auto* refusal = std::get_if<batch::write_csv::WriteRefusal>(&written)) {
        return value_error(refusal->message());
    }
    return list_of(std::get<std::vector<std::string>>(written), [](const std::string& path) {
        return text_object(core::lossy_utf8(path));
    });
}

// ---------------------------------------------------------------------------
// Parquet: the engine lays the columns out; pyarrow, imported on each call,
// writes them.

namespace pq = batch::write_parquet;

Ref column_values(const pq::Column& column) {
    Ref list = Ref::steal(PyList_New(0));
    if (!list) return list;
    auto append = [&](PyObject* item) {
        Ref owned = Ref::steal(item);
        return owned && PyList_Append(list.get(), owned.get()) == 0;
    };
    bool ok = true;
    switch (column.type) {
        case pq::ColumnType::text:
            for (const auto& v : column.texts) ok = ok && append(text_object(v));
            break;
        case pq::ColumnType::count:
            for (const auto v : column.counts) ok = ok && append(PyLong_FromUnsignedLong(v));
            break;
        case pq::ColumnType::number:
            for (const auto& v : column.numbers) ok = ok && append(to_python(v));
            break;
    }
    if (!ok) return Ref();
    return list;
}

const char* arrow_type_name(pq::ColumnType type) {
    switch (type) {
        case pq::ColumnType::text:
            return "string";
        case pq::ColumnType::count:
            return "uint32";
        case pq::ColumnType::number:
            return "float64";
    }
    return "string";
}

// Calls `callable(*args, **kwargs)`; kwargs may be empty.
Ref call(PyObject* callable, PyObject* args, PyObject* kwargs = nullptr) {
    return Ref::steal(PyObject_Call(callable, args, kwargs));
}

Ref attr(PyObject* object, const char* name) {
    return Ref::steal(PyObject_GetAttrString(object, name));
}

// Whether the pending error of an optional library's import says the module
// is not there, which earns the sentence naming what to install; that error
// is then cleared. An interrupt or a fault inside the module's own import
// stays pending.
bool library_missing() {
    if (!PyErr_ExceptionMatches(PyExc_ImportError)) return false;
    PyErr_Clear();
    return true;
}

// The modules a Parquet write calls into, imported on each call.
struct Arrow {
    Ref pa;
    Ref parquet;
    Ref io;
    Ref binascii;
};

// The table of one relation: a schema without metadata over its fields and
// one record batch.
Ref arrow_table(PyObject* pa, const pq::Table& table, Ref& schema) {
    Ref fields = Ref::steal(PyList_New(0));
    Ref arrays = Ref::steal(PyList_New(0));
    Ref field_of = attr(pa, "field");
    Ref array_of = attr(pa, "array");
    if (!fields || !arrays || !field_of || !array_of) return Ref();
    for (const pq::Column& column : table.columns) {
        Ref make_type = attr(pa, arrow_type_name(column.type));
        if (!make_type) return Ref();
        Ref type = Ref::steal(PyObject_CallNoArgs(make_type.get()));
        Ref values = column_values(column);
        if (!type || !values) return Ref();
        // The name goes over with its length: a key holding a NUL would
        // otherwise be cut short there, and two keys could share one name.
        Ref name = Ref::steal(text_object(column.name));
        if (!name) return Ref();
        Ref field_args = Ref::steal(Py_BuildValue("(OO)", name.get(), type.get()));
        Ref field_kwargs = Ref::steal(Py_BuildValue("{sO}", "nullable",
                                                    column.nullable ? Py_True : Py_False));
        if (!field_args || !field_kwargs) return Ref();
        Ref field = call(field_of.get(), field_args.get(), field_kwargs.get());
        Ref array_args = Ref::steal(Py_BuildValue("(O)", values.get()));
        Ref array_kwargs = Ref::steal(Py_BuildValue("{sO}", "type", type.get()));
        if (!field || !array_args || !array_kwargs) return Ref();
        Ref array = call(array_of.get(), array_args.get(), array_kwargs.get());
        if (!array || PyList_Append(fields.get(), field.get()) < 0 ||
            PyList_Append(arrays.get(), array.get()) < 0) {
            return Ref();
        }
    }
    Ref schema_of = attr(pa, "schema");
    if (!schema_of) return Ref();
    Ref schema_args = Ref::steal(Py_BuildValue("(O)", fields.get()));
    if (!schema_args) return Ref();
    schema = call(schema_of.get(), schema_args.get());
    if (!schema) return Ref();
    Ref record_batch = attr(pa, "RecordBatch");
    if (!record_batch) return Ref();
    Ref from_arrays = attr(record_batch.get(), "from_arrays");
    Ref batch_args = Ref::steal(Py_BuildValue("(O)", arrays.get()));
    Ref batch_kwargs = Ref::steal(Py_BuildValue("{sO}", "schema", schema.get()));
    if (!from_arrays || !batch_args || !batch_kwargs) return Ref();
    Ref one_batch = call(from_arrays.get(), batch_args.get(), batch_kwargs.get());
    if (!one_batch) return Ref();
    Ref table_class = attr(pa, "Table");
    if (!table_class) return Ref();
    Ref from_batches = attr(table_class.get(), "from_batches");
    Ref tables_args = Ref::steal(Py_BuildValue("([O])", one_batch.get()));
    if (!from_batches || !tables_args) return Ref();
    return call(from_batches.get(), tables_args.get());
}

// The footer's one key-value entry: the whole schema, the run record in its
// metadata, serialised and in base64 under "ARROW:schema", as the writer
// itself would store it. Writing the schema through the writer instead would
// put the run record in the footer a second time, as its own entry.
Ref footer_metadata(const Arrow& arrow, PyObject* schema, PyObject* run_record) {
    Ref with_metadata = Ref::steal(PyObject_CallMethod(schema, "with_metadata", "O", run_record));
    if (!with_metadata) return Ref();
    Ref serialised = Ref::steal(PyObject_CallMethod(with_metadata.get(), "serialize", nullptr));
    if (!serialised) return Ref();
    Ref bytes = Ref::steal(PyObject_CallMethod(serialised.get(), "to_pybytes", nullptr));
    if (!bytes) return Ref();
    Ref encode = attr(arrow.binascii.get(), "b2a_base64");
    Ref encode_args = Ref::steal(Py_BuildValue("(O)", bytes.get()));
    Ref encode_kwargs = Ref::steal(Py_BuildValue("{sO}", "newline", Py_False));
    if (!encode || !encode_args || !encode_kwargs) return Ref();
    Ref base64 = call(encode.get(), encode_args.get(), encode_kwargs.get());
    if (!base64) return Ref();
    return Ref::steal(Py_BuildValue("{sO}", "ARROW:schema", base64.get()));
}

// Closes what a failed write left open, keeping the pending error: left to
// its finaliser, a second failure of the same write (a full disk fails the
// footer too) would be reported on standard error.
void close_after_failure(PyObject* object) {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    if (!Ref::steal(PyObject_CallMethod(object, "close", nullptr))) PyErr_Clear();
    PyErr_Restore(type, value, traceback);
}

// One relation's table into the open file `descriptor`, which stays open;
// false with the Python error set. The library is handed a file object, never
// a path, so a folder whose name is not UTF-8 is written where it is.
bool write_table(const Arrow& arrow, const pq::Table& table, PyObject* run_record, int descriptor) {
    Ref schema;
    Ref arrow_table_made = arrow_table(arrow.pa.get(), table, schema);
    if (!arrow_table_made) return false;
    Ref footer = footer_metadata(arrow, schema.get(), run_record);
    if (!footer) return false;
    Ref open = attr(arrow.io.get(), "open");
    Ref open_args = Ref::steal(Py_BuildValue("(is)", descriptor, "wb"));
    Ref open_kwargs = Ref::steal(Py_BuildValue("{sO}", "closefd", Py_False));
    if (!open || !open_args || !open_kwargs) return false;
    Ref file = call(open.get(), open_args.get(), open_kwargs.get());
    if (!file) return false;
    Ref writer_class = attr(arrow.parquet.get(), "ParquetWriter");
    Ref writer_args = Ref::steal(Py_BuildValue("(OO)", file.get(), schema.get()));
    Ref writer_kwargs = Ref::steal(
        Py_BuildValue("{sssO}", "compression", "NONE", "store_schema", Py_False));
    if (!writer_class || !writer_args || !writer_kwargs) return false;
    Ref writer = call(writer_class.get(), writer_args.get(), writer_kwargs.get());
    if (!writer) return false;
    const bool written =
        Ref::steal(PyObject_CallMethod(writer.get(), "add_key_value_metadata", "O", footer.get())) &&
        Ref::steal(PyObject_CallMethod(writer.get(), "write_table", "O", arrow_table_made.get())) &&
        Ref::steal(PyObject_CallMethod(writer.get(), "close", nullptr)) &&
        Ref::steal(PyObject_CallMethod(file.get(), "close", nullptr));
    if (!written) {
        close_after_failure(writer.get());
        close_after_failure(file.get());
    }
    return written;
}

// The pending Python error as the library's description of a relation's
// failure. Only an Exception is the library's failure: an interrupt, an exit
// or the engine's own assertion stays as it was raised.
PyObject* table_error(const std::string& relation) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) return nullptr;
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    Ref owned_type = Ref::steal(type);
    Ref owned_value = Ref::steal(value);
    Ref owned_traceback = Ref::steal(traceback);
    std::string description = "the columnar library failed";
    if (owned_value) {
        Ref text = Ref::steal(PyObject_Str(owned_value.get()));
        if (text) {
            Py_ssize_t size = 0;
            const char* data = PyUnicode_AsUTF8AndSize(text.get(), &size);
            if (data != nullptr) description.assign(data, static_cast<std::size_t>(size));
        }
        PyErr_Clear();
    }
    return value_error(pq::ParquetError{pq::ParquetError::Kind::table, relation, description}
                           .message());
}

PyObject* write_parquet(PyObject* self, const Arguments& a) {
    Path directory;
    if (!argument(a, 0, directory)) return nullptr;
    const BatchResult& result = held(self);
    const auto names = pq::relation_names();
    // The library is looked for before anything is created, so a machine
    // without it is left as it was.
    Arrow arrow;
    arrow.pa = Ref::steal(PyImport_ImportModule("pyarrow"));
    if (!arrow.pa && library_missing()) {
        return value_error("the relations can be written as CSV through .write_csv(); install "
                           "pyarrow to write them as Parquet files");
    }
    if (arrow.pa) arrow.parquet = Ref::steal(PyImport_ImportModule("pyarrow.parquet"));
    if (arrow.parquet) arrow.io = Ref::steal(PyImport_ImportModule("io"));
    if (arrow.io) arrow.binascii = Ref::steal(PyImport_ImportModule("binascii"));
    if (!arrow.binascii) return table_error(names.front());
    if (const auto error = pq::prepare_folder(directory.native)) {
        return value_error(error->message());
    }
    const std::string record = batch::run_json_compact(result.run);
    Ref run_record = Ref::steal(Py_BuildValue("{ss#}", "tavrolin", record.data(),
                                              static_cast<Py_ssize_t>(record.size())));
    if (!run_record) return nullptr;
    std::vector<std::string> written;
    std::vector<core::files::StagedFile> files;
    for (const std::string& name : names) {
        const pq::Table table = pq::table(result, name);
        const std::string path = pq::file_path(directory.native, name);
        auto staged = pq::stage_file(path);
        if (const auto* error = std::get_if<pq::ParquetError>(&staged)) {
            return value_error(error->message());
        }
        auto& file = std::get<core::files::StagedFile>(staged);
        if (!write_table(arrow, table, run_record.get(), file.descriptor)) return table_error(name);
        files.push_back(std::move(file));
        written.push_back(path);
    }
    if (const auto error = pq::finish_files(files, written)) return value_error(error->message());
    return list_of(written, [](const std::string& path) {
        return text_object(core::lossy_utf8(path));
    });
}

// The rows handed to an optional library imported on this call only.
PyObject* rows_to(PyObject* self, const char* module_name, const char* attribute_name,
                  const char* method_name, const char* unavailable) {
    Ref rows = Ref::steal(results_of(held(self)));
    if (!rows) return nullptr;
    Ref module = Ref::steal(PyImport_ImportModule(module_name));
    if (!module) return library_missing() ? value_error(unavailable) : nullptr;
    Ref target = Ref::steal(PyObject_GetAttrString(module.get(), attribute_name));
    if (!target) return nullptr;
    if (method_name != nullptr) {
        target = Ref::steal(PyObject_GetAttrString(target.get(), method_name));
        if (!target) return nullptr;
    }
    return PyObject_CallFunctionObjArgs(target.get(), rows.get(), nullptr);
}

PyObject* to_arrow(PyObject* self, const Arguments&) {
    return rows_to(self, "pyarrow", "Table", "from_pylist",
                   "one dictionary per trial is available through .to_pylist(); install pyarrow "
                   "to read those rows as an Arrow table");
}

PyObject* to_pandas(PyObject* self, const Arguments&) {
    return rows_to(self, "pandas", "DataFrame", nullptr,
                   "one dictionary per trial is available through .to_pylist(); install pandas "
                   "to read those rows as a DataFrame");
}

PyObject* reduce(PyObject* self, const Arguments&) {
    Ref module = Ref::steal(PyImport_ImportModule("tavrolin"));
    if (!module) return nullptr;
    Ref rebuild = Ref::steal(PyObject_GetAttrString(module.get(), "_batch_result_from_json"));
    if (!rebuild) return nullptr;
    Ref text = Ref::steal(text_object(batch::write_json::to_json(held(self))));
    if (!text) return nullptr;
    return Py_BuildValue("(O(O))", rebuild.get(), text.get());
}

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

PyGetSetDef result_attributes[] = {
    attribute<BatchResult>("results", &results_of, "One row per trial, one column per quantity."),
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

std::string result_text(const BatchResult& result) {
    return "BatchResult(" + result.coverage.line() + ")";
}

// ---------------------------------------------------------------------------
// BatchRun

constexpr char run_to_dict_doc[] =
    "to_dict($self)\n--\n\n"
    "The whole run record as a dict, keys in byte order and counts as floats.";

PyObject* run_to_dict(PyObject* self, const Arguments&) {
    return json_to_dict(core::Json(value_of<RunRow>(self)));
}

PyMethodDef run_methods[] = {
    function<run_to_dict_doc, run_to_dict>(),
    {},
};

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

PyObject* file_stem(PyObject*, const Arguments&) { return wrap(TrialIdentity{}); }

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

std::string identity_text(const TrialIdentity& identity) {
    if (!identity.pattern) return "TrialIdentity(file_stem)";
    return "TrialIdentity(declared_pattern " + *identity.pattern + ")";
}

}  // namespace

template <>
const ClassSpec& class_spec<BatchResult>() {
    static const ClassSpec spec{
        .name = "tavrolin.BatchResult",
        .doc = "The relations one run produced.",
        .attributes = result_attributes,
        .methods = result_methods,
        .repr = &text_slot<BatchResult, result_text>,
    };
    return spec;
}

template <>
const ClassSpec& class_spec<RunRow>() {
    static const ClassSpec spec{
        .name = "tavrolin.BatchRun",
        .doc = "The run's own record: what it walked, what it read, and what identifies it.",
        .attributes = run_attributes,
        .methods = run_methods,
        .repr = &text_slot<RunRow, run_text>,
    };
    return spec;
}

template <>
const ClassSpec& class_spec<TrialIdentity>() {
    static const ClassSpec spec{
        .name = "tavrolin.TrialIdentity",
        .doc = "How a run names its trials.\n"
               "\n"
               "Without a pattern a run has one unit of analysis, the trial; with one it also has\n"
               "a subject, which every figure taken per athlete needs.",
        .methods = identity_methods,
        .repr = &text_slot<TrialIdentity, identity_text>,
    };
    return spec;
}

int register_batch_classes(PyObject* module) {
    if (add_class<BatchResult>(module) < 0 || add_class<RunRow>(module) < 0 ||
        add_class<TrialIdentity>(module) < 0) {
        return -1;
    }
    return 0;
}

int register_batch_functions(PyObject* module) { return add_functions(module, batch_functions); }

}  // namespace tavrolin::python
