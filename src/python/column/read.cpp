#include "python/column/read.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/assert.hpp"
#include "python/column/foreign.hpp"
#include "python/column/parts.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/ref.hpp"
#include "python/released.hpp"
#include "python/signature.hpp"

namespace tavrolin::python {

namespace column::read_cpp {
namespace {

using Values = std::optional<std::vector<double>>;

Values refuse(const std::string& text) {
    raise_error(ErrorClass::trial, text);
    return std::nullopt;
}

// Raised, or what the object raised while its text was made.
Values refuse_with(std::string text) {
    if (PyErr_Occurred() != nullptr) return std::nullopt;
    return refuse(text);
}

Values one_dimensional(PyObject* advised, const std::string& subject, Float64Buffer&& buffer) {
    if (buffer.dimensions != 1) {
        Column native;
        native.float64 = true;
        native.dimensions = buffer.dimensions;
        return refuse_with(dimensions_text(advised, subject, native));
    }
    return std::move(buffer.values);
}

// Only the conversion's own complaint of an object that is no sequence of
// numbers is the sentence of what a trace must be; what the column's own
// code raised while its items were reached (Ctrl-C, no memory, an error of
// its own) reaches the caller as it was raised. An item's refusal is the
// item's reader's, and names it.
Values not_a_trace(const std::string& subject) {
    if (PyErr_Occurred() != nullptr && !conversion_refused()) return std::nullopt;
    return refuse(sequence_text(subject));
}

// Items in the order the object iterates them, since indexing a column may
// look its labels up rather than its positions.
Values iterated(PyObject* object, const std::string& subject) {
    Ref items = Ref::steal(PyObject_GetIter(object));
    if (!items) return not_a_trace(subject);
    std::vector<double> values;
    Interruptible reading;
    while (Ref item = Ref::steal(PyIter_Next(items.get()))) {
        const auto x = item_value(item, values.size(), subject);
        if (!x || reading.pressed()) return std::nullopt;
        values.push_back(*x);
    }
    if (PyErr_Occurred()) return not_a_trace(subject);
    return values;
}

// A sequence's items from `values.size()` on, of the `count` it had.
Values sequence_from(PyObject* object, const std::string& subject, Py_ssize_t count,
                     std::vector<double> values) {
    Interruptible reading;
    for (auto i = static_cast<Py_ssize_t>(values.size()); i < count; ++i) {
        Ref item = Ref::steal(PySequence_GetItem(object, i));
        if (!item) return not_a_trace(subject);
        const auto x = item_value(item, static_cast<std::size_t>(i), subject);
        if (!x || reading.pressed()) return std::nullopt;
        values.push_back(*x);
    }
    return values;
}

Values sequence(PyObject* object, const std::string& subject) {
    if (PyUnicode_Check(object) || !PySequence_Check(object)) return not_a_trace(subject);
    const Py_ssize_t count = PySequence_Size(object);
    if (count < 0) return not_a_trace(subject);
    std::vector<double> values;
    if (!reserve_items(values, count)) return std::nullopt;
    return sequence_from(object, subject, count, std::move(values));
}

// The first item past the largest 64-bit float of a column held by
// `holder` (null where none holds it) whose samples may lie there, before
// its first text, as a sequence holding it is told: true with that refusal,
// or what reaching an item raised (Ctrl-C among them), set.
bool item_past_any_float_in(PyObject* holder, const Column& column, const std::string& subject) {
    if (holder == nullptr || !may_pass_any_float(column)) return false;
    if (std::string_view(column.word) == "format") return buffer_item_past_any_float(holder, subject);
    if (column.wide) {
        if (const auto found = wide_item_past_any_float(holder, subject)) return *found;
    }
    if (const auto plain = plain_objects(holder)) {
        Interruptible scan;
        for (std::size_t i = plain->first_other; i < plain->count; ++i) {
            Ref item = Ref::steal(PySequence_GetItem(holder, static_cast<Py_ssize_t>(i)));
            if (!item) return !conversion_refused();
            const Look look = item_past_any_float(item, i, subject);
            if (look == Look::past) return true;
            if (look == Look::text) return false;
            if (scan.pressed()) return true;
        }
        return false;
    }
    if (PyErr_Occurred() != nullptr) return true;
    // Items in the order the column iterates them, as a sequence's are read.
    Ref items = Ref::steal(PyObject_GetIter(holder));
    if (!items) return !conversion_refused();
    Interruptible scan;
    for (std::size_t i = 0; Ref item = Ref::steal(PyIter_Next(items.get())); ++i) {
        const Look look = item_past_any_float(item, i, subject);
        if (look == Look::past) return true;
        if (look == Look::text) return false;
        if (scan.pressed()) return true;
    }
    return PyErr_Occurred() != nullptr && !conversion_refused();
}

// The sentence for a column that is no float64 trace as it is: its
// conversion advised, save where one of its samples is past the largest
// 64-bit float, which no conversion could make a float; that item is told
// instead. Empty with that refusal, or what reaching an item raised, set.
std::string not_float64(PyObject* advised, PyObject* holder, const std::string& subject,
                        const Column& column) {
    if (item_past_any_float_in(holder, column, subject)) return std::string();
    return refusal_text(advised, subject, column);
}

// What a column's description says before anything of it is converted:
// its shape, then what its samples are, then what it marks missing.
// nullopt where the column may be read as it says. `holder` holds its
// items, where they may be looked over.
std::optional<std::string> judged(PyObject* advised, PyObject* holder, const std::string& subject,
                                  const Column& column) {
    if (column.dimensions && *column.dimensions != 1) {
        return dimensions_text(advised, subject, column);
    }
    if (not_forces(column)) return refusal_text(advised, subject, column);
    if (advised != nullptr && from_module(advised, "torch")) {
        if (auto tensor = tensor_refusal(advised, subject, column)) return tensor;
        if (PyErr_Occurred() != nullptr) return std::string();
    }
    // A spelling this reader does not know is asked of the array form.
    if (!known(column) && column.missing == 0) return std::nullopt;
    if (!column.float64 || column.missing > 0 || column.encoded) {
        return not_float64(advised, holder, subject, column);
    }
    return std::nullopt;
}

struct Reading {
    const std::string subject;
    // The column whose methods advice may name; null for an array only lent.
    PyObject* advised;
    // Whether the object's array form may be asked for: not of an array
    // that is itself an array form.
    bool lends = true;
};

Values read(PyObject* object, const Reading& how);

// A column whose samples a numpy mask hides: they are missing whatever
// numbers lie under them. Named by the element type of `array` (its array
// form, or null where it lends none); no call is advised, since nothing
// says what the methods of the object that lent it do.
Values masked_refusal(PyObject* array, const std::string& subject, std::size_t masked) {
    Column hidden;
    if (array != nullptr) {
        if (auto inner = library_column(array, std::nullopt)) hidden = std::move(*inner);
        if (PyErr_Occurred() != nullptr) return std::nullopt;
    }
    hidden.missing = masked;
    hidden.masked = true;
    return refuse_with(judged(nullptr, array, subject, hidden).value_or(std::string()));
}

// An array form is judged as the array it is, however the object lending
// it describes itself; no call of the lender's is advised.
Values lent(PyObject* object, const Reading& how) {
    Ref array = Ref::steal(PyObject_CallMethod(object, "__array__", nullptr));
    if (!array) return std::nullopt;
    return read(array.get(), Reading{how.subject, nullptr, false});
}

// The order of judgement, written once: a mask, a native float64 buffer,
// then the first description the column gives of itself (a library's dtype
// or Arrow type, numpy's array interface, a buffer's format, an Arrow
// schema), judged before any of its samples is converted; then an array
// form judged as the array it is; then a sequence's items.
Values read(PyObject* object, const Reading& how) {
    const std::string& subject = how.subject;
    // A sample a numpy mask hides is missing, whatever number lies under it.
    const std::optional<std::size_t> masked = masked_samples(object);
    if (PyErr_Occurred() != nullptr) return std::nullopt;
    PyObject* advised = how.advised != nullptr ? object : nullptr;
    if (masked.value_or(0) == 0) {
        if (auto buffer = any_float64_buffer(object)) {
            return one_dimensional(advised, subject, std::move(*buffer));
        }
        if (PyErr_Occurred() != nullptr) return std::nullopt;
    }

    if (auto column = library_column(object, masked)) {
        if (auto refusal = judged(advised, object, subject, *column)) return refuse_with(*refusal);
        // 64-bit floats, none missing, or a spelling this reader does not
        // know: through the array form where it lends one of float64 ...
        Probe array_form = probe(object, "__array__");
        if (array_form && how.lends) {
            Ref array = Ref::steal(PyObject_CallNoArgs(array_form.value.get()));
            if (!array) return std::nullopt;
            // Whatever the object says of its samples, a mask its array form
            // keeps hides some: the numbers under it are no forces.
            const std::optional<std::size_t> hidden = masked_samples(array.get());
            if (PyErr_Occurred() != nullptr) return std::nullopt;
            if (hidden.value_or(0) > 0) return masked_refusal(array.get(), subject, *hidden);
            if (auto buffer = any_float64_buffer(array.get())) {
                return one_dimensional(nullptr, subject, std::move(*buffer));
            }
        }
        if (PyErr_Occurred() != nullptr) return std::nullopt;
        // ... else its items, where it says they are 64-bit floats; a
        // spelling not known whose array form holds no float64 is refused.
        if (known(*column)) return iterated(object, subject);
        return refuse(refusal_text(advised, subject, *column));
    }
    if (PyErr_Occurred() != nullptr) return std::nullopt;

    // An object naming no element type whose own mask hides samples: they
    // are missing whatever its numbers are, as a masked array's are. Named
    // by its array form's element type where it lends one; no call of its
    // own is advised, since nothing says what its methods do.
    if (masked.value_or(0) > 0) {
        Probe array_form = probe(object, "__array__");
        if (PyErr_Occurred() != nullptr) return std::nullopt;
        Ref array;
        if (array_form) {
            array = Ref::steal(PyObject_CallNoArgs(array_form.value.get()));
            if (!array) return std::nullopt;
        }
        return masked_refusal(array.get(), subject, *masked);
    }

    // A table or a grid names its shape without one element type (a pandas
    // frame): its dimensions are judged before anything of it is converted.
    if (const auto dimensions = dimensions_of(object); dimensions && *dimensions != 1) {
        Column table;
        table.dimensions = dimensions;
        return refuse_with(dimensions_text(advised, subject, table));
    }
    if (PyErr_Occurred() != nullptr) return std::nullopt;

    if (auto column = interface_column(object)) {
        if (auto refusal = judged(nullptr, nullptr, subject, *column)) return refuse_with(*refusal);
        std::string why;
        if (auto values = interface_float64(object, why)) return std::move(values->values);
        if (PyErr_Occurred() != nullptr) return std::nullopt;
        return refuse(sequence_text(subject) + why);
    }
    if (PyErr_Occurred() != nullptr) return std::nullopt;

    // A buffer of other numbers than 64-bit floats is a sequence of them,
    // each read as the number it is; what is not a number is refused.
    if (auto column = buffer_column(object)) {
        if (column->dimensions != 1) return refuse(dimensions_text(subject, *column->dimensions));
        // Only the formats a memoryview indexes: items of others cannot be read one by one.
        if (!numeric(*column) || !foreign::indexable_format(column->text)) {
            return refuse_with(not_float64(nullptr, object, subject, *column));
        }
    }
    if (PyErr_Occurred() != nullptr) return std::nullopt;

    if (auto arrow = arrow_capsule(object)) {
        if (auto refusal = judged(nullptr, nullptr, subject, arrow->column)) return refuse_with(*refusal);
        if (arrow->values) return std::move(*arrow->values);
        return refuse(sequence_text(subject));
    }
    if (PyErr_Occurred() != nullptr) return std::nullopt;

    if (how.lends) {
        Probe array_form = probe(object, "__array__");
        if (array_form) return lent(object, how);
        if (PyErr_Occurred() != nullptr) return std::nullopt;
    }
    return sequence(object, subject);
}

}  // namespace
}  // namespace column::read_cpp

std::optional<std::vector<double>> read_float64_values(const LibraryCalls&, PyObject* object,
                                                       const char* name) {
    return column::read_cpp::read(object, column::read_cpp::Reading{std::string(name), object});
}

bool python_sequence(PyObject* object) {
    return PyList_CheckExact(object) != 0 || PyTuple_CheckExact(object) != 0;
}

std::optional<std::vector<double>> read_python_numbers(PyObject* object, const char* name) {
    namespace r = column::read_cpp;
    TAVROLIN_ASSERT(python_sequence(object), "a column read as a list or tuple is neither");
    // Its type gives none of the descriptions read() asks for first, so its
    // reading is read()'s of a sequence: its items', each read once.
    const bool list = PyList_CheckExact(object) != 0;
    const std::string subject(name);
    const Py_ssize_t count = list ? PyList_Size(object) : PyTuple_Size(object);
    std::vector<double> values;
    if (!reserve_items(values, count)) return std::nullopt;
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = list ? PyList_GetItem(object, i) : PyTuple_GetItem(object, i);
        if (item == nullptr) return r::not_a_trace(subject);
        if (!PyFloat_CheckExact(item) && !PyLong_CheckExact(item)) {
            // An item of another type might convert itself through its
            // library's code: from it on, the reading is a library call.
            const LibraryCalls calls;
            return r::sequence_from(object, subject, count, std::move(values));
        }
        auto x = column::plain_number(item);
        // An int past 2**53 is compared with the float it rounds to, which
        // makes objects: a collection they start may run code that drops
        // the list's hold on the item.
        if (!x) x = column::item_value(Ref::borrow(item), static_cast<std::size_t>(i), subject);
        if (!x) return std::nullopt;
        values.push_back(*x);
    }
    return values;
}

}  // namespace tavrolin::python
