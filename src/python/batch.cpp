/*
 * Provides Python's `batch` function and the pickle helper that rebuilds a batch result from its
 * JSON envelope. `run_batch` reads 33 positional parameters into `BatchArguments`. It refuses a
 * bad mass, gravity, rate or delimiter, or missing trial suffixes, before it touches the
 * directory. It then walks the trial files, loads the registry, builds the request from rule ids,
 * runs the engine and, if any aggregation argument was given, reduces the result. Every failure
 * returns nullptr with a Python error set, so no partial result is returned.
 */
#include "python/batch.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/request.hpp"
#include "analysis/request_building.hpp"
#include "batch/aggregate.hpp"
#include "batch/identity.hpp"
#include "batch/write_json.hpp"
#include "core/acquisition.hpp"
#include "core/json_value.hpp"
#include "core/read.hpp"
#include "core/statistics.hpp"
#include "python/batch_result.hpp"
#include "python/classes.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/functions.hpp"
#include "python/module_attributes.hpp"
#include "python/ref.hpp"
#include "python/signature.hpp"
#include "python/trial.hpp"
#include "registry/registry.hpp"

namespace tavrolin::python {

using batch::BatchResult;

namespace batch_cpp {
namespace {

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

// The initialisers of `delimiter`, `force_column_index`, `aggregate_by` and `aggregate_dispersion`
// are the defaults the docstring shows. `sample_rate_hz` has no default, since the required
// argument always overwrites it.
struct BatchArguments {
    Path directory;
    Path registry;
    // The rules by id, the values stated beside them and gravity, as the
    // engine builds its request from them.
    analysis::RequestByIds rules;
    // Absent means the export writes no missing-sample marker at all.
    std::optional<double> sentinel;
    double sample_rate_hz = 0.0;
    std::string delimiter = "\t";
    std::size_t force_column_index = 0;
    std::optional<core::Acquisition> acquisition;
    std::optional<std::vector<std::string>> trial_file_suffixes;
    std::optional<std::string> pattern;
    std::optional<std::vector<std::string>> resolved;
    // Kept apart from `rules` so it can be checked first; only a stated mass is copied into the
    // rules before the request is built.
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
    // Unlike a plain `argument`, a left-out parameter here keeps the member's initialiser instead
    // of being converted.
    return a[i] == nullptr || argument(a, i, out);
}

bool read_batch_arguments(const Arguments& a, BatchArguments& b) {
    analysis::RequestByIds& r = b.rules;
    // The `&&` chain stops at the first parameter that fails to convert, with its error set. The
    // indices follow the docstring's parameter order, 0 to 32.
    return argument(a, 0, b.directory) && argument(a, 1, b.registry) &&
           argument(a, 2, r.weighing) && argument(a, 3, r.onset) && argument(a, 4, r.takeoff) &&
           argument(a, 5, b.sentinel) && argument(a, 6, b.sample_rate_hz) &&
           with_default(a, 7, b.delimiter) && with_default(a, 8, b.force_column_index) &&
           argument(a, 9, b.acquisition) && argument(a, 10, b.trial_file_suffixes) &&
           argument(a, 11, b.pattern) && argument(a, 12, b.resolved) &&
           argument(a, 13, r.weighing_parameters) && argument(a, 14, r.onset_parameters) &&
           argument(a, 15, r.takeoff_parameters) && argument(a, 16, r.weighing_options) &&
           argument(a, 17, r.onset_options) && argument(a, 18, r.takeoff_options) &&
           argument(a, 19, r.derived) && argument(a, 20, r.derived_parameters) &&
           argument(a, 21, r.derived_options) && argument(a, 22, r.conditioning) &&
           argument(a, 23, r.conditioning_parameters) && argument(a, 24, r.conditioning_options) &&
           argument(a, 25, r.gravity_meters_per_second_squared) &&
           argument(a, 26, b.body_mass_kilograms) && argument(a, 27, b.aggregate) &&
           argument(a, 28, b.aggregate_n) && argument(a, 29, b.aggregate_ranked_by) &&
           with_default(a, 30, b.aggregate_by) && argument(a, 31, b.aggregate_quantity) &&
           with_default(a, 32, b.aggregate_dispersion);
}

// For example, {"height", "impulse"} gives "height, impulse", and an empty list gives an empty
// string.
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
    // `mass` may hold a refusal, a stated value (read at the copy into `b.rules`), or neither when
    // no mass was given.
    if (const auto* refusal = std::get_if<core::Refusal>(&mass)) return raise_refusal(*refusal);
    if (const auto& gravity = b.rules.gravity_meters_per_second_squared) {
        // Gravity is checked only when the caller stated one.
        if (auto refusal = analysis::gravity_not_accepted("", analysis::GRAVITY_GLOBAL, *gravity)) {
            return raise_refusal(*refusal);
        }
    }
    if (auto error = core::check_rate(b.sample_rate_hz)) {
        return raise_refusal(core::refusal_from(std::move(*error)));
    }
    const auto separator = field_separator("batch", b.delimiter);
    // An empty separator ends the call here, before any file is read.
    if (!separator) return nullptr;
    // Suffixes are required even though the parameter admits None, because the walk needs them to
    // decide which files count as trials.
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

