/*
 * Converts the named analysis arguments of a Python call into `AnalysisArguments` and hands them
 * to the engine's request building. A table pairs each of the 22 argument names with a reader.
 * Plain values convert straight into the request. The spine methods and the preset are borrowed
 * from the caller's objects and stored as views. The `derived` and `conditioning` dicts are
 * converted into maps held on `AnalysisArguments`, and the request points at those maps.
 * `read_analysis_arguments` walks the call's parameters and dispatches each by name;
 * `analysis_request_of` then moves the request into the engine's builder and raises whatever that
 * builder refuses.
 */
#include "python/analysis_arguments.hpp"

#include <iterator>
#include <string_view>
#include <utility>
#include <variant>

#include "python/classes.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/signature.hpp"
#include "python/trial.hpp"

namespace tavrolin::python {
namespace analysis_arguments_cpp {
namespace {

using ArgumentReader = bool (*)(const Arguments& arguments, std::size_t i,
                                AnalysisArguments& out);

// Converts argument `i` straight into the request member named by `Member`, and returns that
// conversion's success.
template <auto Member>
bool read_member(const Arguments& arguments, std::size_t i, AnalysisArguments& out) {
    return argument(arguments, i, out.request.*Member);
}

// Takes a pointer into the caller's object rather than a copy. On failure it reports argument `i`
// as not converted and the flag is false, so callers test the flag and the pointer separately.
template <class T>
const T* borrowed(const Arguments& arguments, std::size_t i, bool& converted) {
    const T* held = nullptr;
    converted = convert_borrowed(arguments[i], held);
    if (!converted) argument_not_converted<std::optional<T>>(arguments, i);
    return held;
}

// The engine's view of a bound method: the caller's own object, or the copy
// the converted arguments hold, either of which outlives the building.
analysis::BoundChoice choice_view(const BoundMethod& bound) {
    // The registry identity goes in by address, so the `BoundMethod` has to outlive the request
    // built from this view.
    return {bound.entry.record.id, bound.numbers, bound.names, bound.defaulted,
            &bound.entry.identity};
}

template <auto Member>
bool read_spine_method(const Arguments& arguments, std::size_t i, AnalysisArguments& out) {
    // The view is set only when a pointer came back. The returned flag is what stops
    // `read_analysis_arguments` at a failed conversion.
    bool converted = false;
    const BoundMethod* bound = borrowed<BoundMethod>(arguments, i, converted);
    if (bound != nullptr) out.request.*Member = choice_view(*bound);
    return converted;
}

bool read_preset(const Arguments& arguments, std::size_t i, AnalysisArguments& out) {
    bool converted = false;
    const Preset* preset = borrowed<Preset>(arguments, i, converted);
    // The record and the identity both point into the caller's `Preset`, which the call's
    // arguments keep alive.
    if (preset != nullptr) {
        out.request.preset = &preset->record;
        out.request.preset_identity = &preset->identity;
    }
    return converted;
}

// The dict's methods, held by the arguments, with the request's views of them.
template <auto Held, auto Viewed>
bool read_methods_by_construct(const Arguments& arguments, std::size_t i, AnalysisArguments& out) {
    // The dict is converted into `out`'s own member first, and the views are then built to point
    // into it; this is why `AnalysisArguments` cannot be copied.
    auto& held = out.*Held;
    if (!argument(arguments, i, held)) return false;
    // A left-out or None dict leaves both the held map and the view absent, and still counts as
    // success.
    if (!held) return true;
    auto& views = (out.request.*Viewed).emplace();
    for (const auto& [construct, method] : *held) views.emplace(construct, choice_view(method));
    return true;
}

struct NamedArgument {
    std::string_view name;
    ArgumentReader read;
};

using A = AnalysisArguments;
using R = analysis::RequestArguments;
// The order must match the analysis signatures, because `read_analysis_arguments` tries the entry
// at the parameter's index minus one before scanning.
constexpr NamedArgument analysis_argument_table[] = {
    {"weighing_epoch", &read_spine_method<&R::weighing_epoch>},
    {"onset", &read_spine_method<&R::onset>},
    {"takeoff", &read_spine_method<&R::takeoff>},
    {"preset", &read_preset},
    {"gravity_meters_per_second_squared", &read_member<&R::gravity_meters_per_second_squared>},
    {"body_mass_kilograms", &read_member<&R::body_mass_kilograms>},
    {"weighing_parameters", &read_member<&R::weighing_parameters>},
    {"onset_parameters", &read_member<&R::onset_parameters>},
    {"takeoff_parameters", &read_member<&R::takeoff_parameters>},
    {"weighing_options", &read_member<&R::weighing_options>},
    {"onset_options", &read_member<&R::onset_options>},
    {"takeoff_options", &read_member<&R::takeoff_options>},
    {"weighing_start_index", &read_member<&R::weighing_start_index>},
    {"onset_index", &read_member<&R::onset_index>},
    {"takeoff_index", &read_member<&R::takeoff_index>},
    {"touchdown_index", &read_member<&R::touchdown_index>},
    {"derived", &read_methods_by_construct<&A::derived, &R::derived>},
    {"derived_parameters", &read_member<&R::derived_parameters>},
    {"derived_options", &read_member<&R::derived_options>},
    {"conditioning", &read_methods_by_construct<&A::conditioning, &R::conditioning>},
    {"conditioning_parameters", &read_member<&R::conditioning_parameters>},
    {"conditioning_options", &read_member<&R::conditioning_options>},
};

}  // namespace
}  // namespace analysis_arguments_cpp

bool read_analysis_arguments(const Arguments& arguments, AnalysisArguments& out) {
    constexpr std::size_t table_size = std::size(analysis_arguments_cpp::analysis_argument_table);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // A left-out argument leaves its member as it starts: absent.
        if (arguments[i] == nullptr) continue;
        const std::string_view name = arguments.name(i);
        // The analysis signatures list these names after the trial, in table
        // order, so the entry one place before the parameter is tried first.
        const analysis_arguments_cpp::NamedArgument* found = nullptr;
        // For example, with the trial at parameter 0 and "onset" at parameter 2, `table[1]`
        // matches at once. A name out of place falls back to a linear scan.
        if (i > 0 && i - 1 < table_size && analysis_arguments_cpp::analysis_argument_table[i - 1].name == name) {
            found = &analysis_arguments_cpp::analysis_argument_table[i - 1];
        } else {
            for (const analysis_arguments_cpp::NamedArgument& entry : analysis_arguments_cpp::analysis_argument_table) {
                if (entry.name != name) continue;
                found = &entry;
                break;
            }
        }
        // A name that is in no table entry leaves `found` null and is skipped for the caller to
        // read. The first reader that fails ends the loop with its error already set.
        if (found != nullptr && !found->read(arguments, i, out)) return false;
    }
    return true;
}

