#pragma once

// The parts of the reading of a column, one reader per way a column can
// describe itself; `read.cpp` calls them in the order of judgement.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "python/convert.hpp"
#include "python/ref.hpp"

namespace tavrolin::python::column {

// An attribute asked of an object: absent (it raised AttributeError, which
// is cleared), present with its value, or raised, with what it raised left
// set for the read to pass on. No other error is ever cleared by a probe.
struct Probe {
    Ref value;
    bool raised = false;
    explicit operator bool() const { return static_cast<bool>(value); }
};
Probe probe(PyObject* object, const char* name);

// str(value), or nullopt with what it raised left set.
std::optional<std::string> text_of(PyObject* value);

// The text of an attribute's value: nullopt where it is absent, or with
// what it raised left set.
std::optional<std::string> attribute_text(PyObject* object, const char* name);

// Whether the type of `object` comes from the package `name` or one of its modules.
bool from_module(PyObject* object, std::string_view name);

// Whether `object` is a numpy array: of numpy's own class, or of any
// subclass of it where `subclasses`.
bool numpy_array(PyObject* object, bool subclasses);

// The name the type of `object` goes by in a sentence: its module's name
// first, unless it is one of the interpreter's own types. nullopt with what
// asking raised left set.
std::optional<std::string> type_name(PyObject* object);

// What a column says of its samples before any of them is converted.
struct Column {
    const char* word = "dtype";    // "type" for Arrow, "format" for a buffer
    std::string text = "unknown";  // its element type's text form
    std::string kind;              // numpy's one-letter kind, where the type has one
    bool fields = false;           // named fields (a numpy structured dtype)
    bool float64 = false;
    bool encoded = false;          // a dictionary (a category) of numbers, decoded by a call
    bool wide = false;             // floats of more than 64 bits (numpy's long double, real or complex)
    std::optional<int> dimensions;  // where the column says how many it has
    std::size_t missing = 0;
    bool masked = false;  // the missing samples are a mask's
};

// How a column's element type reads: 64-bit floats, other numbers a call
// turns into them, what is not forces, other known types, or a spelling this
// reader does not know (asked of the column's array form).
bool numeric(const Column& column);
std::optional<std::string_view> not_forces(const Column& column);
bool known(const Column& column);
bool float64_spelling(std::string_view text);

// The samples a numpy mask hides, or nullopt for an object without a mask
// (or with what the object raised left set).
std::optional<std::size_t> masked_samples(PyObject* object);

// A count the object gave of its missing samples, or 0 where it keeps none;
// with what it raised left set.
std::size_t nulls_in(PyObject* object);

// Refusals: the sentence for a column that is no float64 trace as it is,
// naming the calls of `object` that make it one (none where `object` is
// null: an array only lent names no method of the column).
std::string refusal_text(PyObject* object, const std::string& subject, const Column& column);
std::string dimensions_text(const std::string& subject, int dimensions);
// The same for a column of `column.dimensions`, naming the calls that take
// the one column of `object` (a numpy grid of one column of numbers) and
// make it float64 as `column` says its samples need; with what its
// attributes raised left set.
std::string dimensions_text(PyObject* object, const std::string& subject, const Column& column);
std::string sequence_text(const std::string& subject);
// The sentence for an item (`column` naming it and its place) past the
// largest 64-bit float: no conversion can make it one, so none is advised.
std::string too_large_text(const std::string& subject, const Column& column);

// A tensor that lends no array form as it is (requires grad, sparse, a
// negated view, off the CPU): its sentence, or nullopt where it needs none.
std::optional<std::string> tensor_refusal(PyObject* tensor, const std::string& subject,
                                          const Column& column);

// The number of dimensions a `shape` gives (numpy, pandas, Polars, torch):
// nullopt where there is none or it is no tuple (or with what it raised left set).
std::optional<int> dimensions_of(PyObject* object);

// A column that names its element type by a library's dtype or Arrow's
// type: what it says, shape included. nullopt where it names none.
std::optional<Column> library_column(PyObject* object, std::optional<std::size_t> masked);

// The number a float holds, or an int of at most 2**53 in magnitude, which a
// 64-bit float holds exactly: read running no code and making no object, so
// the item needs no reference of its own while it is read. nullopt, with
// nothing raised, for any other item, which item_value reads. Inline, as a
// list of numbers is read at its pace.
inline std::optional<double> plain_number(PyObject* item) {
    // A float holds its number. Python's own float and int are told by
    // their type alone, first: a list of numbers is read at this pace.
    if (PyFloat_CheckExact(item)) return PyFloat_AsDouble(item);
    if (!PyLong_CheckExact(item) && !PyLong_Check(item)) {
        if (PyFloat_Check(item)) return PyFloat_AsDouble(item);
        return std::nullopt;
    }
    // Asked so that an int past 64 bits raises nothing: raising makes an object.
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(item, &overflow);
    constexpr long long exact = 1LL << 53;
    if (overflow != 0 || n < -exact || n > exact) return std::nullopt;
    return static_cast<double>(n);
}

// One item of a sequence (the `index`th) as the 64-bit float it equals.
// nullopt with TrialError raised, naming its place and type, where it
// equals none (an imaginary part, a date or a time, a number no 64-bit
// float holds or one past the largest) or is no number at all (its conversion refused it, by the
// rule of `conversion_refused`), else with what the item's code raised
// left set. The item is held: its code may drop the column's hold on it.
std::optional<double> item_value(const Ref& item, std::size_t index, const std::string& subject);

// What looking at an item of a column whose samples may lie past the
// largest 64-bit float finds: a number within reach of one (or no number,
// such as None, which a column may hold for a sample it lacks), an item past
// any float (its refusal raised, or what the item's code raised left set),
// or a text, which no conversion makes a number past any float: a column
// holding one is a column of texts (a file's cells read as text), and its
// own sentence is told without looking further.
enum class Look { on, past, text };

// The `index`th item of such a column, judged as item_value judges it.
Look item_past_any_float(const Ref& item, std::size_t index, const std::string& subject);

// Ctrl-C, looked for every few dozen items of a scan, whose items' own
// code may never run a line of Python that would look for it (numpy's
// iterator, a buffer, items of C types): true with KeyboardInterrupt (or
// what a handler raised) set, passed on as raised.
class Interruptible {
public:
    bool pressed() {
        if (++seen_ % EVERY != 0) return false;
        return PyErr_CheckSignals() != 0;
    }

private:
    // Few enough that items converting in C alone, slow ones too (a Decimal
    // of 20,000 digits, 45 microseconds), take milliseconds between looks,
    // and a loaded machine still sees a press within the bound; looking costs
    // a few nanoseconds, a small share of any item's.
    static constexpr unsigned EVERY = 64;
    unsigned seen_ = 0;
};

// Whether a column's samples may lie past the largest 64-bit float: it holds
// Python objects (numpy's object dtype, pandas' and Polars' object columns, a
// buffer of format "O"), which may be anything, or wider floats; never a
// column of texts, whatever kind its library gives it (pandas' str and string
// say "O").
bool may_pass_any_float(const Column& column);

// The first item of a buffer of Python objects past the largest 64-bit
// float, as item_past_any_float tells it: true with that refusal raised, or
// with what an item's code raised left set; false, with nothing raised,
// where there is none before its first text, or the object lends no such
// buffer of one dimension.
bool buffer_item_past_any_float(PyObject* object, const std::string& subject);

// The same for a numpy array of long doubles (real or complex) lending them
// as a buffer of one dimension in this machine's own layout: read in place,
// and only an item whose bits are past the largest 64-bit float asked of the
// array (by its index) and judged as item_past_any_float judges it. nullopt,
// with nothing raised, where the object lends no such buffer, for its items
// to be looked over one by one.
std::optional<bool> wide_item_past_any_float(PyObject* object, const std::string& subject);

// A numpy array of Python objects (of numpy's own class, in one dimension)
// passed over in place, up to its first item that is neither a float nor
// None: that item's index, and the array's length (the index where every
// item is one). Read running no code and asking no signal, so nothing can
// change the array meanwhile; the items from that index on are asked of the
// array one by one. nullopt for any other object, or with what asking the
// array raised (no memory) left set.
struct PlainObjects {
    std::size_t first_other;
    std::size_t count;
};
std::optional<PlainObjects> plain_objects(PyObject* object);

// A buffer asked of an object, given back as it goes: held only while what
// it lends is read.
struct HeldBuffer {
    Py_buffer view{};
    bool held = false;
    HeldBuffer() = default;
    HeldBuffer(const HeldBuffer&) = delete;
    HeldBuffer& operator=(const HeldBuffer&) = delete;
    ~HeldBuffer();
};

// Whether what asking an object for a buffer raised is the buffer
// protocol's own refusal (exactly a BufferError, or the conversion's own
// TypeError, ValueError or OverflowError), which is cleared: the object has
// no buffer to give. Anything else (Ctrl-C, no memory, an exporter's own
// error) stays set.
bool buffer_refused();

// The buffer protocol: a buffer of 8-byte floats in either byte order, and
// what any buffer says of itself (format and dimensions).
std::optional<Float64Buffer> any_float64_buffer(PyObject* object);
std::optional<Column> buffer_column(PyObject* object);

// numpy's array interface: what it says, and its float64 samples, read from
// the address its data gives or, as numpy reads it, from the bytes of the
// buffer its data lends (the column's own where its data is None). nullopt
// where it cannot be read: with `why` the words that follow the sentence of
// what a trace must be where they say more than that, or with what the
// exporter of its data raised left set.
std::optional<Column> interface_column(PyObject* object);
std::optional<Float64Buffer> interface_float64(PyObject* object, std::string& why);

// The Arrow PyCapsule interface (`__arrow_c_array__`, `__arrow_c_stream__`):
// what its schema says, and its samples where that is float64 without nulls.
struct ArrowRead {
    Column column;
    std::optional<std::vector<double>> values;
};
std::optional<ArrowRead> arrow_capsule(PyObject* object);

}  // namespace tavrolin::python::column