    // The walk applies `pattern` as well as the suffixes, and each file is later read with the
    // format assembled above.
    auto walked = batch::identity::TrialSet::walk(std::filesystem::path(b.directory.native), format,
                                                  b.pattern);
    if (const auto* error = std::get_if<batch::identity::WalkError>(&walked)) {
        // A walk that found no suffix gets its own message; every other walk error uses the walk's
        // own text.
        if (std::holds_alternative<batch::identity::WalkNoSuffix>(*error)) {
            return value_error("a run declares which file names are trials, and this one declares none");
        }
        return value_error(batch::identity::message(*error));
    }
    const auto& trials = std::get<batch::identity::TrialSet>(walked);

    // The registry is loaded only after the walk succeeds, so a bad directory is reported first.
    auto loaded = registry::Registry::load(std::filesystem::path(b.registry.native));
    if (const auto* error = std::get_if<registry::RegistryError>(&loaded)) {
        return value_error(error->message());
    }
    const auto& registry = std::get<registry::Registry>(loaded);

    if (const auto* stated = std::get_if<double>(&mass)) b.rules.body_mass_kilograms = *stated;
    auto built = analysis::request_by_ids(b.rules, registry);
    // Refusals from here on are raised as ValueError, not through `raise_refusal` as the earlier
    // checks are.
    if (const auto* refusal = std::get_if<core::Refusal>(&built)) return value_error(refusal->message);
    analysis::AnalysisRequest& request = std::get<analysis::AnalysisRequest>(built);

    batch::BatchRequest batch_request;
    batch_request.request = std::move(request);
    // `resolving` and `describing` each take the request by value and return a new one. An absent
    // `resolved` list becomes empty, and the acquisition block is attached only when given.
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

    // Only these four arguments switch the reduction on. `aggregate_by` and `aggregate_dispersion`
    // alone, having defaults, return the unreduced result without being checked.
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
        // Any name other than the three is refused, with that name quoted.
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
    // The scope defaults to every quantity the run computed. A requested list must name only
    // computed quantities; for example, computed {"height", "impulse"} and asked {"height",
    // "power"} refuses with "power".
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
        // The requested list replaces the default as given, duplicates included.
        scope = *b.aggregate_quantity;
    }
    std::optional<std::uint64_t> n;
    if (b.aggregate_n) n = static_cast<std::uint64_t>(*b.aggregate_n);
    // The rule name, `n` and the ranking construct are judged together here. So `aggregate_n`
    // without `aggregate` still reaches this check, and its refusal is worded against the result.
    auto declared = agg::declared(b.aggregate, n, b.aggregate_ranked_by, kind, std::move(scope),
                                  *dispersion);
    if (const auto* refusal = std::get_if<agg::AggregationRefusal>(&declared)) {
        return value_error(agg::AggregationRefusal::against(*refusal, result).message());
    }
    // The reduction consumes the result and also takes the walked trial set; its own refusal is
    // raised as ValueError.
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
    // A parse failure comes back as a message and is raised as ValueError; otherwise the rebuilt
    // result is wrapped.
    auto read = batch::write_json::from_json(text);
    if (const auto* message = std::get_if<std::string>(&read)) return value_error(*message);
    return wrap(std::move(std::get<BatchResult>(read)));
}

// The empty entry ends the table, as CPython's method tables require.
PyMethodDef batch_functions[] = {
    function<batch_doc, run_batch>(),
    function<from_json_doc, result_from_json>(),
    {},
};

}  // namespace
}  // namespace batch_cpp

int register_batch_functions(PyObject* module) { return add_functions(module, batch_cpp::batch_functions); }

}  // namespace tavrolin::python
