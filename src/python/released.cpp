#include "python/released.hpp"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <pthread.h>
#include <unistd.h>

#include "analysis/ids.hpp"
#include "core/assert.hpp"
#include "core/files/process_wide.hpp"
#include "core/text.hpp"
#include "python/convert.hpp"
#include "python/finalization.hpp"
#include "python/functions.hpp"
#include "python/module_attributes.hpp"
#include "python/process_reads.hpp"
#include "python/request_cache.hpp"

namespace tavrolin::python {
namespace released_cpp {
namespace {

// The region this thread runs in, for its waits' interrupt check.
thread_local PyThreadState* region_state = nullptr;

// The process's end comes after the interpreter's, and the wait below lets
// every region still running (a daemon thread's write placing its set) end
// first, so the process never ends one halfway. CPython's end passes two
// places, and either may be the last: where finalization ends (its own exit
// callbacks), which an unhandled KeyboardInterrupt reaches before it kills
// the process with SIGINT, and the C library's exit, which an exit that
// never finalized the interpreter reaches alone. The wait is made at
// whichever comes first. `regions` counts them.
std::atomic<long> regions{0};
// The regions this thread is inside: more than one where a signal handler a
// wait ran made a released call of its own.
thread_local long regions_here = 0;
// The library calls running (LibraryCalls), and those of this thread: the
// exit's wait for them comes before the interpreter begins to finalize.
std::atomic<long> library_calls{0};
thread_local long library_calls_here = 0;

// A program that embeds the interpreter may finalize it and initialize it
// again, the module staying loaded: each such lifetime ends once, at
// whichever of the two places comes first, and a region's waits stop when
// the lifetime it let the interpreter go in has ended. A thread parked at
// that end (it may never take a finalized interpreter back) stays parked
// through the lifetimes after it, whose waits go on as the first's did.
// The C library's exit ends every lifetime: none begins after it.
class Lifetimes {
public:
    using Number = unsigned long;

    Number current() const { return begun_.load(); }
    bool has_ended(Number lifetime) const { return ended_.load() >= lifetime; }

    // True for the first of the two places to end `lifetime`, which waits.
    bool end(Number lifetime) {
        Number seen = ended_.load();
        while (seen < lifetime) {
            if (ended_.compare_exchange_weak(seen, lifetime)) {
                ended_.notify_all();
                return true;
            }
        }
        return false;
    }

    // Waits until `lifetime` has ended.
    void wait_for_the_end_of(Number lifetime) const {
        for (Number seen = ended_.load(); seen < lifetime; seen = ended_.load()) ended_.wait(seen);
    }

    // A module made after a finalization ended the running lifetime is made
    // in the next one, whose finalization is waited for where it ends again
    // (CPython forgets its exit functions once it has run them): true where
    // that finalization's end is still to be registered.
    bool begin_if_ended() {
        const Number lifetime = begun_.load();
        if (ended_.load() == lifetime) {
            TAVROLIN_ASSERT(!interpreter_finalizing(),
                            "a lifetime of the interpreter began while it was finalizing");
            begun_.store(lifetime + 1);
        }
        return registered_.exchange(begun_.load()) != begun_.load();
    }

    static constexpr Number the_process = ~Number{0};

