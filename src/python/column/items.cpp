#include <cmath>
#include <cstddef>
#include <optional>
#include <string>

#include "python/column/parts.hpp"
#include "python/errors.hpp"
#include "python/ref.hpp"
#include "python/signature.hpp"

namespace tavrolin::python::column {

namespace items_cpp {
namespace {

// Integers up to this magnitude are each a 64-bit float exactly.
constexpr double EXACT_INTEGERS = 9007199254740992.0;  // 2**53

// Where an item is, as Python indexes the column's items.
std::string position(std::size_t index) { return " at index " + std::to_string(index); }

// One item of a column as it is read: its place, and the element type it
// says it has, where it says one.
struct Item {
    PyObject* object;
    std::size_t index;
    const std::string& subject;
    // Whether every refusal is raised, as where a sequence is read, or only
    // that of an item past the largest float, as where a column refused as a
    // whole is looked over: its other items are its own sentence's to tell.
    bool every_refusal = true;
    Probe dtype{};
    std::string kind{};
    // Once the item's refusal is settled (a sentence names it, or it is left
    // to the column's), what naming it raised is no refusal of the item's
    // conversion, and is passed on as raised.
    bool settled = false;
};

// The words naming an item as the element type of its column is named (by
// its dtype where it has one) and where it is; nullopt with what naming it
// raised left set.
std::optional<Column> named(Item& item) {
    item.settled = true;
    Column column;
    column.kind = item.kind;
    std::optional<std::string> text;
    if (item.dtype) {
        column.word = "an item of dtype";
        text = text_of(item.dtype.value.get());
    } else {
        column.word = "an item of type";
        text = type_name(item.object);
    }
    if (!text) return std::nullopt;
    column.text = *text + position(item.index);
    return column;
}

// Raises the refusal of an item that equals no 64-bit float.
std::nullopt_t refuse(Item& item) {
    if (!item.every_refusal) {
        item.settled = true;
        return std::nullopt;
    }
    if (const auto column = named(item)) {
        raise_error(ErrorClass::trial, refusal_text(nullptr, item.subject, *column));
    }
    return std::nullopt;
}

// Raises the refusal of an item past the largest 64-bit float, which no
// conversion the caller could make would turn into one.
std::nullopt_t too_large(Item& item) {
    if (const auto column = named(item)) {
        raise_error(ErrorClass::trial, too_large_text(item.subject, *column));
    }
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
std::optional<double> kept(Item& item, double x) {
    // A number without a value is a sample without a number, whatever kind.
    if (std::isnan(x)) return x;
    const auto same = equals(item.object, x);
    if (!same) return std::nullopt;
    // A number that rounds to an infinity it is not lies past the largest
    // float: a Decimal or a long double converts so, where an int or a
    // Fraction refuses with OverflowError.
    if (!*same) return std::isinf(x) ? too_large(item) : refuse(item);
    return x;
}

// An int (a bool among them) is a 64-bit float exactly up to 2**53, and
// asked beyond; named, where refused, as the item it came from.
std::optional<double> whole(Item& item, PyObject* number) {
    const double x = PyLong_AsDouble(number);
    if (x == -1.0 && PyErr_Occurred() != nullptr) return std::nullopt;
    if (std::fabs(x) < EXACT_INTEGERS) return x;
    const auto same = equals(number, x);
    if (!same) return std::nullopt;
    if (!*same) return refuse(item);
    return x;
}

// The 64-bit float the item equals; nullopt with its refusal raised, or
// with what its conversion raised left set.
std::optional<double> converted(Item& item) {
    PyObject* object = item.object;
    if (PyLong_Check(object)) return whole(item, object);
    // What the item says of itself is judged before it is converted: a date
    // or a time is no force, whatever number it would convert to.
    item.dtype = probe(object, "dtype");
    if (item.dtype.raised) return std::nullopt;
    if (item.dtype) {
        const auto said = attribute_text(item.dtype.value.get(), "kind");
        if (PyErr_Occurred() != nullptr) return std::nullopt;
        if (said && said->size() == 1) item.kind = *said;
    }
    if (item.kind == "M" || item.kind == "m") return refuse(item);
    // A whole number of another type is judged as the int it gives, since
    // its own comparison with a float may round it first (numpy's does).
    if (PyIndex_Check(object)) {
        Ref number = Ref::steal(PyNumber_Index(object));
        if (!number) return std::nullopt;
        return whole(item, number.get());
    }
    // A number with an imaginary part other than zero is no force; one whose
    // imaginary part is zero is its real part, which is what is converted
    // (converting the whole would drop the imaginary part, whatever it is).
    PyObject* real_part = object;
    Probe imag = probe(object, "imag");
    if (imag.raised) return std::nullopt;
    Probe real;
    if (imag) {
        const int truth = PyObject_IsTrue(imag.value.get());
        if (truth < 0) return std::nullopt;
        if (truth == 1) return refuse(item);
        real = probe(object, "real");
        if (real.raised) return std::nullopt;
        if (real) real_part = real.value.get();
    }
    const double x = PyFloat_AsDouble(real_part);
    if (x == -1.0 && PyErr_Occurred() != nullptr) return std::nullopt;
    return kept(item, x);
}

// What the item's code raised while it was read keeps the rule every
// argument keeps: only the conversion's own refusal, exactly a TypeError,
// ValueError or OverflowError, is the sentence, which names the item's
// place and type (a number past every float as too large for a 64-bit float,
// the rest as no number: None, a text, a date of the standard library, a
// signalling NaN, an array). Anything else (Ctrl-C, no memory, an error of
// the item's own class, even one derived from those three) stays as raised.
std::nullopt_t refused(Item& item) {
    if (item.settled) return std::nullopt;
    Ref kind = Ref::steal(take_conversion_error());
    if (!kind) return std::nullopt;
    if (kind.get() == PyExc_OverflowError) return too_large(item);
    item.settled = true;
    if (!item.every_refusal) return std::nullopt;
    const auto name = type_name(item.object);
    if (!name) return std::nullopt;
    raise_error(ErrorClass::trial, sequence_text(item.subject) + ": the item" +
                                       position(item.index) + " is of type " + *name +
                                       ", which is not a number");
    return std::nullopt;
}

// Whether an item is a text (str, bytes, bytearray) of the interpreter's
// own or of a compiled library's subclass (numpy's str_, bytes_): what
// converting one makes is a parse, never a number past any float (float()
// of "1e400" is an infinity). A class written in Python may give any
// subclass of them a number of its own, and is judged as any item.
bool text(PyObject* item) {
    if (!PyUnicode_Check(item) && !PyBytes_Check(item) && !PyByteArray_Check(item)) return false;
    return (PyType_GetFlags(Py_TYPE(item)) & Py_TPFLAGS_HEAPTYPE) == 0;
}

}  // namespace
}  // namespace items_cpp

std::optional<double> item_value(const Ref& object, std::size_t index, const std::string& subject) {
    if (const auto x = plain_number(object.get())) return x;
    items_cpp::Item item{object.get(), index, subject};
    if (auto x = items_cpp::converted(item)) return x;
    return items_cpp::refused(item);
}

Look item_past_any_float(const Ref& object, std::size_t index, const std::string& subject) {
    PyObject* held = object.get();
    // None, a sample a column lacks, is no number, and takes nothing to tell.
    if (PyFloat_Check(held) || held == Py_None) return Look::on;
    if (items_cpp::text(held)) return Look::text;
    items_cpp::Item item{held, index, subject, false};
    if (!items_cpp::converted(item)) items_cpp::refused(item);
    return PyErr_Occurred() != nullptr ? Look::past : Look::on;
}

}  // namespace tavrolin::python::column
