#include "python/analysis_arguments.hpp"

#include <iterator>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "python/errors.hpp"
#include "python/trial.hpp"

namespace tavrolin::python {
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

// The engine's view of a bound method: the caller's own object, or the copy
// the converted arguments hold, either of which outlives the building.
analysis::BoundChoice choice_view(const BoundMethod& bound) {
    return {bound.entry.record.id, bound.numbers, bound.names, bound.defaulted,
            &bound.entry.identity};
}

std::optional<analysis::BoundChoice> choice_view(const BoundMethod* bound) {
    if (bound == nullptr) return std::nullopt;
    return choice_view(*bound);
}

std::optional<ByConstruct<analysis::BoundChoice>> choice_views(
    const std::optional<ByConstruct<BoundMethod>>& bound) {
    if (!bound) return std::nullopt;
    ByConstruct<analysis::BoundChoice> views;
    for (const auto& [construct, method] : *bound) views.emplace(construct, choice_view(method));
    return views;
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

std::optional<AnalysisRequestOf> analysis_request_of(AnalysisArguments arguments) {
    analysis::RequestArguments engine{
        .weighing_epoch = choice_view(arguments.weighing_epoch),
        .onset = choice_view(arguments.onset),
        .takeoff = choice_view(arguments.takeoff),
        .preset = arguments.preset != nullptr ? &arguments.preset->record : nullptr,
        .preset_identity = arguments.preset != nullptr ? &arguments.preset->identity : nullptr,
        .gravity_meters_per_second_squared = arguments.gravity_meters_per_second_squared,
        .body_mass_kilograms = arguments.body_mass_kilograms,
        .weighing_parameters = std::move(arguments.weighing_parameters),
        .onset_parameters = std::move(arguments.onset_parameters),
        .takeoff_parameters = std::move(arguments.takeoff_parameters),
        .weighing_options = std::move(arguments.weighing_options),
        .onset_options = std::move(arguments.onset_options),
        .takeoff_options = std::move(arguments.takeoff_options),
        .weighing_start_index = arguments.weighing_start_index,
        .onset_index = arguments.onset_index,
        .takeoff_index = arguments.takeoff_index,
        .touchdown_index = arguments.touchdown_index,
        .derived = choice_views(arguments.derived),
        .derived_parameters = std::move(arguments.derived_parameters),
        .derived_options = std::move(arguments.derived_options),
        .conditioning = choice_views(arguments.conditioning),
        .conditioning_parameters = std::move(arguments.conditioning_parameters),
        .conditioning_options = std::move(arguments.conditioning_options),
    };
    auto built = analysis::request_of(std::move(engine));
    if (auto* request = std::get_if<analysis::BuiltRequest>(&built)) {
        return AnalysisRequestOf{std::move(request->request), *request->identity,
                                 std::move(request->unread_constructs)};
    }
    if (const auto* refusal = std::get_if<core::Refusal>(&built)) {
        raise_refusal(*refusal);
    } else {
        raise_error(ErrorClass::method_not_implemented,
                    "no rule and no published pipeline was named for this analysis");
    }
    return std::nullopt;
}

}  // namespace tavrolin::python
