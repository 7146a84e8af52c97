#include "python/analysis.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/binding.hpp"
#include "analysis/chain.hpp"
#include "analysis/document.hpp"
#include "analysis/pipeline.hpp"
#include "analysis/response.hpp"
#include "core/json.hpp"
#include "core/number_text.hpp"
#include "core/provenance.hpp"
#include "core/refusal.hpp"
#include "core/takeoff/landing_shape.hpp"
#include "python/errors.hpp"
#include "python/result.hpp"
#include "python/trial.hpp"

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

}  // namespace

// ---------------------------------------------------------------------------
// The request from a call's arguments.

namespace {

using ArgumentReader = bool (*)(const Arguments& arguments, std::size_t i,
                                AnalysisArguments& out);

template <auto Member>
bool read_member(const Arguments& arguments, std::size_t i, AnalysisArguments& out) {
    return argument(arguments, i, out.*Member);
}

// An instance of the class holding T, or None, borrowed from the caller.
template <class T>
bool convert_borrowed(PyObject* object, const T*& out) {
    out = nullptr;
    if (object == nullptr || object == Py_None) return true;
    PyTypeObject* type = type_of<T>();
    if (type == nullptr) return false;
    if (!PyObject_TypeCheck(object, type)) {
        raise_not_instance(object, short_name(class_spec<T>()));
        return false;
    }
    out = &value_of<T>(object);
    return true;
}

template <auto Member>
bool read_borrowed(const Arguments& arguments, std::size_t i, AnalysisArguments& out) {
    auto& member = out.*Member;
    if (convert_borrowed(arguments[i], member)) return true;
    using Held = std::remove_cvref_t<decltype(*member)>;
    argument_not_converted<std::optional<Held>>(arguments, i);
    return false;
}

struct NamedArgument {
    std::string_view name;
    ArgumentReader read;
};

using A = AnalysisArguments;
constexpr NamedArgument analysis_argument_table[] = {
    {"weighing_epoch", &read_borrowed<&A::weighing_epoch>},
    {"onset", &read_borrowed<&A::onset>},
    {"takeoff", &read_borrowed<&A::takeoff>},
    {"preset", &read_borrowed<&A::preset>},
    {"gravity_meters_per_second_squared", &read_member<&A::gravity_meters_per_second_squared>},
    {"body_mass_kilograms", &read_member<&A::body_mass_kilograms>},
    {"weighing_parameters", &read_member<&A::weighing_parameters>},
    {"onset_parameters", &read_member<&A::onset_parameters>},
    {"takeoff_parameters", &read_member<&A::takeoff_parameters>},
    {"weighing_options", &read_member<&A::weighing_options>},
    {"onset_options", &read_member<&A::onset_options>},
    {"takeoff_options", &read_member<&A::takeoff_options>},
    {"weighing_start_index", &read_member<&A::weighing_start_index>},
    {"onset_index", &read_member<&A::onset_index>},
    {"takeoff_index", &read_member<&A::takeoff_index>},
    {"touchdown_index", &read_member<&A::touchdown_index>},
    {"derived", &read_member<&A::derived>},
    {"derived_parameters", &read_member<&A::derived_parameters>},
    {"derived_options", &read_member<&A::derived_options>},
    {"conditioning", &read_member<&A::conditioning>},
    {"conditioning_parameters", &read_member<&A::conditioning_parameters>},
    {"conditioning_options", &read_member<&A::conditioning_options>},
};

template <class T>
const T* pointer_to(const std::optional<T>& value) {
    return value ? &*value : nullptr;
}

// The value stored under a construct, or nothing.
template <class T>
const T* under(const std::optional<ByConstruct<T>>& map, const std::string& construct) {
    if (!map) return nullptr;
    const auto found = map->find(construct);
    return found == map->end() ? nullptr : &found->second;
}

std::vector<std::string> texts(const std::vector<std::string_view>& views) {
    return {views.begin(), views.end()};
}

std::vector<std::string> row_ids(const std::vector<const analysis::Binding*>& rows) {
    std::vector<std::string> ids;
    for (const analysis::Binding* row : rows) ids.emplace_back(row->method_id);
    return ids;
}

// Every derived key must be a construct the derived rows serve, and its
// method one of that construct's rows.
std::optional<core::Refusal> expect_derived_bound(const ByConstruct<BoundMethod>& derived) {
    const std::vector<std::string_view> constructs = analysis::derived_constructs();
    for (const auto& [construct, bound] : derived) {
        if (std::find(constructs.begin(), constructs.end(), construct) == constructs.end()) {
            return core::Refusal::build(core::RefusalCode::method_not_implemented, construct,
                                        std::nullopt, std::nullopt, {}, texts(constructs));
        }
        const std::vector<std::string> ids =
            row_ids(analysis::bindings_for_construct(construct));
        if (std::find(ids.begin(), ids.end(), bound.entry.record.id) == ids.end()) {
            return core::Refusal::method_not_implemented(bound.entry.record.id, construct, ids);
        }
    }
    return std::nullopt;
}

using ChoiceMap = std::map<std::string, analysis::MethodChoice, std::less<>>;

// One choice per construct that any of the three maps names.
ChoiceMap conditioning_choices(const std::optional<ByConstruct<BoundMethod>>& bound,
                               const std::optional<ByConstruct<analysis::NumberMap>>& parameters,
                               const std::optional<ByConstruct<analysis::TextMap>>& options) {
    ChoiceMap choices;
    auto add = [&](const std::string& construct) {
        if (choices.contains(construct)) return;
        choices.emplace(construct, unbound_or(under(bound, construct), under(parameters, construct),
                                              under(options, construct)));
    };
    if (bound) for (const auto& [construct, value] : *bound) add(construct);
    if (parameters) for (const auto& [construct, value] : *parameters) add(construct);
    if (options) for (const auto& [construct, value] : *options) add(construct);
    return choices;
}

}  // namespace

