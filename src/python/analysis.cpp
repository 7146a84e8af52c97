#include "python/analysis.hpp"

#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "analysis/binding.hpp"
#include "core/provenance.hpp"
#include "core/refusal.hpp"
#include "core/takeoff/landing_shape.hpp"
#include "python/errors.hpp"
#include "python/result.hpp"

namespace tavrolin::python {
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

// A flight time or gravity of zero, below zero or without a number has no
// height: g t^2 / 8 would answer one anyway (a negative flight squares to a
// positive height), so it is refused before the formula sees it.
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
    if (auto refusal = not_above_zero("gravity_meters_per_second_squared", g,
                                      "a finite gravity above zero")) {
        return raise_refusal(*refusal);
    }
    Measured measured;
    // g t^2 / 8, multiplied in this order.
    measured.value = ((flight_time * flight_time) * g) * 0.125;
    measured.unit = "meters";
    measured.step.method_id = flight_time_method;
    measured.step.bound_parameters = {
        {"flight_time_seconds", flight_time, core::ParameterSource::measured},
        {"gravity_meters_per_second_squared", g,
         gravity ? core::ParameterSource::stated : core::ParameterSource::assumed},
    };
    measured.step.registry_version = registry_version;
    measured.step.acquisition_complete = acquisition_complete;
    measured.step.registry_backed = true;
    measured.step.method_source = core::ParameterSource::stated;
    return wrap(std::move(measured));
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
    std::vector<shape::LowForceRun> classified;
    // Without a positive rate no run has a duration, so none is listed.
    if (t->rate > 0.0) {
        const auto& settings = landing_shape_settings();
        const auto runs = shape::low_force_runs(t->force, settings, t->threshold, t->weight, t->rate);
        classified = shape::classify_runs(t->force, runs, settings, t->weight, t->rate);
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
    const auto found = shape::takeoff_by_landing_shape(t->force, landing_shape_settings(),
                                                       t->weight, t->threshold, t->rate);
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

PyMethodDef analysis_functions[] = {
    function<jump_height_doc, jump_height_from_flight_time>(),
    function<takeoff_doc, takeoff_by_landing_shape>(),
    function<classify_doc, classify_low_force_runs>(),
    function<rise_after_doc, rise_after_run>(),
    function<looks_like_doc, rise_looks_like_a_landing>(),
    {},
};

}  // namespace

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
    return add_functions(module, analysis_functions);
}

}  // namespace tavrolin::python
