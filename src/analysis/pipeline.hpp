#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <variant>

#include "analysis/request.hpp"
#include "analysis/response.hpp"
#include "core/refusal.hpp"
#include "core/signal.hpp"

namespace tavrolin::analysis {

// The conditioning rule a construct runs when the request names none.
inline constexpr std::string_view NO_CONDITIONING = "filter.none";

// One output of a spine default, as the method reported it, finite or not.
struct SpineQuantity {
    std::optional<double> value;
    RestsOn rests_on;
    std::string_view key;
};

// The trial's samples, and those of them that match its declared missing
// value or carry no number: kept where they are, and told of in the warnings
// where a quantity lacks a number that no refusal accounts for.
struct SampleCounts {
    std::size_t samples = 0;
    std::size_t matching_the_convention = 0;
    std::size_t carrying_no_number = 0;
};

// One analysis of one trial. A refusal stands for the whole request (a spine
// method without its row, conditioning, system weight, a derived choice the
// binding table does not hold); a rule that declines while the request is
// sound stays in the response beside what was computed. Both arguments are
// borrowed and left unchanged. `samples_matching_the_convention` counts the
// samples that match a missing value the trial declares, which the samples
// alone do not tell; `missing_marker` is that value. Each sample equal to it
// is a sample without a number from here on (counted as the convention's,
// not among those carrying none), so it is never read as a force: every rule
// treats it as it treats NaN.
std::variant<AnalysisResponse, core::Refusal> run(const core::Trial& trial,
                                                  const AnalysisRequest& request,
                                                  std::size_t samples_matching_the_convention = 0,
                                                  std::optional<double> missing_marker = std::nullopt);

// The trial with every sample equal to `marker` (a finite one: a marker that
// carries no number matches nothing) made NaN; the rest as they are.
core::Trial with_markers_missing(const core::Trial& trial, double marker);

}  // namespace tavrolin::analysis