bool read_analysis_arguments(const Arguments& arguments, AnalysisArguments& out) {
    constexpr std::size_t table_size = std::size(analysis_argument_table);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // A left-out argument leaves its member as it starts: absent.
        if (arguments[i] == nullptr) continue;
        const std::string_view name = arguments.name(i);
        // The analysis signatures list these names after the trial, in table
        // order, so the entry one place before the parameter is tried first.
        const NamedArgument* found = nullptr;
        if (i > 0 && i - 1 < table_size && analysis_argument_table[i - 1].name == name) {
            found = &analysis_argument_table[i - 1];
        } else {
            for (const NamedArgument& entry : analysis_argument_table) {
                if (entry.name != name) continue;
                found = &entry;
                break;
            }
        }
        if (found != nullptr && !found->read(arguments, i, out)) return false;
    }
    return true;
}

const TrialObject* trial_argument(const Arguments& arguments, std::size_t i) {
    PyTypeObject* type = type_of<TrialObject>();
    if (type == nullptr) return nullptr;
    if (arguments[i] == nullptr || !PyObject_TypeCheck(arguments[i], type)) {
        raise_not_instance(arguments[i], "Trial");
        argument_not_converted<TrialObject>(arguments, i);
        return nullptr;
    }
    // The caller's argument holds the trial for the length of the call.
    return &value_of<TrialObject>(arguments[i]);
}

std::variant<std::monostate, double, core::Refusal> stated_body_mass(std::optional<double> mass) {
    if (!mass) return std::monostate{};
    const double x = *mass;
    if (!std::isfinite(x)) {
        return core::Refusal::build(core::RefusalCode::parameter_not_finite, "",
                                    "body_mass_kilograms", x, {}, {});
    }
    // Negative zero is no mass either.
    if (!(x > 0.0)) {
        return core::Refusal::value_not_accepted("", "body_mass_kilograms", x, {"a mass above zero"});
    }
    return x;
}

analysis::MethodChoice choice_of(const BoundMethod& bound, const analysis::NumberMap* parameters,
                                 const analysis::TextMap* options) {
    analysis::MethodChoice choice;
    choice.method_id = bound.entry.record.id;
    for (const auto& [name, value] : bound.numbers) choice.parameters.insert_or_assign(name, value);
    for (const auto& [name, key] : bound.names) choice.options.insert_or_assign(name, key);
    if (parameters != nullptr) {
        for (const auto& [name, value] : *parameters) choice.parameters.insert_or_assign(name, value);
    }
    if (options != nullptr) {
        for (const auto& [name, text] : *options) choice.options.insert_or_assign(name, text);
    }
    // A default the caller restated beside the bound method is the caller's.
    std::vector<std::string> defaulted = bound.defaulted;
    if (parameters != nullptr) defaulted = quantities_of(defaulted, *parameters);
    if (options != nullptr) defaulted = quantities_of(defaulted, *options);
    choice.from_registry_default.insert(defaulted.begin(), defaulted.end());
    return choice;
}

analysis::MethodChoice unbound_or(const BoundMethod* bound, const analysis::NumberMap* parameters,
                                  const analysis::TextMap* options) {
    if (bound != nullptr) return choice_of(*bound, parameters, options);
    analysis::MethodChoice choice;
    if (parameters != nullptr) choice.parameters.insert(parameters->begin(), parameters->end());
    if (options != nullptr) choice.options.insert(options->begin(), options->end());
    return choice;
}

