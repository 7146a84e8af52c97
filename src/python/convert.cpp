/*
 * Converts Python arguments into C++ values and C++ values back into Python objects, and builds
 * the words that refuse an argument. Each convert overload returns false with the interpreter's
 * error set. While a FailedItems is alive on the thread, the nested list and dict converters
 * record where they failed, so that given() can later name the failing item without running the
 * caller's code again. Path keeps the bytes os.fspath produced and whether they came as str or
 * bytes, so that paths handed back have the caller's type.
 */
#include "python/convert.hpp"

#include <cstring>

#include "core/text.hpp"
#include "python/signature.hpp"

namespace tavrolin::python {

namespace convert_cpp {
namespace {

// A null object, which is how a left-out argument arrives, reads "nothing". When the name cannot
// be made as text, the result is "object" or empty, with any error the caller must handle left
// set.
std::string type_name(PyObject* object) {
    if (object == nullptr) return "nothing";
    Ref name = Ref::steal(PyType_GetName(Py_TYPE(object)));
    const char* text = name ? PyUnicode_AsUTF8AndSize(name.get(), nullptr) : nullptr;
    if (text == nullptr) {
        // A failure of memory stays pending, for the caller to raise.
        if (conversion_refused()) return "object";
        return {};
    }
    return text;
}

}  // namespace
}  // namespace convert_cpp

// The innermost live FailedItems of this thread. The constructor makes itself current and the
// destructor restores the outer one, so each nested argument conversion records into its own list.
thread_local FailedItems* FailedItems::current_ = nullptr;

// The item may be null, as when PySequence_GetItem itself failed. Noting nothing without a current
// collector keeps converters usable outside `argument`.
void FailedItems::note_item(PyObject* container, Py_ssize_t index, PyObject* item) {
    if (current_ == nullptr) return;
    Place place;
    place.container = container;
    place.index = index;
    place.item = Ref::borrow(item);
    current_->places_.push_back(std::move(place));
}

// When the key is what failed, callers pass key_failed as true and a null value, since no value
// was converted.
void FailedItems::note_entry(PyObject* container, PyObject* key, bool key_failed, PyObject* value) {
    if (current_ == nullptr) return;
    Place place;
    place.container = container;
    place.key = Ref::borrow(key);
    place.key_failed = key_failed;
    place.item = Ref::borrow(value);
    current_->places_.push_back(std::move(place));
}

void FailedItems::note_nul(PyObject* path) {
    if (current_ == nullptr) return;
    Place place;
    place.container = path;
    place.nul = true;
    current_->places_.push_back(std::move(place));
}

// Returns the first place noted for that container. A failing converter notes its own level and
// then returns at once, so each container, inner or outer, has at most one place. The pointer
// points into places_ and stays valid only while no further place is noted.
const FailedItems::Place* FailedItems::in(PyObject* container) {
    if (current_ == nullptr || container == nullptr) return nullptr;
    for (const Place& place : current_->places_) {
        if (place.container == container) return &place;
    }
    return nullptr;
}

std::string given(PyObject* object) {
    if (object == Py_None) return "None";
    return convert_cpp::type_name(object);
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
    const FailedItems::Place* place = FailedItems::in(object);
    return place != nullptr && place->nul ? "a path with a NUL character in it" : given(object);
}

std::string key_text(PyObject* key) {
    Ref text = Ref::steal(PyObject_Repr(key));
    const char* repr = text ? PyUnicode_AsUTF8AndSize(text.get(), nullptr) : nullptr;
    if (repr == nullptr) {
        // A key whose repr fails is told by its type; Ctrl-C in its repr stays
        // pending, for the caller to raise.
        if (conversion_refused()) return given(key);
        return {};
    }
    return repr;
}

std::string takes(Tag<double>) { return "a number"; }
std::string takes(Tag<std::size_t>) { return "a whole number from 0 up"; }
std::string takes(Tag<bool>) { return "True or False"; }
std::string takes(Tag<std::string>) { return "a str"; }
std::string takes(Tag<Path>) { return "a str or path-like object"; }
std::string takes_many(Tag<double>) { return "numbers"; }
std::string takes_many(Tag<std::string>) { return "str"; }

// Only the first letter decides the article, as in "an int" or "a str". An empty noun gets "a ".
std::string with_article(std::string_view noun) {
    const bool vowel = !noun.empty() && std::strchr("AEIOUaeiou", noun.front()) != nullptr;
    return (vowel ? "an " : "a ") + std::string(noun);
}

void raise_not_instance(PyObject* object, const char* class_name) {
    // Built by appending: GCC 12 misreads `"'" + std::string` as an
    // overlapping copy (-Wrestrict).
    std::string text = "'";
    text += convert_cpp::type_name(object);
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
    // PyFloat_AsDouble also returns -1.0 when it fails, so -1.0 is a failure only when an error is
    // pending.
    out = PyFloat_AsDouble(object);
    return !(out == -1.0 && PyErr_Occurred());
}

bool convert(PyObject* object, std::size_t& out) {
    if (object == nullptr) {
        raise_not_instance(object, "int");
        return false;
    }
    // PyNumber_Index takes ints and objects with __index__ but refuses floats, so 2.0 fails here.
    // PyLong_AsSize_t raises OverflowError for a negative value such as -1.
    Ref index = Ref::steal(PyNumber_Index(object));
    if (!index) return false;
    out = PyLong_AsSize_t(index.get());
    return !(out == static_cast<std::size_t>(-1) && PyErr_Occurred());
}

bool convert(PyObject* object, bool& out) {
    // Only True or False is accepted. 1 and 0 are ints and are refused.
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
    // The explicit size keeps embedded NUL characters. A str holding lone surrogates cannot be
    // encoded as UTF-8, so it fails with the error set.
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
    // os.fspath yields a str or bytes. A str is encoded with the filesystem encoding, while bytes
    // are used as they are.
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
    out.given = PyUnicode_Check(path.get()) ? Path::Given::str : Path::Given::bytes;
    // An operating system path cannot hold a NUL byte. The object is noted so that
    // given(Tag<Path>) names that case instead of the type. Note that `out` has already been
    // filled at this point.
    if (out.native.find('\0') != std::string::npos) {
        FailedItems::note_nul(object);
        PyErr_SetString(PyExc_ValueError, "embedded null byte");
        return false;
    }
    return true;
}

std::string Path::shown() const { return core::visible_bytes(native); }

PyObject* Path::handed_back(const std::string& path) const {
    const auto size = static_cast<Py_ssize_t>(path.size());
    if (given == Given::bytes) return PyBytes_FromStringAndSize(path.data(), size);
    return PyUnicode_DecodeFSDefaultAndSize(path.data(), size);
}

PyObject* Path::handed_back_as_text(const std::string& path) const {
    if (given == Given::bytes) return handed_back(path);
    return text_object(core::lossy_utf8(path));
}

// str and bytes are sequences in Python, but here they are refused as sequences, so "abc" is not
// read as three items.
bool is_sequence(PyObject* object) {
    return object != nullptr && !PyUnicode_Check(object) && !PyBytes_Check(object) &&
           PySequence_Check(object);
}

// ---------------------------------------------------------------------------
// Results.

PyObject* to_python(double value) { return PyFloat_FromDouble(value); }
PyObject* to_python(std::size_t value) { return PyLong_FromSize_t(value); }
PyObject* to_python(bool value) { return PyBool_FromLong(value ? 1 : 0); }
PyObject* to_python(std::string_view value) {
    // With "replace", bytes that are not valid UTF-8 become U+FFFD instead of making the call
    // fail.
    return PyUnicode_DecodeUTF8(value.data(), static_cast<Py_ssize_t>(value.size()), "replace");
}

PyObject* text_object(const std::string& text) { return to_python(std::string_view(text)); }

}  // namespace tavrolin::python
