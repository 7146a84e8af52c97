#pragma once

#include <cstddef>
#include <exception>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/assert.hpp"
#include "core/files.hpp"
#include "python/ref.hpp"

namespace tavrolin::python {

// ---------------------------------------------------------------------------
// The boundary. Every entry point runs its body inside `guarded`, so an
// internal assertion of the engine becomes the binding layer's own exception
// (derived from BaseException) instead of ending the interpreter. The one
// unwind it lets through is the one CPython ends a thread with while it
// finalizes: caught, that would abort the process. That unwind carries no
// C++ exception object (nothing a handler could bind a reference to), so it
// is told apart inside the catch-all, where there is no current exception.

// Sets the internal-failure exception for an assertion that failed.
void raise_internal_assertion(const core::InternalAssertion& failure);
// Puts that exception's class on the module as InternalAssertionFailure.
int add_internal_assertion_type(PyObject* module);

template <class Result, class Body>
Result guarded(Result failed, Body&& body) {
    try {
        return body();
    } catch (const core::InternalAssertion& failure) {
        raise_internal_assertion(failure);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (...) {
        if (!std::current_exception()) throw;
        PyErr_SetString(PyExc_SystemError, "an unexpected C++ exception reached the Python boundary");
    }
    return failed;
}

template <class Body>
PyObject* guarded(Body&& body) {
    return guarded<PyObject*>(nullptr, std::forward<Body>(body));
}

// ---------------------------------------------------------------------------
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

// Looks up how the interpreter tells it is finalizing, and which thread
// holds it, has the interpreter's exit callbacks note the thread that will
// finalize it, and has the process's end wait for every released call still
// running; the module does this as it is made, with the interpreter held.
// -1 with the Python error set where the exit callback cannot be registered.
int prepare_released_calls();

// Whether the module may be made in the interpreter importing it: the main
// interpreter, or a sub-interpreter sharing its GIL and its object allocator
// (the types and exception classes the module makes are the process's, used
// from every interpreter it is loaded in). False with an ImportError set
// saying so for one with a GIL or an allocator of its own, which CPython
// makes from 3.12 on.
bool loads_in_this_interpreter();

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
    // The same of a path's display text (UTF-8, other bytes replaced).
    std::string shown_text(const std::string& text) const;
};
Anchored anchored(const std::string& given);

// ---------------------------------------------------------------------------
// Module attributes.

// Adds `value` to the module under `name`, taking over the reference.
// Returns -1 with the Python error set on failure.
int add_to_module(PyObject* module, const char* name, Ref value);

// Adds a public name: the attribute, then the name appended to `__all__`
// (created empty when the module has none), so `__all__` keeps the order of
// registration.
int add_public(PyObject* module, const char* name, Ref value);

// ---------------------------------------------------------------------------
// Signatures. A text signature in a docstring ("name(a, b=None, *, c)\n--\n\n")
// is what the interpreter shows, so the argument parser reads its parameter
// names, keyword-only marker and defaults from the same text. A final
// "**name" collects every keyword no parameter takes, in the caller's order.

// Keywords collected by "**name": (keyword, borrowed value) in call order.
using Keywords = std::vector<std::pair<std::string, PyObject*>>;

class Signature {
public:
    explicit Signature(const char* doc);

    const std::string& name() const { return name_; }
    std::size_t size() const { return parameters_.size(); }
    const std::string& parameter(std::size_t i) const { return parameters_[i].name; }

    // Matches the call's arguments to the parameters: `out[i]` is the
    // borrowed object given for parameter i, or nullptr when it was left out;
    // `rest` receives what "**name" collects.
    bool match(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
               std::vector<PyObject*>& out, Keywords& rest) const;
    bool match(PyObject* args, PyObject* kwargs, std::vector<PyObject*>& out,
               Keywords& rest) const;

private:
    struct Parameter {
        std::string name;
        bool keyword_only = false;
        bool required = false;
    };
    bool place(std::string_view keyword, PyObject* value, std::vector<PyObject*>& out,
               Keywords& rest) const;
    bool check(const std::vector<PyObject*>& out) const;