std::optional<AnalysisRequestOf> analysis_request_of(AnalysisArguments arguments) {
    const auto mass = stated_body_mass(arguments.body_mass_kilograms);
    if (const auto* refusal = std::get_if<core::Refusal>(&mass)) {
        raise_refusal(*refusal);
        return std::nullopt;
    }
    if (arguments.gravity_meters_per_second_squared) {
        if (auto refusal = analysis::gravity_not_accepted(
                "", analysis::GRAVITY_GLOBAL, *arguments.gravity_meters_per_second_squared)) {
            raise_refusal(*refusal);
            return std::nullopt;
        }
    }

    const std::pair<const BoundMethod*, const char*> spine[] = {
        {arguments.weighing_epoch, "weighing"},
        {arguments.onset, "onset"},
        {arguments.takeoff, "takeoff"},
    };
    for (const auto& [bound, slot] : spine) {
        if (bound == nullptr) continue;
        if (auto refusal = analysis::expect_bound(bound->entry.record.id, slot)) {
            raise_refusal(*refusal);
            return std::nullopt;
        }
    }

    if (arguments.derived) {
        if (auto refusal = expect_derived_bound(*arguments.derived)) {
            raise_refusal(*refusal);
            return std::nullopt;
        }
    }

    ChoiceMap conditioning = conditioning_choices(
        arguments.conditioning, arguments.conditioning_parameters, arguments.conditioning_options);
    for (const auto& [construct, choice] : conditioning) {
        if (auto refusal = analysis::accepts_conditioning(construct, choice.method_id)) {
            raise_refusal(*refusal);
            return std::nullopt;
        }
    }

    const RegistryIdentity* identity = nullptr;
    for (const auto& [bound, slot] : spine) {
        if (bound != nullptr) {
            identity = &bound->entry.identity;
            break;
        }
    }
    if (identity == nullptr && arguments.preset) identity = &arguments.preset->identity;
    if (identity == nullptr) {
        raise_error(ErrorClass::method_not_implemented,
                    "no rule and no published pipeline was named for this analysis");
        return std::nullopt;
    }

    analysis::AnalysisRequest request;
    request.weighing = unbound_or(arguments.weighing_epoch,
                                  pointer_to(arguments.weighing_parameters),
                                  pointer_to(arguments.weighing_options));
    request.weighing.manual_index = arguments.weighing_start_index;
    request.onset = unbound_or(arguments.onset, pointer_to(arguments.onset_parameters),
                               pointer_to(arguments.onset_options));
    request.onset.manual_index = arguments.onset_index;
    request.takeoff = unbound_or(arguments.takeoff,
                                 pointer_to(arguments.takeoff_parameters),
                                 pointer_to(arguments.takeoff_options));
    request.takeoff.manual_index = arguments.takeoff_index;
    request.touchdown_index = arguments.touchdown_index;
    if (const auto* stated = std::get_if<double>(&mass)) request.body_mass_kilograms = *stated;
    request.registry_method_ids = identity->method_ids;
    if (arguments.gravity_meters_per_second_squared) {
        request.gravity_meters_per_second_squared = *arguments.gravity_meters_per_second_squared;
        request.gravity_source = core::ParameterSource::stated;
    } else {
        request.gravity_meters_per_second_squared = analysis::STANDARD_GRAVITY;
        request.gravity_source = core::ParameterSource::assumed;
    }
    if (arguments.derived) {
        for (const auto& [construct, bound] : *arguments.derived) {
            request.derived.emplace(construct,
                                    choice_of(bound, under(arguments.derived_parameters, construct),
                                              under(arguments.derived_options, construct)));
        }
    }
    request.conditioning = std::move(conditioning);

    if (arguments.preset) {
        if (auto refusal = request.adopt(arguments.preset->record)) {
            raise_refusal(*refusal);
            return std::nullopt;
        }
    }
    if (identity->declared_defaults) request.declared_from(identity->declared_defaults);
    std::set<std::string> unread;
    const auto bound = [&](const std::string& construct) {
        return arguments.derived && arguments.derived->contains(construct);
    };
    if (arguments.derived_parameters) {
        for (const auto& entry : *arguments.derived_parameters) {
            if (!bound(entry.first)) unread.insert(entry.first);
        }
    }
    if (arguments.derived_options) {
        for (const auto& entry : *arguments.derived_options) {
            if (!bound(entry.first)) unread.insert(entry.first);
        }
    }
    return AnalysisRequestOf{std::move(request), *identity,
                             std::vector<std::string>(unread.begin(), unread.end())};
}

// ---------------------------------------------------------------------------
// One jump.

BoundGlobal BoundGlobal::of(const analysis::BoundGlobal& global) {
    return {std::string(global.name), global.value, std::string(global.unit),
            std::string(global.unit_symbol), std::string(core::source_name(global.source))};
}

namespace {

struct Headline {
    const char* attribute;
    const char* key;
    const char* doc;
};

constexpr Headline headlines[headline_count] = {
    {"system_weight_newtons", "system_weight_newtons", nullptr},
    {"system_mass_kilograms", "system_mass_kilograms", nullptr},
    {"onset_time_seconds", "onset_time_seconds", nullptr},
    {"takeoff_time_seconds", "takeoff_time_seconds", nullptr},
    {"time_to_takeoff_seconds", "time_to_takeoff_seconds",
     "The metric on which open implementations disagree most: two of them agree at\n"
     "r = 0.696 on this while agreeing at r = 0.961 on jump height."},
    {"flight_time_seconds", "flight_time_seconds",
     "None when no touchdown was found, so no flight interval closes."},
    {"net_impulse_newton_seconds", "net_impulse_newton_seconds", nullptr},
    {"takeoff_velocity_meters_per_second", "takeoff_velocity_meters_per_second", nullptr},
    {"jump_height_takeoff_frame_meters", "jump_height_from_takeoff_meters",
     "Jump height in the takeoff frame. Not comparable with a standing-frame height\n"
     "without a declared correction: the two differ by 26 to 45 percent."},
    {"jump_height_flight_time_meters", "jump_height_from_flight_time_meters",
     "Height from flight time, a different construct from the takeoff-frame figure rather\n"
     "than a different way of computing it. None when no touchdown was found."},
    {"reactive_strength_index_modified", "reactive_strength_index_modified",
     "None when time to takeoff is not positive, which is the only case the core\n"
     "declines to divide."},
};

constexpr std::size_t headline_jump_height_takeoff = 8;
constexpr std::size_t headline_time_to_takeoff = 4;

// Bound methods laid end to end: every text in one string and every count,
// place and flag in one list of words, read back in the order written. A kept
// result holds its methods this way until a value is read, in a few blocks
// rather than one per name and text.
class FlatWriter {
public:
    void word(std::uint64_t w) { words[w_++] = w; }
    void text(std::string_view t) {
        word(t_);
        word(t.size());
        if (!t.empty()) std::memcpy(texts.get() + t_, t.data(), t.size());
        t_ += t.size();
    }
    void number(double x) { numbers[n_++] = x; }

