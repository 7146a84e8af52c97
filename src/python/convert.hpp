#pragma once

// Arguments into C++ values, and C++ values into Python objects: the one
// converter of the binding, and the words it refuses a value with.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "python/ref.hpp"
#include "python/signature.hpp"

namespace tavrolin::python {

// The type an argument converts to, standing for it where words about that
// type are chosen.
template <class T>
struct Tag {};

// Where the conversion of one argument failed inside its lists and dicts,
// noted by each converter as it fails: the place at each level (an index, or
// a dict's key) and the item found there. The sentence that refuses the
// argument names that item from here, converting nothing again: a second
// conversion would run the caller's code again, which may answer otherwise
// or raise what its first run did not (Ctrl-C pressed meanwhile).
//
// One is made by `argument` for each conversion and is the thread's until it
// ends, the one it was made inside then the thread's again; a converter run
// with none notes nothing.
class FailedItems {
public:
    struct Place {
        PyObject* container = nullptr;  // the list or dict, held by the caller's argument
        Py_ssize_t index = -1;          // in a sequence
        Ref key;                        // in a dict
        bool key_failed = false;        // the key itself is no str
        bool nul = false;               // a path that holds a NUL character
        Ref item;                       // the item or value that failed, if it could be taken
    };

    FailedItems() : outer_(current_) { current_ = this; }
    ~FailedItems() { current_ = outer_; }
    FailedItems(const FailedItems&) = delete;
    FailedItems& operator=(const FailedItems&) = delete;

    static void note_item(PyObject* container, Py_ssize_t index, PyObject* item);
    static void note_entry(PyObject* container, PyObject* key, bool key_failed, PyObject* value);
    static void note_nul(PyObject* path);
    // The place noted in `container`, or nullptr.
    static const Place* in(PyObject* container);

private:
    static thread_local FailedItems* current_;
    FailedItems* outer_;
    std::vector<Place> places_;
};

// Argument i did not convert to T and the error is pending: see `argument`.
template <class T>
void argument_not_converted(const Arguments& arguments, std::size_t i) {
    if (PyObject* kind = take_conversion_error()) {
        const std::string shown = given(Tag<T>{}, arguments[i]);
        // What telling the value raised (its repr's Ctrl-C) stands instead.
        if (PyErr_Occurred() == nullptr) {
            raise_argument_error(kind, arguments, i, takes(Tag<T>{}), shown);
        } else {
            Ref::steal(kind);
        }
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
    // What os.fspath gave: a caller that names its files by bytes is handed
    // bytes back, since a str would not hold every name it can give.
    enum class Given : bool { str, bytes };

    std::string native;  // the bytes the operating system is given
    Given given = Given::str;
    // As words show it: by the engine's rule for names of any bytes
    // (core::visible_bytes), so that two paths never read alike.
    std::string shown() const;
    // `path`, made from this one, as a value of the type this one was given
    // in: bytes as they are, or a str as os.fsdecode makes one, which
    // os.fsencode turns back into the same bytes. Either reaches the very
    // file; a new reference, or nullptr with the error set.
    PyObject* handed_back(const std::string& path) const;
    // The same where a str handed back is text, documented so for the
    // caller: each byte sequence that is not UTF-8 replaced by U+FFFD.
    PyObject* handed_back_as_text(const std::string& path) const;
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
std::string takes_many(Tag<std::string>);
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
    const FailedItems failed;
    if (convert(arguments[i], out)) return true;
    argument_not_converted<T>(arguments, i);
    return false;
}

// A column's samples as 8-byte floats, with the dimensions they came in.
struct Float64Buffer {
    std::vector<double> values;
    int dimensions = 1;
};

// "'int' object cannot be converted to 'Acquisition'"
void raise_not_instance(PyObject* object, const char* class_name);

// "a Trial", "an Acquisition".
std::string with_article(std::string_view noun);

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
        if (!item || !convert(item.get(), value)) {
            FailedItems::note_item(object, i, item.get());
            return false;
        }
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
    const FailedItems::Place* place = FailedItems::in(object);
    if (place == nullptr || !place->item) return given(object);
    return with_article(given(object)) + " whose item " + std::to_string(place->index) + " is " +
           given(Tag<T>{}, place->item.get());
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
    const FailedItems::Place* place = FailedItems::in(object);
    if (place == nullptr) return given(object);
    if (place->key_failed) return "a dict whose key " + key_text(place->key.get()) + " is not a str";
    return "a dict whose entry " + key_text(place->key.get()) + " is " +
           given(Tag<T>{}, place->item.get());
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
        PyObject* named = PyTuple_GetItem(pair, 0);  // borrowed
        PyObject* given_value = PyTuple_GetItem(pair, 1);
        if (!convert(named, key)) {
            FailedItems::note_entry(object, named, true, nullptr);
            return false;
        }
        if (!convert(given_value, value)) {
            FailedItems::note_entry(object, named, false, given_value);
            return false;
        }
        out.insert_or_assign(std::move(key), std::move(value));
    }
    return true;
}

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

// Returns a new str from UTF-8 text.
PyObject* text_object(const std::string& text);

}  // namespace tavrolin::python
