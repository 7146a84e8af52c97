#include "python/trial.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/number_text.hpp"
#include "core/read.hpp"
#include "python/classes.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/functions.hpp"
#include "python/module_attributes.hpp"
#include "python/plate.hpp"
#include "python/ref.hpp"
#include "python/signature.hpp"
#include "python/text_forms.hpp"
#include "registry/files.hpp"

namespace tavrolin::python {

using core::Acquisition;

// ---------------------------------------------------------------------------
// Records.

bool TrialObject::acquisition_complete() const {
    return capture && core::is_complete(capture->acquisition);
}

std::string sentinel_name(const core::Sentinel& sentinel) {
    switch (sentinel.kind) {
        case core::Sentinel::Kind::zero: return "zero";
        case core::Sentinel::Kind::negative_one: return "negative_one";
        case core::Sentinel::Kind::value: break;
    }
    return "value(" + core::message_number(sentinel.value) + ")";
}

namespace trial_cpp {
namespace {

struct Counts {
    std::size_t matching = 0;
    std::size_t no_number = 0;
};

// A sample that carries no number is never compared with the convention;
// the comparison is IEEE equality, so -0.0 reads the zero convention.
Counts count_samples(const std::vector<double>& values, const std::optional<core::Sentinel>& sentinel) {
    // x - x is zero for every finite x and NaN for the rest: a test the
    // compiler runs on several samples a step, so that a long trace is
    // counted at the pace of memory.
    const auto finite = [](double x) { return x - x == 0.0; };
    Counts counts;
    for (double x : values) counts.no_number += !finite(x);
    if (sentinel) {
        const double marker = sentinel->number();
        for (double x : values) counts.matching += (x == marker) & finite(x);
    }
    return counts;
}

// ---------------------------------------------------------------------------
// Acquisition.

std::string acquisition_text(const Acquisition& a) {
    const auto absent = core::missing(a);
    return std::string("Acquisition(is_complete=") + truth(absent.empty()) +
           ", missing=" + name_list(absent) + ")";
}

constexpr char acquisition_doc[] =
    "Acquisition(filter_at_capture=None, tare_state=None, plate_natural_frequency_hz=None, "
    "floor_surface=None, firmware_version=None)\n--\n\n"
    "The five acquisition facts that are not already on the trial.\n"
    "\n"
    "`sample_rate_hz` is the sixth member of the fingerprint's acquisition block and is\n"
    "carried by the `Trial`, so it is not repeated here. A block that cannot be filled\n"
    "fingerprints as incomplete rather than as matching: the most consequential setting in\n"
    "one open tool is a contact debounce living in firmware, and no reanalysis recovers\n"
    "from not knowing it.";

PyObject* new_acquisition(const Arguments& a) {
    Acquisition block;
    if (!argument(a, 0, block.filter_at_capture) || !argument(a, 1, block.tare_state) ||
        !argument(a, 2, block.plate_natural_frequency_hz) || !argument(a, 3, block.floor_surface) ||
        !argument(a, 4, block.firmware_version)) {
        return nullptr;
    }
    return wrap(std::move(block));
}

PyGetSetDef acquisition_attributes[] = {
    attribute<Acquisition>("filter_at_capture",
                           [](const Acquisition& a) { return to_python(a.filter_at_capture); }),
    attribute<Acquisition>("tare_state", [](const Acquisition& a) { return to_python(a.tare_state); }),
    attribute<Acquisition>("plate_natural_frequency_hz", [](const Acquisition& a) {
        return to_python(a.plate_natural_frequency_hz);
    }),
    attribute<Acquisition>("floor_surface",
                           [](const Acquisition& a) { return to_python(a.floor_surface); }),
    attribute<Acquisition>("firmware_version",
                           [](const Acquisition& a) { return to_python(a.firmware_version); }),
    attribute<Acquisition>(
        "is_complete", [](const Acquisition& a) { return to_python(core::is_complete(a)); },
        "True only when every member is present. Anything less and results from this trial\n"
        "carry `acquisition_complete = False`."),
    attribute<Acquisition>(
        "missing", [](const Acquisition& a) { return to_python(core::missing(a)); },
        "Names of the members still missing, so a user can see what to go and find."),
    {},
};

// ---------------------------------------------------------------------------
// Sentinel.

std::string sentinel_text(const core::Sentinel& s) { return "Sentinel(" + sentinel_name(s) + ")"; }

constexpr char zero_doc[] =
    "zero()\n--\n\n"
    "The convention behind the measured case: a commercial export writes 0.00 to\n"
    "height, time and reactive strength index together.";
constexpr char negative_one_doc[] = "negative_one()\n--\n\n";
constexpr char value_doc[] = "value(missing_value)\n--\n\n";

PyObject* sentinel_zero(PyObject*, const Arguments&) {
    return wrap(core::Sentinel{core::Sentinel::Kind::zero, 0.0});
}

PyObject* sentinel_negative_one(PyObject*, const Arguments&) {
    return wrap(core::Sentinel{core::Sentinel::Kind::negative_one, 0.0});
}

PyObject* sentinel_value(PyObject*, const Arguments& a) {
    double value = 0.0;
    if (!argument(a, 0, value)) return nullptr;
    return wrap(core::Sentinel{core::Sentinel::Kind::value, value});
}

PyGetSetDef sentinel_attributes[] = {
    attribute<core::Sentinel>("name",
                              [](const core::Sentinel& s) { return to_python(sentinel_name(s)); }),
    {},
};

PyMethodDef sentinel_methods[] = {
    function<zero_doc, sentinel_zero>(METH_STATIC),
    function<negative_one_doc, sentinel_negative_one>(METH_STATIC),
    function<value_doc, sentinel_value>(METH_STATIC),
    {},
};

// ---------------------------------------------------------------------------
// ReadReport.

std::string read_report_text(const ReadReport& r) {
    return "ReadReport(source='" + r.source + "', delimiter=" + debug_quoted(r.delimiter) +
           ", force_column=" + std::to_string(r.force_column) +
           ", rows_read=" + std::to_string(r.rows_read) +
           ", columns_per_row=" + std::to_string(r.columns_per_row) +
           ", blank_lines_skipped=" + std::to_string(r.blank_lines_skipped) + ")";
}

PyGetSetDef read_report_attributes[] = {
    attribute<ReadReport>("source", [](const ReadReport& r) { return to_python(r.source); },
                          "The file this trace was read from."),
    attribute<ReadReport>("delimiter", [](const ReadReport& r) { return to_python(r.delimiter); }),
    attribute<ReadReport>("force_column",
                          [](const ReadReport& r) { return to_python(r.force_column); }),
    attribute<ReadReport>("rows_read", [](const ReadReport& r) { return to_python(r.rows_read); }),
    attribute<ReadReport>("columns_per_row",
                          [](const ReadReport& r) { return to_python(r.columns_per_row); }),
    attribute<ReadReport>("blank_lines_skipped",
                          [](const ReadReport& r) { return to_python(r.blank_lines_skipped); }),
    {},
};

// ---------------------------------------------------------------------------
// SentinelPartition.

std::string partition_text(const SentinelPartition& p) {
    return "SentinelPartition(kept=" + std::to_string(p.kept.size()) +
           ", dropped=" + std::to_string(p.dropped_indices.size()) + ")";
}

PyGetSetDef partition_attributes[] = {
    attribute<SentinelPartition>("exclusions",
                                 [](const SentinelPartition& p) { return wrap(p.exclusions); }),
    attribute<SentinelPartition>("kept",
                                 [](const SentinelPartition& p) { return to_python(p.kept); }),
    attribute<SentinelPartition>(
        "dropped_indices", [](const SentinelPartition& p) { return to_python(p.dropped_indices); }),
    {},
};

// ---------------------------------------------------------------------------
// Trial.

std::string trial_text(const TrialObject& t) {
    const double interval = 1.0 / t.trace.sample_rate_hz;
    const double duration = static_cast<double>(t.trace.samples.size()) * interval;
    return "Trial(sample_count=" + std::to_string(t.trace.samples.size()) +
           ", sample_rate_hz=" + core::message_number(t.trace.sample_rate_hz) +
           ", duration_seconds=" + core::fixed_number(duration, 3) +
           ", acquisition_complete=" + truth(t.acquisition_complete()) +
           ", reported_samples=" + std::to_string(t.exclusions.dropped_samples) + ")";
}

constexpr char trial_doc[] =
    "Trial(force_newtons, sample_rate_hz, acquisition=None, plate=None, sentinel=None)\n--\n\n"
    "A single trial: vertical ground reaction force in newtons against a sample rate.";

PyObject* new_trial(const Arguments& a) {
    double rate = 0.0;
    std::optional<Acquisition> acquisition;
    std::optional<core::SavedPlate> plate;
    std::optional<core::Sentinel> sentinel;
    if (!argument(a, 1, rate) || !argument(a, 2, acquisition) || !argument(a, 3, plate) ||
        !argument(a, 4, sentinel)) {
        return nullptr;
    }
    auto samples = read_float64_values(a[0], "force_newtons");
    if (!samples) return nullptr;
    return trial_of_values(std::move(*samples), acquisition, plate, sentinel, rate, std::nullopt);
}

constexpr char time_at_doc[] = "time_at($self, index)\n--\n\n";

PyObject* trial_time_at(PyObject* self, const Arguments& a) {
    std::size_t index = 0;
    if (!argument(a, 0, index)) return nullptr;
    const TrialObject& trial = value_of<TrialObject>(self);
    const std::size_t count = trial.trace.samples.size();
    if (index >= count) {
        return raise_error(ErrorClass::trial, "sample index " + std::to_string(index) +
                                                  " is past the end of a trace of " +
                                                  std::to_string(count) + " samples");
    }
    return to_python(static_cast<double>(index) * (1.0 / trial.trace.sample_rate_hz));
}

PyMethodDef trial_methods[] = {
    function<time_at_doc, trial_time_at>(),
    {},
};

Py_ssize_t trial_length(PyObject* self) {
    return static_cast<Py_ssize_t>(value_of<TrialObject>(self).trace.samples.size());
}

PyGetSetDef trial_attributes[] = {
    attribute<TrialObject>("sample_count", [](const TrialObject& t) {
        return to_python(t.trace.samples.size());
    }),
    attribute<TrialObject>("sample_rate_hz",
                           [](const TrialObject& t) { return to_python(t.trace.sample_rate_hz); }),
    attribute<TrialObject>("sample_interval_seconds", [](const TrialObject& t) {
        return to_python(1.0 / t.trace.sample_rate_hz);
    }),
    attribute<TrialObject>("duration_seconds", [](const TrialObject& t) {
        return to_python(static_cast<double>(t.trace.samples.size()) *
                         (1.0 / t.trace.sample_rate_hz));
    }),
    attribute<TrialObject>(
        "force_newtons", [](const TrialObject& t) { return to_python(t.trace.samples); },
        "The trace as a list of floats. This is a copy; the trial owns its own samples."),
    attribute<TrialObject>("acquisition", [](const TrialObject& t) -> PyObject* {
        if (!t.capture) Py_RETURN_NONE;
        return wrap(t.capture->acquisition);
    }),
    attribute<TrialObject>(
        "plate",
        [](const TrialObject& t) -> PyObject* {
            if (!t.capture || !t.capture->plate) Py_RETURN_NONE;
            return wrap(*t.capture->plate);
        },
        "The saved plate the block was filled from, and None where the caller typed the members\n"
        "or stated none. A result carries the members either way; this is what says which plate\n"
        "they were typed into, so two results off one name after an edit differ visibly."),
    attribute<TrialObject>(
        "acquisition_complete",
        [](const TrialObject& t) { return to_python(t.acquisition_complete()); },
        "True only when a complete acquisition block was supplied."),
    attribute<TrialObject>(
        "exclusions", [](const TrialObject& t) { return wrap(t.exclusions); },
        "Samples that match the declared sentinel convention or are not finite. They are\n"
        "counted, reported and left in place."),
    attribute<TrialObject>(
        "read_report",
        [](const TrialObject& t) -> PyObject* {
            if (!t.read_report) Py_RETURN_NONE;
            return wrap(*t.read_report);
        },
        "What the reader decided about the file this trace came from, or None for a trace\n"
        "handed in as an array, where the caller read the file and this package did not."),
    {},
};

// ---------------------------------------------------------------------------
// Functions.

constexpr char partition_doc[] =
    "partition_sentinel_values(values, sentinel)\n--\n\n"
    "Split a column of results into measurements and sentinels.\n"
    "\n"
    "For a table of per-trial results, not for a force trace: removing samples from a trace\n"
    "would close the gap and shift every later timestamp. A trace declares its sentinel\n"
    "convention through `Trial(sentinel=...)`, which reports without removing.";

PyObject* partition_sentinel_values(PyObject*, const Arguments& a) {
    core::Sentinel sentinel;
    if (!argument(a, 1, sentinel)) return nullptr;
    auto values = read_float64_values(a[0], "values");
    if (!values) return nullptr;
    core::Partition partition = core::partition_sentinels(*values, sentinel);
    const Counts counts = count_samples(*values, sentinel);
    SentinelPartition out;
    out.exclusions.samples_matching_the_convention = counts.matching;
    out.exclusions.samples_carrying_no_number = counts.no_number;
    out.exclusions.reason =
        "matched the " + sentinel_name(sentinel) + " sentinel convention, or was not finite";
    out.exclusions.sentinel_convention = sentinel_name(sentinel);
    out.exclusions.dropped_samples = partition.dropped_indices.size();
    out.kept = std::move(partition.kept);
    out.dropped_indices = std::move(partition.dropped_indices);
    return wrap(std::move(out));
}

constexpr char read_force_file_doc[] =
    "read_force_file(path, *, sample_rate_hz, delimiter, force_column, sentinel=None, "
    "acquisition=None, plate=None)\n--\n\n"
    "Read a trace from a delimited text export.\n"
    "\n"
    "The file is read by the engine, so which bytes are numbers is decided in one place for\n"
    "every surface rather than in each caller's own loader.\n"
    "\n"
    "Nothing here is inferred. `sample_rate_hz`, `delimiter` and `force_column` are\n"
    "keyword-only and undefaulted, so omitting one raises: a rate that is guessed scales\n"
    "every velocity, displacement, impulse and rate of force development with it, and a\n"
    "guessed column can be the wrong one quietly.";

PyObject* read_force_file(PyObject*, const Arguments& a) {
    Path path;
    double rate = 0.0;
    std::string delimiter;
    std::size_t force_column = 0;
    std::optional<core::Sentinel> sentinel;
    std::optional<Acquisition> acquisition;
    std::optional<core::SavedPlate> plate;
    if (!argument(a, 0, path) || !argument(a, 1, rate) || !argument(a, 2, delimiter) ||
        !argument(a, 3, force_column) || !argument(a, 4, sentinel) ||
        !argument(a, 5, acquisition) || !argument(a, 6, plate)) {
        return nullptr;
    }
    const auto separator = field_separator("read_force_file", delimiter);
    if (!separator) return nullptr;
    // The batch engine's trial files are read the same way: regular files
    // only, opened without waiting, read up to their size.
    auto text = registry::files::read_regular_file(path.native, registry::files::ErrorText::plain);
    if (text.index() == 1) {
        return raise_refusal(core::Refusal::file_not_read(path.display, std::get<1>(text)));
    }
    if (!core::is_utf8(std::get<0>(text))) {
        return raise_refusal(
            core::Refusal::file_not_read(path.display, "the file's bytes are not UTF-8 text"));
    }
    auto column = core::read_delimited_column(std::get<0>(text), *separator, force_column);
    if (auto* error = std::get_if<core::ReadError>(&column)) {
        return raise_refusal(core::refusal_from(std::move(*error)));
    }
    auto& read = std::get<core::ReadColumn>(column);
    ReadReport report{path.display,      separator->label(),   read.column_index,
                      read.rows_read,    read.columns_per_row, read.blank_lines_skipped,
                      core::blank_lines_moved_samples(read)};
    return trial_of_values(std::move(read.values), acquisition, plate, sentinel, rate,
                           std::move(report));
}

PyMethodDef trial_functions[] = {
    function<partition_doc, partition_sentinel_values>(),
    function<read_force_file_doc, read_force_file>(),
    {},
};

}  // namespace
}  // namespace trial_cpp

// The trace conversion's own helpers.
namespace trial_conversion {
namespace {

// What a column says of its samples: the element type it names, whether
// that is a 64-bit float in some spelling, and how many samples it marks
// missing apart from NaN (nulls, or samples a numpy mask hides).
struct Column {
    const char* word = "dtype";    // "type" for an Arrow array, which names it so
    std::string text = "unknown";  // its text form, "unknown" when it has none
    std::string kind;              // numpy's one-letter kind, where the dtype has one
    bool fields = false;           // a numpy dtype of named fields
    bool float64 = false;
    std::size_t missing = 0;
    bool masked = false;  // the missing samples are a numpy mask's
};

// A buffer of 8-byte floats in the byte order this machine does not use (a
// numpy ">f8" array here): the same numbers, each turned around as it is
// copied. Its bytes come in C order whatever its strides.
std::optional<Float64Buffer> swapped_float64_buffer(PyObject* object) {
    if (!PyObject_CheckBuffer(object)) return std::nullopt;
    Ref view = Ref::steal(PyMemoryView_FromObject(object));
    Ref format = view ? Ref::steal(PyObject_GetAttrString(view.get(), "format")) : Ref();
    Ref itemsize = format ? Ref::steal(PyObject_GetAttrString(view.get(), "itemsize")) : Ref();
    Ref ndim = itemsize ? Ref::steal(PyObject_GetAttrString(view.get(), "ndim")) : Ref();
    const char* text = ndim ? PyUnicode_AsUTF8AndSize(format.get(), nullptr) : nullptr;
    if (text == nullptr) {
        PyErr_Clear();
        return std::nullopt;
    }
    const std::string_view f(text);
    const bool swapped = std::endian::native == std::endian::little ? (f == ">d" || f == "!d")
                                                                    : f == "<d";
    if (!swapped || PyLong_AsLong(itemsize.get()) != 8) {
        PyErr_Clear();
        return std::nullopt;
    }
    Float64Buffer out;
    out.dimensions = static_cast<int>(PyLong_AsLong(ndim.get()));
    if (out.dimensions != 1) return out;
    Ref bytes = Ref::steal(PyObject_CallMethod(view.get(), "tobytes", nullptr));
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (!bytes || PyBytes_AsStringAndSize(bytes.get(), &data, &size) < 0) {
        PyErr_Clear();
        return std::nullopt;
    }
    out.values.resize(static_cast<std::size_t>(size) / sizeof(double));
    for (std::size_t i = 0; i < out.values.size(); ++i) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, data + i * sizeof(double), sizeof(bits));
        bits = __builtin_bswap64(bits);
        std::memcpy(&out.values[i], &bits, sizeof(bits));
    }
    return out;
}

std::optional<Float64Buffer> any_float64_buffer(PyObject* object) {
    if (auto buffer = float64_buffer(object)) return buffer;
    return swapped_float64_buffer(object);
}

// The text of an attribute's value, or nullopt (no error left set).
std::optional<std::string> attribute_text(PyObject* object, const char* name) {
    Ref value = Ref::steal(PyObject_GetAttrString(object, name));
    Ref text = value ? Ref::steal(PyObject_Str(value.get())) : Ref();
    const char* utf8 = text ? PyUnicode_AsUTF8AndSize(text.get(), nullptr) : nullptr;
    if (utf8 == nullptr) {
        PyErr_Clear();
        return std::nullopt;
    }
    return std::string(utf8);
}

// An attribute that holds data rather than a method: numpy.ma's `mask` and
// Arrow's `null_count`, where pandas and Polars have methods of those names.
Ref data_attribute(PyObject* object, const char* name) {
    Ref value = Ref::steal(PyObject_GetAttrString(object, name));
    if (!value) {
        PyErr_Clear();
        return Ref();
    }
    if (PyCallable_Check(value.get())) return Ref();
    return value;
}

// After a count of missing samples failed: clears what says the object
// keeps no such count (no such attribute, a value of another kind), and
// leaves set whatever else it raised (Ctrl-C, no memory, its own error),
// which the read passes on: a count never given is no count of none.
void keep_what_the_object_raised() {
    if (PyErr_ExceptionMatches(PyExc_AttributeError) || PyErr_ExceptionMatches(PyExc_TypeError) ||
        PyErr_ExceptionMatches(PyExc_ValueError) || PyErr_ExceptionMatches(PyExc_OverflowError)) {
        PyErr_Clear();
    }
}

// A count of missing samples, or 0; on an error the object raised, 0 with
// that error left set.
std::size_t count_of(Ref count) {
    Ref index = count ? Ref::steal(PyNumber_Index(count.get())) : Ref();
    const Py_ssize_t n = index ? PyLong_AsSsize_t(index.get()) : 0;
    if (PyErr_Occurred() != nullptr) keep_what_the_object_raised();
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// The samples a numpy mask hides, or nullopt for an object without a mask;
// with an error the object raised left set, as `count_of` leaves it.
std::optional<std::size_t> masked_samples(PyObject* object) {
    Ref mask = data_attribute(object, "mask");
    if (!mask || !PyObject_HasAttrString(object, "filled")) return std::nullopt;
    return count_of(Ref::steal(PyObject_CallMethod(mask.get(), "sum", nullptr)));
}

// An Arrow array or chunked array: no dtype, its element type as `type` and
// its nulls counted as data.
bool from_arrow(PyObject* object) {
    return !PyObject_HasAttrString(object, "dtype") && PyObject_HasAttrString(object, "type") &&
           data_attribute(object, "null_count");
}

bool from_module(PyObject* object, std::string_view name) {
    const auto module = attribute_text(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__module__");
    return module && module->starts_with(name) &&
           (module->size() == name.size() || (*module)[name.size()] == '.');
}

// numpy's spellings of its float64, in any byte order: a NaN among its
// samples is a sample without a number, since such a column has no null.
bool numpy_float64(std::string_view text) {
    return text == "float64" || text == "f8" || text == "<f8" || text == ">f8" || text == "=f8";
}

// Other libraries name the same numbers otherwise: pandas' nullable Float64
// and its Arrow-backed double[pyarrow], Polars' Float64, Arrow's double; a
// dtype that says it holds floats of 8 bytes is one too.
bool float64_spelling(std::string_view text, PyObject* dtype) {
    return numpy_float64(text) || text == "Float64" || text == "double" ||
           text == "double[pyarrow]" || text == "float64[pyarrow]" ||
           (dtype != nullptr && attribute_text(dtype, "kind") == "f" &&
            attribute_text(dtype, "itemsize") == "8");
}

std::size_t nulls_in(PyObject* object) {
    // The count the column keeps (Polars' null_count(), Arrow's null_count),
    // else what pandas' isna() marks.
    Ref count;
    if (PyObject_HasAttrString(object, "null_count")) {
        count = Ref::steal(PyObject_GetAttrString(object, "null_count"));
        if (count && PyCallable_Check(count.get())) {
            count = Ref::steal(PyObject_CallNoArgs(count.get()));
        }
    } else if (PyObject_HasAttrString(object, "isna")) {
        Ref marks = Ref::steal(PyObject_CallMethod(object, "isna", nullptr));
        count = marks ? Ref::steal(PyObject_CallMethod(marks.get(), "sum", nullptr)) : Ref();
    }
    return count_of(std::move(count));
}

// The column of an object that names its element type (a dtype, or Arrow's
// type), or nullopt for one that names none.
std::optional<Column> column_of(PyObject* object, std::optional<std::size_t> masked) {
    Column out;
    Ref dtype;
    if (from_arrow(object)) {
        out.word = "type";
        dtype = Ref::steal(PyObject_GetAttrString(object, "type"));
    } else if (PyObject_HasAttrString(object, "dtype")) {
        dtype = Ref::steal(PyObject_GetAttrString(object, "dtype"));
    } else {
        return std::nullopt;
    }
    Ref text = dtype ? Ref::steal(PyObject_Str(dtype.get())) : Ref();
    const char* utf8 = text ? PyUnicode_AsUTF8AndSize(text.get(), nullptr) : nullptr;
    if (utf8 != nullptr) out.text = utf8;
    PyErr_Clear();
    out.float64 = float64_spelling(out.text, dtype.get());
    if (dtype) {
        out.kind = attribute_text(dtype.get(), "kind").value_or("");
        Ref names = data_attribute(dtype.get(), "names");
        out.fields = names && names.get() != Py_None;
    }
    if (masked) {
        out.missing = *masked;
        out.masked = true;
    } else if (!numpy_float64(out.text)) {
        out.missing = nulls_in(object);
    }
    return out;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
}

// What a column holds when its samples are not forces at all: dates or
// times, categories, lists, structs. No conversion makes forces of them, so
// none is advised.
std::optional<std::string_view> not_forces(const Column& column) {
    const std::string t = lowered(column.text);
    const auto starts = [&](std::string_view head) { return t.starts_with(head); };
    if (column.kind == "M" || column.kind == "m" || starts("date") || starts("time") ||
        starts("duration") || starts("period") || starts("month_day_nano_interval")) {
        return "dates or times";
    }
    if (t == "category" || starts("categorical") || starts("enum") || starts("dictionary<")) {
        return "categories";
    }
    if (starts("list") || starts("large_list") || starts("fixed_size_list") || starts("array(")) {
        return "lists";
    }
    if (column.fields || starts("struct")) return "structs";
    return std::nullopt;
}

// Whether the column's element type is a number its library turns into a
// 64-bit float as it is (integers, floats, booleans, decimals, Arrow's and
// Polars' all-null type): only then is a call advised. Objects, texts,
// complex numbers and bytes may hold anything, or lose a part on the way.
bool numeric(const Column& column) {
    if (column.kind.size() == 1) {
        return std::string_view("biuf").find(column.kind[0]) != std::string_view::npos;
    }
    std::string t = lowered(column.text);
    if (t.starts_with("torch.")) {
        t.erase(0, 6);
        return t.starts_with("float") || t.starts_with("bfloat") || t.starts_with("int") ||
               t.starts_with("uint") || t == "bool";
    }
    static constexpr std::string_view NUMBERS[] = {
        "int8",   "int16",  "int32",     "int64",  "int128", "uint8",   "uint16",
        "uint32", "uint64", "uint128",   "float",  "double", "halffloat", "float32",
        "float64", "bool",  "boolean",   "null"};
    return std::find(std::begin(NUMBERS), std::end(NUMBERS), t) != std::end(NUMBERS) ||
           t.starts_with("decimal");
}

// A tensor's states that keep its array form from being lent, each with the
// call that leaves it, in the order they are taken off; then the widening.
// None where it needs nothing. A tensor on the meta device has no samples.
struct TensorNeeds {
    std::vector<std::string> states;
    std::string calls;
    bool widened = false;
    bool advisable = true;
};

TensorNeeds tensor_needs(PyObject* tensor, const Column& column) {
    TensorNeeds needs;
    const auto is_true = [&](const char* method) {
        Ref answer = Ref::steal(PyObject_CallMethod(tensor, method, nullptr));
        const bool yes = answer && PyObject_IsTrue(answer.get()) == 1;
        PyErr_Clear();
        return yes;
    };
    Ref grad = data_attribute(tensor, "requires_grad");
    if (grad && PyObject_IsTrue(grad.get()) == 1) {
        needs.states.emplace_back("requires grad");
        needs.calls += ".detach()";
    }
    PyErr_Clear();
    const auto layout = attribute_text(tensor, "layout");
    if (layout && *layout != "torch.strided") {
        needs.states.push_back("is stored as " + *layout);
        needs.calls += ".to_dense()";
    }
    if (is_true("is_neg")) {
        needs.states.emplace_back("is a negated view");
        needs.calls += ".resolve_neg()";
    }
    Ref device = data_attribute(tensor, "device");
    const auto place = device ? attribute_text(device.get(), "type") : std::nullopt;
    if (place && *place != "cpu") {
        needs.states.push_back("is on the " + *place + " device");
        needs.calls += ".cpu()";
        needs.advisable = *place != "meta";
    }
    if (!column.float64 && column.text != "torch.float64") {
        needs.widened = true;
        needs.calls += ".double()";
    }
    needs.advisable = needs.advisable && numeric(column);
    return needs;
}

std::string missing_text(const Column& column) {
    const std::size_t n = column.missing;
    if (column.masked) return std::to_string(n) + (n == 1 ? " masked sample" : " masked samples");
    return std::to_string(n) + (n == 1 ? " null" : " nulls");
}

// The calls that turn this very object into float64 samples with NaN where
// it marks one missing, cast first and fill after, as its own library
// spells them; nullopt where the object has no method to name.
std::optional<std::string> conversion(PyObject* object, const Column& column) {
    const bool cast = !column.float64;
    const bool fill = column.missing > 0;
    if (column.masked) {
        return std::string(cast ? ".astype('float64')" : "") +
               (fill ? ".filled(float('nan'))" : "");
    }
    if (std::string_view(column.word) == "type") {
        return std::string(cast ? ".cast('float64')" : "") +
               (fill ? ".fill_null(float('nan'))" : "");
    }
    if (from_module(object, "polars")) {
        return std::string(cast ? ".cast(pl.Float64)" : "") +
               (fill ? ".fill_null(float('nan'))" : "");
    }
    if (from_module(object, "torch") && PyObject_HasAttrString(object, "double")) {
        return std::string(".double()");
    }
    // pandas' to_numpy widens and fills in one call; its astype takes no
    // column holding pd.NA.
    if (fill && PyObject_HasAttrString(object, "to_numpy")) {
        return std::string(".to_numpy('float64', na_value=float('nan'))");
    }
    std::string out;
    if (cast) {
        if (PyObject_HasAttrString(object, "astype")) {
            out = ".astype('float64')";
        } else if (PyObject_HasAttrString(object, "cast")) {
            out = ".cast('float64')";
        } else {
            return std::nullopt;
        }
    }
    if (fill) {
        if (!PyObject_HasAttrString(object, "fill_null")) return std::nullopt;
        out += ".fill_null(float('nan'))";
    }
    return out;
}

std::string refusal_text(PyObject* object, const std::string& subject, const Column& column) {
    if (const auto holds = not_forces(column)) {
        return subject + " has " + column.word + " " + column.text + ": it holds " +
               std::string(*holds) + ", not forces, and tavrolin reads forces as float64";
    }
    const bool cast = !column.float64;
    const bool fill = column.missing > 0;
    std::string out = subject + " has " + column.word + " " + column.text;
    if (fill) out += " with " + missing_text(column) + ",";
    out += " and tavrolin reads float64";
    if (fill) out += ", where a sample without a number is NaN";
    const char* recorded = cast && fill ? " so the widening and the filling are recorded as your choice"
                           : cast       ? " so the widening is recorded as your choice"
                                        : " so the filling is recorded as your choice";
    // An object only lending its array form has no method of its own to name,
    // and a call is advised only where it keeps the source's numbers.
    const auto how =
        object != nullptr && numeric(column) ? conversion(object, column) : std::nullopt;
    if (how) {
        return out + ". Convert it with " + *how + recorded;
    }
    const char* what = cast && fill ? ". Convert its samples to 64-bit floats and replace each "
                                      "missing one with float('nan')"
                       : cast       ? ". Convert its samples to 64-bit floats"
                                    : ". Replace each missing sample with float('nan')";
    return out + what + recorded;
}

// A tensor that lends no array form as it is: what it is, and the calls
// that take each state off and widen it, where they keep its numbers.
std::string tensor_refusal(const std::string& subject, const Column& column,
                           const TensorNeeds& needs) {
    std::string states;
    for (std::size_t i = 0; i < needs.states.size(); ++i) {
        if (i > 0) states += i + 1 == needs.states.size() ? " and " : ", ";
        states += needs.states[i];
    }
    std::string out = subject + " is a tensor of dtype " + column.text + " that " + states +
                      ", and tavrolin reads float64 samples held in the CPU's memory";
    if (!needs.advisable) return out;
    out += ". Convert it with " + needs.calls;
    if (needs.widened) out += " so the widening is recorded as your choice";
    return out;
}

}  // namespace
}  // namespace trial_conversion

std::optional<core::FieldSeparator> field_separator(const char* subject, const std::string& text) {
    if (text == "whitespace") return core::FieldSeparator::of_whitespace();
    Ref decoded = Ref::steal(
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict"));
    if (!decoded) PyErr_Clear();
    if (decoded && PyUnicode_GetLength(decoded.get()) == 1) {
        const Py_UCS4 character = PyUnicode_ReadChar(decoded.get(), 0);
        if (character == 0) return core::FieldSeparator::of_one_per_row();
        return core::FieldSeparator::of_character(static_cast<char32_t>(character));
    }
    raise_refusal(core::Refusal::name_not_accepted(subject, "delimiter", text,
                                                   {"one character", "the word whitespace"}));
    return std::nullopt;
}

std::optional<std::vector<double>> read_float64_values(PyObject* object, const char* name) {
    namespace c = trial_conversion;
    const std::string subject(name);
    const auto one_dimensional =
        [&](Float64Buffer&& buffer) -> std::optional<std::vector<double>> {
        if (buffer.dimensions != 1) {
            raise_error(ErrorClass::trial, subject + " has " + std::to_string(buffer.dimensions) +
                                               " dimensions and a trace is one dimensional");
            return std::nullopt;
        }
        return std::move(buffer.values);
    };
    // A sample a numpy mask hides is missing, whatever number lies under it.
    const std::optional<std::size_t> masked = c::masked_samples(object);
    if (PyErr_Occurred() != nullptr) return std::nullopt;
    if (masked.value_or(0) == 0) {
        if (auto buffer = c::any_float64_buffer(object)) return one_dimensional(std::move(*buffer));
    }
    const auto refuse = [&]() -> std::optional<std::vector<double>> {
        // Only the conversion's own complaint, of an object or an item that
        // is no number, is this sentence: what the column's own code raised
        // while its items were read (Ctrl-C, no memory, an error of its own)
        // reaches the caller as it was raised.
        if (PyErr_Occurred() != nullptr && !PyErr_ExceptionMatches(PyExc_TypeError) &&
            !PyErr_ExceptionMatches(PyExc_OverflowError)) {
            return std::nullopt;
        }
        PyErr_Clear();
        raise_error(ErrorClass::trial,
                    subject + " must be a float64 buffer such as a numpy array, or a sequence of floats");
        return std::nullopt;
    };
    // A column that names its element type is read only when that type is a
    // 64-bit float, in whatever spelling, or its array form holds 64-bit
    // floats where the spelling is one this reader does not know, and only
    // when no sample is marked missing: no step casts, widens or fills for
    // the caller.
    const std::optional<c::Column> column = c::column_of(object, masked);
    if (PyErr_Occurred() != nullptr) return std::nullopt;  // raised while its nulls were counted
    const bool has_array_form = PyObject_HasAttrString(object, "__array__");
    // Dates, categories, lists and structs are no forces, however they convert.
    if (column && c::not_forces(*column)) {
        raise_error(ErrorClass::trial, c::refusal_text(object, subject, *column));
        return std::nullopt;
    }
    // A tensor that requires grad, is sparse, a negated view or off the CPU
    // lends no array form; each state is named with the call that leaves it.
    if (column && c::from_module(object, "torch") &&
        PyObject_HasAttrString(object, "requires_grad")) {
        const c::TensorNeeds needs = c::tensor_needs(object, *column);
        if (!needs.states.empty()) {
            raise_error(ErrorClass::trial, c::tensor_refusal(subject, *column, needs));
            return std::nullopt;
        }
    }
    if (column && column->missing == 0 && has_array_form) {
        // What the object's own conversion raises reaches the caller as it is.
        Ref array = Ref::steal(PyObject_CallMethod(object, "__array__", nullptr));
        if (!array) return std::nullopt;
        if (auto buffer = c::any_float64_buffer(array.get())) {
            return one_dimensional(std::move(*buffer));
        }
    }
    if (column && (!column->float64 || column->missing > 0)) {
        raise_error(ErrorClass::trial, c::refusal_text(object, subject, *column));
        return std::nullopt;
    }
    if (column) {
        // Without a usable array form, its items in the order it iterates
        // them, since indexing such an object may look its labels up rather
        // than its positions.
        Ref items = Ref::steal(PyObject_GetIter(object));
        if (!items) return refuse();
        std::vector<double> values;
        while (Ref item = Ref::steal(PyIter_Next(items.get()))) {
            const double x = PyFloat_AsDouble(item.get());
            if (x == -1.0 && PyErr_Occurred()) return refuse();
            values.push_back(x);
        }
        if (PyErr_Occurred()) return refuse();
        return values;
    }
    // An object naming no element type whose own mask hides samples: they
    // are missing whatever its numbers are, as a masked array's are. Named
    // by its array form's element type where it lends one; no call of its
    // own is advised, since nothing says what its methods do.
    if (!column && masked.value_or(0) > 0) {
        c::Column hidden;
        if (has_array_form) {
            Ref array = Ref::steal(PyObject_CallMethod(object, "__array__", nullptr));
            if (!array) return std::nullopt;
            if (auto inner = c::column_of(array.get(), std::nullopt)) hidden = std::move(*inner);
            if (PyErr_Occurred() != nullptr) return std::nullopt;
        }
        hidden.missing = *masked;
        hidden.masked = true;
        raise_error(ErrorClass::trial, c::refusal_text(nullptr, subject, hidden));
        return std::nullopt;
    }
    // An object naming no element type that has an array form is read as
    // that array is, and refused as it would be.
    if (has_array_form) {
        Ref array = Ref::steal(PyObject_CallMethod(object, "__array__", nullptr));
        if (!array) return std::nullopt;
        if (auto buffer = c::any_float64_buffer(array.get())) {
            return one_dimensional(std::move(*buffer));
        }
        const auto inner = c::column_of(array.get(), std::nullopt);
        if (PyErr_Occurred() != nullptr) return std::nullopt;
        if (inner) {
            raise_error(ErrorClass::trial, c::refusal_text(nullptr, subject, *inner));
            return std::nullopt;
        }
    }
    if (PyUnicode_Check(object) || !PySequence_Check(object)) return refuse();
    const Py_ssize_t count = PySequence_Size(object);
    if (count < 0) return refuse();
    std::vector<double> values;
    if (!reserve_items(values, count)) return std::nullopt;
    for (Py_ssize_t i = 0; i < count; ++i) {
        Ref item = Ref::steal(PySequence_GetItem(object, i));
        if (!item) return refuse();
        const double x = PyFloat_AsDouble(item.get());
        if (x == -1.0 && PyErr_Occurred()) return refuse();
        values.push_back(x);
    }
    return values;
}

PyObject* trial_of_values(std::vector<double> samples,
                          const std::optional<core::Acquisition>& acquisition,
                          const std::optional<core::SavedPlate>& plate,
                          const std::optional<core::Sentinel>& sentinel, double sample_rate_hz,
                          std::optional<ReadReport> read_report) {
    TrialObject trial;
    // The trial's own members win over the plate's; the attribution keeps
    // what they displaced.
    const core::Acquisition block = acquisition.value_or(core::Acquisition{});
    if (plate) {
        trial.capture = core::SavedPlate::capture_under(*plate, block);
    } else if (acquisition) {
        trial.capture = core::Capture{block, std::nullopt};
    }
    const trial_cpp::Counts counts = trial_cpp::count_samples(samples, sentinel);
    if (auto error = core::check_trial(samples, sample_rate_hz)) return map_trial_error(*error);
    trial.exclusions.samples_matching_the_convention = counts.matching;
    trial.exclusions.samples_carrying_no_number = counts.no_number;
    trial.exclusions.dropped_samples = counts.matching + counts.no_number;
    if (sentinel && counts.matching > 0) trial.missing_marker = sentinel->number();
    if (trial.exclusions.dropped_samples > 0) {
        trial.exclusions.reason =
            std::to_string(counts.matching) + " sample(s) read the declared convention and " +
            std::to_string(counts.no_number) +
            " carried no number, all kept in place: removing them would shift the time base";
    }
    if (sentinel) trial.exclusions.sentinel_convention = sentinel_name(*sentinel);
    trial.trace.samples = std::move(samples);
    trial.trace.sample_rate_hz = sample_rate_hz;
    trial.read_report = std::move(read_report);
    return wrap(std::move(trial));
}

template <>
const ClassSpec& class_spec<TrialObject>() {
    static const ClassSpec spec{
        .name = "tavrolin.Trial",
        .doc = trial_cpp::trial_doc,
        .attributes = trial_cpp::trial_attributes,
        .methods = trial_cpp::trial_methods,
        .construct = &construct<trial_cpp::trial_doc, trial_cpp::new_trial>,
        .repr = &text_slot<TrialObject, trial_cpp::trial_text>,
        .length = &trial_cpp::trial_length,
    };
    return spec;
}

template <>
const ClassSpec& class_spec<core::Acquisition>() {
    static const ClassSpec spec{
        .name = "tavrolin.Acquisition",
        .doc = trial_cpp::acquisition_doc,
        .attributes = trial_cpp::acquisition_attributes,
        .construct = &construct<trial_cpp::acquisition_doc, trial_cpp::new_acquisition>,
        .repr = &text_slot<Acquisition, trial_cpp::acquisition_text>,
    };
    return spec;
}

template <>
const ClassSpec& class_spec<core::Sentinel>() {
    static const ClassSpec spec{
        .name = "tavrolin.Sentinel",
        .doc = "A value a vendor export writes to mean \"no measurement\".",
        .attributes = trial_cpp::sentinel_attributes,
        .methods = trial_cpp::sentinel_methods,
        .repr = &text_slot<core::Sentinel, trial_cpp::sentinel_text>,
    };
    return spec;
}

template <>
const ClassSpec& class_spec<SentinelPartition>() {
    static const ClassSpec spec{
        .name = "tavrolin.SentinelPartition",
        .doc = "Real measurements separated from sentinels, with what was dropped reported.",
        .attributes = trial_cpp::partition_attributes,
        .repr = &text_slot<SentinelPartition, trial_cpp::partition_text>,
    };
    return spec;
}

template <>
const ClassSpec& class_spec<ReadReport>() {
    static const ClassSpec spec{
        .name = "tavrolin.ReadReport",
        .doc = "What the reader decided while turning a file into a trace.\n"
               "\n"
               "Every field is a choice the caller stated and the reader acted on, plus what the file\n"
               "turned out to hold. A result carries the column a number came out of rather than leaving\n"
               "a reader of the result to ask which one it was.",
        .attributes = trial_cpp::read_report_attributes,
        .repr = &text_slot<ReadReport, trial_cpp::read_report_text>,
    };
    return spec;
}

int register_trial_classes(PyObject* module) {
    if (add_class<TrialObject>(module) < 0 || add_class<Acquisition>(module) < 0 ||
        add_class<core::Sentinel>(module) < 0 || add_class<SentinelPartition>(module) < 0 ||
        add_class<ReadReport>(module) < 0) {
        return -1;
    }
    return 0;
}

int register_trial_functions(PyObject* module) { return add_functions(module, trial_cpp::trial_functions); }

}  // namespace tavrolin::python