    std::string seen() const {
        return "begun " + std::to_string(begun_.load()) + ", ended " + std::to_string(ended_.load()) +
               ", registered " + std::to_string(registered_.load());
    }

private:
    std::atomic<Number> begun_{1};
    std::atomic<Number> ended_{0};
    std::atomic<Number> registered_{0};
};

Lifetimes lifetimes;
// The lifetime this thread's innermost region let the interpreter go in.
thread_local Lifetimes::Number region_lifetime = 0;

void wait_for_regions(Lifetimes::Number lifetime) {
    if (!lifetimes.end(lifetime)) return;
    // The regions of the thread that ends the process are its own frames,
    // which wait for nothing: a child forked by a signal handler inside a
    // wait, say, that exits from there.
    while (regions.load() > regions_here) ::usleep(1000);
}

void at_finalization_end() { wait_for_regions(lifetimes.current()); }
void at_process_end() { wait_for_regions(Lifetimes::the_process); }

// Whether the region this thread runs in was entered by the thread that
// finalizes the interpreter: a finalizer, a generator's `finally` or a
// weakref callback CPython runs while it tears the interpreter down. That
// thread is the one CPython lets take the interpreter back, so such a call
// runs to its end as it would at any other time.
thread_local bool region_finalizes = false;

bool may_not_retake() {
    return lifetimes.has_ended(region_lifetime) || (interpreter_finalizing() && !region_finalizes);
}

PyThreadState* let_go() {
    regions.fetch_add(1);
    ++regions_here;
    region_lifetime = lifetimes.current();
    return PyEval_SaveThread();
}

// The gate the exit's wait for library calls keeps closed to every thread
// but the exiting one, so that the calls it waits for end and none begins
// after them, the interpreter finalizing next. Closed only while the exiting
// thread itself waits: it opens while that thread runs program code (the
// signal handlers its wait runs) and once the wait is over, the exiting
// thread holding the interpreter again. A thread that met it closed lets the
// interpreter go until it opens, then takes it back: where CPython finalizes
// the interpreter first, as 3.11 to 3.13 do straight after the wait, the
// thread never gets it (CPython ends it where it waits for it, or it never
// asks, having seen the interpreter finalizing); where the exiting thread
// lets it go first, program code runs (a handler, a finalizer, exit
// callbacks or thread joins a CPython runs again after atexit) and may wait
// for this call, which then goes on as in a plain process.
// The exiting thread meets it open: it runs no program code while it is
// closed.
class Gate {
public:
    // By the exiting thread, holding the interpreter: whoever holds it next
    // while the gate is open got it from that thread.
    void close() {
        expect_interpreter_held(held_rule);
        closed_.store(true);
    }
    void open() {
        expect_interpreter_held(held_rule);
        closed_.store(false);
        closed_.notify_all();
    }

    bool closed() const { return closed_.load(); }
    // With the interpreter let go.
    void wait_while_closed() const {
        while (closed_.load()) closed_.wait(true);
    }