    // Each list at the length a FlatCounter found, left unfilled: the writer
    // writes every place before anything reads it.
    template <class Counted>
    void size_to(const Counted& counted) {
        texts = std::make_unique_for_overwrite<char[]>(counted.texts);
        words = std::make_unique_for_overwrite<std::uint64_t[]>(counted.words);
        numbers = std::make_unique_for_overwrite<double[]>(counted.numbers);
    }

    std::unique_ptr<char[]> texts;
    std::unique_ptr<std::uint64_t[]> words;
    std::unique_ptr<double[]> numbers;

private:
    std::size_t t_ = 0;
    std::size_t w_ = 0;
    std::size_t n_ = 0;
};

// What a FlatWriter will hold, counted without writing it, so that each of
// its lists is allocated once at the length it ends with.
struct FlatCounter {
    void word(std::uint64_t) { ++words; }
    void text(std::string_view t) {
        words += 2;
        texts += t.size();
    }
    void number(double) { ++numbers; }

    std::size_t texts = 0;
    std::size_t words = 0;
    std::size_t numbers = 0;
};

class FlatReader {
public:
    explicit FlatReader(const FlatWriter& flat) : flat_(flat) {}
    std::uint64_t word() { return flat_.words[w_++]; }
    std::string text() {
        const std::size_t at = word();
        const std::size_t size = word();
        return std::string(flat_.texts.get() + at, size);
    }
    double number() { return flat_.numbers[n_++]; }

private:
    const FlatWriter& flat_;
    std::size_t w_ = 0;
    std::size_t n_ = 0;
};

// Every member of a bound method, in the order the record declares them. Each
// is bound by name here and in read_flat, so a member added to the record
// stops the build at both until it is written and read back.
template <class Writer>
void write_flat(Writer& out, const analysis::BoundMethod& m) {
    const auto& [manual_override, method_id, bound_parameters, unread_parameters, preset,
                 parameter_sources, numeric_values, registry_backed, method_source] = m;
    out.word(manual_override ? 1 : 0);
    out.word(manual_override.value_or(0));
    out.text(method_id);
    out.word(bound_parameters.size());
    for (const auto& [name, text] : bound_parameters) {
        out.text(name);
        out.text(text);
    }
    out.word(unread_parameters.size());
    for (const std::string& name : unread_parameters) out.text(name);
    out.word(preset ? 1 : 0);
    if (preset) {
        out.text(preset->id);
        out.word(preset->superseded_parameters.size());
        for (const auto& [name, value] : preset->superseded_parameters) {
            out.text(name);
            out.number(value);
        }
        out.word(preset->superseded_options.size());
        for (const auto& [name, text] : preset->superseded_options) {
            out.text(name);
            out.text(text);
        }
    }
    out.word(parameter_sources.size());
    for (const auto& [name, source] : parameter_sources) {
        out.text(name);
        out.word(static_cast<std::uint64_t>(source));
    }
    out.word(numeric_values.size());
    for (const auto& [name, value] : numeric_values) {
        out.text(name);
        out.number(value);
    }
    out.word(registry_backed ? 1 : 0);
    out.word(static_cast<std::uint64_t>(method_source));
}

analysis::BoundMethod read_flat(FlatReader& in) {
    analysis::BoundMethod m;
    auto& [manual_override, method_id, bound_parameters, unread_parameters, preset,
           parameter_sources, numeric_values, registry_backed, method_source] = m;
    const bool overridden = in.word() != 0;
    const std::size_t at = in.word();
    if (overridden) manual_override = at;
    method_id = in.text();
    for (std::size_t n = in.word(); n > 0; --n) {
        std::string name = in.text();
        bound_parameters.emplace_back(std::move(name), in.text());
    }
    for (std::size_t n = in.word(); n > 0; --n) unread_parameters.push_back(in.text());
    if (in.word() != 0) {
        core::PresetAttribution attribution;
        attribution.id = in.text();
        for (std::size_t n = in.word(); n > 0; --n) {
            std::string name = in.text();
            attribution.superseded_parameters.emplace(std::move(name), in.number());
        }
        for (std::size_t n = in.word(); n > 0; --n) {
            std::string name = in.text();
            attribution.superseded_options.emplace(std::move(name), in.text());
        }
        preset = std::move(attribution);
    }
    for (std::size_t n = in.word(); n > 0; --n) {
        const std::string name = in.text();
        parameter_sources.insert_or_assign(name, static_cast<core::ParameterSource>(in.word()));
    }
    for (std::size_t n = in.word(); n > 0; --n) {
        const std::string name = in.text();
        numeric_values.insert_or_assign(name, in.number());
    }
    registry_backed = in.word() != 0;
    method_source = static_cast<core::ParameterSource>(in.word());
    return m;
}

}  // namespace

// What the chains of a result's values are made from: the response's bound
// methods and globals, and of each metric that gives a key its value what
// the chain of a metric reads, its rules as places in the bound methods.
struct JumpValues::Pending {
    struct Valued {
        // The quantity table's row for the key, which lives as long as the
        // process; a key the table does not hold is kept as an owned text.
        const analysis::Quantity* row = nullptr;
        std::string own_key;
        double value = 0.0;
        std::optional<analysis::KeptText> computed_by;
        analysis::IdList globals_read;
        // Where the metric's places begin and end in `places`.
        std::uint32_t first_place = 0;
        std::uint32_t end_place = 0;

        std::string_view key() const { return row != nullptr ? row->key : own_key; }
    };
    FlatWriter methods;
    std::size_t method_count = 0;
    std::vector<analysis::BoundGlobal> globals;
    std::vector<Valued> valued;
    // Metric by metric, the first bound method of each contributing id that
    // has one, in the metric's order: an id without one adds nothing to a
    // chain. One list for every metric rather than one each.
    std::vector<std::uint32_t> places;
    core::RegistryStamp stamp;
    bool acquisition_complete = false;
};

