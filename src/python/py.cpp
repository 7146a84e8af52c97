#include "python/py.hpp"

#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include "core/text.hpp"

namespace tavrolin::python {

// ---------------------------------------------------------------------------
// The boundary.

namespace py_cpp {
namespace {

PyObject* internal_assertion_type() {
    static PyObject* type = nullptr;
    if (type == nullptr) {
        // Derived from BaseException so that `except Exception` in a caller's
        // loop does not swallow a fault of this program as if it were bad input.
        type = PyErr_NewExceptionWithDoc(
            "tavrolin.InternalAssertionFailure",
            "An internal assertion of tavrolin failed: a fault of this program, not of its input.",
            PyExc_BaseException, nullptr);
    }
    return type;
}

}  // namespace
}  // namespace py_cpp

// ---------------------------------------------------------------------------
// Released calls.

namespace py_cpp {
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

bool finalizes_here() {
    if (!exit_thread_known.load()) return held_here();
    return ::pthread_equal(exit_thread.load(), ::pthread_self()) != 0;
}

// The region this thread runs in, for its waits' interrupt check.
thread_local PyThreadState* region_state = nullptr;

// The process's end comes after the interpreter's: the C library's exit
// callbacks run then, and the one below waits for every region still
// running (a daemon thread's write placing its set) to end, so the process
// never ends one halfway. `regions` counts them; `ending` tells their waits
// to stop, for an exit that never finalized the interpreter.
std::atomic<long> regions{0};
std::atomic<bool> ending{false};
// The regions this thread is inside: more than one where a signal handler a
// wait ran made a released call of its own.
thread_local long regions_here = 0;

void wait_for_regions() {
    ending.store(true);
    while (regions.load() > 0) ::usleep(1000);
}

// A forked child holds only the thread that forked, and the regions that
// thread is inside: a signal handler a wait ran may have forked.
void only_the_forking_threads_regions() { regions.store(regions_here); }

// Whether the region this thread runs in was entered by the thread that
// finalizes the interpreter: a finalizer, a generator's `finally` or a
// weakref callback CPython runs while it tears the interpreter down. That
// thread is the one CPython lets take the interpreter back, so such a call
// runs to its end as it would at any other time.
thread_local bool region_finalizes = false;

bool may_not_retake() { return ending.load() || (finalizing() && !region_finalizes); }

PyThreadState* let_go() {
    regions.fetch_add(1);
    ++regions_here;
    return PyEval_SaveThread();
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

// A function of the interpreter by name: among the symbols every object
// shares, else in the library the interpreter's own functions come from (an
// application that embeds it may keep that library's names to itself).
void* interpreter_symbol(const char* name) {
    if (void* found = ::dlsym(RTLD_DEFAULT, name)) return found;
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&PyEval_SaveThread), &info) == 0 || info.dli_fname == nullptr) {
        return nullptr;
    }
    void* library = ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (library == nullptr) return nullptr;
    void* found = ::dlsym(library, name);
    ::dlclose(library);
    return found;
}

}  // namespace
}  // namespace py_cpp

int prepare_released_calls() {
    Ref note = Ref::steal(PyCFunction_NewEx(&py_cpp::note_exit_thread_definition, nullptr, nullptr));
    Ref atexit = note ? Ref::steal(PyImport_ImportModule("atexit")) : Ref();
    if (!atexit || !Ref::steal(PyObject_CallMethod(atexit.get(), "register", "O", note.get()))) return -1;
    static const bool watched = std::atexit(&py_cpp::wait_for_regions) == 0 &&
                                ::pthread_atfork(nullptr, nullptr, &py_cpp::only_the_forking_threads_regions) == 0;
    static_cast<void>(watched);
    void* found = py_cpp::interpreter_symbol("Py_IsFinalizing");
    if (found == nullptr) found = py_cpp::interpreter_symbol("_Py_IsFinalizing");
    py_cpp::finalizing_function.store(reinterpret_cast<py_cpp::Finalizing>(found));
    py_cpp::held_function.store(
        reinterpret_cast<py_cpp::HeldHere>(py_cpp::interpreter_symbol("PyGILState_Check")));
    return 0;
}

