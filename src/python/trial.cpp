/*
 * Builds the Python classes for a force trial, its acquisition block, its sentinel convention, a
 * sentinel partition and a file read report, plus the module functions partition_sentinel_values
 * and read_force_file. Samples arrive either as a column object or from a delimited text file.
 * Both trial paths end in trial_of_values, which merges the acquisition block with an optional
 * saved plate, counts the samples that match the sentinel or are not finite, checks the trace and
 * wraps a TrialObject. Each class is described once by a ClassSpec of attributes, methods,
 * constructor and repr. register_trial_classes and register_trial_functions add the classes and
 * functions to the module.
 */
#include "python/trial.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/number_text.hpp"
#include "core/read.hpp"
#include "python/classes.hpp"
#include "python/column/read.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/functions.hpp"
#include "python/module_attributes.hpp"
#include "python/plate.hpp"
#include "python/ref.hpp"
#include "python/released.hpp"
#include "python/signature.hpp"
#include "python/text_forms.hpp"
#include "registry/files.hpp"

namespace tavrolin::python {

using core::Acquisition;

// ---------------------------------------------------------------------------
// Records.

bool TrialObject::acquisition_complete() const {
    // A trial with no capture, given neither an acquisition nor a plate, counts as incomplete.
    return capture && core::is_complete(capture->acquisition);
}

std::string sentinel_name(const core::Sentinel& sentinel) {
    switch (sentinel.kind) {
        // The zero and negative_one kinds print their name only; their stored value is never
        // shown.
        case core::Sentinel::Kind::zero: return "zero";
        case core::Sentinel::Kind::negative_one: return "negative_one";
        case core::Sentinel::Kind::value: break;
    }
    // Only the value kind reaches here. A sentinel of -999 reads "value(" + message_number(-999) +
    // ")".
    return "value(" + core::message_number(sentinel.value) + ")";
}

namespace trial_cpp {
namespace {

// The column's values. A list of Python's own numbers calls no library, so
// the exit never holds its reading; the library any other column comes from
// (pyarrow, pandas) may convert it in frames of its own that let the
// interpreter go.
std::optional<std::vector<double>> column_values(PyObject* column, const char* name) {
    if (python_sequence(column)) return read_python_numbers(column, name);
    return read_float64_values(LibraryCalls(), column, name);
}

// The two tallies that count_samples fills: samples equal to the sentinel's number, and samples
// that are NaN or infinite.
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
    // Non-finite samples are counted for every trace, whether or not a sentinel is declared.
    for (double x : values) counts.no_number += !finite(x);
    if (sentinel) {
        const double marker = sentinel->number();
        // The bitwise & keeps the loop free of branches. An infinite marker never matches, because
        // finite() rejects the sample. A NaN marker never matches either, since NaN equals
        // nothing. For {0.0, -0.0, NaN, 5.0} under the zero convention, matching is 2 and
        // no_number is 1.
        for (double x : values) counts.matching += (x == marker) & finite(x);
    }
    return counts;
}

// ---------------------------------------------------------------------------
// Acquisition.

std::string acquisition_text(const Acquisition& a) {
    const auto absent = core::missing(a);
    // is_complete is read from whether the missing list is empty, so the repr and the missing list
    // always agree.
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
    // The chain of || stops at the first argument that fails to convert. Positions 0 to 4 follow
    // the order in acquisition_doc.
    if (!argument(a, 0, block.filter_at_capture) || !argument(a, 1, block.tare_state) ||
        !argument(a, 2, block.plate_natural_frequency_hz) || !argument(a, 3, block.floor_surface) ||
        !argument(a, 4, block.firmware_version)) {
        return nullptr;
    }
    return wrap(std::move(block));
}

// Each PyGetSetDef table ends with an empty entry, which CPython uses to find the end of the
// array.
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
    // The kind alone defines zero and negative_one, so 0.0 only fills the value field.
    return wrap(core::Sentinel{core::Sentinel::Kind::zero, 0.0});
}

PyObject* sentinel_negative_one(PyObject*, const Arguments&) {
    return wrap(core::Sentinel{core::Sentinel::Kind::negative_one, 0.0});
}

PyObject* sentinel_value(PyObject*, const Arguments& a) {
    double value = 0.0;
    // Any double is accepted here. A NaN convention passes this step but never matches a sample in
    // count_samples, because IEEE equality with NaN is false.
    if (!argument(a, 0, value)) return nullptr;
    return wrap(core::Sentinel{core::Sentinel::Kind::value, value});
}

PyGetSetDef sentinel_attributes[] = {
    attribute<core::Sentinel>("name",
                              [](const core::Sentinel& s) { return to_python(sentinel_name(s)); }),
    {},
};

// METH_STATIC makes these constructors callable on the class, as Sentinel.zero().
PyMethodDef sentinel_methods[] = {
    function<zero_doc, sentinel_zero>(METH_STATIC),
    function<negative_one_doc, sentinel_negative_one>(METH_STATIC),
    function<value_doc, sentinel_value>(METH_STATIC),
    {},
};

// ---------------------------------------------------------------------------
// ReadReport.

std::string read_report_text(const ReadReport& r) {
    // The source goes between single quotes without escaping. The delimiter goes through
    // debug_quoted, so a tab delimiter label is shown escaped as \t.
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
    // The repr shows only the sizes of the kept values and the dropped indices, not their
    // contents.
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
    // The duration is the sample count times the interval: 1000 samples at 500 Hz give 2.000
    // seconds.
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
    // The scalar arguments at positions 1 to 4 convert before the column is read, so a bad rate or
    // sentinel raises without reading force_newtons.
    if (!argument(a, 1, rate) || !argument(a, 2, acquisition) || !argument(a, 3, plate) ||
        !argument(a, 4, sentinel)) {
        return nullptr;
    }
    // Position 0 holds the column; the name passed here is the one error messages use for it.
    auto samples = column_values(a[0], "force_newtons");
    if (!samples) return nullptr;
    return trial_of_values(std::move(*samples), acquisition, plate, sentinel, rate, std::nullopt);
}

constexpr char time_at_doc[] = "time_at($self, index)\n--\n\n";

PyObject* trial_time_at(PyObject* self, const Arguments& a) {
    std::size_t index = 0;
    if (!argument(a, 0, index)) return nullptr;
    const TrialObject& trial = value_of<TrialObject>(self);
    const std::size_t count = trial.trace.samples.size();
    // The valid indices run from 0 to count - 1. On an empty trace every index is refused.
    if (index >= count) {
        return raise_error(ErrorClass::trial, "sample index " + std::to_string(index) +
                                                  " is past the end of a trace of " +
                                                  std::to_string(count) + " samples");
    }
    // The time is the index times the interval: index 250 at 500 Hz gives 0.5 seconds.
    return to_python(static_cast<double>(index) * (1.0 / trial.trace.sample_rate_hz));
}

PyMethodDef trial_methods[] = {
    function<time_at_doc, trial_time_at>(),
    {},
};

Py_ssize_t trial_length(PyObject* self) {
    // len(trial) is the sample count, which includes the samples listed in exclusions.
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
        // There is no capture when trial_of_values received neither an acquisition nor a plate.
        if (!t.capture) Py_RETURN_NONE;
        return wrap(t.capture->acquisition);
    }),
    attribute<TrialObject>(
        "plate",
        [](const TrialObject& t) -> PyObject* {
            // The result is also None when the capture came from typed acquisition members alone.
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
    // The sentinel at position 1 is required and converts before the values are read.
    if (!argument(a, 1, sentinel)) return nullptr;
    auto values = column_values(a[0], "values");
    if (!values) return nullptr;
    // The partition does the split. count_samples then runs over the same values to fill the
    // tallies, and dropped_samples comes from the length of the partition's own dropped list.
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
    // The argument positions follow read_force_file_doc. The keyword-only names are handled by the
    // signature layer.
    if (!argument(a, 0, path) || !argument(a, 1, rate) || !argument(a, 2, delimiter) ||
        !argument(a, 3, force_column) || !argument(a, 4, sentinel) ||
        !argument(a, 5, acquisition) || !argument(a, 6, plate)) {
        return nullptr;
    }
    // The delimiter is checked before the file is opened, so a bad delimiter raises without
    // touching the disk.
    const auto separator = field_separator("read_force_file", delimiter);
    if (!separator) return nullptr;
    // The batch engine's trial files are read the same way: regular files
    // only, opened without waiting, read up to their size.
    auto text = registry::files::read_regular_file(path.native, registry::files::ErrorText::plain);
    // Alternative 1 of the result holds the error text for a file that could not be read.
    if (text.index() == 1) {
        return raise_refusal(core::Refusal::file_not_read(path.shown(), std::get<1>(text)));
    }
    // The UTF-8 check runs before any parsing, so the column reader only ever sees text that
    // decodes.
    if (!core::is_utf8(std::get<0>(text))) {
        return raise_refusal(
            core::Refusal::file_not_read(path.shown(), "the file's bytes are not UTF-8 text"));
    }
    auto column = core::read_delimited_column(std::get<0>(text), *separator, force_column);
    // A ReadError becomes a refusal. Otherwise the variant holds a ReadColumn.
    if (auto* error = std::get_if<core::ReadError>(&column)) {
        return raise_refusal(core::refusal_from(std::move(*error)));
    }
    auto& read = std::get<core::ReadColumn>(column);
    // The report keeps the path in its display form and the separator's label rather than the raw
    // delimiter argument. It also records whether blank lines moved samples.
    ReadReport report{path.shown(),      separator->label(),   read.column_index,
                      read.rows_read,    read.columns_per_row, read.blank_lines_skipped,
                      core::blank_lines_moved_samples(read)};
    // Same path as the Trial constructor, with the read report attached.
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

std::optional<core::FieldSeparator> field_separator(const char* subject, const std::string& text) {
    // The word whitespace is checked first, so it never reaches the one-character test.
    if (text == "whitespace") return core::FieldSeparator::of_whitespace();
    Ref decoded = Ref::steal(
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict"));
    if (!decoded) PyErr_Clear();
    // Length counts code points, not bytes. A two-byte "é" is one character and accepted, while
    // ",," or an empty string is refused.
    if (decoded && PyUnicode_GetLength(decoded.get()) == 1) {
        const Py_UCS4 character = PyUnicode_ReadChar(decoded.get(), 0);
        // A NUL character selects one value per row.
        if (character == 0) return core::FieldSeparator::of_one_per_row();
        return core::FieldSeparator::of_character(static_cast<char32_t>(character));
    }
    // The refusal raises the Python error. nullopt then tells the caller to return nullptr.
    raise_refusal(core::Refusal::name_not_accepted(subject, "delimiter", text,
                                                   {"one character", "the word whitespace"}));
    return std::nullopt;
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
        // A plate yields a capture from capture_under. An acquisition alone yields a capture with
        // no plate. Neither yields no capture, and the trial then reports itself incomplete.
        trial.capture = core::SavedPlate::capture_under(*plate, block);
    } else if (acquisition) {
        trial.capture = core::Capture{block, std::nullopt};
    }
    // The counting runs before the samples are moved into the trace below. A failed check_trial
    // returns through map_trial_error before anything is stored.
    const trial_cpp::Counts counts = trial_cpp::count_samples(samples, sentinel);
    if (auto error = core::check_trial(samples, sample_rate_hz)) return map_trial_error(*error);
    trial.exclusions.samples_matching_the_convention = counts.matching;
    trial.exclusions.samples_carrying_no_number = counts.no_number;
    trial.exclusions.dropped_samples = counts.matching + counts.no_number;
    // The marker is recorded only when at least one sample actually matched the convention.
    if (sentinel && counts.matching > 0) trial.missing_marker = sentinel->number();
    if (trial.exclusions.dropped_samples > 0) {
        // This text is set only when something was flagged. With 3 matches and 1 non-finite sample
        // it reads "3 sample(s) read the declared convention and 1 carried no number, all kept in
        // place: ...".
        trial.exclusions.reason =
            std::to_string(counts.matching) + " sample(s) read the declared convention and " +
            std::to_string(counts.no_number) +
            " carried no number, all kept in place: removing them would shift the time base";
    }
    // The convention name is recorded even when no sample matched it.
    if (sentinel) trial.exclusions.sentinel_convention = sentinel_name(*sentinel);
    trial.trace.samples = std::move(samples);
    trial.trace.sample_rate_hz = sample_rate_hz;
    trial.read_report = std::move(read_report);
    return wrap(std::move(trial));
}

template <>
const ClassSpec& class_spec<TrialObject>() {
    // A function-local static builds each spec once, on first use, and later calls return the same
    // object.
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
    // The || chain stops at the first class that fails to register and reports -1.
    if (add_class<TrialObject>(module) < 0 || add_class<Acquisition>(module) < 0 ||
        add_class<core::Sentinel>(module) < 0 || add_class<SentinelPartition>(module) < 0 ||
        add_class<ReadReport>(module) < 0) {
        return -1;
    }
    return 0;
}

// The result of add_functions is passed straight back.
int register_trial_functions(PyObject* module) { return add_functions(module, trial_cpp::trial_functions); }

}  // namespace tavrolin::python
