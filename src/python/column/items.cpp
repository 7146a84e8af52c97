#include <cmath>
#include <cstddef>
#include <optional>
#include <string>

#include "python/column/parts.hpp"
#include "python/errors.hpp"
#include "python/ref.hpp"

namespace tavrolin::python::column {

namespace items_cpp {
namespace {

// Integers up to this magnitude are each a 64-bit float exactly.
constexpr double EXACT_INTEGERS = 9007199254740992.0;  // 2**53

// The name an item's type goes by: its module's name first, unless it is
// one of the interpreter's own types.
std::optional<std::string> type_name(PyObject* item) {
    auto* type = reinterpret_cast<PyObject*>(Py_TYPE(item));
    Ref qualname = Ref::steal(PyType_GetQualName(Py_TYPE(item)));
    if (!qualname) return std::nullopt;
    const auto name = text_of(qualname.get());
    const auto module = attribute_text(type, "__module__");
    if (!name || PyErr_Occurred() != nullptr) return std::nullopt;
    if (!module || *module == "builtins") return name;
    return *module + "." + *name;
}

// Where an item is, as Python indexes the column's items.
std::string position(std::size_t index) { return " at index " + std::to_string(index); }

// Raises the refusal of an item that equals no 64-bit float, naming it as
// the element type of its column is named (by its dtype where it has one)
// and where it is.
std::nullopt_t refuse(PyObject* item, const Probe& dtype, const std::string& kind,
                      std::size_t index, const std::string& subject) {
    Column column;
    column.kind = kind;
    std::optional<std::string> text;
    if (dtype) {
        column.word = "an item of dtype";
        text = text_of(dtype.value.get());
    } else {
        column.word = "an item of type";
        text = type_name(item);
    }
    if (!text) return std::nullopt;
    column.text = *text + position(index);
    raise_error(ErrorClass::trial, refusal_text(nullptr, subject, column));
    return std::nullopt;
}

// Whether `item` says it equals `x`: asked of its own equality first, then
// of the float's. An item that compares with no float says nothing, and is
// taken at the float it converts itself to. nullopt with what it raised set.
std::optional<bool> equals(PyObject* item, double x) {
    Ref number = Ref::steal(PyFloat_FromDouble(x));
    if (!number) return std::nullopt;
    Ref said = Ref::steal(PyObject_CallMethod(item, "__eq__", "O", number.get()));
    if (said && said.get() == Py_NotImplemented) {
        said = Ref::steal(PyObject_CallMethod(number.get(), "__eq__", "O", item));
        if (said && said.get() == Py_NotImplemented) return true;
    }
    if (!said) return std::nullopt;
    const int truth = PyObject_IsTrue(said.get());
    if (truth < 0) return std::nullopt;
    return truth == 1;
}

// The float an item converted to is the item's only where the item says so.
std::optional<double> kept(PyObject* item, double x, const Probe& dtype, const std::string& kind,
                           std::size_t index, const std::string& subject) {
    // A number without a value is a sample without a number, whatever kind.
    if (std::isnan(x)) return x;
    const auto same = equals(item, x);
    if (!same) return std::nullopt;
    if (!*same) return refuse(item, dtype, kind, index, subject);
    return x;
}

// An int (a bool among them) is a 64-bit float exactly up to 2**53, and
// asked beyond; named, where refused, as the item it came from.
std::optional<double> whole(PyObject* item, PyObject* number, const Probe& dtype,
                            const std::string& kind, std::size_t index, const std::string& subject) {
    const double x = PyLong_AsDouble(number);
    if (x == -1.0 && PyErr_Occurred() != nullptr) return std::nullopt;
    if (std::fabs(x) < EXACT_INTEGERS) return x;
    const auto same = equals(number, x);
    if (!same) return std::nullopt;
    if (!*same) return refuse(item, dtype, kind, index, subject);
    return x;
}

// Whether the ValueError pending is a decimal's signalling NaN refusing to
// be a float: a number without a value, as a quiet one is, and no error of
// the caller's code. The error stays set where it is not.
bool signalling_nan(PyObject* item) {
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) return false;
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    Ref said = Ref::steal(PyObject_CallMethod(item, "is_snan", nullptr));
    const int truth = said ? PyObject_IsTrue(said.get()) : -1;
    if (truth != 1) {
        // What asking raised is no answer: the conversion's own error stands.
        PyErr_Clear();
        PyErr_Restore(type, value, traceback);
        return false;
    }
    Ref::steal(type);
    Ref::steal(value);
    Ref::steal(traceback);
    return true;
}

// An item the conversion to a float refuses as no number (None, a text, a
// date of the standard library, a signalling NaN): the sentence of a trace,
// naming the item's place and type. Anything else raised (Ctrl-C, no
// memory, an error of the item's own code) stays as raised.
std::nullopt_t not_a_number(PyObject* item, std::size_t index, const std::string& subject) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError) && !signalling_nan(item)) return std::nullopt;
    PyErr_Clear();
    const auto name = type_name(item);
    if (!name) return std::nullopt;
    raise_error(ErrorClass::trial, sequence_text(subject) + ": the item" + position(index) +
                                       " is of type " + *name + ", which is not a number");
    return std::nullopt;
}

}  // namespace
}  // namespace items_cpp

std::optional<double> item_value(PyObject* item, std::size_t index, const std::string& subject) {
    namespace i = items_cpp;
    // A float holds its number.
    if (PyFloat_Check(item)) return PyFloat_AsDouble(item);
    if (PyLong_Check(item)) return i::whole(item, item, Probe{}, std::string(), index, subject);
    // What the item says of itself is judged before it is converted: a date
    // or a time is no force, whatever number it would convert to.
    Probe dtype = probe(item, "dtype");
    if (dtype.raised) return std::nullopt;
    std::string kind;
    if (dtype) {
        const auto said = attribute_text(dtype.value.get(), "kind");
        if (PyErr_Occurred() != nullptr) return std::nullopt;
        if (said && said->size() == 1) kind = *said;
    }
    if (kind == "M" || kind == "m") return i::refuse(item, dtype, kind, index, subject);
    // A whole number of another type is judged as the int it gives, since
    // its own comparison with a float may round it first (numpy's does).
    if (PyIndex_Check(item)) {
        Ref whole = Ref::steal(PyNumber_Index(item));
        if (!whole) return std::nullopt;
        return i::whole(item, whole.get(), dtype, kind, index, subject);
    }
    // A number with an imaginary part other than zero is no force; one whose
    // imaginary part is zero is its real part, which is what is converted
    // (converting the whole would drop the imaginary part, whatever it is).
    PyObject* converted = item;
    Probe imag = probe(item, "imag");
    if (imag.raised) return std::nullopt;
    Probe real;
    if (imag) {
        const int truth = PyObject_IsTrue(imag.value.get());
        if (truth < 0) return std::nullopt;
        if (truth == 1) return i::refuse(item, dtype, kind, index, subject);
        real = probe(item, "real");
        if (real.raised) return std::nullopt;
        if (real) converted = real.value.get();
    }
    const double x = PyFloat_AsDouble(converted);
    if (x == -1.0 && PyErr_Occurred() != nullptr) {
        // A number past the largest float is one no 64-bit float holds.
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return i::not_a_number(item, index, subject);
        PyErr_Clear();
        return i::refuse(item, dtype, kind, index, subject);
    }
    return i::kept(item, x, dtype, kind, index, subject);
}

}  // namespace tavrolin::python::column