namespace {

// The quantity table's row for a metric key. A key is nearly always a view of
// its row's own text, and a run reports its keys in the same order every
// time, so the row found at the same place last time is tried by address
// first; the table's texts live as long as the process, so the same address
// is the same key.
const analysis::Quantity* quantity_row(std::string_view key, std::size_t place) {
    thread_local std::vector<const analysis::Quantity*> last;
    if (place < last.size()) {
        const analysis::Quantity* row = last[place];
        if (row != nullptr && row->key.data() == key.data() && row->key.size() == key.size()) {
            return row;
        }
    }
    const analysis::Quantity* row = analysis::find_quantity(key);
    if (place >= last.size()) last.resize(place + 1, nullptr);
    last[place] = row;
    return row;
}

}  // namespace

JumpValues::JumpValues(analysis::AnalysisResponse response, core::RegistryStamp stamp,
                       bool acquisition_complete)
    : pending_(std::make_unique<Pending>()) {
    Pending& pending = *pending_;
    const auto& methods = response.bound_methods;
    constexpr std::uint32_t unbound = std::numeric_limits<std::uint32_t>::max();
    // Ids are interned, so one id is nearly always one text: the place found
    // for a text is kept under its address and length, and the characters
    // are compared only for a text not met before.
    struct Known {
        const char* data;
        std::size_t size;
        std::uint32_t place;
    };
    std::vector<Known> known;
    known.reserve(2 * methods.size());
    const auto place_of = [&](std::string_view id) {
        for (const Known& k : known) {
            if (k.data == id.data() && k.size == id.size()) return k.place;
        }
        std::uint32_t place = unbound;
        for (std::size_t i = 0; i < methods.size(); ++i) {
            if (methods[i].method_id != id) continue;
            place = static_cast<std::uint32_t>(i);
            break;
        }
        known.push_back({id.data(), id.size(), place});
        return place;
    };
    std::vector<std::string_view> seen;
    seen.reserve(response.metrics.size());
    pending.valued.reserve(response.metrics.size());
    std::size_t id_count = 0;
    for (const analysis::Metric& metric : response.metrics) {
        id_count += metric.rests_on.contributing_method_ids.size();
    }
    pending.places.reserve(id_count);
    for (analysis::Metric& metric : response.metrics) {
        if (std::find(seen.begin(), seen.end(), metric.key) != seen.end()) continue;
        seen.emplace_back(metric.key);
        if (!metric.value) continue;
        const std::span<const std::string_view> ids = metric.rests_on.contributing_method_ids.views();
        const analysis::Quantity* row = quantity_row(metric.key, pending.valued.size());
        Pending::Valued valued{row, row != nullptr ? std::string() : std::string(metric.key), *metric.value,
                               std::move(metric.computed_by),
                               std::move(metric.rests_on.globals_read)};
        valued.first_place = static_cast<std::uint32_t>(pending.places.size());
        for (const std::string_view id : ids) {
            const std::uint32_t place = place_of(id);
            if (place != unbound) pending.places.push_back(place);
        }
        valued.end_place = static_cast<std::uint32_t>(pending.places.size());
        pending.valued.push_back(std::move(valued));
    }
    FlatCounter size;
    for (const analysis::BoundMethod& method : methods) write_flat(size, method);
    // Each list sized once to what the count found; the writer fills it in place.
    pending.methods.size_to(size);
    for (const analysis::BoundMethod& method : methods) write_flat(pending.methods, method);
    pending.method_count = methods.size();
    pending.globals = std::move(response.bound_globals);
    pending.stamp = std::move(stamp);
    pending.acquisition_complete = acquisition_complete;
}

JumpValues::~JumpValues() = default;

const std::map<std::string, Measured>& JumpValues::values() const {
    if (!pending_) return values_;
    const Pending& pending = *pending_;
    analysis::AnalysisResponse rules;
    FlatReader flat(pending.methods);
    rules.bound_methods.reserve(pending.method_count);
    for (std::size_t i = 0; i < pending.method_count; ++i) {
        rules.bound_methods.push_back(read_flat(flat));
    }
    rules.bound_globals = pending.globals;
    const auto& methods = rules.bound_methods;
    analysis::chain::ChainsBuilder builder{
        rules,
        analysis::chain::CompactChains{pending.stamp, pending.acquisition_complete, {}, {}}};
    std::vector<std::size_t> nodes;
    nodes.reserve(pending.valued.size());
    for (const Pending::Valued& valued : pending.valued) {
        analysis::Metric metric;
        metric.key = valued.key();
        metric.value = valued.value;
        metric.computed_by = valued.computed_by;
        metric.rests_on.globals_read = valued.globals_read;
        for (std::uint32_t p = valued.first_place; p < valued.end_place; ++p) {
            const std::uint32_t i = pending.places[p];
            metric.rests_on.contributing_method_ids.push_back(methods[i].method_id);
        }
        nodes.push_back(analysis::chain::add_chain_of(builder, metric));
    }
    const auto chains = std::make_shared<const analysis::chain::CompactChains>(
        analysis::chain::finished(std::move(builder)));
    std::map<std::string, Measured> values;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const Pending::Valued& valued = pending.valued[i];
        const analysis::Quantity* row = valued.row;
        values.emplace(valued.key(), Measured{chains, nodes[i],
                                              row != nullptr ? row->unit : std::string_view(),
                                              valued.value});
    }
    values_ = std::move(values);
    pending_.reset();
    return values_;
}