    // A forked child is a process that is not ending: only a thread other
    // than the exiting one can fork while the gate is closed, and the child
    // has that thread alone. No thread waits at it there.
    void open_in_forked_child() { closed_.store(false); }

private:
    static constexpr char held_rule[] =
        "the exit's gate to library calls was opened or closed by a thread not holding the interpreter: "
        "a thread that gets it while the gate is open would not have had it from the exiting thread";
    std::atomic<bool> closed_{false};
};

Gate gate;

// A thread beginning a library call where the gate is closed: it waits as
// a released call does, so it never takes back an interpreter that is
// finalizing by then, nor one whose lifetime has ended.
void pass_the_gate() {
    while (gate.closed()) released([] { gate.wait_while_closed(); });
}

// A forked child holds only the thread that forked, and the regions and
// library calls that thread is inside (a signal handler a wait ran may have
// forked), and begins its own library calls whatever its parent was doing.
// Its rows of the table of what a child starts with (process_wide.hpp).
void only_the_forking_threads_regions() { regions.store(regions_here); }
void only_the_forking_threads_library_calls() { library_calls.store(library_calls_here); }
void gate_open_in_child() { gate.open_in_forked_child(); }

// The C++ library's table behind atomic::wait (libstdc++, where the kernel's
// futex serves a wait), shared by every library of the process (one object,
// however many hold its symbol): each entry counts the threads waiting on
// the atomics that fall to it (the gate's, the lifetimes'), and a notify
// calls the kernel only where some are counted. A child has none of its
// parent's other threads, and the forking thread waits on none as it
// forks: counted, they would stay so for good. The entries are found by
// the addresses that fall to them, the first met again ending the round.
#if !defined(__GLIBCXX__) || !defined(_GLIBCXX_HAVE_PLATFORM_WAIT)
#error "the reset of the library's waits in a forked child knows libstdc++'s table alone, where futex serves a wait"
#endif
template <class Visit>
void each_library_wait_entry(Visit visit) {
    using Entry = std::__detail::__waiter_pool_base;
    Entry& first = Entry::_S_for(nullptr);
    std::uintptr_t address = 0;
    Entry* entry = &first;
    do {
        visit(*entry);
        address += alignof(std::__detail::__platform_wait_t);
        entry = &Entry::_S_for(reinterpret_cast<const void*>(address));
    } while (entry != &first);
}

void no_library_waits_in_child() {
    each_library_wait_entry([](auto& entry) { __atomic_store_n(&entry._M_wait, 0, __ATOMIC_SEQ_CST); });
}

std::string library_waits_seen() {
    unsigned long waits = 0;
    each_library_wait_entry([&](auto& entry) { waits += __atomic_load_n(&entry._M_wait, __ATOMIC_SEQ_CST); });
    return std::to_string(waits);
}

std::string regions_seen() { return std::to_string(regions.load() - regions_here); }
std::string library_calls_seen() { return std::to_string(library_calls.load() - library_calls_here); }
std::string gate_seen() { return gate.closed() ? "closed" : "open"; }
std::string lifetimes_seen() { return lifetimes.seen(); }

void register_process_wide_states() {
    using core::files::ProcessWide;
    core::files::in_forked_child(ProcessWide::released_calls, &only_the_forking_threads_regions,
                                 &regions_seen);
    core::files::in_forked_child(ProcessWide::library_calls, &only_the_forking_threads_library_calls,
                                 &library_calls_seen);
    core::files::in_forked_child(ProcessWide::exit_gate, &gate_open_in_child, &gate_seen);
    core::files::in_forked_child(ProcessWide::interpreter_lifetimes, nullptr, &lifetimes_seen);
    core::files::in_forked_child(ProcessWide::library_waits, &no_library_waits_in_child, &library_waits_seen);
}

// Whether the exit callbacks run as the main interpreter ends: not as a
// sub-interpreter does, whose end leaves the process's other calls going, nor
// as a program runs them itself. threading has then begun to shut down
// (where it was loaded), which is read without running Python code: a Ctrl-C
// pressed as the exit begins then stops the wait, after the gate is closed,
// and not this question, which would leave the exit unguarded. Where
// threading names no shutdown, its main thread marked ended tells. -1 with
// the Python error set.
int the_main_interpreter_ends() {
    if (PyInterpreterState_GetID(PyInterpreterState_Get()) != 0) return 0;
    Ref name = Ref::steal(PyUnicode_FromString("threading"));
    if (!name) return -1;
    Ref threading = Ref::steal(PyImport_GetModule(name.get()));
    if (PyErr_Occurred() != nullptr) return -1;
    if (!threading || threading.get() == Py_None) return 1;
    if (PyObject_HasAttrString(threading.get(), "_SHUTTING_DOWN") != 0) {
        Ref shutting_down = Ref::steal(PyObject_GetAttrString(threading.get(), "_SHUTTING_DOWN"));
        return shutting_down ? PyObject_IsTrue(shutting_down.get()) : -1;
    }
    Ref main = Ref::steal(PyObject_CallMethod(threading.get(), "main_thread", nullptr));
    Ref alive = main ? Ref::steal(PyObject_CallMethod(main.get(), "is_alive", nullptr)) : Ref();
    if (!alive) return -1;
    const int is_alive = PyObject_IsTrue(alive.get());
    return is_alive < 0 ? -1 : is_alive == 0;
}

// The exit's wait for the library calls still running. CPython calls the
// exit callbacks last-registered first, so every one a program registered
// before the module was first imported runs after the module's own; such a
// callback may hand work to a thread and wait for it (a writer flushing at
// exit), and a library call that thread begins then has to go on. So the
// wait comes once every exit callback has run: where atexit, having called
// them all, lets go of what it holds for them, which CPython (3.11 to 3.13)
// does before it begins to finalize the interpreter, nothing of the program
// running in between (where some does, the gate lets its calls go on). The
// module's exit callback is handed a token that atexit alone holds: called,
// it notes whether the main interpreter ends; let go, the token waits.
constexpr char token_name[] = "tavrolin._library_calls_wait";

struct ExitToken {
    // The exit callback, which the wait names where Ctrl-C stops it: atexit
    // may drop its own reference to it before the token's.
    Ref callback;
    bool main_interpreter_ends = false;
};

// Closes library calls to other threads, then waits for those running, the
// interpreter let go; false where Ctrl-C stopped it, the KeyboardInterrupt
// then set. A library call a signal handler waits for begins (the gate open
// while the handlers run), and is waited for too.
bool close_and_wait_for_library_calls() {
    gate.close();
    PyThreadState* state = PyEval_SaveThread();
    bool raised = false;
    for (long polls = 1; !raised && library_calls.load() > library_calls_here; ++polls) {
        ::usleep(1000);
        if (polls % 10 != 0) continue;
        PyEval_RestoreThread(state);
        gate.open();
        raised = PyErr_CheckSignals() != 0;
        gate.close();
        state = PyEval_SaveThread();
    }
    PyEval_RestoreThread(state);
    gate.open();
    return !raised;
}

// The token let go: by atexit once every exit callback has run, or as a
// program clears the callbacks itself (then the callback either never ran
// or found the main interpreter going on, and nothing waits).
void let_go_of_exit_token(PyObject* capsule) {
    std::unique_ptr<ExitToken> token(static_cast<ExitToken*>(PyCapsule_GetPointer(capsule, token_name)));
    if (!token || !token->main_interpreter_ends || interpreter_finalizing()) return;
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    // Nothing is left to raise it to: reported as CPython reports what it
    // cannot raise, naming the exit callback.
    if (!close_and_wait_for_library_calls()) PyErr_WriteUnraisable(token->callback.get());
    PyErr_Restore(type, value, traceback);
}

// The exit callback, given the token.
PyObject* note_the_exit(PyObject*, PyObject* capsule) {
    auto* token = static_cast<ExitToken*>(PyCapsule_GetPointer(capsule, token_name));
    if (token == nullptr) return nullptr;
    const int ends = the_main_interpreter_ends();
    if (ends < 0) return nullptr;
    token->main_interpreter_ends = ends == 1;
    Py_RETURN_NONE;
}

PyMethodDef note_the_exit_definition = {"_wait_for_library_calls", &note_the_exit, METH_O, nullptr};

// CPython refuses, once its exit has begun, what registers with threading's
// shutdown, as concurrent.futures.thread does where it is first imported;
// pandas and Polars import it, and pyarrow imports pandas, where installed,
// at its first array of Python objects. A library call first made during the
// exit (an exit callback handing to_pandas to a thread, a thread still
// writing Parquet as the script ends) would fail there, in the library's own
// imports. Imported as the module is made, it is there for them. A module
// made once the exit has begun finds it refused too, and goes on without.
int import_what_the_exit_refuses() {
    if (Ref::steal(PyImport_ImportModule("concurrent.futures.thread"))) return 0;
    if (!PyErr_ExceptionMatches(PyExc_Exception)) return -1;
    PyErr_Clear();
    return 0;
}

int register_library_calls_wait() {
    auto token = std::make_unique<ExitToken>();
    token->callback = Ref::steal(PyCFunction_NewEx(&note_the_exit_definition, nullptr, nullptr));
    if (!token->callback) return -1;
    Ref callback = Ref::borrow(token->callback.get());
    Ref capsule = Ref::steal(PyCapsule_New(token.get(), token_name, &let_go_of_exit_token));
    if (!capsule) return -1;
    static_cast<void>(token.release());
    Ref atexit = Ref::steal(PyImport_ImportModule("atexit"));
    if (!atexit || !Ref::steal(PyObject_CallMethod(atexit.get(), "register", "OO", callback.get(),
                                                   capsule.get()))) {
        return -1;
    }
    return 0;
}

// The interrupt checks. Let go, the interpreter is taken back for the
// handlers only while it is not finalizing; from then on every wait stops.
bool signal_raised() {
    if (may_not_retake()) return true;
    PyEval_RestoreThread(region_state);
    bool raised = false;
    {
        const core::files::UnheldRegion held_again(false);
        raised = PyErr_CheckSignals() != 0;
    }
    region_state = PyEval_SaveThread();
    return raised;
}

// The test hook of the finalizing-thread rule. A frame of this module that
// holds a reference while Python code it called lets the interpreter go (a
// converter calling a caller's __index__, say) may find, taking it back, that
// CPython ends its thread there; late in finalization the interpreter's own
// check then says every thread holds it. The hook is that frame, held at the
// latest such moment there is: the process's end, after the interpreter's.

// Counted as a region, so the process's end waits for the hook's frame to be
// left, unwound or not.
struct Counted {
    Counted() {
        regions.fetch_add(1);
        ++regions_here;
    }
    ~Counted() {
        --regions_here;
        regions.fetch_sub(1);
    }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
};

char held_marker = 0;

// What a dropped reference to the hook's object runs: a report a test sees.
void report_dropped(PyObject*) {
    constexpr std::string_view text = "a reference was dropped by a thread the interpreter ended\n";
    const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    static_cast<void>(written);
}

// Waits for the process's end; in the main thread, which no other ends,
// stopping on Ctrl-C: true where a signal handler raised meanwhile.
bool interrupted_before_the_end(PyThreadState*& state) {
    const bool main_thread = ::gettid() == ::getpid();
    const Lifetimes::Number lifetime = lifetimes.current();
    while (!lifetimes.has_ended(lifetime)) {
        if (!main_thread) {
            lifetimes.wait_for_the_end_of(lifetime);
            continue;
        }
        PyEval_RestoreThread(state);
        const bool raised = PyErr_CheckSignals() != 0;
        state = PyEval_SaveThread();
        if (raised) return true;
        ::usleep(10000);
    }
    return false;
}

constexpr char hold_doc[] =
    "_hold_a_reference_until_the_process_ends(ready)\n--\n\n"
    "Holds the one reference to an object whose end is reported on standard error, lets the "
    "interpreter go, writes a byte to the file descriptor `ready`, and waits for the process's "
    "end, after the interpreter's; then takes the interpreter back, where CPython 3.11 to 3.13 "
    "end the thread (the test hook of the finalizing-thread rule).";

PyObject* hold_a_reference_until_the_process_ends(PyObject*, const Arguments& a) {
    std::size_t ready = 0;
    if (!argument(a, 0, ready)) return nullptr;
    // Made before the reference, so left after it: the process ends only
    // once the reference has been dropped or left.
    const Counted counted;
    const Ref held = Ref::steal(PyCapsule_New(&held_marker, "tavrolin.held", &report_dropped));
    if (!held) return nullptr;
    PyThreadState* state = PyEval_SaveThread();
    const char byte = 1;
    const bool told = ::write(static_cast<int>(ready), &byte, 1) == 1;
    const int told_error = errno;
    const bool interrupted = told && interrupted_before_the_end(state);
    PyEval_RestoreThread(state);
    if (!told) {
        errno = told_error;
        return PyErr_SetFromErrno(PyExc_OSError);
    }
    if (interrupted) return nullptr;
    Py_RETURN_NONE;
}

constexpr char states_doc[] =
    "_process_wide_states()\n--\n\n"
    "The table of the states the module shares across its process: for each row, its name, what a "
    "forked child starts with, whether the child starts anew, whether the row is registered as it "
    "says, how the state looks from the calling thread, and the objects that hold it (the test hook "
    "of that table).";

PyObject* process_wide_states(PyObject*, const Arguments&) {
    Ref rows = Ref::steal(PyList_New(0));
    if (!rows) return nullptr;
    for (const core::files::ProcessWideRow& row : core::files::process_wide) {
        const std::string seen = core::files::seen_from_this_thread(row.state);
        Ref item = Ref::steal(Py_BuildValue(
            "(s#s#NNs#s#)", row.name.data(), static_cast<Py_ssize_t>(row.name.size()),
            row.child_starts_with.data(), static_cast<Py_ssize_t>(row.child_starts_with.size()),
            PyBool_FromLong(row.reset), PyBool_FromLong(core::files::registered_as_its_row(row.state)),
            seen.data(), static_cast<Py_ssize_t>(seen.size()), row.holders.data(),
            static_cast<Py_ssize_t>(row.holders.size())));
        if (!item || PyList_Append(rows.get(), item.get()) < 0) return nullptr;
    }
    return rows.release();
}

constexpr char kept_doc[] =
    "_kept_in_a_forked_child()\n--\n\n"
    "Every other object of static storage the module holds, which a forked child keeps as its parent had "
    "it: for each entry, the objects' names and the reason (the test hook of the table of the states the "
    "module shares across its process).";

PyObject* kept_in_a_forked_child(PyObject*, const Arguments&) {
    Ref kept = Ref::steal(PyList_New(0));
    if (!kept) return nullptr;
    for (const core::files::KeptInAChild& entry : core::files::kept_in_a_child) {
        Ref item = Ref::steal(Py_BuildValue("(s#s#)", entry.objects.data(),
                                            static_cast<Py_ssize_t>(entry.objects.size()), entry.reason.data(),
                                            static_cast<Py_ssize_t>(entry.reason.size())));
        if (!item || PyList_Append(kept.get(), item.get()) < 0) return nullptr;
    }
    return kept.release();
}

constexpr char hold_ids_doc[] =
    "_hold_the_interned_ids(ready)\n--\n\n"
    "Lets the interpreter go, takes the lock of the interned ids, writes a byte to the file descriptor "
    "`ready`, and lets go of the lock once a fork waits for it; then takes the interpreter back (the test "
    "hook of that row of the table of the states the module shares across its process). Run in a thread "
    "of its own: no signal handler runs meanwhile.";

struct Telling {
    int ready;
    bool told = false;
    int error = 0;
};

bool tell_ready(void* context) {
    auto* telling = static_cast<Telling*>(context);
    const char byte = 1;
    telling->told = ::write(telling->ready, &byte, 1) == 1;
    telling->error = errno;
    return telling->told;
}

PyObject* hold_the_interned_ids(PyObject*, const Arguments& a) {
    std::size_t ready = 0;
    if (!argument(a, 0, ready)) return nullptr;
    Telling telling{static_cast<int>(ready)};
    PyThreadState* state = PyEval_SaveThread();
    analysis::hold_interned_ids_until_a_fork_waits(&tell_ready, &telling);
    PyEval_RestoreThread(state);
    if (!telling.told) {
        errno = telling.error;
        return PyErr_SetFromErrno(PyExc_OSError);
    }
    Py_RETURN_NONE;
}

PyMethodDef hooks[] = {
    function<hold_doc, &hold_a_reference_until_the_process_ends>(),
    function<states_doc, &process_wide_states>(),
    function<kept_doc, &kept_in_a_forked_child>(),
    function<hold_ids_doc, &hold_the_interned_ids>(),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace
}  // namespace released_cpp

int register_released_call_hooks(PyObject* module) {
    // Private: kept off __all__, as the other names a test alone calls.
    Ref name = Ref::steal(PyModule_GetNameObject(module));
    if (!name) return -1;
    for (PyMethodDef* hook = released_cpp::hooks; hook->ml_name != nullptr; ++hook) {
        if (add_to_module(module, hook->ml_name, Ref::steal(PyCFunction_NewEx(hook, module, name.get()))) <
            0) {
            return -1;
        }
    }
    return 0;
}

int prepare_released_calls() {
    if (prepare_finalization() < 0 || released_cpp::register_library_calls_wait() < 0 ||
        released_cpp::import_what_the_exit_refuses() < 0) {
        return -1;
    }
    static const bool watched = std::atexit(&released_cpp::at_process_end) == 0;
    static_cast<void>(watched);
    released_cpp::register_process_wide_states();
    analysis::interned_ids_in_forked_child();
    kept_request_in_forked_child();
    core::files::expect_every_process_wide_state_registered();
    // CPython keeps a few such slots for the whole process; none left only
    // loses the earlier of the two places, never the C library's.
    if (released_cpp::lifetimes.begin_if_ended()) {
        forget_exit_thread();
        static_cast<void>(Py_AtExit(&released_cpp::at_finalization_end));
    }
    return 0;
}

Release::Release()
    : surroundings_(core::files::surroundings_now()),
      // Every call is made holding the interpreter, and once it finalizes
      // only the finalizing thread holds it: a call that starts then is that
      // thread's.
      outer_finalizes_(std::exchange(released_cpp::region_finalizes, interpreter_finalizing())),
      outer_(std::exchange(released_cpp::region_state, released_cpp::let_go())),
      interrupts_(&released_cpp::signal_raised) {}

Release::~Release() noexcept(false) {
    // A handler the waits ran may have taken the interpreter back and let it
    // go again under another state; the one to take back is the latest.
    PyThreadState* const state = std::exchange(released_cpp::region_state, outer_);
    // The region's work is done: the process may end from here on.
    const long counted = released_cpp::regions.fetch_sub(1);
    --released_cpp::regions_here;
    // CPython ends a thread other than the finalizing one that takes a
    // finalizing interpreter back; such a thread waits for the process to end
    // instead, as later versions do.
    while (released_cpp::may_not_retake()) ::pause();
    released_cpp::region_finalizes = outer_finalizes_;
    PyEval_RestoreThread(state);
    // A region the process did not count would let it end while the region
    // still places a set. Checked where no exception is on its way out.
    TAVROLIN_ASSERT(counted > 0 || std::uncaught_exceptions() > 0,
                    "a released call ended that the process did not count as running");
    // A read of the process its body made behind the region's back (debug
    // builds), raised where it can be.
    std::optional<core::InternalAssertion> unheld_read = take_unheld_process_read();
    if (unheld_read && std::uncaught_exceptions() == 0) throw std::move(*unheld_read);
}

LibraryCalls::LibraryCalls() {
    // A call inside another (a library calling back into the module) is
    // waited for as that one is.
    if (released_cpp::library_calls_here == 0) released_cpp::pass_the_gate();
    released_cpp::library_calls.fetch_add(1);
    ++released_cpp::library_calls_here;
}

LibraryCalls::~LibraryCalls() {
    --released_cpp::library_calls_here;
    released_cpp::library_calls.fetch_sub(1);
}

std::string Anchored::shown(const std::string& path) const {
    if (reached == given || !path.starts_with(reached)) return path;
    std::string_view rest = std::string_view(path).substr(reached.size());
    if (!rest.empty() && rest.front() != '/' && !reached.ends_with('/')) return path;
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    if (rest.empty()) return given;
    return (std::filesystem::path(given) / rest).string();
}

std::string Anchored::shown_text(const std::string& text) const {
    return Anchored{core::visible_bytes(given), core::visible_bytes(reached)}.shown(text);
}

Anchored anchored(const std::string& given) {
    Anchored out{given, given};
    if (!given.empty() && given.front() == '/') return out;
    // A current folder with no name that reaches it keeps its paths relative.
    if (const auto current = core::files::current_folder()) {
        out.reached = (std::filesystem::path(*current) / given).string();
    }
    return out;
}

}  // namespace tavrolin::python
