#pragma once

// The analysis arguments of a call, converted from Python, and the request
// the engine builds from them.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "analysis/request.hpp"
#include "analysis/request_building.hpp"
#include "python/py.hpp"
#include "python/registry.hpp"

namespace tavrolin::python {

struct TrialObject;

using analysis::ByConstruct;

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

struct AnalysisRequestOf {
    analysis::AnalysisRequest request;
    RegistryIdentity identity;
    // The keys of `derived_parameters` and `derived_options` that `derived`
    // binds no method for, in byte order: nothing reads what they hold.
    std::vector<std::string> unread_constructs;
};

// The request the engine builds from the arguments and the registry identity
// its results are stamped with, or nullopt with the refusal or error raised.
std::optional<AnalysisRequestOf> analysis_request_of(AnalysisArguments arguments);

}  // namespace tavrolin::python
