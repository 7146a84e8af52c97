#pragma once

// The analysis arguments of a call, converted from Python, and the request
// the engine builds from them.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "analysis/request.hpp"
#include "analysis/request_building.hpp"
#include "python/registry.hpp"
#include "python/signature.hpp"

namespace tavrolin::python {

struct TrialObject;

using analysis::ByConstruct;

// The 22 analysis arguments after conversion, as the engine's request
// building reads them; an absent one was left out or None. The spine methods
// and the preset are views of the caller's own objects, which the call's
// arguments hold until it returns and which nothing changes. The methods of
// `derived` and `conditioning` are converted from the caller's dicts and held
// here, where the request's views of them point; so the arguments are neither
// copied nor moved.
struct AnalysisArguments {
    analysis::RequestArguments request;
    std::optional<ByConstruct<BoundMethod>> derived;
    std::optional<ByConstruct<BoundMethod>> conditioning;

    AnalysisArguments() = default;
    AnalysisArguments(const AnalysisArguments&) = delete;
    AnalysisArguments& operator=(const AnalysisArguments&) = delete;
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

// The request the engine builds from the arguments (whose request it takes)
// and the registry identity its results are stamped with, or nullopt with the
// refusal or error raised.
std::optional<AnalysisRequestOf> analysis_request_of(AnalysisArguments& arguments);

}  // namespace tavrolin::python