const TrialObject* trial_argument(const Arguments& arguments, std::size_t i) {
    PyTypeObject* type = type_of<TrialObject>();
    if (type == nullptr) return nullptr;
    // A missing argument fails the same type check as an object of another type.
    if (arguments[i] == nullptr || !PyObject_TypeCheck(arguments[i], type)) {
        raise_not_instance(arguments[i], "Trial");
        argument_not_converted<TrialObject>(arguments, i);
        return nullptr;
    }
    // The caller's argument holds the trial for the length of the call.
    return &value_of<TrialObject>(arguments[i]);
}

std::optional<AnalysisRequestOf> analysis_request_of(AnalysisArguments& arguments) {
    // The request is moved out, so `arguments.request` is spent afterwards. The held `derived` and
    // `conditioning` maps stay in place for the views that point at them.
    auto built = analysis::request_of(std::move(arguments.request));
    if (auto* request = std::get_if<analysis::BuiltRequest>(&built)) {
        return AnalysisRequestOf{std::move(request->request), *request->identity,
                                 std::move(request->unread_constructs)};
    }
    if (const auto* refusal = std::get_if<core::Refusal>(&built)) {
        raise_refusal(*refusal);
    } else {
        // The builder's third outcome, in which no rule and no pipeline was named, is raised as
        // `method_not_implemented`.
        raise_error(ErrorClass::method_not_implemented,
                    "no rule and no published pipeline was named for this analysis");
    }
    return std::nullopt;
}

}  // namespace tavrolin::python
