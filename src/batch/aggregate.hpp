#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "batch/engine.hpp"
#include "batch/identity.hpp"
#include "batch/relations.hpp"
#include "core/statistics.hpp"

namespace tavrolin::batch::aggregate {

// The three published ways of reducing a group of trials, all of the
// construct "trial.aggregation". None is a plain mean of a subject's trials.
enum class AggregationRule : std::uint8_t {
    best_of_n_by_peak_force = 0,
    mean_of_best_three_of_at_least_five = 1,
    mean_of_best_two = 2,
};

enum class GroupKind : std::uint8_t { subject = 0, session = 1, run = 2 };

inline constexpr std::string_view aggregation_construct = "trial.aggregation";

std::string_view rule_name(AggregationRule rule);
std::string_view group_kind_word(GroupKind kind);
// Trials taken from the top of a group's ranking: 1, 3 or 2.
std::uint64_t trials_taken(AggregationRule rule);
// The least count a request may declare under the rule: 1, 5 or 2.
std::uint64_t least_count(AggregationRule rule);
// Trials a group must hold: n, the larger of 5 and n, or 2.
std::uint64_t trials_required(AggregationRule rule, std::uint64_t n);

struct AggregationRequest {
    std::string ranked_by;
    std::vector<std::string> quantities;
    std::uint64_t n = 0;
    core::DispersionEstimator dispersion = core::DispersionEstimator::population;
    AggregationRule rule = AggregationRule::best_of_n_by_peak_force;
    GroupKind group_kind = GroupKind::subject;
};

// Why no reduction is made. `form` numbers the thirteen sentences; each form
// reads only the fields its sentence names.
struct AggregationRefusal {
    enum class Form : std::uint8_t {
        no_rule_named = 0,             // -
        rule_unknown = 1,              // given
        count_absent = 2,              // -
        ranked_by_unstated = 3,        // rule, constructs
        ranked_by_not_peak_force = 4,  // given
        no_ranking_column = 5,         // rule, ranked_by, constructs
        ranking_ambiguous = 6,         // rule, ranked_by, columns
        ranking_value_absent = 7,      // rule, group_key, column, trial_id
        tie_at_boundary = 8,           // rule, group_key, column, count, value
        group_too_small = 9,           // rule, required, group_key, count
        too_few_usable = 10,           // rule, required, quantity, group_key, usable, count
        no_subject = 11,               // -
        count_below_least = 12,        // rule, required (the least count), count (n)
    };
    Form form = Form::no_rule_named;
    AggregationRule rule = AggregationRule::best_of_n_by_peak_force;
    std::string given;
    std::string ranked_by;
    std::vector<std::string> constructs;
    std::vector<std::string> columns;
    std::string column;
    std::string group_key;
    std::string trial_id;
    std::string quantity;
    std::uint64_t required = 0;
    std::uint64_t count = 0;
    std::uint64_t usable = 0;
    double value = 0.0;

    std::string message() const;
    // Form 3 names the constructs the finished result could rank on; every
    // other form comes back unchanged.
    static AggregationRefusal against(AggregationRefusal refusal, const BatchResult& result);
};

std::variant<AggregationRule, AggregationRefusal> parse_rule(std::string_view name);

std::variant<AggregationRequest, AggregationRefusal> declared(
    const std::optional<std::string>& rule_name, std::optional<std::uint64_t> n,
    const std::optional<std::string>& ranked_by, GroupKind group_kind,
    std::vector<std::string> quantities, core::DispersionEstimator dispersion);

// The sentence tail naming the constructs a reduction could rank on,
// appended straight after the sentence it completes.
std::string offer(const std::vector<std::string>& constructs);

// The constructs this result's columns carry unambiguously, in byte order.
std::vector<std::string> constructs_carried(const BatchResult& result);

struct Aggregated {
    std::vector<AggregateRow> aggregates;
    std::vector<ProvenanceRow> provenance;
};

// The reduction itself: aggregate rows in group order, then quantity order,
// with four provenance rows each.
std::variant<Aggregated, AggregationRefusal> aggregate(const identity::TrialSet& trials,
                                                       const BatchResult& result,
                                                       const AggregationRequest& request);

// The result with its aggregate rows replaced and their provenance appended;
// the run record stays as the run made it.
std::variant<BatchResult, AggregationRefusal> with_aggregates(BatchResult result,
                                                              const identity::TrialSet& trials,
                                                              const AggregationRequest& request);

// One trial's value on the ranking column.
struct RankedTrial {
    std::string trial_id;
    double value = 0.0;
};

// Greatest first under the total order of doubles; equal values by trial id.
void rank(std::vector<RankedTrial>& trials);

// The number of ranked trials whose value equals that of the first trial left
// out, when the trials taken cannot be told from it; nothing otherwise.
std::optional<std::uint64_t> tie_at_boundary(const std::vector<RankedTrial>& ranked,
                                             std::uint64_t taken);

struct Reduced {
    std::optional<double> value;
    std::optional<double> dispersion;
};

// Mean and standard deviation of the taken trials' values; an absent value
// among them leaves both absent.
Reduced reduce(const std::vector<std::optional<double>>& values,
               core::DispersionEstimator dispersion);

}  // namespace tavrolin::batch::aggregate
