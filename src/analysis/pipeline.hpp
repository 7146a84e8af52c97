#pragma once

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

// One analysis of one trial. A refusal stands for the whole request (a spine
// method without its row, conditioning, system weight, a derived choice the
// binding table does not hold); a rule that declines while the request is
// sound stays in the response beside what was computed. Both arguments are
// borrowed and left unchanged.
std::variant<AnalysisResponse, core::Refusal> run(const core::Trial& trial,
                                                  const AnalysisRequest& request);

}  // namespace tavrolin::analysis