    std::string name_;
    std::vector<Parameter> parameters_;
    std::size_t positional_ = 0;
    bool collects_keywords_ = false;
};

// The arguments of one call, in parameter order.
class Arguments {
public:
    Arguments(const Signature& signature, std::vector<PyObject*> values, Keywords keywords = {})
        : signature_(&signature), values_(std::move(values)), keywords_(std::move(keywords)) {}
    std::size_t size() const { return values_.size(); }
    PyObject* operator[](std::size_t i) const { return values_[i]; }
    const char* name(std::size_t i) const { return signature_->parameter(i).c_str(); }
    // The function's name, as its text signature gives it.
    const std::string& function() const { return signature_->name(); }
    // What "**name" collected, in the caller's order.
    const Keywords& keywords() const { return keywords_; }

private:
    const Signature* signature_;
    std::vector<PyObject*> values_;
    Keywords keywords_;
};

// Adds "while processing '{name}'" as a note to the pending exception.
void note_argument(const char* name);

// Whether the pending exception is one a conversion raises for a value it
// does not take: taken and cleared when it is, its class returned (a new
// reference); nullptr with the exception left pending otherwise. A
// UnicodeError, raised for text that cannot be encoded, is left pending.
PyObject* take_conversion_error();
// "{function}() argument '{name}' takes {takes}, not {given}", raised as
// `kind` (whose reference it takes over).
void raise_argument_error(PyObject* kind, const Arguments& arguments, std::size_t i,
                          const std::string& takes, const std::string& given);

// The type an argument converts to, standing for it where words about that
// type are chosen.
template <class T>
struct Tag {};

// Argument i did not convert to T and the error is pending: see `argument`.
template <class T>
void argument_not_converted(const Arguments& arguments, std::size_t i) {
    if (PyObject* kind = take_conversion_error()) {
        raise_argument_error(kind, arguments, i, takes(Tag<T>{}), given(Tag<T>{}, arguments[i]));
    }
    note_argument(arguments.name(i));
}

// ---------------------------------------------------------------------------
// Converters: one overload per C++ type, returning false with the
// interpreter's own error set. A left-out argument arrives as nullptr.

bool convert(PyObject* object, double& out);
bool convert(PyObject* object, std::size_t& out);
bool convert(PyObject* object, bool& out);
bool convert(PyObject* object, std::string& out);

// A path-like argument (str, bytes or os.PathLike) through os.fspath.
struct Path {
    std::string native;   // the bytes the operating system is given
    std::string display;  // as text, bytes that are not UTF-8 replaced
};
bool convert(PyObject* object, Path& out);

// An instance of one of the module's classes: its value is copied out.
template <class T>
    requires std::is_class_v<T>
bool convert(PyObject* object, T& out);

// A sequence (not a str) whose items each convert to T, in order.
template <class T>
bool convert(PyObject* object, std::vector<T>& out);

// A dict whose keys are str and whose values each convert to T; the map
// orders the keys (byte order for text).
template <class T, class Compare>
bool convert(PyObject* object, std::map<std::string, T, Compare>& out);

template <class T>
bool convert(PyObject* object, std::optional<T>& out) {
    if (object == nullptr || object == Py_None) {
        out.reset();
        return true;
    }
    T value{};
    if (!convert(object, value)) return false;
    out = std::move(value);
    return true;
}

// What an argument of each converted type takes, in the words of its
// refusal: `takes` for one value ("a number"), `takes_many` for the items of
// a list or the values of a dict ("numbers"), and `given` for the object a
// call gave that did not convert ("str", "-1", "a dict whose entry 'k' is
// str"), found again by converting its parts, with no error pending.
std::string takes(Tag<double>);
std::string takes(Tag<std::size_t>);
std::string takes(Tag<bool>);
std::string takes(Tag<std::string>);
std::string takes(Tag<Path>);
std::string takes_many(Tag<double>);
std::string takes_many(Tag<std::size_t>);
std::string takes_many(Tag<bool>);
std::string takes_many(Tag<std::string>);
std::string takes_many(Tag<Path>);
// The Python type's name, or None.
std::string given(PyObject* object);
std::string given(Tag<double>, PyObject* object);
std::string given(Tag<std::size_t>, PyObject* object);
std::string given(Tag<Path>, PyObject* object);
template <class T>
std::string given(Tag<T>, PyObject* object) {
    return given(object);
}

template <class T>
struct Holds : std::false_type {};
template <class T>
struct Holds<std::vector<T>> : std::true_type {};
template <class T, class Compare>
struct Holds<std::map<std::string, T, Compare>> : std::true_type {};

template <class T>
std::string takes(Tag<std::optional<T>>) {
    // None first before a list or dict, so that it is not read as what the
    // items or entries take.
    if constexpr (Holds<T>::value) return "None or " + takes(Tag<T>{});
    return takes(Tag<T>{}) + " or None";
}
template <class T>
std::string takes_many(Tag<std::optional<T>>) {
    return takes_many(Tag<T>{}) + " or None";
}
template <class T>
std::string given(Tag<std::optional<T>>, PyObject* object) {
    return given(Tag<T>{}, object);
}

// Converts argument i of the call into `out`. A value the conversion
// refuses (TypeError, OverflowError, ValueError) is refused again, in the
// same class, by a sentence naming the argument and what it takes; any other
// failure stands. Either carries the note naming the argument.
template <class T>
bool argument(const Arguments& arguments, std::size_t i, T& out) {
    if (convert(arguments[i], out)) return true;
    argument_not_converted<T>(arguments, i);
    return false;
}

// A float64 buffer through the buffer protocol: nullopt when the object
// offers no buffer of native 8-byte floats (no error is left set); a one-
// dimensional buffer gives its items, in C order.
struct Float64Buffer {
    std::vector<double> values;
    int dimensions = 1;
};
std::optional<Float64Buffer> float64_buffer(PyObject* object);

// ---------------------------------------------------------------------------
// Results: new references, nullptr with the error set on failure.

PyObject* to_python(double value);
PyObject* to_python(std::size_t value);
PyObject* to_python(bool value);
PyObject* to_python(std::string_view value);
inline PyObject* to_python(const std::string& value) { return to_python(std::string_view(value)); }
inline PyObject* to_python(const char* value) { return to_python(std::string_view(value)); }

template <class T>
PyObject* to_python(const std::optional<T>& value) {
    if (!value) Py_RETURN_NONE;
    return to_python(*value);
}

template <class T>
PyObject* to_python(const std::vector<T>& values) {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < values.size(); ++i) {
        PyObject* item = to_python(values[i]);
        if (item == nullptr) return nullptr;
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

// A list of `make(value)` for each value, in order; `make` returns a new
// reference or nullptr with the error set.
template <class Values, class Make>
PyObject* list_of(const Values& values, Make make) {
    Ref list = Ref::steal(PyList_New(0));
    if (!list) return nullptr;
    for (const auto& value : values) {
        Ref item = Ref::steal(make(value));
        if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
    }
    return list.release();
}

// A dict in the order of the pairs given.
template <class Pairs>
PyObject* dict_of(const Pairs& pairs) {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [key, value] : pairs) {
        Ref item = Ref::steal(to_python(value));
        if (!item || PyDict_SetItemString(dict.get(), std::string(key).c_str(), item.get()) < 0) {
            return nullptr;
        }
    }
    return dict.release();
}

template <class T>
PyObject* to_python(const std::map<std::string, T>& values) {
    return dict_of(values);
}

// ---------------------------------------------------------------------------
// Text forms.

// "True" / "False".
const char* truth(bool value);
// 'text' or None.
std::string quoted_or_none(const std::optional<std::string>& text);
// ["a", "b"]: each name in double quotes, a double quote or backslash
// inside preceded by a backslash.
std::string name_list(const std::vector<std::string>& names);
// A text between double quotes with its characters escaped for display: \t
// \r \n \\ \" \0, and \u{hex} for what is not printable or extends the
// grapheme before it.
std::string debug_quoted(std::string_view text);
// Numbers in the repr form of a float list: shortest round trip, always with a
// fractional part ("1.0", "0.25"), in exponent form ("1e-5", "2.5e16") below
// 1e-4 in magnitude (zero aside) and from 1e16 up; "NaN", "inf", "-inf".
std::string float_text(double value);
// "[1.0, 0.25]" of such numbers; "[]" when empty.
std::string float_list(const std::vector<double>& values);
// Returns a new str from UTF-8 text.
PyObject* text_object(const std::string& text);

// ---------------------------------------------------------------------------
// Classes. Every class of the module is an immutable heap type made from a
// type spec, holding one C++ value; attributes are read-only and built anew
// from the value on each read.

template <class T>
struct Boxed {
    PyObject_HEAD
    T value;
};

struct ClassSpec {
    const char* name;  // dotted: "tavrolin.Trial"
    const char* doc;   // with a text signature when the class can be constructed
    PyGetSetDef* attributes = nullptr;
    PyMethodDef* methods = nullptr;
    newfunc construct = nullptr;  // none: the class cannot be instantiated from Python
    reprfunc repr = nullptr;
    reprfunc str = nullptr;
    lenfunc length = nullptr;
};

PyObject* create_type(const ClassSpec& spec, std::size_t size, destructor dealloc);

// Each family specialises this for the values it boxes.
template <class T>
const ClassSpec& class_spec();

template <class T>
void dealloc_boxed(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    reinterpret_cast<Boxed<T>*>(self)->value.~T();
    auto free = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free(self);
    // The instance's reference to its heap type, dropped as every other is.
    Ref::steal(reinterpret_cast<PyObject*>(type));
}

// The type object of the class holding T: created on first request and kept
// for the life of the process.
template <class T>
PyTypeObject* type_of() {
    static PyObject* type = nullptr;
    if (type == nullptr) type = create_type(class_spec<T>(), sizeof(Boxed<T>), &dealloc_boxed<T>);
    return reinterpret_cast<PyTypeObject*>(type);
}

template <class T>
const T& value_of(PyObject* self) {
    return reinterpret_cast<Boxed<T>*>(self)->value;
}

// A new Python object holding `value`.
template <class T>
PyObject* wrap(T value) {
    PyTypeObject* type = type_of<T>();
    if (type == nullptr) return nullptr;
    PyObject* self = PyType_GenericAlloc(type, 0);
    if (self == nullptr) return nullptr;
    new (&reinterpret_cast<Boxed<T>*>(self)->value) T(std::move(value));
    return self;
}

// The short class name ("Trial" of "tavrolin.Trial").
const char* short_name(const ClassSpec& spec);

// "'int' object cannot be converted to 'Acquisition'"
void raise_not_instance(PyObject* object, const char* class_name);

// An argument that must be an instance of the class holding T; its value is
// copied out.
template <class T>
bool convert_instance(PyObject* object, T& out) {
    PyTypeObject* type = type_of<T>();
    if (type == nullptr) return false;
    if (object == nullptr || !PyObject_TypeCheck(object, type)) {
        raise_not_instance(object, short_name(class_spec<T>()));
        return false;
    }
    out = value_of<T>(object);
    return true;
}

// An argument that may be an instance of the class holding T, or None (or
// left out, both giving nullptr): its value borrowed from the caller, whose
// argument outlives the call.
template <class T>
bool convert_borrowed(PyObject* object, const T*& out) {
    out = nullptr;
    if (object == nullptr || object == Py_None) return true;
    PyTypeObject* type = type_of<T>();
    if (type == nullptr) return false;
    if (!PyObject_TypeCheck(object, type)) {
        raise_not_instance(object, short_name(class_spec<T>()));
        return false;
    }
    out = &value_of<T>(object);
    return true;
}

template <class T>
    requires std::is_class_v<T>
bool convert(PyObject* object, T& out) {
    return convert_instance(object, out);
}

// "a Trial", "an Acquisition".
std::string with_article(std::string_view noun);

template <class T>
    requires std::is_class_v<T>
std::string takes(Tag<T>) {
    return with_article(short_name(class_spec<T>()));
}
template <class T>
    requires std::is_class_v<T>
std::string takes_many(Tag<T>) {
    return std::string(short_name(class_spec<T>())) + " objects";
}

// A str, or anything that is not a sequence, is not read as one.
bool is_sequence(PyObject* object);

// Room for `count` items; a length no vector can hold is memory this
// process does not have, raised as MemoryError as the interpreter itself
// reports it for a list of that length.
template <class T>
bool reserve_items(std::vector<T>& out, Py_ssize_t count) {
    if (static_cast<std::size_t>(count) > out.max_size()) {
        PyErr_NoMemory();
        return false;
    }
    out.reserve(static_cast<std::size_t>(count));
    return true;
}

template <class T>
bool convert(PyObject* object, std::vector<T>& out) {
    if (!is_sequence(object)) {
        raise_not_instance(object, "Sequence");
        return false;
    }
    const Py_ssize_t count = PySequence_Size(object);
    if (count < 0) return false;
    out.clear();
    if (!reserve_items(out, count)) return false;
    for (Py_ssize_t i = 0; i < count; ++i) {
        Ref item = Ref::steal(PySequence_GetItem(object, i));
        T value{};
        if (!item || !convert(item.get(), value)) return false;
        out.push_back(std::move(value));
    }
    return true;
}

template <class T>
std::string takes(Tag<std::vector<T>>) {
    return "a sequence of " + takes_many(Tag<T>{});
}
template <class T>
std::string takes_many(Tag<std::vector<T>>) {
    return "sequences of " + takes_many(Tag<T>{});
}
template <class T>
std::string given(Tag<std::vector<T>>, PyObject* object) {
    if (!is_sequence(object)) return given(object);
    const Py_ssize_t count = PySequence_Size(object);
    for (Py_ssize_t i = 0; i < count; ++i) {
        Ref item = Ref::steal(PySequence_GetItem(object, i));
        T value{};
        if (item && convert(item.get(), value)) continue;
        PyErr_Clear();
        if (!item) break;
        return with_article(given(object)) + " whose item " + std::to_string(i) + " is " +
               given(Tag<T>{}, item.get());
    }
    PyErr_Clear();
    return given(object);
}

// How a dict key, or an int out of range, reads in a sentence: its repr
// ('k', 1, -1).
std::string key_text(PyObject* key);

template <class T, class Compare>
std::string takes(Tag<std::map<std::string, T, Compare>>) {
    return "a dict of str to " + takes_many(Tag<T>{});
}
template <class T, class Compare>
std::string takes_many(Tag<std::map<std::string, T, Compare>>) {
    return "dicts of str to " + takes_many(Tag<T>{});
}
template <class T, class Compare>
std::string given(Tag<std::map<std::string, T, Compare>>, PyObject* object) {
    if (object == nullptr || !PyDict_Check(object)) return given(object);
    Ref items = Ref::steal(PyDict_Items(object));
    const Py_ssize_t count = items ? PyList_Size(items.get()) : 0;
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* pair = PyList_GetItem(items.get(), i);  // borrowed
        PyObject* key = PyTuple_GetItem(pair, 0);
        if (!PyUnicode_Check(key)) return "a dict whose key " + key_text(key) + " is not a str";
        T value{};
        if (convert(PyTuple_GetItem(pair, 1), value)) continue;
        PyErr_Clear();
        return "a dict whose entry " + key_text(key) + " is " +
               given(Tag<T>{}, PyTuple_GetItem(pair, 1));
    }
    PyErr_Clear();
    return given(object);
}