const Measured* CountermovementJump::headline(std::size_t i) const {
    const std::map<std::string, Measured>& made = values->values();
    const auto found = made.find(headlines[i].key);
    return found != made.end() ? &found->second : nullptr;
}

namespace {

struct Analysed {
    analysis::AnalysisResponse response;
    RegistryIdentity identity;
    bool acquisition_complete = false;
    std::vector<std::string> unread_constructs;
};

// The parameters an analysis call may name and still have its request kept:
// registry objects, which nothing changes once made.
constexpr std::string_view kept_request_parameters[] = {"weighing_epoch", "onset", "takeoff",
                                                        "preset"};
constexpr std::size_t kept_request_places = std::size(kept_request_parameters);

using RequestKey = std::array<PyObject*, kept_request_places>;

// The objects a call names for the parameters above, place by place, or
// nothing when it gives a value (other than None) to any other parameter.
std::optional<RequestKey> request_key(const Arguments& a) {
    RequestKey key{};
    for (std::size_t i = 1; i < a.size(); ++i) {
        if (a[i] == nullptr || a[i] == Py_None) continue;
        const std::string_view name = a.name(i);
        const auto* found = std::find(std::begin(kept_request_parameters),
                                      std::end(kept_request_parameters), name);
        if (found == std::end(kept_request_parameters)) return std::nullopt;
        key[static_cast<std::size_t>(found - std::begin(kept_request_parameters))] = a[i];
    }
    return key;
}

// The request built for the last call that named registry objects only, with
// a reference to each object, so that no other object can take one of their
// addresses while it is kept. Made once and never freed: it is released by no
// thread's exit, after which the interpreter may be gone.
//
// Two conditions of the whole module make it sound:
// - the registry objects (methods, bound methods, presets) are immutable, so
//   the same objects build the same request, refusals included;
// - the calling thread holds the GIL from the moment the request is looked up
//   or built until the run that reads it has finished: one kept request serves
//   every thread, and a call on another thread replaces it. An analysis that
//   let the GIL go around its run would have to stop sharing it.
// Debug builds check the second on every use.
struct KeptRequest {
    RequestKey key{};
    std::optional<AnalysisRequestOf> built;
};

KeptRequest& kept_request() {
    static KeptRequest* kept = new KeptRequest();
    return *kept;
}

#ifndef NDEBUG
// Whether this thread holds the GIL, in the limited API's terms: the thread
// state running is this thread's own (PyThreadState_Get stops the process
// when none is).
bool this_thread_holds_the_gil() {
    return PyThreadState_Get() == PyGILState_GetThisThreadState();
}
#endif

void expect_the_gil_held() {
#ifndef NDEBUG
    TAVROLIN_ASSERT(this_thread_holds_the_gil(),
                    "the kept analysis request was used by a thread not holding the GIL");
#endif
}

// The request for the call's arguments: the kept one when the call names the
// same registry objects as the call that built it, else built into `own`
// (and kept when the call named registry objects only). nullptr with the
// Python error raised.
const AnalysisRequestOf* request_for(const Arguments& a, std::optional<AnalysisRequestOf>& own) {
    expect_the_gil_held();
    const std::optional<RequestKey> key = request_key(a);
    KeptRequest& kept = kept_request();
    if (key && kept.built && kept.key == *key) return &*kept.built;
    AnalysisArguments arguments;
    if (!read_analysis_arguments(a, arguments)) return nullptr;
    own = analysis_request_of(std::move(arguments));
    if (!own) return nullptr;
    if (!key) return &*own;
    for (PyObject* object : *key) Py_XINCREF(object);
    const RequestKey released = kept.key;
    kept.key = *key;
    kept.built = std::move(own);
    own.reset();
    for (PyObject* object : released) Py_XDECREF(object);
    return &*kept.built;
}

// Builds the request from the call's arguments and runs it on the trial; a
// refusal of the request raises.
std::optional<Analysed> analysed(const TrialObject& trial, const Arguments& a) {
    std::optional<AnalysisRequestOf> own;
    const AnalysisRequestOf* built = request_for(a, own);
    if (built == nullptr) return std::nullopt;
    // Decided once, before the run: every chain of the call carries it.
    const bool complete = trial.acquisition_complete();
    auto result = analysis::run(trial.trace, built->request);
    expect_the_gil_held();
    if (const auto* refusal = std::get_if<core::Refusal>(&result)) {
        raise_refusal(*refusal);
        return std::nullopt;
    }
    return Analysed{std::move(std::get<analysis::AnalysisResponse>(result)), built->identity,
                    complete, built->unread_constructs};
}

// Why each quantity reported without a number has none. A refusal resting
// under it says why; otherwise samples that carry no number (or match the
// declared missing value) do, and the warnings then say what became of them,
// as a batch of the same trial does.
void without_a_number(const analysis::AnalysisResponse& response, CountermovementJump& jump,
                      const TrialObject& trial) {
    std::vector<std::pair<const core::Refusal*, std::vector<std::string>>> resting;
    for (const core::Refusal& refusal : jump.refusals) {
        resting.emplace_back(&refusal,
                             analysis::chain::absences_resting_on(response.metrics,
                                                                  refusal.method_id));
    }
    const std::size_t matching = trial.exclusions.samples_matching_the_convention.value_or(0);
    const std::size_t no_number = trial.exclusions.samples_carrying_no_number.value_or(0);
    const std::optional<std::string> kept =
        matching + no_number > 0
            ? std::optional<std::string>(
                  core::samples_kept(trial.trace.samples.size(), matching, no_number))
            : std::nullopt;
    bool unexplained = false;
    // The first metric of a key decides, as it does for the values.
    std::set<std::string_view> seen;
    for (const analysis::Metric& metric : response.metrics) {
        if (!seen.insert(metric.key).second || metric.value) continue;
        const std::string key(metric.key);
        std::optional<std::string> reason;
        for (const auto& [refusal, keys] : resting) {
            if (std::find(keys.begin(), keys.end(), key) == keys.end()) continue;
            reason = refusal->message;
            break;
        }
        if (!reason) {
            reason = kept;
            unexplained = true;
        }
        jump.reported_without_a_number.emplace(key, std::move(reason));
    }
    if (unexplained && kept) jump.warnings.push_back(*kept);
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

// ---------------------------------------------------------------------------
// The result classes.

// A list of str, one per packed text, in order.
PyObject* packed_list(const PackedTexts& packed) {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(packed.ends.size())));
    if (!list) return nullptr;
    std::size_t begin = 0;
    for (std::size_t i = 0; i < packed.ends.size(); ++i) {
        const std::size_t end = packed.ends[i];
        PyObject* item = to_python(std::string_view(packed.joined).substr(begin, end - begin));
        if (item == nullptr) return nullptr;
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);
        begin = end;
    }
    return list.release();
}

