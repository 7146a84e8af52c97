#pragma once

namespace tavrolin::python {

// Whether the interpreter is finalizing, asked as the interpreter itself
// answers it; safe from a thread that released it.
bool interpreter_finalizing();

// Looks up how the interpreter tells it is finalizing and which thread holds
// it, and has the interpreter's exit callbacks note the thread that will
// finalize it (the one `may_touch_interpreter` lets drop references from
// then on); done as the module is made, with the interpreter held. -1 with
// the Python error set where the exit callback cannot be registered.
int prepare_finalization();

// Forgets the thread an earlier lifetime of the interpreter finalized it
// from, as the next lifetime begins: its own exit callbacks note its own.
void forget_exit_thread();

// In debug builds, an internal assertion saying `rule` unless this thread
// holds the interpreter (or CPython is ending it).
#ifdef NDEBUG
inline void expect_interpreter_held(const char*) {}
#else
void expect_interpreter_held(const char* rule);
#endif

}  // namespace tavrolin::python