template <class T, class Compare>
bool convert(PyObject* object, std::map<std::string, T, Compare>& out) {
    if (object == nullptr || !PyDict_Check(object)) {
        raise_not_instance(object, "dict");
        return false;
    }
    // A snapshot of the items: converting a value may run Python code that
    // changes the dict.
    Ref items = Ref::steal(PyDict_Items(object));
    if (!items) return false;
    out.clear();
    const Py_ssize_t count = PyList_Size(items.get());
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* pair = PyList_GetItem(items.get(), i);  // borrowed
        std::string key;
        T value{};
        if (!convert(PyTuple_GetItem(pair, 0), key) || !convert(PyTuple_GetItem(pair, 1), value)) {
            return false;
        }
        out.insert_or_assign(std::move(key), std::move(value));
    }
    return true;
}

// Adds the class holding T to the module under its short name.
template <class T>
int add_class(PyObject* module) {
    PyTypeObject* type = type_of<T>();
    if (type == nullptr) return -1;
    return add_public(module, short_name(class_spec<T>()),
                      Ref::borrow(reinterpret_cast<PyObject*>(type)));
}

// A read-only attribute computed from the value by `read`.
template <class T>
using Reader = PyObject* (*)(const T&);

template <class T>
PyObject* read_attribute(PyObject* self, void* closure) {
    auto read = reinterpret_cast<Reader<T>>(closure);
    return guarded([&] { return read(value_of<T>(self)); });
}