namespace py_cpp {
namespace {

// 3.12 tells whether an interpreter uses the main one's object allocator by a
// flag of its settings; 3.13 tells that and whether its GIL is its own
// through the module that makes interpreters.
constexpr unsigned long uses_main_allocator = 1UL << 5;
using HasFeature = int (*)(PyInterpreterState*, unsigned long);

// 1 where this sub-interpreter shares the main GIL and allocator, 0 where
// it has either of its own, -1 with the Python error set.
int shares_the_main_interpreters() {
    if (Ref interpreters = Ref::steal(PyImport_ImportModule("_interpreters"))) {
        Ref current = Ref::steal(PyObject_CallMethod(interpreters.get(), "get_current", nullptr));
        PyObject* id = current && PyTuple_Check(current.get()) ? PyTuple_GetItem(current.get(), 0)
                                                               : current.get();
        Ref config = id != nullptr
                         ? Ref::steal(PyObject_CallMethod(interpreters.get(), "get_config", "O", id))
                         : Ref();
        Ref gil = config ? Ref::steal(PyObject_GetAttrString(config.get(), "gil")) : Ref();
        Ref allocator =
            gil ? Ref::steal(PyObject_GetAttrString(config.get(), "use_main_obmalloc")) : Ref();
        if (!allocator) return -1;
        const int own_gil =
            PyUnicode_Check(gil.get()) ? PyUnicode_CompareWithASCIIString(gil.get(), "shared") != 0 : 1;
        const int main_allocator = PyObject_IsTrue(allocator.get());
        if (main_allocator < 0) return -1;
        return !own_gil && main_allocator != 0 ? 1 : 0;
    }
    if (!PyErr_ExceptionMatches(PyExc_ImportError)) return -1;
    PyErr_Clear();
    // 3.12: a GIL of its own is refused by CPython itself, where the
    // interpreter checks extensions; a version that tells neither is refused.
    const auto has_feature =
        reinterpret_cast<HasFeature>(interpreter_symbol("_PyInterpreterState_HasFeature"));
    if (has_feature == nullptr || Py_Version >= 0x030D0000) return 0;
    return has_feature(PyInterpreterState_Get(), uses_main_allocator) != 0 ? 1 : 0;
}

}  // namespace
}  // namespace py_cpp

bool loads_in_this_interpreter() {
    // Before 3.12 every interpreter shares the one GIL and allocator.
    if (Py_Version < 0x030C0000 || PyInterpreterState_GetID(PyInterpreterState_Get()) == 0) return true;
    const int shares = py_cpp::shares_the_main_interpreters();
    if (shares < 0) return false;
    if (shares == 0) {
        PyErr_SetString(PyExc_ImportError,
                        "module tavrolin loads only in the main interpreter and in sub-interpreters "
                        "that share its GIL and its object allocator (the legacy configuration); "
                        "this sub-interpreter has a GIL or an allocator of its own");
    }
    return shares == 1;
}

bool may_touch_interpreter() { return !py_cpp::finalizing() || py_cpp::finalizes_here(); }

#ifndef NDEBUG
void check_interpreter_held() {
    TAVROLIN_ASSERT(py_cpp::held_here() || py_cpp::finalizing(),
                    "a Python reference changed while this thread had released the interpreter");
}
#endif

Release::Release()
    : surroundings_(core::files::surroundings_now()),
      // Every call is made holding the interpreter, and once it finalizes
      // only the finalizing thread holds it: a call that starts then is that
      // thread's.
      outer_finalizes_(std::exchange(py_cpp::region_finalizes, py_cpp::finalizing())),
      outer_(std::exchange(py_cpp::region_state, py_cpp::let_go())),
      interrupts_(&py_cpp::signal_raised) {}

