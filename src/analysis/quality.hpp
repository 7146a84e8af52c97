#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace tavrolin::analysis {

struct AnalysisResponse;

// Why a reported number is doubtful although every rule ran. A consumer tells
// a disagreement from the other findings by this field alone.
enum class QualityStatus : std::uint8_t {
    disagrees = 0,                 // two routes to one quantity differ by more than the threshold
    incomparable = 1,              // the second route needed for the comparison is missing
    at_search_floor = 2,           // a landmark sits exactly where its rule's search began
    onset_not_before_takeoff = 3,  // movement onset is at or after takeoff
};

std::string_view status_name(QualityStatus status);

// One thing noticed about a reported value; written only when a check fails
// or cannot be made.
struct QualitySignal {
    std::string label;
    std::optional<double> value;  // the measured side of the comparison
    std::string_view unit;        // of value and threshold: "percent" or "seconds"
    double threshold = 0.0;
    QualityStatus status = QualityStatus::disagrees;
    std::string remedy;
    std::string_view remedy_construct;  // whose rule choice the remedy points at
    std::vector<std::string> qualifies;  // the metric keys it casts doubt on
};

// Its object in the analysis document; the JSON value is read back from that text.
void write_json(core::JsonWriter& out, const QualitySignal& signal);
void to_json(core::Json& json, const QualitySignal& signal);

namespace quality {

// The checks, in order, at most one signal each: onset not before takeoff,
// the two jump heights, onset at its search floor, takeoff at its search floor.
std::vector<QualitySignal> signals(const AnalysisResponse& response);

// Whether a signal of this status says why a number it qualifies is missing:
// an onset placed after takeoff empties every figure across that interval,
// and a comparison that could not be made names the route without a number.
// Two heights that disagree and a landmark at its search floor qualify
// numbers they leave standing, and explain no absence.
bool explains_an_absence(QualityStatus status);

// Onset at `onset_seconds` is at or after takeoff at `takeoff_seconds`.
QualitySignal onset_placed_at_or_after_takeoff(double onset_seconds, double takeoff_seconds);

}  // namespace quality
}  // namespace tavrolin::analysis