template <class T>
PyGetSetDef attribute(const char* name, Reader<T> read, const char* doc = nullptr) {
    return {name, &read_attribute<T>, nullptr, doc, reinterpret_cast<void*>(read)};
}

// Text forms of a value as slots.
template <class T>
using TextForm = std::string (*)(const T&);

template <class T, TextForm<T> Form>
PyObject* text_slot(PyObject* self) {
    return guarded([&] { return text_object(Form(value_of<T>(self))); });
}

// ---------------------------------------------------------------------------
// Functions, methods and constructors. The docstring, with its text
// signature, is a static constant; the body gets the matched arguments.

using Body = PyObject* (*)(PyObject* self, const Arguments& arguments);
using ConstructorBody = PyObject* (*)(const Arguments& arguments);

template <const char* Doc>
const Signature& signature_of() {
    static const Signature signature(Doc);
    return signature;
}

template <const char* Doc, Body F>
PyObject* fastcall(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        const Signature& signature = signature_of<Doc>();
        std::vector<PyObject*> values;
        Keywords rest;
        if (!signature.match(args, nargs, kwnames, values, rest)) return nullptr;
        return F(self, Arguments(signature, std::move(values), std::move(rest)));
    });
}

// A module function or method; `flags` adds METH_STATIC for static methods.
template <const char* Doc, Body F>
PyMethodDef function(int flags = 0) {
    return {signature_of<Doc>().name().c_str(),
            reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&fastcall<Doc, F>)),
            METH_FASTCALL | METH_KEYWORDS | flags, Doc};
}

template <const char* Doc, ConstructorBody F>
PyObject* construct(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        const Signature& signature = signature_of<Doc>();
        std::vector<PyObject*> values;
        Keywords rest;
        if (!signature.match(args, kwargs, values, rest)) return nullptr;
        return F(Arguments(signature, std::move(values), std::move(rest)));
    });
}

// Adds a module function under its own name.
int add_function(PyObject* module, PyMethodDef* definition);
// Adds every function of a table ended by an empty entry, in table order.
int add_functions(PyObject* module, PyMethodDef* table);

}  // namespace tavrolin::python