Release::~Release() noexcept(false) {
    // A handler the waits ran may have taken the interpreter back and let it
    // go again under another state; the one to take back is the latest.
    PyThreadState* const state = std::exchange(py_cpp::region_state, outer_);
    // The region's work is done: the process may end from here on.
    const long counted = py_cpp::regions.fetch_sub(1);
    --py_cpp::regions_here;
    // CPython ends a thread other than the finalizing one that takes a
    // finalizing interpreter back; such a thread waits for the process to end
    // instead, as later versions do.
    while (py_cpp::may_not_retake()) ::pause();
    py_cpp::region_finalizes = outer_finalizes_;
    PyEval_RestoreThread(state);
    // A region the process did not count would let it end while the region
    // still places a set. Checked where no exception is on its way out.
    TAVROLIN_ASSERT(counted > 0 || std::uncaught_exceptions() > 0,
                    "a released call ended that the process did not count as running");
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
    return Anchored{core::lossy_utf8(given), core::lossy_utf8(reached)}.shown(text);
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

void raise_internal_assertion(const core::InternalAssertion& failure) {
    PyObject* type = py_cpp::internal_assertion_type();
    if (type == nullptr) return;  // the interpreter's own error stays set
    const std::string text = failure.message + " (at " + failure.where + ")";
    PyErr_SetString(type, text.c_str());
}

int add_internal_assertion_type(PyObject* module) {
    PyObject* type = py_cpp::internal_assertion_type();
    if (type == nullptr) return -1;
    // Reachable for a handler that means to tell a fault of this program from
    // bad input, but kept off __all__: no caller is meant to catch it.
    return add_to_module(module, "InternalAssertionFailure", Ref::borrow(type));
}

// ---------------------------------------------------------------------------
// Module attributes.

int add_to_module(PyObject* module, const char* name, Ref value) {
    if (!value) return -1;
    // PyModule_AddObjectRef leaves our reference alone on success and failure.
    return PyModule_AddObjectRef(module, name, value.get());
}

int add_public(PyObject* module, const char* name, Ref value) {
    if (add_to_module(module, name, std::move(value)) < 0) return -1;
    PyObject* dict = PyModule_GetDict(module);  // borrowed
    if (dict == nullptr) return -1;
    PyObject* all = PyDict_GetItemString(dict, "__all__");  // borrowed
    if (all == nullptr) {
        Ref fresh = Ref::steal(PyList_New(0));
        if (!fresh || PyDict_SetItemString(dict, "__all__", fresh.get()) < 0) return -1;
        all = fresh.get();
    }
    if (!PyList_Check(all)) {
        raise_not_instance(all, "list");
        return -1;
    }
    Ref text = Ref::steal(PyUnicode_FromString(name));
    if (!text) return -1;
    TAVROLIN_ASSERT(PyList_Append(all, text.get()) == 0, "__all__ refused a name");
    return 0;
}

int add_function(PyObject* module, PyMethodDef* definition) {
    Ref module_name = Ref::steal(PyModule_GetNameObject(module));
    if (!module_name) return -1;
    Ref function = Ref::steal(PyCFunction_NewEx(definition, module, module_name.get()));
    return add_public(module, definition->ml_name, std::move(function));
}

int add_functions(PyObject* module, PyMethodDef* table) {
    for (PyMethodDef* definition = table; definition->ml_name != nullptr; ++definition) {
        if (add_function(module, definition) < 0) return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Signatures.

Signature::Signature(const char* doc) {
    const std::string_view text(doc);
    const auto open = text.find('(');
    const auto close = text.find(")\n--\n\n");
    TAVROLIN_ASSERT(open != std::string_view::npos && close != std::string_view::npos && open < close,
                    "a docstring lacks its text signature");
    name_ = std::string(text.substr(0, open));
    std::string_view list = text.substr(open + 1, close - open - 1);
    bool keyword_only = false;
    while (!list.empty()) {
        const auto comma = list.find(", ");
        std::string_view item = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 2);
        if (item.empty() || item.front() == '$') continue;
        if (item.starts_with("**")) {
            collects_keywords_ = true;
            continue;
        }
        if (item == "*") {
            keyword_only = true;
            continue;
        }
        const auto equals = item.find('=');
        Parameter parameter;
        parameter.name = std::string(item.substr(0, equals));
        parameter.keyword_only = keyword_only;
        parameter.required = equals == std::string_view::npos;
        if (!keyword_only) ++positional_;
        parameters_.push_back(std::move(parameter));
    }
}

namespace py_cpp {
namespace {

// A TypeError whose text is kept whole, a NUL inside a keyword included.
void raise_type_error(const std::string& message) {
    Ref text = Ref::steal(text_object(message));
    if (text) PyErr_SetObject(PyExc_TypeError, text.get());
}

}  // namespace
}  // namespace py_cpp

bool Signature::place(std::string_view keyword, PyObject* value, std::vector<PyObject*>& out,
                      Keywords& rest) const {
    for (std::size_t i = 0; i < parameters_.size(); ++i) {
        if (parameters_[i].name != keyword) continue;
        if (out[i] != nullptr) {
            py_cpp::raise_type_error(name_ + "() got multiple values for argument '" +
                             std::string(keyword) + "'");
            return false;
        }
        out[i] = value;
        return true;
    }
    if (collects_keywords_) {
        rest.emplace_back(keyword, value);
        return true;
    }
    py_cpp::raise_type_error(name_ + "() got an unexpected keyword argument '" + std::string(keyword) +
                     "'");
    return false;
}

bool Signature::check(const std::vector<PyObject*>& out) const {
    for (std::size_t i = 0; i < parameters_.size(); ++i) {
        if (!parameters_[i].required || out[i] != nullptr) continue;
        PyErr_Format(PyExc_TypeError, "%s() missing 1 required %sargument: '%s'", name_.c_str(),
                     parameters_[i].keyword_only ? "keyword-only " : "positional ",
                     parameters_[i].name.c_str());
        return false;
    }
    return true;
}

namespace py_cpp {
namespace {

bool too_many_positional(const std::string& name, std::size_t required, std::size_t positional,
                         std::size_t given) {
    const std::string takes =
        required == positional
            ? std::to_string(positional) + " positional argument" + (positional == 1 ? "" : "s")
            : "from " + std::to_string(required) + " to " + std::to_string(positional) +
                  " positional arguments";
    PyErr_Format(PyExc_TypeError, "%s() takes %s but %zu %s given", name.c_str(), takes.c_str(),
                 given, given == 1 ? "was" : "were");
    return false;
}

// The keyword's whole text: read only up to a NUL inside it, a keyword such
// as "force_newtons\0x" would be taken for the parameter its first part names.
std::optional<std::string_view> keyword_text(PyObject* keyword) {
    if (!PyUnicode_Check(keyword)) {
        PyErr_SetString(PyExc_TypeError, "keywords must be strings");
        return std::nullopt;
    }
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(keyword, &size);
    if (data == nullptr) return std::nullopt;
    return std::string_view(data, static_cast<std::size_t>(size));
}

}  // namespace
}  // namespace py_cpp

bool Signature::match(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                      std::vector<PyObject*>& out, Keywords& rest) const {
    out.assign(parameters_.size(), nullptr);
    rest.clear();
    const auto given = static_cast<std::size_t>(nargs);
    if (given > positional_) {
        std::size_t required = 0;
        while (required < positional_ && parameters_[required].required) ++required;
        return py_cpp::too_many_positional(name_, required, positional_, given);
    }
    for (std::size_t i = 0; i < given; ++i) out[i] = args[i];
    if (kwnames != nullptr) {
        const Py_ssize_t count = PyTuple_Size(kwnames);
        for (Py_ssize_t k = 0; k < count; ++k) {
            const auto keyword = py_cpp::keyword_text(PyTuple_GetItem(kwnames, k));
            if (!keyword || !place(*keyword, args[nargs + k], out, rest)) return false;
        }
    }
    return check(out);
}

bool Signature::match(PyObject* args, PyObject* kwargs, std::vector<PyObject*>& out,
                      Keywords& rest) const {
    out.assign(parameters_.size(), nullptr);
    rest.clear();
    const auto given = static_cast<std::size_t>(PyTuple_Size(args));
    if (given > positional_) {
        std::size_t required = 0;
        while (required < positional_ && parameters_[required].required) ++required;
        return py_cpp::too_many_positional(name_, required, positional_, given);
    }
    for (std::size_t i = 0; i < given; ++i) {
        out[i] = PyTuple_GetItem(args, static_cast<Py_ssize_t>(i));
    }
    if (kwargs != nullptr) {
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        Py_ssize_t position = 0;
        while (PyDict_Next(kwargs, &position, &key, &value)) {
            const auto keyword = py_cpp::keyword_text(key);
            if (!keyword || !place(*keyword, value, out, rest)) return false;
        }
    }
    return check(out);
}

void note_argument(const char* name) {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (value != nullptr) {
        const std::string note = std::string("while processing '") + name + "'";
        Ref added = Ref::steal(PyObject_CallMethod(value, "add_note", "s", note.c_str()));
        if (!added) PyErr_Clear();
    }
    PyErr_Restore(type, value, traceback);
}

PyObject* take_conversion_error() {
    PyObject* pending = PyErr_Occurred();  // borrowed
    // A str that cannot be encoded is the interpreter's own UnicodeError: it
    // says what is wrong with the text, which no sentence about the type can.
    if (pending == nullptr || PyErr_GivenExceptionMatches(pending, PyExc_UnicodeError)) {
        return nullptr;
    }
    PyObject* kinds[] = {PyExc_TypeError, PyExc_OverflowError, PyExc_ValueError};
    for (PyObject* kind : kinds) {
        if (!PyErr_GivenExceptionMatches(pending, kind)) continue;
        PyErr_Clear();
        return Ref::borrow(kind).release();
    }
    return nullptr;
}

void raise_argument_error(PyObject* kind, const Arguments& arguments, std::size_t i,
                          const std::string& takes, const std::string& given) {
    Ref owned = Ref::steal(kind);
    std::string text = arguments.function();
    text += "() argument '";
    text += arguments.name(i);
    text += "' takes ";
    text += takes;
    text += ", not ";
    text += given;
    Ref message = Ref::steal(text_object(text));
    if (message) PyErr_SetObject(owned.get(), message.get());
}

// ---------------------------------------------------------------------------
// Converters.

namespace py_cpp {
namespace {

std::string type_name(PyObject* object) {
    if (object == nullptr) return "nothing";
    Ref name = Ref::steal(PyType_GetName(Py_TYPE(object)));
    const char* text = name ? PyUnicode_AsUTF8AndSize(name.get(), nullptr) : nullptr;
    if (text == nullptr) {
        PyErr_Clear();
        return "object";
    }
    return text;
}

}  // namespace
}  // namespace py_cpp

std::string given(PyObject* object) {
    if (object == Py_None) return "None";
    return py_cpp::type_name(object);
}

std::string given(Tag<double>, PyObject* object) {
    // An int is a number; only one beyond the range of a float is refused.
    if (object != nullptr && PyLong_Check(object)) return "an int too large for a float";
    return given(object);
}

std::string given(Tag<std::size_t>, PyObject* object) {
    // An int is named by its value: it is one out of range.
    return object != nullptr && PyLong_Check(object) ? key_text(object) : given(object);
}

std::string given(Tag<Path>, PyObject* object) {
    const bool path_like = object != nullptr &&
                           (PyUnicode_Check(object) || PyBytes_Check(object) ||
                            PyObject_HasAttrString(object, "__fspath__"));
    return path_like ? "a path with a NUL character in it" : given(object);
}

std::string key_text(PyObject* key) {
    Ref text = Ref::steal(PyObject_Repr(key));
    const char* repr = text ? PyUnicode_AsUTF8AndSize(text.get(), nullptr) : nullptr;
    if (repr == nullptr) {
        PyErr_Clear();
        return given(key);
    }
    return repr;
}

std::string takes(Tag<double>) { return "a number"; }
std::string takes(Tag<std::size_t>) { return "a whole number from 0 up"; }
std::string takes(Tag<bool>) { return "True or False"; }
std::string takes(Tag<std::string>) { return "a str"; }
std::string takes(Tag<Path>) { return "a str or path-like object"; }
std::string takes_many(Tag<double>) { return "numbers"; }
std::string takes_many(Tag<std::size_t>) { return "whole numbers from 0 up"; }
std::string takes_many(Tag<bool>) { return "True or False"; }
std::string takes_many(Tag<std::string>) { return "str"; }
std::string takes_many(Tag<Path>) { return "paths"; }

std::string with_article(std::string_view noun) {
    const bool vowel = !noun.empty() && std::strchr("AEIOUaeiou", noun.front()) != nullptr;
    return (vowel ? "an " : "a ") + std::string(noun);
}

void raise_not_instance(PyObject* object, const char* class_name) {
    // Built by appending: GCC 12 misreads `"'" + std::string` as an
    // overlapping copy (-Wrestrict).
    std::string text = "'";
    text += py_cpp::type_name(object);
    text += "' object cannot be converted to '";
    text += class_name;
    text += "'";
    PyErr_SetString(PyExc_TypeError, text.c_str());
}

bool convert(PyObject* object, double& out) {
    if (object == nullptr) {
        raise_not_instance(object, "float");
        return false;
    }
    out = PyFloat_AsDouble(object);
    return !(out == -1.0 && PyErr_Occurred());
}

bool convert(PyObject* object, std::size_t& out) {
    if (object == nullptr) {
        raise_not_instance(object, "int");
        return false;
    }
    Ref index = Ref::steal(PyNumber_Index(object));
    if (!index) return false;
    out = PyLong_AsSize_t(index.get());
    return !(out == static_cast<std::size_t>(-1) && PyErr_Occurred());
}

bool convert(PyObject* object, bool& out) {
    if (object == nullptr || !PyBool_Check(object)) {
        raise_not_instance(object, "bool");
        return false;
    }
    out = object == Py_True;
    return true;
}

bool convert(PyObject* object, std::string& out) {
    if (object == nullptr || !PyUnicode_Check(object)) {
        raise_not_instance(object, "str");
        return false;
    }
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(object, &size);
    if (data == nullptr) return false;
    out.assign(data, static_cast<std::size_t>(size));
    return true;
}

bool convert(PyObject* object, Path& out) {
    if (object == nullptr) {
        raise_not_instance(object, "str");
        return false;
    }
    Ref path = Ref::steal(PyOS_FSPath(object));
    if (!path) return false;
    Ref bytes = PyUnicode_Check(path.get())
                    ? Ref::steal(PyUnicode_EncodeFSDefault(path.get()))
                    : Ref::borrow(path.get());
    if (!bytes) return false;
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(bytes.get(), &data, &size) < 0) return false;
    out.native.assign(data, static_cast<std::size_t>(size));
    if (out.native.find('\0') != std::string::npos) {
        PyErr_SetString(PyExc_ValueError, "embedded null byte");
        return false;
    }
    Ref display = Ref::steal(PyUnicode_DecodeUTF8(data, size, "replace"));
    const char* text = display ? PyUnicode_AsUTF8AndSize(display.get(), &size) : nullptr;
    if (text == nullptr) return false;
    out.display.assign(text, static_cast<std::size_t>(size));
    return true;
}

bool is_sequence(PyObject* object) {
    return object != nullptr && !PyUnicode_Check(object) && !PyBytes_Check(object) &&
           PySequence_Check(object);
}

namespace py_cpp {
namespace {

bool native_double_format(const char* format) {
    if (format == nullptr) return false;
    const std::string_view f(format);
    if (f == "d" || f == "@d" || f == "=d") return true;
    if constexpr (std::endian::native == std::endian::little) return f == "<d";
    return f == ">d" || f == "!d";
}

struct BufferView {
    Py_buffer view{};
    bool held = false;
    ~BufferView() noexcept(false) {
        if (held && may_touch_interpreter()) PyBuffer_Release(&view);
    }
};

}  // namespace
}  // namespace py_cpp

std::optional<Float64Buffer> float64_buffer(PyObject* object) {
    if (!PyObject_CheckBuffer(object)) return std::nullopt;
    py_cpp::BufferView buffer;
    if (PyObject_GetBuffer(object, &buffer.view, PyBUF_RECORDS_RO) < 0) {
        PyErr_Clear();
        return std::nullopt;
    }
    buffer.held = true;
    const Py_buffer& view = buffer.view;
    // Each item is copied out byte for byte, so a buffer whose items are not
    // 8-byte aligned (a view at an odd offset) reads as well as any other.
    if (view.itemsize != 8 || !py_cpp::native_double_format(view.format)) return std::nullopt;
    Float64Buffer out;
    out.dimensions = view.ndim;
    if (view.ndim != 1) return out;
    const Py_ssize_t count = view.shape[0];
    const Py_ssize_t stride = view.strides != nullptr ? view.strides[0] : 8;
    out.values.resize(static_cast<std::size_t>(count));
    const char* base = static_cast<const char*>(view.buf);
    for (Py_ssize_t i = 0; i < count; ++i) {
        std::memcpy(&out.values[static_cast<std::size_t>(i)], base + i * stride, sizeof(double));
    }
    return out;
}

// ---------------------------------------------------------------------------
// Results.

PyObject* to_python(double value) { return PyFloat_FromDouble(value); }
PyObject* to_python(std::size_t value) { return PyLong_FromSize_t(value); }
PyObject* to_python(bool value) { return PyBool_FromLong(value ? 1 : 0); }
PyObject* to_python(std::string_view value) {
    return PyUnicode_DecodeUTF8(value.data(), static_cast<Py_ssize_t>(value.size()), "replace");
}

PyObject* text_object(const std::string& text) { return to_python(std::string_view(text)); }

// ---------------------------------------------------------------------------
// Text forms.

const char* truth(bool value) { return value ? "True" : "False"; }

std::string quoted_or_none(const std::optional<std::string>& text) {
    return text ? "'" + *text + "'" : std::string("None");
}

std::string name_list(const std::vector<std::string>& names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += '"';
        for (char c : names[i]) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "]";
}

std::string float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
    // The shortest round-trip digits and their decimal exponent.
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value,
                                       std::chars_format::scientific);
    const std::string_view scientific(buffer, static_cast<std::size_t>(written.ptr - buffer));
    const auto e = scientific.find('e');
    std::string_view mantissa = scientific.substr(0, e);
    int exponent = 0;
    const std::string_view exponent_text = scientific.substr(e + 1);
    std::from_chars(exponent_text.data() + (exponent_text.front() == '+' ? 1 : 0),
                    exponent_text.data() + exponent_text.size(), exponent);
    std::string sign;
    if (mantissa.front() == '-') {
        sign = "-";
        mantissa.remove_prefix(1);
    }
    const double magnitude = std::fabs(value);
    if (magnitude < 1e-4 || magnitude >= 1e16) {
        return sign + std::string(mantissa) + "e" + std::to_string(exponent);
    }
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') digits += c;
    }
    std::string out;
    if (exponent < 0) {
        out = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else {
        const auto whole = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= whole) {
            out = digits + std::string(whole - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, whole) + "." + digits.substr(whole);
        }
    }
    return sign + out;
}

