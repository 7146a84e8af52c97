#include "python/finalization.hpp"

#include <atomic>
#include <string>

#include <pthread.h>

#include "core/assert.hpp"
#include "core/files/process_wide.hpp"
#include "python/interpreters.hpp"
#include "python/ref.hpp"

namespace tavrolin::python {
namespace finalization_cpp {
namespace {

// How the interpreter tells it is finalizing: Py_IsFinalizing from 3.13,
// the exported _Py_IsFinalizing before it. Looked up at run time, since the
// one build serves every version; found once, with the interpreter held,
// before any call releases it.
using Finalizing = int (*)();
std::atomic<Finalizing> finalizing_function{nullptr};

bool finalizing() {
    const Finalizing function = finalizing_function.load(std::memory_order_relaxed);
    return function != nullptr && function() != 0;
}

// Whether this thread holds the interpreter: PyGILState_Check, which the
// limited API leaves out but every version since 3.4 exports, looked up as
// the finalizing test is. Without it every thread is taken to hold it.
using HeldHere = int (*)();
std::atomic<HeldHere> held_function{nullptr};

bool held_here() {
    const HeldHere function = held_function.load(std::memory_order_relaxed);
    return function == nullptr || function() != 0;
}

// The thread that finalizes the interpreter is the one that ran its exit
// callbacks just before; once it finalizes, no other thread may hold the
// interpreter. Late in finalization the check above says yes to every thread
// (its thread-state key is gone), so a thread CPython ends then must not be
// taken for the holder.
std::atomic<bool> exit_thread_known{false};
std::atomic<pthread_t> exit_thread{};

PyObject* note_exit_thread(PyObject*, PyObject*) {
    exit_thread.store(::pthread_self());
    exit_thread_known.store(true);
    Py_RETURN_NONE;
}

PyMethodDef note_exit_thread_definition = {"_note_exit_thread", &note_exit_thread, METH_NOARGS, nullptr};

// A forked child holds the forking thread alone, which CPython makes its
// main thread: where the parent had noted a thread, the child's is that one,
// as only it may finalize the child's interpreter; where none was, the
// child's exit callbacks note it as the parent's would have.
void forking_thread_finalizes_in_child() {
    if (exit_thread_known.load()) exit_thread.store(::pthread_self());
}

std::string exit_thread_seen() {
    if (!exit_thread_known.load()) return "none noted";
    return ::pthread_equal(exit_thread.load(), ::pthread_self()) != 0 ? "this thread" : "another thread";
}

std::string functions_seen() {
    return std::string(finalizing_function.load() != nullptr ? "finalizing found" : "finalizing not found") +
           (held_function.load() != nullptr ? ", holder found" : ", holder not found");
}

bool finalizes_here() {
    if (!exit_thread_known.load()) return held_here();
    return ::pthread_equal(exit_thread.load(), ::pthread_self()) != 0;
}

}  // namespace
}  // namespace finalization_cpp

bool interpreter_finalizing() { return finalization_cpp::finalizing(); }

int prepare_finalization() {
    Ref note = Ref::steal(PyCFunction_NewEx(&finalization_cpp::note_exit_thread_definition, nullptr, nullptr));
    Ref atexit = note ? Ref::steal(PyImport_ImportModule("atexit")) : Ref();
    if (!atexit || !Ref::steal(PyObject_CallMethod(atexit.get(), "register", "O", note.get()))) return -1;
    void* found = interpreter_symbol("Py_IsFinalizing");
    if (found == nullptr) found = interpreter_symbol("_Py_IsFinalizing");
    finalization_cpp::finalizing_function.store(reinterpret_cast<finalization_cpp::Finalizing>(found));
    finalization_cpp::held_function.store(
        reinterpret_cast<finalization_cpp::HeldHere>(interpreter_symbol("PyGILState_Check")));
    core::files::in_forked_child(core::files::ProcessWide::finalizing_thread,
                                 &finalization_cpp::forking_thread_finalizes_in_child,
                                 &finalization_cpp::exit_thread_seen);
    core::files::in_forked_child(core::files::ProcessWide::interpreter_functions, nullptr,
                                 &finalization_cpp::functions_seen);
    return 0;
}

void forget_exit_thread() { finalization_cpp::exit_thread_known.store(false); }

bool may_touch_interpreter() {
    return !finalization_cpp::finalizing() || finalization_cpp::finalizes_here();
}

#ifndef NDEBUG
void expect_interpreter_held(const char* rule) {
    TAVROLIN_ASSERT(finalization_cpp::held_here() || finalization_cpp::finalizing(), rule);
}

void check_interpreter_held() {
    expect_interpreter_held("a Python reference changed while this thread had released the interpreter");
}
#endif

}  // namespace tavrolin::python
