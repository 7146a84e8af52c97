/*
 * In builds with the readers wrapped, each wrapped C library reader calls `note` before forwarding
 * to the real one. `note` asks core::files whether the process is held and keeps, on this thread,
 * the first InternalAssertion that check throws. take_unheld_process_read hands that record over
 * and clears it. The private `_read_the_process` hook performs one named read, directly or inside
 * `released`, so a test can see which reads are caught. Without the wrapping, the take always
 * answers empty and registration adds nothing.
 */
#include "python/process_reads.hpp"

#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files.hpp"
#include "core/wide_pass.hpp"
#include "python/convert.hpp"
#include "python/functions.hpp"
#include "python/module_attributes.hpp"
#include "python/released.hpp"
#include "python/signature.hpp"
#include "registry/files.hpp"

namespace tavrolin::python {
namespace process_reads_cpp {
namespace {

#ifdef TAVROLIN_PROCESS_READS_WRAPPED
// Per thread, since a released region runs on one thread and takes only that thread's reads; empty
// until a read fails the check.
thread_local std::optional<core::InternalAssertion> first_unheld_read;

// The wrappers below note a read rather than throw it: the callers declare
// these readers as throwing nothing, so an exception out of one would end
// the process. The region's end raises what was noted.
void note(std::string_view what) {
    // Only the first is kept until taken, so the assertion names the earliest read; later ones
    // before the take are dropped.
    if (first_unheld_read) return;
    try {
        core::files::check_process_held(what);
    } catch (const core::InternalAssertion& failure) {
        first_unheld_read = failure;
    }
}
#endif

#ifdef TAVROLIN_PROCESS_READS_WRAPPED
// Reads the process as the reader named does: the C library's own readers,
// as a binding source would call them, and two of the engine's that read it.
// False for a reader of no such name.
bool read_the_process(std::string_view reader) {
    // `path` serves getcwd and realpath, `parts` serves localtime_r; std::time is not among the
    // wrapped readers, so reading the clock notes nothing.
    char path[PATH_MAX];
    std::tm parts{};
    const std::time_t now = std::time(nullptr);
    const void* read = nullptr;
    if (reader == "getenv") {
        read = std::getenv("HOME");
    } else if (reader == "secure_getenv") {
        read = ::secure_getenv("HOME");
    } else if (reader == "getcwd") {
        read = ::getcwd(path, sizeof path);
    } else if (reader == "realpath") {
        read = ::realpath(".", path);
    } else if (reader == "umask") {
        ::umask(::umask(022));
    } else if (reader == "localtime") {
        read = std::localtime(&now);
    } else if (reader == "localtime_r") {
        read = ::localtime_r(&now, &parts);
    } else if (reader == "tzset") {
        ::tzset();
    } else if (reader == "engine getenv") {
        // These two reach the readers through the engine's own code rather than calling one here;
        // only that the call ran matters, and its answer is mapped to a pointer just to be kept.
        read = core::wide_pass_chosen() ? path : nullptr;
    } else if (reader == "engine realpath") {
        read = registry::files::canonical(".").index() == 0 ? path : nullptr;
    } else {
        return false;
    }
    static_cast<void>(read);
    return true;
}

constexpr char read_the_process_doc[] =
    "_read_the_process(reader, released)\n--\n\n"
    "Reads the process through the reader named, inside a released call's body "
    "where `released` is True (debug builds' test hook).";

PyObject* read_the_process_hook(PyObject*, const Arguments& a) {
    std::string reader;
    bool in_released = false;
    if (!argument(a, 0, reader) || !argument(a, 1, in_released)) return nullptr;
    // Inside `released` the read happens in a region's body, where a read the region did not make
    // itself is noted and raised as the region ends; outside, it runs as an ordinary call with the
    // interpreter held.
    const bool known = in_released ? released([&] { return read_the_process(reader); })
                                   : read_the_process(reader);
    if (!known) {
        // An unknown reader name is the caller's mistake, so it is a ValueError, not an assertion.
        PyErr_SetString(PyExc_ValueError, "no such reader");
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyMethodDef hooks[] = {
    function<read_the_process_doc, &read_the_process_hook>(),
    {nullptr, nullptr, 0, nullptr},
};
#endif

}  // namespace
}  // namespace process_reads_cpp

std::optional<core::InternalAssertion> take_unheld_process_read() {
#ifdef TAVROLIN_PROCESS_READS_WRAPPED
    // std::exchange returns the record and empties it in one step, so each assertion is handed
    // over once.
    return std::exchange(process_reads_cpp::first_unheld_read, std::nullopt);
#else
    return std::nullopt;
#endif
}

int register_process_read_hooks(PyObject* module) {
#ifdef TAVROLIN_PROCESS_READS_WRAPPED
    // Private: kept off __all__, as the other names a test alone calls.
    Ref name = Ref::steal(PyModule_GetNameObject(module));
    if (!name) return -1;
    for (PyMethodDef* hook = process_reads_cpp::hooks; hook->ml_name != nullptr; ++hook) {
        // A null from PyCFunction_NewEx reaches add_to_module's null check, which returns -1 with
        // the error already set.
        if (add_to_module(module, hook->ml_name, Ref::steal(PyCFunction_NewEx(hook, module, name.get()))) < 0) {
            return -1;
        }
    }
#else
    static_cast<void>(module);
#endif
    return 0;
}

}  // namespace tavrolin::python

#ifdef TAVROLIN_PROCESS_READS_WRAPPED
extern "C" {
// Each wrapper notes first and then forwards unchanged, so its caller still gets the C library's
// answer; the note is raised only later, at the region's end.
char* __wrap_getenv(const char* name) {
    tavrolin::python::process_reads_cpp::note("the environment (getenv)");
    return __real_getenv(name);
}
char* __wrap_secure_getenv(const char* name) {
    tavrolin::python::process_reads_cpp::note("the environment (secure_getenv)");
    return __real_secure_getenv(name);
}
char* __wrap_getcwd(char* buffer, std::size_t size) {
    tavrolin::python::process_reads_cpp::note("the current folder (getcwd)");
    return __real_getcwd(buffer, size);
}
char* __wrap_realpath(const char* path, char* resolved) {
    // A relative path resolves against the current folder.
    tavrolin::python::process_reads_cpp::note("the current folder (realpath)");
    return __real_realpath(path, resolved);
}
mode_t __wrap_umask(mode_t mask) {
    tavrolin::python::process_reads_cpp::note("the umask (umask)");
    return __real_umask(mask);
}
std::tm* __wrap_localtime(const std::time_t* time) {
    tavrolin::python::process_reads_cpp::note("the time zone (localtime)");
    return __real_localtime(time);
}
std::tm* __wrap_localtime_r(const std::time_t* time, std::tm* out) {
    tavrolin::python::process_reads_cpp::note("the time zone (localtime_r)");
    return __real_localtime_r(time, out);
}
void __wrap_tzset() {
    tavrolin::python::process_reads_cpp::note("the time zone (tzset)");
    __real_tzset();
}
}
#endif
