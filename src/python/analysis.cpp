#include "python/analysis.hpp"

#include <optional>
#include <string>

#include "core/provenance.hpp"
#include "python/result.hpp"

namespace tavrolin::python {
namespace {

constexpr double standard_gravity = 9.80665;

constexpr char jump_height_doc[] =
    "jump_height_from_flight_time(flight_time_seconds, gravity_meters_per_second_squared=None, "
    "registry_version=None, acquisition_complete=False)\n--\n\n"
    "Jump height from a flight time, in metres.\n"
    "\n"
    "This is the height of the flight-time construct, g t^2 / 8, which is not the takeoff-frame\n"
    "height an analysis returns. It is offered on its own because nothing in the core places\n"
    "landing, so a flight time has to come from elsewhere, such as a contact mat. The route\n"
    "reads no registry, so the result carries no digest and takes whichever revision the\n"
    "caller names.";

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
    Measured measured;
    // g t^2 / 8, multiplied in this order.
    measured.value = ((flight_time * flight_time) * g) * 0.125;
    measured.unit = "meters";
    measured.step.method_id = "jumpheight.takeoff.flight_time";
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

PyMethodDef analysis_functions[] = {
    function<jump_height_doc, jump_height_from_flight_time>(),
    {},
};

}  // namespace

std::vector<std::string> implemented_method_ids() {
    // The spine rows of the binding table, until the analysis engine that
    // holds the table is part of this build: read them from
    // analysis::bindings_for("weighing"), ("onset") and ("takeoff") then.
    return {
        "bwepoch.fixed_window",
        "bwepoch.adaptive_lowest_variance",
        "bwepoch.manual_placement",
        "onset.threshold.noise_relative",
        "onset.threshold.relative_to_system_weight",
        "onset.threshold.absolute_force",
        "onset.threshold.last_within_band",
        "onset.threshold.adaptive_trailing_window",
        "takeoff.threshold.absolute_force",
        "takeoff.threshold.longest_run",
        "takeoff.threshold.descending_crossing",
        "takeoff.threshold.flight_noise_k_sd",
        "takeoff.threshold.landing_shape",
    };
}

int register_analysis_functions(PyObject* module) {
    return add_functions(module, analysis_functions);
}

}  // namespace tavrolin::python