std::string bound_global_text(const BoundGlobal& g) {
    return "BoundGlobal(name=" + debug_quoted(g.name) + ", value=" + core::message_number(g.value) +
           ", unit=" + debug_quoted(g.unit) + ", source=" + debug_quoted(g.source) + ")";
}

PyGetSetDef bound_global_attributes[] = {
    attribute<BoundGlobal>("name", [](const BoundGlobal& g) { return to_python(g.name); }),
    attribute<BoundGlobal>("value", [](const BoundGlobal& g) { return to_python(g.value); }),
    attribute<BoundGlobal>("unit", [](const BoundGlobal& g) { return to_python(g.unit); }),
    attribute<BoundGlobal>("unit_symbol",
                           [](const BoundGlobal& g) { return to_python(g.unit_symbol); }),
    attribute<BoundGlobal>(
        "source", [](const BoundGlobal& g) { return to_python(g.source); },
        "`stated` where the caller chose it, `assumed` where the request type filled it in."),
    {},
};

PyObject* measured_or_none(const Measured* value) {
    if (value == nullptr) Py_RETURN_NONE;
    return wrap(*value);
}

template <std::size_t I>
PyObject* headline_value(const CountermovementJump& jump) {
    return measured_or_none(jump.headline(I));
}

template <std::size_t I>
PyGetSetDef headline_attribute() {
    return attribute<CountermovementJump>(headlines[I].attribute, &headline_value<I>,
                                          headlines[I].doc);
}

std::string four_places_or_none(const Measured* value) {
    return value != nullptr ? core::fixed_number(value->value, 4) : std::string("None");
}

std::string jump_text(const CountermovementJump& j) {
    return "CountermovementJump(jump_height_takeoff_frame_meters=" +
           four_places_or_none(j.headline(headline_jump_height_takeoff)) +
           ", time_to_takeoff_seconds=" + four_places_or_none(j.headline(headline_time_to_takeoff)) +
           ", unregistered_methods=" + std::to_string(j.unregistered_methods.size()) + ")";
}

constexpr char value_doc[] =
    "value($self, quantity)\n--\n\n"
    "One quantity by the engine's name for it, matched in full.\n"
    "\n"
    "A name this analysis did not report is refused naming what it did, rather than\n"
    "answering `None`, because a caller reading a missing quantity as absent cannot tell\n"
    "it from a rule that ran and produced nothing.";

PyObject* jump_value(PyObject* self, const Arguments& a) {
    std::string quantity;
    if (!argument(a, 0, quantity)) return nullptr;
    const std::map<std::string, Measured>& values =
        value_of<CountermovementJump>(self).values->values();
    const auto found = values.find(quantity);
    if (found != values.end()) return wrap(found->second);
    std::vector<std::string> reported;
    for (const auto& [key, value] : values) reported.push_back(key);
    const CountermovementJump& jump = value_of<CountermovementJump>(self);
    const auto without = jump.reported_without_a_number.find(quantity);
    if (without == jump.reported_without_a_number.end()) {
        return raise_refusal(core::Refusal::build(core::RefusalCode::unknown_parameter,
                                                  "this analysis", quantity, std::nullopt, {},
                                                  std::move(reported)));
    }
    core::Refusal refusal = core::Refusal::build(core::RefusalCode::unknown_parameter,
                                                 "this analysis", quantity, std::nullopt,
                                                 {{"reported_without_a_number", 1.0}},
                                                 std::move(reported));
    refusal.named_value = without->second;
    core::regenerate(refusal);
    return raise_refusal(refusal);
}

constexpr char signals_qualifying_doc[] =
    "signals_qualifying($self, quantity)\n--\n\n"
    "The signals about one quantity, by the engine's name for it.\n"
    "\n"
    "Each signal declares which quantities it qualifies, so this reads that declaration\n"
    "rather than a lookup table kept beside it, and a signal cannot drift away from the\n"
    "value it is about. The browser places its signals the same way.";

