#pragma once

// What a released call reads of the process behind its region's back. The
// region reads the environment, the umask and the current folder before it
// lets the interpreter go, and its body takes only what was read; in debug
// builds the module is linked with the C library's readers of the process
// wrapped, for every caller in it, the engine's included, so that one the
// region's own checks never see (a direct getenv, getcwd, realpath, umask,
// localtime or tzset in a released body) fails an internal assertion as the
// region ends. A release build links the readers as they are, at no cost.

#include <cstddef>
#include <ctime>
#include <optional>

#include <sys/types.h>

#include "core/assert.hpp"
#include "python/ref.hpp"

namespace tavrolin::python {

// The first read of the process this thread made where the process was not
// held still, since the last take: the assertion it failed. Always empty
// where the readers are not wrapped.
std::optional<core::InternalAssertion> take_unheld_process_read();

// Adds the debug builds' test hook that reads the process as a released
// call's body would; nothing in other builds.
int register_process_read_hooks(PyObject* module);

}  // namespace tavrolin::python

#ifdef TAVROLIN_PROCESS_READS_WRAPPED
// The linker sends each call of these readers made in the module to its
// __wrap_ name (--wrap), and the __real_ name to the C library's own: names
// of the whole program, found by the linker.
extern "C" {
char* __real_getenv(const char* name);
char* __real_secure_getenv(const char* name);
char* __real_getcwd(char* buffer, std::size_t size);
char* __real_realpath(const char* path, char* resolved);
mode_t __real_umask(mode_t mask);
std::tm* __real_localtime(const std::time_t* time);
std::tm* __real_localtime_r(const std::time_t* time, std::tm* out);
void __real_tzset();

char* __wrap_getenv(const char* name);
char* __wrap_secure_getenv(const char* name);
char* __wrap_getcwd(char* buffer, std::size_t size);
char* __wrap_realpath(const char* path, char* resolved);
mode_t __wrap_umask(mode_t mask);
std::tm* __wrap_localtime(const std::time_t* time);
std::tm* __wrap_localtime_r(const std::time_t* time, std::tm* out);
void __wrap_tzset();
}
#endif
