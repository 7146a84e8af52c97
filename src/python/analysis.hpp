#pragma once

// Analysis entry points from Python: the request built from a call's
// arguments, one jump analysed into result objects or into the engine's own
// document, and the landing-shape and flight-time functions.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/request.hpp"
#include "core/refusal.hpp"
#include "python/py.hpp"
#include "python/quality.hpp"
#include "python/registry.hpp"
#include "python/result.hpp"

namespace tavrolin::analysis {
struct AnalysisResponse;
struct BoundGlobal;
}  // namespace tavrolin::analysis

namespace tavrolin::python {

struct TrialObject;

// The method ids of the binding table's weighing, onset and takeoff rows, slot
// by slot in that order and within a slot in table order: the rules this
// build runs for the spine, which is what `MethodEntry.implemented` asks.
std::vector<std::string> implemented_method_ids();

// ---------------------------------------------------------------------------
// The request from a call's arguments.

template <class T>
using ByConstruct = std::map<std::string, T>;

// The 22 analysis arguments after conversion; an absent one was left out or
// None. Maps order their keys in byte order. The spine methods and the preset
// are the values of the caller's own objects, which the call's arguments hold
// until it returns, and which nothing changes.
struct AnalysisArguments {
    const BoundMethod* weighing_epoch = nullptr;
    const BoundMethod* onset = nullptr;
    const BoundMethod* takeoff = nullptr;
    const Preset* preset = nullptr;
    std::optional<double> gravity_meters_per_second_squared;
    std::optional<double> body_mass_kilograms;
    std::optional<analysis::NumberMap> weighing_parameters;
    std::optional<analysis::NumberMap> onset_parameters;
    std::optional<analysis::NumberMap> takeoff_parameters;
    std::optional<analysis::TextMap> weighing_options;
    std::optional<analysis::TextMap> onset_options;
    std::optional<analysis::TextMap> takeoff_options;
    std::optional<std::size_t> weighing_start_index;
    std::optional<std::size_t> onset_index;
    std::optional<std::size_t> takeoff_index;
    std::optional<std::size_t> touchdown_index;
    std::optional<ByConstruct<BoundMethod>> derived;
    std::optional<ByConstruct<analysis::NumberMap>> derived_parameters;
    std::optional<ByConstruct<analysis::TextMap>> derived_options;
    std::optional<ByConstruct<BoundMethod>> conditioning;
    std::optional<ByConstruct<analysis::NumberMap>> conditioning_parameters;
    std::optional<ByConstruct<analysis::TextMap>> conditioning_options;
};

// Converts, in the call's parameter order, every parameter that carries one
// of the 22 analysis names; other parameters are left to the caller. False
// with the error set (naming the argument) at the first that does not convert.
bool read_analysis_arguments(const Arguments& arguments, AnalysisArguments& out);

// The first parameter of an analysis call: the Trial, borrowed from the
// caller's arguments. nullptr with TypeError set (naming the argument).
const TrialObject* trial_argument(const Arguments& arguments, std::size_t i);

// A stated body mass: none, the mass, or the refusal of a mass that is not
// finite or not above zero (raised by the callers).
std::variant<std::monostate, double, core::Refusal> stated_body_mass(std::optional<double> mass);

// The names of `names` that `map` does not hold, in list order.
template <class Map>
std::vector<std::string> quantities_of(const std::vector<std::string>& names, const Map& map) {
    std::vector<std::string> kept;
    for (const std::string& name : names) {
        if (!map.contains(name)) kept.push_back(name);
    }
    return kept;
}

// The choice a bound method makes, with the values stated beside it written
// over its own.
analysis::MethodChoice choice_of(const BoundMethod& bound, const analysis::NumberMap* parameters,
                                 const analysis::TextMap* options);
// `choice_of` with a bound method; without one, a choice naming no rule that
// holds the given values.
analysis::MethodChoice unbound_or(const BoundMethod* bound, const analysis::NumberMap* parameters,
                                  const analysis::TextMap* options);

struct AnalysisRequestOf {
    analysis::AnalysisRequest request;
    RegistryIdentity identity;
    // The keys of `derived_parameters` and `derived_options` that `derived`
    // binds no method for, in byte order: nothing reads what they hold.
    std::vector<std::string> unread_constructs;
};

// The request and the registry identity its results are stamped with, or
// nullopt with the Python error raised. The checks run in a fixed order:
// body mass, gravity, spine methods, derived choices, conditioning choices,
// that some rule or preset was named, then the preset's adoption.
std::optional<AnalysisRequestOf> analysis_request_of(AnalysisArguments arguments);

// ---------------------------------------------------------------------------
// Result objects.

// One value bound for the whole analysis, as Python sees it.
struct BoundGlobal {
    std::string name;
    double value = 0.0;
    std::string unit;
    std::string unit_symbol;
    std::string source;  // the parameter source's name

    static BoundGlobal of(const analysis::BoundGlobal& global);
};

inline constexpr std::size_t headline_count = 11;

// The values of one analysis with their chains, made from the run's response
// the first time one is read: most results are kept or thrown away with few
// values ever read, and a value made later is the value made at once, since
// the response it is made from does not change.
class JumpValues {
public:
    JumpValues(analysis::AnalysisResponse response, core::RegistryStamp stamp,
               bool acquisition_complete);
    ~JumpValues();
    JumpValues(const JumpValues&) = delete;
    JumpValues& operator=(const JumpValues&) = delete;

    // Every quantity with a value, under its key; the first metric of a key
    // decides.
    const std::map<std::string, Measured>& values() const;

private:
    struct Pending;
    mutable std::unique_ptr<Pending> pending_;  // none once the values are made
    mutable std::map<std::string, Measured> values_;
};

// Texts laid end to end in one string, each ending where `ends` says: a
// list of names held in two blocks rather than one per name.
struct PackedTexts {
    std::string joined;
    std::vector<std::uint32_t> ends;

    void push_back(std::string_view text) {
        joined.append(text);
        ends.push_back(static_cast<std::uint32_t>(joined.size()));
    }
};

struct CountermovementJump {
    std::optional<std::size_t> onset_index;
    std::optional<std::size_t> takeoff_index;
    std::optional<std::size_t> touchdown_index;
    Exclusions trial_exclusions;
    std::vector<std::string> unregistered_methods;
    std::vector<std::string> unread_parameters;
    PackedTexts assumed_parameters;
    std::vector<std::string> warnings;
    std::vector<core::Refusal> refusals;  // one per rule that declined
    // Each key whose first metric carries no number, with why: the message of
    // the refusal it rests on, else what became of the samples without a
    // number, else nothing known.
    std::map<std::string, std::optional<std::string>> reported_without_a_number;
    std::vector<BoundGlobal> bound_globals;
    std::vector<QualitySignal> signals;
    std::size_t weighing_epoch_tied_window_count = 1;
    std::shared_ptr<const JumpValues> values;

    // The value of the headline table's row i, or none.
    const Measured* headline(std::size_t i) const;
};

template <>
const ClassSpec& class_spec<BoundGlobal>();
template <>
const ClassSpec& class_spec<CountermovementJump>();

// Adds the classes at their places in registration order: BoundGlobal after
// the registry views, CountermovementJump after the result classes.
int register_bound_global_class(PyObject* module);
int register_jump_class(PyObject* module);

// Adds the functions of this family, in registration order.
int register_analysis_functions(PyObject* module);

}  // namespace tavrolin::python
