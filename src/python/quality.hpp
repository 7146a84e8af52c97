#pragma once

// Quality signals as Python sees them: a member-wise copy of what the
// analysis noticed about a reported value.

#include <optional>
#include <string>
#include <vector>

#include "python/classes.hpp"
#include "python/ref.hpp"

namespace tavrolin::analysis {
struct QualitySignal;
}

namespace tavrolin::python {

enum class QualityStatus { disagrees, incomparable, at_search_floor, onset_not_before_takeoff };

const char* status_name(QualityStatus status);

struct QualitySignal {
    std::string label;
    std::optional<double> value;
    std::string unit;
    double threshold = 0.0;
    QualityStatus status = QualityStatus::disagrees;
    std::string remedy;
    std::string remedy_construct;
    std::vector<std::string> qualifies;  // quantity keys

    // A member-wise copy of what the analysis noticed.
    static QualitySignal of(const analysis::QualitySignal& signal);
};

// Whether the signal is about the quantity: one of its keys equals it byte for byte.
bool qualifies(const QualitySignal& signal, const std::string& quantity_key);

template <>
const ClassSpec& class_spec<QualitySignal>();

int register_quality_classes(PyObject* module);

}  // namespace tavrolin::python
