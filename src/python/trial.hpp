#pragma once

// Traces from Python: the trial, its acquisition block, missing-value
// conventions, the file reader's report and sentinel partitions.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/acquisition.hpp"
#include "core/plate_store.hpp"
#include "core/read.hpp"
#include "core/signal.hpp"
#include "python/classes.hpp"
#include "python/ref.hpp"
#include "python/result.hpp"

namespace tavrolin::python {

// What the reader decided while turning a file into a trace.
struct ReadReport {
    std::string source;
    std::string delimiter;
    std::size_t force_column = 0;
    std::size_t rows_read = 0;
    std::size_t columns_per_row = 0;
    std::size_t blank_lines_skipped = 0;
    // Not shown: what the blank lines between samples did, told by an analysis.
    std::optional<std::string> blank_lines_moved_samples;
};

struct SentinelPartition {
    Exclusions exclusions;
    std::vector<double> kept;
    std::vector<std::size_t> dropped_indices;
};

// The Python trial: the engine's trace with what it was declared with.
struct TrialObject {
    Exclusions exclusions;
    std::optional<core::Capture> capture;  // absent without a block and without a plate
    core::Trial trace;
    std::optional<ReadReport> read_report;
    // The declared missing value, kept only where a sample matches it: the
    // engine reads each such sample as one without a number.
    std::optional<double> missing_marker;

    bool acquisition_complete() const;
    // What an analysis of this trial reports as its trial exclusions: a copy.
    Exclusions exclusions_for_result() const { return exclusions; }
};

template <>
const ClassSpec& class_spec<TrialObject>();
// The Python Acquisition holds the engine's block itself, so the block an
// analysis or a plate takes is a copy of it.
template <>
const ClassSpec& class_spec<core::Acquisition>();
template <>
const ClassSpec& class_spec<core::Sentinel>();
template <>
const ClassSpec& class_spec<SentinelPartition>();
template <>
const ClassSpec& class_spec<ReadReport>();

// The name of a convention: "zero", "negative_one" or "value({})".
std::string sentinel_name(const core::Sentinel& sentinel);

// The field separator a delimiter argument names: the word whitespace, or
// one character (NUL meaning one value per row). Anything else raises
// ParameterError with `subject` as the refusal's method id.
std::optional<core::FieldSeparator> field_separator(const char* subject, const std::string& text);

// Builds the Python trial, or raises and returns nullptr.
PyObject* trial_of_values(std::vector<double> samples,
                          const std::optional<core::Acquisition>& acquisition,
                          const std::optional<core::SavedPlate>& plate,
                          const std::optional<core::Sentinel>& sentinel, double sample_rate_hz,
                          std::optional<ReadReport> read_report);

// Adds the classes and the functions of this family, each in registration order.
int register_trial_classes(PyObject* module);
int register_trial_functions(PyObject* module);

}  // namespace tavrolin::python
