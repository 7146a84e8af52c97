#include "python/analysis.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/binding.hpp"
#include "analysis/chain.hpp"
#include "analysis/document.hpp"
#include "analysis/pipeline.hpp"
#include "analysis/quality.hpp"
#include "analysis/response.hpp"
#include "core/number_text.hpp"
#include "core/provenance.hpp"
#include "core/refusal.hpp"
#include "core/takeoff/landing_shape.hpp"
#include "python/analysis_arguments.hpp"
#include "python/classes.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/functions.hpp"
#include "python/jump.hpp"
#include "python/module_attributes.hpp"
#include "python/ref.hpp"
#include "python/request_cache.hpp"
#include "python/result.hpp"
#include "python/signature.hpp"
#include "python/trial.hpp"

namespace tavrolin::python {
namespace analysis_cpp {
namespace {

namespace shape = core::landing_shape;

constexpr double standard_gravity = 9.80665;
constexpr char flight_time_method[] = "jumpheight.takeoff.flight_time";

// ---------------------------------------------------------------------------
// Jump height from a flight time.

constexpr char jump_height_doc[] =
    "jump_height_from_flight_time(flight_time_seconds, gravity_meters_per_second_squared=None, "
    "registry_version=None, acquisition_complete=False)\n--\n\n"
    "Jump height from a flight time, in metres.\n"
    "\n"
    "This is the height of the flight-time construct, g t^2 / 8, which is not the takeoff-frame\n"
    "height an analysis returns. It is offered on its own because nothing in the core places\n"
    "landing, so a flight time has to come from elsewhere, such as a contact mat. The route\n"
    "reads no registry, so the result carries no digest and takes whichever revision the\n"
    "caller names. A flight time or a gravity that is not a finite number above zero is\n"
    "refused rather than turned into a height.";

// A flight time of zero, below zero or without a number has no height: g t^2
// / 8 would answer one anyway (a negative flight squares to a positive
// height), so it is refused before the formula sees it.
std::optional<core::Refusal> not_above_zero(const char* parameter, double value,
                                            const char* accepted) {
    if (std::isfinite(value) && value > 0.0) return std::nullopt;
    return core::Refusal::value_not_accepted(flight_time_method, parameter, value, {accepted});
}

PyObject* jump_height_from_flight_time(PyObject*, const Arguments& a) {
    double flight_time = 0.0;
    std::optional<double> gravity;
    std::optional<std::string> registry_version;
    bool acquisition_complete = false;
    if (!argument(a, 0, flight_time) || !argument(a, 1, gravity) ||
        !argument(a, 2, registry_version)) {
        return nullptr;
    }
    if (a[3] != nullptr && !argument(a, 3, acquisition_complete)) return nullptr;
    const double g = gravity.value_or(standard_gravity);
    if (auto refusal = not_above_zero("flight_time_seconds", flight_time,
                                      "a finite flight time above zero")) {
        return raise_refusal(*refusal);
    }
    if (auto refusal =
            analysis::gravity_not_accepted(flight_time_method, analysis::GRAVITY_GLOBAL, g)) {
        return raise_refusal(*refusal);
    }
    // g t^2 / 8, multiplied in this order. A flight time that long under this
    // gravity has a height past the largest number, which is no height.
    const double height = ((flight_time * flight_time) * g) * 0.125;
    if (!std::isfinite(height)) {
        return raise_refusal(core::Refusal::value_not_accepted(
            flight_time_method, "flight_time_seconds", flight_time,
            {"a flight time whose height g t^2 / 8 under a gravity of " + core::format_number(g) +
             " m/s^2 is a finite number"}));
    }
    analysis::chain::CompactChains chains;
    chains.stamp.version = registry_version;
    chains.acquisition_complete = acquisition_complete;
    analysis::chain::CompactChains::Step step;
    step.method_id = flight_time_method;
    step.bound_parameters = {
        {"flight_time_seconds", flight_time, core::ParameterSource::measured},
        {"gravity_meters_per_second_squared", g,
         gravity ? core::ParameterSource::stated : core::ParameterSource::assumed},
    };
    step.registry_backed = true;
    step.method_source = core::ParameterSource::stated;
    chains.steps.push_back(std::move(step));
    chains.nodes.push_back({0, {}, std::nullopt});
    const Measured measured{std::make_shared<const analysis::chain::CompactChains>(std::move(chains)),
                            0, "meters", height};
    return wrap(measured);
}

// ---------------------------------------------------------------------------
// The landing-shape rule, piece by piece.

// The registry's defaults for takeoff.threshold.landing_shape, fixed: a
// harness that calls these functions measures the rule the analysis runs.
const shape::LandingShapeParameters& landing_shape_settings() {
    static const shape::LandingShapeParameters settings{
        .landing_rise_rate_floor_bodyweights_per_second = 20.0,
        .landing_peak_floor_bodyweights = 0.5,
        .maximum_rise_seconds = 0.6,
        .slope_span_seconds = 0.01,
        .minimum_run_seconds = 0.008,
        .bridged_gap_seconds = 0.02,
        .bridged_gap_ceiling_bodyweights = 0.1,
    };
    return settings;
}

// A dict of new references in the order given; every reference is released,
// and nullptr returned, when one of them is missing.
PyObject* dict_of_new(std::initializer_list<std::pair<const char*, PyObject*>> items) {
    std::vector<std::pair<const char*, Ref>> owned;
    for (const auto& [key, value] : items) owned.emplace_back(key, Ref::steal(value));
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [key, value] : owned) {
        if (!value || PyDict_SetItemString(dict.get(), key, value.get()) < 0) return nullptr;
    }
    return dict.release();
}

PyObject* shape_dict(const shape::RiseShape& s) {
    return dict_of_new({
        {"rise_fullness", to_python(s.rise_fullness)},
        {"peak_rise_rate_bodyweights_per_second", to_python(s.peak_rise_rate_bodyweights_per_second)},
        {"peak_bodyweights", to_python(s.peak_bodyweights)},
        {"rise_seconds", to_python(s.rise_seconds)},
        {"peak_sample", to_python(s.peak_sample)},
    });
}

PyObject* shape_or_none(const std::optional<shape::RiseShape>& s) {
    if (!s) Py_RETURN_NONE;
    return shape_dict(*s);
}

PyObject* run_dict(const shape::LowForceRun& run) {
    return dict_of_new({
        {"start_sample", to_python(run.start_sample)},
        {"end_sample", to_python(run.end_sample)},
        {"duration_seconds", to_python(run.duration_seconds)},
        {"ends_the_recording", to_python(run.ends_the_recording)},
        {"is_flight", to_python(run.is_flight)},
        {"shape", shape_or_none(run.shape)},
    });
}

// The four arguments the run functions share, converted in signature order.
struct TraceArguments {
    std::vector<double> force;
    double weight = 0.0;
    double threshold = 0.0;
    double rate = 0.0;
};

std::optional<TraceArguments> trace_arguments(const Arguments& a) {
    TraceArguments t;
    if (!argument(a, 0, t.force) || !argument(a, 1, t.weight) || !argument(a, 2, t.threshold) ||
        !argument(a, 3, t.rate)) {
        return std::nullopt;
    }
    return t;
}

constexpr char classify_doc[] =
    "classify_low_force_runs(vertical_force_newtons, system_weight_newtons, threshold_newtons, "
    "sample_rate_hz)\n--\n\n"
    "Every low-force run in a trace, with the shape of the rise out of it and the verdict that\n"
    "says whether a landing ended it.";

PyObject* classify_low_force_runs(PyObject*, const Arguments& a) {
    auto t = trace_arguments(a);
    if (!t) return nullptr;
    // A threshold without a number is refused whatever the rate. (A rate or a
    // weight without one leaves no window and no rise to read, and says so by
    // finding nothing.)
    const auto& settings = landing_shape_settings();
    const auto runs = shape::low_force_runs(t->force, settings, t->threshold, t->weight, t->rate);
    if (const auto* refusal = std::get_if<core::Refusal>(&runs)) return raise_refusal(*refusal);
    std::vector<shape::LowForceRun> classified;
    // Without a positive rate no run has a duration, so none is listed.
    if (t->rate > 0.0) {
        classified = shape::classify_runs(t->force, std::get<std::vector<shape::Run>>(runs),
                                          settings, t->weight, t->rate);
    }
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(classified.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < classified.size(); ++i) {
        PyObject* item = run_dict(classified[i]);
        if (item == nullptr) return nullptr;
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

constexpr char takeoff_doc[] =
    "takeoff_by_landing_shape(vertical_force_newtons, system_weight_newtons, threshold_newtons, "
    "sample_rate_hz)\n--\n\n"
    "Takeoff by the shape of the rise out of each low-force run, and how many landings the\n"
    "recording holds.\n"
    "\n"
    "Returns the sample takeoff was placed on, or None when the recording closes no run with\n"
    "a landing, and the number of landings found, so that a caller can say when there was\n"
    "more than one.";

PyObject* takeoff_by_landing_shape(PyObject*, const Arguments& a) {
    auto t = trace_arguments(a);
    if (!t) return nullptr;
    const auto shaped = shape::takeoff_by_landing_shape(t->force, landing_shape_settings(),
                                                        t->weight, t->threshold, t->rate);
    if (const auto* refusal = std::get_if<core::Refusal>(&shaped)) return raise_refusal(*refusal);
    const auto& found = std::get<shape::LandingShapeTakeoff>(shaped);
    Ref takeoff = Ref::steal(to_python(found.takeoff));
    Ref count = Ref::steal(to_python(found.landing_count));
    if (!takeoff || !count) return nullptr;
    return PyTuple_Pack(2, takeoff.get(), count.get());
}

constexpr char rise_after_doc[] =
    "rise_after_run(vertical_force_newtons, run_end_sample, system_weight_newtons, "
    "sample_rate_hz)\n--\n\n"
    "The shape numbers for the rise out of one run, or nothing when there is no rise to read.";

PyObject* rise_after_run(PyObject*, const Arguments& a) {
    std::vector<double> force;
    std::size_t run_end = 0;
    double weight = 0.0;
    double rate = 0.0;
    if (!argument(a, 0, force) || !argument(a, 1, run_end) || !argument(a, 2, weight) ||
        !argument(a, 3, rate)) {
        return nullptr;
    }
    return shape_or_none(
        shape::rise_after(force, run_end, landing_shape_settings(), weight, rate));
}

constexpr char looks_like_doc[] =
    "rise_looks_like_a_landing(peak_rise_rate_bodyweights_per_second, peak_bodyweights)\n--\n\n"
    "Whether a rise read by `rise_after_run` is a collision rather than a muscular push.";

PyObject* rise_looks_like_a_landing(PyObject*, const Arguments& a) {
    shape::RiseShape rise;
    if (!argument(a, 0, rise.peak_rise_rate_bodyweights_per_second) ||
        !argument(a, 1, rise.peak_bodyweights)) {
        return nullptr;
    }
    return to_python(shape::looks_like_a_landing(rise, landing_shape_settings()));
}

// ---------------------------------------------------------------------------
// One jump.

struct Analysed {
    analysis::AnalysisResponse response;
    RegistryIdentity identity;
    bool acquisition_complete = false;
    std::vector<std::string> unread_constructs;
};

// Builds the request from the call's arguments and runs it on the trial; a
// refusal of the request raises.
std::optional<Analysed> analysed(const TrialObject& trial, const Arguments& a) {
    std::optional<AnalysisRequestOf> own;
    const AnalysisRequestOf* built = request_for(a, own);
    if (built == nullptr) return std::nullopt;
    // Decided once, before the run: every chain of the call carries it.
    const bool complete = trial.acquisition_complete();
    auto result = analysis::run(trial.trace, built->request,
                                trial.exclusions.samples_matching_the_convention.value_or(0),
                                trial.missing_marker);
    expect_the_gil_held();
    if (const auto* refusal = std::get_if<core::Refusal>(&result)) {
        raise_refusal(*refusal);
        return std::nullopt;
    }
    // Told first: it concerns every sample the rules read after it.
    if (trial.read_report && trial.read_report->blank_lines_moved_samples) {
        auto& warnings = std::get<analysis::AnalysisResponse>(result).warnings;
        warnings.insert(warnings.begin(), *trial.read_report->blank_lines_moved_samples);
    }
    return Analysed{std::move(std::get<analysis::AnalysisResponse>(result)), built->identity,
                    complete, built->unread_constructs};
}

// Why each quantity reported without a number has none, for the cause the
// engine decides once for this and for the descriptions: the refusal resting
// under it; a quality signal that explains it (onset placed after takeoff
// leaves every figure across that interval without one), whose remedy says
// what happened; what became of the samples the trial excluded (carrying no
// number or matching the declared missing value); the arithmetic, where the
// rule gave a value that is not a number; else nothing, and no reason is given.
void without_a_number(const analysis::AnalysisResponse& response, CountermovementJump& jump,
                      const TrialObject& trial) {
    const std::vector<analysis::Metric>& metrics = response.metrics;
    const auto has_no_number = [](const analysis::Metric& metric) { return !metric.value; };
    if (std::none_of(metrics.begin(), metrics.end(), has_no_number)) return;
    // The first metric of a key decides, as it does for the values. Few
    // metrics lack a number, so each that does looks back for an earlier
    // metric of its key.
    for (auto metric = metrics.begin(); metric != metrics.end(); ++metric) {
        if (!has_no_number(*metric)) continue;
        const auto same_key = [&](const analysis::Metric& earlier) {
            return earlier.key == metric->key;
        };
        if (std::any_of(metrics.begin(), metric, same_key)) continue;
        std::optional<std::string> reason;
        const analysis::chain::Absence absence =
            analysis::chain::absence_of(response, jump.refusals, *metric);
        switch (absence.cause) {
            case analysis::chain::AbsenceCause::refused:
                reason = absence.refusal->message;
                break;
            case analysis::chain::AbsenceCause::signalled:
                reason = "the signal " + std::string(analysis::status_name(absence.signal->status)) +
                         " qualifies it. " + absence.signal->remedy;
                break;
            case analysis::chain::AbsenceCause::samples:
                reason = core::samples_kept(trial.trace.samples.size(),
                                            response.samples_matching_the_convention,
                                            response.samples_carrying_no_number);
                break;
            case analysis::chain::AbsenceCause::arithmetic:
                // The rule gave a value, and it was not a number, from
                // samples that all carry one: past the range of a double.
                reason = "every sample carries a number, and the figure went past the range of a "
                         "64-bit float while it was worked out";
                break;
            case analysis::chain::AbsenceCause::unexplained:
                break;
        }
        jump.reported_without_a_number.emplace(std::string(metric->key), std::move(reason));
    }
}

CountermovementJump jump_of(Analysed&& done, const TrialObject& trial) {
    const analysis::AnalysisResponse& response = done.response;
    CountermovementJump jump;
    jump.refusals = analysis::refusals_of(response);
    jump.trial_exclusions = trial.exclusions_for_result();
    for (const analysis::BoundMethod& method : response.bound_methods) {
        jump.unread_parameters.insert(jump.unread_parameters.end(),
                                      method.unread_parameters.begin(),
                                      method.unread_parameters.end());
    }
    // Values stated for a construct no method was bound for reached no rule.
    jump.unread_parameters.insert(jump.unread_parameters.end(), done.unread_constructs.begin(),
                                  done.unread_constructs.end());
    // The names no one chose, as each method lists them, then the globals;
    // counted first so that the list is allocated once.
    std::size_t assumed = 0;
    std::size_t assumed_length = 0;
    const auto count_assumed = [&](std::string_view name, core::ParameterSource source) {
        if (source != core::ParameterSource::assumed) return;
        ++assumed;
        assumed_length += name.size();
    };
    for (const analysis::BoundMethod& method : response.bound_methods) {
        for (const auto& [name, source] : method.parameter_sources) count_assumed(name, source);
    }
    for (const analysis::BoundGlobal& global : response.bound_globals) {
        count_assumed(global.name, global.source);
    }
    jump.assumed_parameters.joined.reserve(assumed_length);
    jump.assumed_parameters.ends.reserve(assumed);
    for (const analysis::BoundMethod& method : response.bound_methods) {
        for (const auto& [name, source] : method.parameter_sources) {
            if (source == core::ParameterSource::assumed) jump.assumed_parameters.push_back(name);
        }
    }
    jump.bound_globals.reserve(response.bound_globals.size());
    for (const analysis::BoundGlobal& global : response.bound_globals) {
        if (global.source == core::ParameterSource::assumed) {
            jump.assumed_parameters.push_back(global.name);
        }
        jump.bound_globals.push_back(BoundGlobal::of(global));
    }
    // The values are made from the metrics, methods and globals alone.
    jump.warnings = std::move(done.response.warnings);
    without_a_number(response, jump, trial);
    for (const analysis::QualitySignal& signal : response.signals) {
        jump.signals.push_back(QualitySignal::of(signal));
    }
    jump.onset_index = response.onset_index;
    jump.takeoff_index = response.takeoff_index;
    jump.touchdown_index = response.touchdown_index;
    jump.weighing_epoch_tied_window_count = response.weighing_epoch_tied_window_count;
    jump.values = std::make_shared<const JumpValues>(
        std::move(done.response), std::move(done.identity.stamp), done.acquisition_complete);
    return jump;
}

#define TAVROLIN_ANALYSIS_SIGNATURE                                                              \
    "(trial, weighing_epoch=None, onset=None, takeoff=None, preset=None, "                        \
    "gravity_meters_per_second_squared=None, body_mass_kilograms=None, "                          \
    "weighing_parameters=None, onset_parameters=None, takeoff_parameters=None, "                  \
    "weighing_options=None, onset_options=None, takeoff_options=None, "                           \
    "weighing_start_index=None, onset_index=None, takeoff_index=None, touchdown_index=None, "     \
    "derived=None, derived_parameters=None, derived_options=None, conditioning=None, "            \
    "conditioning_parameters=None, conditioning_options=None)\n--\n\n"

constexpr char analyse_doc[] =
    "analyse_countermovement_jump" TAVROLIN_ANALYSIS_SIGNATURE
    "Analyse one countermovement jump with the methods named.\n"
    "\n"
    "`weighing_epoch`, `onset` and `takeoff` are registry entries bound with\n"
    "`MethodEntry.bind`, and each appears in the provenance of every result it reaches.\n"
    "`preset` fills the constructs a published pipeline binds.\n"
    "\n"
    "`*_parameters` states values the entry does not carry, and `*_options` the enumerated\n"
    "choices, under the registry's names. The `conditioning` arguments name what produced\n"
    "the signal; the conditioning phase runs whether or not they are passed.\n"
    "\n"
    "A name no rule reads comes back in `unread_parameters`, and a value nobody chose in\n"
    "`assumed_parameters`.";

PyObject* analyse_countermovement_jump(PyObject*, const Arguments& a) {
    const TrialObject* trial = trial_argument(a, 0);
    if (trial == nullptr) return nullptr;
    auto done = analysed(*trial, a);
    if (!done) return nullptr;
    return wrap(jump_of(std::move(*done), *trial));
}

constexpr char analyse_json_doc[] =
    "_analyse_json" TAVROLIN_ANALYSIS_SIGNATURE
    "The engine's own record of one analysis, as the engine wrote it.\n"
    "\n"
    "`analyse_countermovement_jump` reshapes this record into classes and keeps no copy of\n"
    "it. This returns it whole, built through the same request builder, as the JSON text\n"
    "the other front ends receive from the same primitive, so that they can be compared.\n"
    "\n"
    "A request-level refusal raises. A rule that declines after other quantities computed stays\n"
    "in the document beside those quantities, in the same partial-result shape every surface\n"
    "reads.";

PyObject* analyse_json(PyObject*, const Arguments& a) {
    const TrialObject* trial = trial_argument(a, 0);
    if (trial == nullptr) return nullptr;
    auto done = analysed(*trial, a);
    if (!done) return nullptr;

    const std::optional<core::Capture>& capture = trial->capture;
    const core::Acquisition none;
    // The descriptions and the text are written into each thread's room, kept
    // from one call to the next; nothing between here and the text's copy
    // into a Python string runs Python code, so no other call reaches them.
    thread_local analysis::Descriptions descriptions;
    thread_local std::string room;
    analysis::chain::described(done->response, done->identity.stamp, done->acquisition_complete,
                               analysis::TextForm::json_escaped, descriptions);
    const analysis::AnalysisDocument document{
        done->response,
        done->identity.stamp,
        capture ? capture->acquisition : none,
        done->acquisition_complete,
        capture && capture->plate ? &*capture->plate : nullptr,
        descriptions,
    };
    return to_python(analysis::document_text(document, room));
}

#undef TAVROLIN_ANALYSIS_SIGNATURE

PyMethodDef analysis_functions[] = {
    function<analyse_doc, analyse_countermovement_jump>(),
    function<analyse_json_doc, analyse_json>(),
    function<jump_height_doc, jump_height_from_flight_time>(),
    function<takeoff_doc, takeoff_by_landing_shape>(),
    function<classify_doc, classify_low_force_runs>(),
    function<rise_after_doc, rise_after_run>(),
    function<looks_like_doc, rise_looks_like_a_landing>(),
    {},
};

}  // namespace
}  // namespace analysis_cpp

std::vector<std::string> implemented_method_ids() {
    std::vector<std::string> ids;
    for (const char* slot : {"weighing", "onset", "takeoff"}) {
        for (const analysis::Binding* row : analysis::bindings_for(slot)) {
            ids.emplace_back(row->method_id);
        }
    }
    return ids;
}

int register_analysis_functions(PyObject* module) {
    return add_functions(module, analysis_cpp::analysis_functions);
}

}  // namespace tavrolin::python