std::string float_list(const std::vector<double>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ", ";
        out += float_text(values[i]);
    }
    return out + "]";
}

namespace py_cpp {
namespace {

// Whether a character is shown as itself: printable, and not one that
// joins the character before it. The interpreter's Unicode tables answer.
bool shown_as_itself(PyObject* character, PyObject* unicodedata) {
    Ref printable = Ref::steal(PyObject_CallMethod(character, "isprintable", nullptr));
    if (!printable) {
        PyErr_Clear();
        return false;
    }
    if (printable.get() != Py_True) return false;
    if (unicodedata == nullptr) return true;
    Ref category = Ref::steal(PyObject_CallMethod(unicodedata, "category", "O", character));
    const char* text = category ? PyUnicode_AsUTF8AndSize(category.get(), nullptr) : nullptr;
    if (text == nullptr) {
        PyErr_Clear();
        return true;
    }
    return std::strcmp(text, "Mn") != 0 && std::strcmp(text, "Me") != 0;
}

}  // namespace
}  // namespace py_cpp

std::string debug_quoted(std::string_view text) {
    Ref decoded = Ref::steal(
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
    Ref unicodedata = Ref::steal(PyImport_ImportModule("unicodedata"));
    if (!unicodedata) PyErr_Clear();
    std::string out = "\"";
    if (!decoded) {
        PyErr_Clear();
        return out + "\"";
    }
    const Py_ssize_t length = PyUnicode_GetLength(decoded.get());
    for (Py_ssize_t i = 0; i < length; ++i) {
        const Py_UCS4 c = PyUnicode_ReadChar(decoded.get(), i);
        switch (c) {
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            case '\n': out += "\\n"; continue;
            case '\\': out += "\\\\"; continue;
            case '"': out += "\\\""; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        Ref character = Ref::steal(PyUnicode_Substring(decoded.get(), i, i + 1));
        if (character && py_cpp::shown_as_itself(character.get(), unicodedata.get())) {
            Py_ssize_t size = 0;
            const char* utf8 = PyUnicode_AsUTF8AndSize(character.get(), &size);
            if (utf8 != nullptr) {
                out.append(utf8, static_cast<std::size_t>(size));
                continue;
            }
        }
        PyErr_Clear();
        char hex[16];
        std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(c));
        out += hex;
    }
    return out + "\"";
}

// ---------------------------------------------------------------------------
// Classes.

const char* short_name(const ClassSpec& spec) {
    const char* dot = std::strrchr(spec.name, '.');
    return dot != nullptr ? dot + 1 : spec.name;
}

PyObject* create_type(const ClassSpec& spec, std::size_t size, destructor dealloc) {
    std::vector<PyType_Slot> slots;
    slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(dealloc)});
    if (spec.doc != nullptr) slots.push_back({Py_tp_doc, const_cast<char*>(spec.doc)});
    if (spec.attributes != nullptr) slots.push_back({Py_tp_getset, spec.attributes});
    if (spec.methods != nullptr) slots.push_back({Py_tp_methods, spec.methods});
    if (spec.construct != nullptr) {
        slots.push_back({Py_tp_new, reinterpret_cast<void*>(spec.construct)});
    }
    if (spec.repr != nullptr) slots.push_back({Py_tp_repr, reinterpret_cast<void*>(spec.repr)});
    if (spec.str != nullptr) slots.push_back({Py_tp_str, reinterpret_cast<void*>(spec.str)});
    if (spec.length != nullptr) {
        slots.push_back({Py_sq_length, reinterpret_cast<void*>(spec.length)});
    }
    slots.push_back({0, nullptr});
    unsigned int flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;
    if (spec.construct == nullptr) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
    PyType_Spec type_spec{spec.name, static_cast<int>(size), 0, flags, slots.data()};
    return PyType_FromSpec(&type_spec);
}

}  // namespace tavrolin::python