PyObject* jump_signals_qualifying(PyObject* self, const Arguments& a) {
    std::string quantity;
    if (!argument(a, 0, quantity)) return nullptr;
    std::vector<QualitySignal> kept;
    for (const QualitySignal& signal : value_of<CountermovementJump>(self).signals) {
        if (qualifies(signal, quantity)) kept.push_back(signal);
    }
    return list_of(kept, [](const QualitySignal& signal) { return wrap(signal); });
}

PyMethodDef jump_methods[] = {
    function<value_doc, jump_value>(),
    function<signals_qualifying_doc, jump_signals_qualifying>(),
    {},
};

using Jump = CountermovementJump;

PyGetSetDef jump_attributes[] = {
    headline_attribute<0>(),
    headline_attribute<1>(),
    attribute<Jump>(
        "weighing_epoch_tied_window_count",
        [](const Jump& j) { return to_python(j.weighing_epoch_tied_window_count); },
        "Windows the weighing rule could not choose between. One for a fixed window.\n"
        "Anything above one means the selection is an artefact of the arithmetic."),
    attribute<Jump>("onset_index", [](const Jump& j) { return to_python(j.onset_index); }),
    headline_attribute<2>(),
    attribute<Jump>("takeoff_index", [](const Jump& j) { return to_python(j.takeoff_index); }),
    headline_attribute<3>(),
    attribute<Jump>(
        "touchdown_index", [](const Jump& j) { return to_python(j.touchdown_index); },
        "Where force returned above the threshold that placed takeoff. None when it never did."),
    headline_attribute<4>(),
    headline_attribute<5>(),
    headline_attribute<6>(),
    headline_attribute<7>(),
    headline_attribute<8>(),
    headline_attribute<9>(),
    headline_attribute<10>(),
    attribute<Jump>("trial_exclusions", [](const Jump& j) { return wrap(j.trial_exclusions); },
                    "Samples on the trial that matched a sentinel convention or were not finite."),
    attribute<Jump>(
        "unregistered_methods", [](const Jump& j) { return to_python(j.unregistered_methods); },
        "Method ids used here that no registry entry describes. Every one of them is a\n"
        "choice that moved the result and that a reader cannot look up."),
    attribute<Jump>("unread_parameters",
                    [](const Jump& j) { return to_python(j.unread_parameters); },
                    "Names passed in that no rule read, so their values did not reach the answer."),
    attribute<Jump>("assumed_parameters",
                    [](const Jump& j) { return packed_list(j.assumed_parameters); },
                    "Names in the provenance that nobody chose, so a rule used its own value."),
    attribute<Jump>(
        "bound_globals",
        [](const Jump& j) {
            return list_of(j.bound_globals, [](const BoundGlobal& g) { return wrap(g); });
        },
        "Every value the request bound for the whole analysis, and who chose each.\n"
        "\n"
        "A run that stated no mass carries no row for one, so a reader asking what mass a\n"
        "number ran under is answered by the record rather than by the absence of an error."),
    attribute<Jump>("warnings", [](const Jump& j) { return to_python(j.warnings); },
                    "What the rules reported about this trace while placing the landmarks."),
    attribute<Jump>(
        "refusals",
        [](const Jump& j) {
            return list_of(j.refusals, [](const core::Refusal& r) { return refusal_object(r); });
        },
        "Structured refusals from rules that could not place or compute their construct.\n"
        "Each object carries the same class and fields it would carry if raised."),
    attribute<Jump>(
        "signals",
        [](const Jump& j) {
            return list_of(j.signals, [](const QualitySignal& s) { return wrap(s); });
        },
        "What the software noticed about the values above.\n"
        "\n"
        "A signal is not a refusal and not a warning: the number stands, and each one carries\n"
        "the action a reader would take rather than a verdict about the trace. An empty list\n"
        "is a result nothing was noticed about."),
    {},
};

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

std::vector<std::string> implemented_method_ids() {
    std::vector<std::string> ids;
    for (const char* slot : {"weighing", "onset", "takeoff"}) {
        for (const analysis::Binding* row : analysis::bindings_for(slot)) {
            ids.emplace_back(row->method_id);
        }
    }
    return ids;
}

template <>
const ClassSpec& class_spec<BoundGlobal>() {
    static const ClassSpec spec{
        .name = "tavrolin.BoundGlobal",
        .doc = "One value the request bound for the whole analysis, with the claim that says who "
               "chose it.\n"
               "\n"
               "Distinct from a rule's parameter: a gravity and an athlete's mass belong to the "
               "analysis\n"
               "and to no registry entry, so no rule's row can carry either. `assumed_parameters` "
               "names\n"
               "the ones nobody chose and cannot report a value the caller stated, which is the "
               "half a\n"
               "notebook reading its own record needs.",
        .attributes = bound_global_attributes,
        .repr = &text_slot<BoundGlobal, bound_global_text>,
    };
    return spec;
}

template <>
const ClassSpec& class_spec<CountermovementJump>() {
    static const ClassSpec spec{
        .name = "tavrolin.CountermovementJump",
        .doc = "The results of one countermovement jump, each carrying the chain of choices "
               "behind it.",
        .attributes = jump_attributes,
        .methods = jump_methods,
        .repr = &text_slot<CountermovementJump, jump_text>,
    };
    return spec;
}

int register_bound_global_class(PyObject* module) { return add_class<BoundGlobal>(module); }

int register_jump_class(PyObject* module) { return add_class<CountermovementJump>(module); }

int register_analysis_functions(PyObject* module) {
    return add_functions(module, analysis_functions);
}

}  // namespace tavrolin::python
