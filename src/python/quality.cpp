/*
 * Exposes the engine's quality signals to Python as the read-only class QualitySignal.
 * QualitySignal::of copies an analysis signal into this layer's own struct, and `wrap` boxes that
 * struct in an instance. class_spec gives the type spec that type_of uses to create the heap type
 * on first request. Each attribute read builds its Python object anew from the boxed value, and
 * repr goes through signal_text. register_quality_classes puts the class on the module and in
 * `__all__`.
 */
#include "python/quality.hpp"

#include <algorithm>

#include "analysis/quality.hpp"
#include "core/number_text.hpp"
#include "python/classes.hpp"
#include "python/convert.hpp"
#include "python/ref.hpp"

namespace tavrolin::python {

// Gives the text Python sees for a status, both in the `status` attribute and in the repr.
const char* status_name(QualityStatus status) {
    switch (status) {
        case QualityStatus::disagrees: return "disagrees";
        case QualityStatus::incomparable: return "incomparable";
        case QualityStatus::at_search_floor: return "at_search_floor";
        case QualityStatus::onset_not_before_takeoff: return "onset_not_before_takeoff";
    }
    // Reached only for a value that matches none of the four cases, which then reads as
    // "disagrees".
    return "disagrees";
}

// `unit` and `remedy_construct` become std::string here, so the boxed value owns its own copy of
// that text.
QualitySignal QualitySignal::of(const analysis::QualitySignal& signal) {
    // The two status lists share their order, so the code carries over.
    return {
        .label = signal.label,
        .value = signal.value,
        .unit = std::string(signal.unit),
        .threshold = signal.threshold,
        .status = static_cast<QualityStatus>(static_cast<int>(signal.status)),
        .remedy = signal.remedy,
        .remedy_construct = std::string(signal.remedy_construct),
        .qualifies = signal.qualifies,
    };
}

// Linear search by exact match on the engine's key: false when `qualifies` is empty or holds no
// equal name.
bool qualifies(const QualitySignal& signal, const std::string& quantity_key) {
    return std::find(signal.qualifies.begin(), signal.qualifies.end(), quantity_key) !=
           signal.qualifies.end();
}

namespace quality_cpp {
namespace {

std::string signal_text(const QualitySignal& s) {
    // An absent value prints as None, unquoted. A present value is printed with four fixed
    // decimals, while the threshold is printed through message_number.
    const std::string value = s.value ? core::fixed_number(*s.value, 4) : std::string("None");
    return "QualitySignal('" + s.label + "', status='" + status_name(s.status) + "', value=" + value +
           ", threshold=" + core::message_number(s.threshold) + " " + s.unit +
           ", remedy_construct='" + s.remedy_construct + "')";
}

// Each lambda captures nothing, so it converts to the Reader pointer that `attribute` stores as
// the getter's closure. The empty entry at the end marks the end of the table for CPython.
PyGetSetDef signal_attributes[] = {
    attribute<QualitySignal>("label", [](const QualitySignal& s) { return to_python(s.label); },
                             "What was compared, in the reader's words."),
    attribute<QualitySignal>(
        "value", [](const QualitySignal& s) { return to_python(s.value); },
        "The computed value the threshold was applied to, or None where the comparison\n"
        "produced no number.\n"
        "\n"
        "Why a comparison produced nothing is what `status` and `remedy` are for."),
    attribute<QualitySignal>("unit", [](const QualitySignal& s) { return to_python(s.unit); }),
    attribute<QualitySignal>(
        "threshold", [](const QualitySignal& s) { return to_python(s.threshold); },
        "The figure the value was held against. A choice, so it travels with the signal rather\n"
        "than sitting inside the comparison where a reader cannot see it."),
    attribute<QualitySignal>(
        "status", [](const QualitySignal& s) { return to_python(status_name(s.status)); },
        "`disagrees` where two routes to one quantity differ past what the published\n"
        "difference between them accounts for, `incomparable` where the check could not run."),
    attribute<QualitySignal>("remedy", [](const QualitySignal& s) { return to_python(s.remedy); },
                             "An action, never a verdict."),
    attribute<QualitySignal>(
        "remedy_construct", [](const QualitySignal& s) { return to_python(s.remedy_construct); },
        "The construct whose bound rule the reader would change.\n"
        "\n"
        "A construct rather than a rule id, because naming one rule would resolve a live\n"
        "methodological debate on the reader's behalf. Reach the published alternatives with\n"
        "it: `[entry for entry in registry.methods() if entry.construct ==\n"
        "signal.remedy_construct]`."),
    attribute<QualitySignal>(
        "qualifies", [](const QualitySignal& s) { return to_python(s.qualifies); },
        "The quantities this signal is about, by the engine's name for each, so a caller\n"
        "places it beside the value it qualifies without a second lookup table."),
    {},
};

}  // namespace
}  // namespace quality_cpp

template <>
const ClassSpec& class_spec<QualitySignal>() {
    // Kept as a static so that the spec lives as long as the type made from it. With no
    // `construct` set, Python code cannot instantiate the class, and instances come only from
    // `wrap`.
    static const ClassSpec spec{
        .name = "tavrolin.QualitySignal",
        .doc = "One thing the software noticed about a value it is reporting.\n"
               "\n"
               "A signal is not a refusal. The number stands and the reader decides what to do about the\n"
               "comparison, which is why every one of these carries an action rather than a verdict.",
        .attributes = quality_cpp::signal_attributes,
        .repr = &text_slot<QualitySignal, quality_cpp::signal_text>,
    };
    return spec;
}

// Creates the type if it does not exist yet. Returns -1 with the Python error set when creating it
// or adding it fails.
int register_quality_classes(PyObject* module) { return add_class<QualitySignal>(module); }

}  // namespace tavrolin::python
