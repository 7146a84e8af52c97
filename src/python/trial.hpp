#pragma once

// Traces from Python: the trial, its acquisition block, missing-value
// conventions, the file reader's report and sentinel partitions.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/read.hpp"
#include "core/signal.hpp"
#include "python/py.hpp"
#include "python/result.hpp"

namespace tavrolin::python {

// The five acquisition facts a trial is declared with, each absent unless
// stated; listed in member order everywhere.
struct Acquisition {
    std::optional<std::string> filter_at_capture;
    std::optional<std::string> tare_state;
    std::optional<double> plate_natural_frequency_hz;
    std::optional<std::string> floor_surface;
    std::optional<std::string> firmware_version;
};

// Names of the absent members, in member order.
std::vector<std::string> missing(const Acquisition& block);

// What the reader decided while turning a file into a trace.
struct ReadReport {
    std::string source;
    std::string delimiter;
    std::size_t force_column = 0;
    std::size_t rows_read = 0;
    std::size_t columns_per_row = 0;
    std::size_t blank_lines_skipped = 0;
};

struct SentinelPartition {
    Exclusions exclusions;
    std::vector<double> kept;
    std::vector<std::size_t> dropped_indices;
};

// The Python trial: the engine's trace with what it was declared with.
struct TrialObject {
    Exclusions exclusions;
    std::optional<Acquisition> capture;
    core::Trial trace;
    std::optional<ReadReport> read_report;

    bool acquisition_complete() const;
};

template <>
const ClassSpec& class_spec<TrialObject>();
template <>
const ClassSpec& class_spec<Acquisition>();
template <>
const ClassSpec& class_spec<core::Sentinel>();
template <>
const ClassSpec& class_spec<SentinelPartition>();
template <>
const ClassSpec& class_spec<ReadReport>();

// The name of a convention: "zero", "negative_one" or "value({})".
std::string sentinel_name(const core::Sentinel& sentinel);

// A trace argument as 64-bit floats: a one-dimensional buffer of native
// float64, or a sequence of numbers. nullopt with TrialError raised.
std::optional<std::vector<double>> read_float64_values(PyObject* object, const char* name);

// The field separator a delimiter argument names: the word whitespace, or
// one character (NUL meaning one value per row). Anything else raises
// ParameterError with `subject` as the refusal's method id.
std::optional<core::FieldSeparator> field_separator(const char* subject, const std::string& text);

// Builds the Python trial, or raises and returns nullptr.
PyObject* trial_of_values(std::vector<double> samples, const std::optional<Acquisition>& acquisition,
                          const std::optional<core::Sentinel>& sentinel, double sample_rate_hz,
                          std::optional<ReadReport> read_report);

// Adds the classes and the functions of this family, each in registration order.
int register_trial_classes(PyObject* module);
int register_trial_functions(PyObject* module);

}  // namespace tavrolin::python
