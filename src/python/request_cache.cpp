#include "python/request_cache.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "core/assert.hpp"
#include "core/files/process_wide.hpp"
#include "python/ref.hpp"
#include "python/signature.hpp"

namespace tavrolin::python {
namespace request_cache_cpp {
namespace {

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

std::string kept_request_seen() { return kept_request().built ? "kept" : "none"; }

#ifndef NDEBUG
// Whether this thread holds the GIL, in the limited API's terms: asking for
// it answers whether it was held already (PyThreadState_Get would stop the
// process where it was not). A thread that did not hold it waits for it and
// lets it go again, so the check fails as an internal assertion the caller
// sees.
bool this_thread_holds_the_gil() {
    const PyGILState_STATE state = PyGILState_Ensure();
    PyGILState_Release(state);
    return state == PyGILState_LOCKED;
}
#endif
}  // namespace
}  // namespace request_cache_cpp

void kept_request_in_forked_child() {
    core::files::in_forked_child(core::files::ProcessWide::kept_request, nullptr,
                                 &request_cache_cpp::kept_request_seen);
}

void expect_the_gil_held() {
#ifndef NDEBUG
    TAVROLIN_ASSERT(request_cache_cpp::this_thread_holds_the_gil(),
                    "the kept analysis request was used by a thread not holding the GIL");
#endif
}

const AnalysisRequestOf* request_for(const Arguments& a, std::optional<AnalysisRequestOf>& own) {
    expect_the_gil_held();
    const std::optional<request_cache_cpp::RequestKey> key = request_cache_cpp::request_key(a);
    request_cache_cpp::KeptRequest& kept = request_cache_cpp::kept_request();
    if (key && kept.built && kept.key == *key) return &*kept.built;
    AnalysisArguments arguments;
    if (!read_analysis_arguments(a, arguments)) return nullptr;
    own = analysis_request_of(arguments);
    if (!own) return nullptr;
    if (!key) return &*own;
    for (PyObject* object : *key) Ref::borrow(object).release();
    const request_cache_cpp::RequestKey released = kept.key;
    kept.key = *key;
    kept.built = std::move(own);
    own.reset();
    for (PyObject* object : released) Ref::steal(object);
    return &*kept.built;
}

}  // namespace tavrolin::python
