#pragma once

#include <string>

#include "core/files.hpp"
#include "python/ref.hpp"

namespace tavrolin::python {

// Waiting on other processes. A call that writes or reads files another
// process may hold locked runs with the interpreter released, so the other
// threads go on, and its waits stop when Ctrl-C is pressed: the caller then
// finds the KeyboardInterrupt set (PyErr_Occurred) and raises it.
//
// What such a call needs from the process that Python code may change
// meanwhile is read before the interpreter is released: the staging folder
// (TMPDIR) and the umask here, the current folder by anchoring its paths
// (below), HOME by the caller; inside, reading any of them is an internal
// assertion. Every interpreter, a sub-interpreter too, is released this way.
// The interpreter may finalize meanwhile: a thread that finds it finalizing
// never takes it back (CPython would end the thread inside these frames), its
// waits stop, and it waits for the process to end, which first lets every
// such call finish what it places. Until then exit callbacks run as any other
// Python code, and the calls they wait for finish. The finalizing thread's own
// calls (finalizers, `finally` blocks, weakref callbacks CPython runs as it
// tears the interpreter down) run to their end and take it back.

class Release {
public:
    Release();
    ~Release() noexcept(false);
    Release(const Release&) = delete;
    Release& operator=(const Release&) = delete;

private:
    core::files::SurroundingsHook surroundings_;
    bool outer_finalizes_;  // whether the region this one runs inside is the finalizing thread's
    PyThreadState* outer_;  // the region this one runs inside (a handler's call), if any
    core::files::UnheldRegion unheld_;
    core::files::InterruptHook interrupts_;
};

// A call into a library that lets the interpreter go and takes it back in
// frames of its own: pyarrow making an Arrow table or Parquet bytes of Python
// objects or a column's numbers, pandas a DataFrame. CPython ends a daemon
// thread where it takes a finalizing interpreter back, and inside such frames
// that crashes the process (a thread state made for no interpreter, a frame
// that cannot be unwound), leaving the sets other threads were placing half
// placed. So the main interpreter's end waits for every such call still
// running before it begins to finalize: once every exit callback has run,
// those a program registered before the module was first imported included,
// so a call a thread begins for one of them (a writer flushing at exit) runs
// to its end; the wait stops on Ctrl-C. Meanwhile a thread other than the
// exiting one that would begin such a call lets the interpreter go until the
// wait is over, then takes it back, which CPython, finalizing it next, never
// gives it; where the exiting thread lets it go first (a signal handler the
// wait runs, a finalizer or exit callbacks a CPython runs after the wait),
// the call goes on, as program code may wait for it. A forked child begins
// its own whatever its parent was doing. Made with the interpreter held;
// every function that calls such a library takes one as its argument, and
// what calls none (a list's numbers read, an analysis, a CSV set) makes
// none, so the exit never holds it.
class LibraryCalls {
public:
    LibraryCalls();
    ~LibraryCalls();
    LibraryCalls(const LibraryCalls&) = delete;
    LibraryCalls& operator=(const LibraryCalls&) = delete;
};

// Looks up how the interpreter tells it is finalizing, and which thread
// holds it, has the interpreter's exit callbacks note the thread that will
// finalize it, has the library calls running waited for once those callbacks
// have all run, and has the process's end wait for every released call still
// running; the module does this as it is made, with the interpreter held. -1 with the Python error set where
// an exit callback cannot be registered.
int prepare_released_calls();

// Adds the test hook of the finalizing-thread rule to the module, kept off
// `__all__`.
int register_released_call_hooks(PyObject* module);

template <class Body>
auto released(Body&& body) {
    const Release release;
    return body();
}

// A path a released call reaches, made absolute against the current folder
// while the interpreter is held, so the call reaches what the path named when
// it started whatever os.chdir does meanwhile; what the call hands back is
// shown under the path as the caller gave it.
struct Anchored {
    std::string given;
    std::string reached;  // `given` itself when it is absolute or the current folder has no name

    // `path`, which the call made under `reached`, as made under `given`.
    std::string shown(const std::string& path) const;
    // The same of a path as words show it (core::visible_bytes).
    std::string shown_text(const std::string& text) const;
};
Anchored anchored(const std::string& given);

}  // namespace tavrolin::python
