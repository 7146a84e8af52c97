/*
 * Turns a named aggregation rule into a validated request, then reduces each subject, session or
 * run group of a batch result to one mean and one dispersion per requested quantity. declared
 * checks the rule, the count and the ranking construct, and returns an AggregationRefusal for the
 * first check that fails. aggregate finds the single result column bound to the ranking construct
 * and groups the population's trials. It ranks each group on that column and refuses on a tie that
 * straddles the cut. It then reduces the top-ranked trials' values with overflow-aware scaling and
 * tags each aggregate with fingerprinted provenance rows, which with_aggregates merges into the
 * result.
 */
#include "batch/aggregate.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <span>

#include "analysis/binding.hpp"
#include "batch/fingerprint.hpp"

#include "core/number_text.hpp"
#include "core/numeric.hpp"
#include "core/statistics.hpp"

namespace tavrolin::batch::aggregate {

namespace {

// Every rule the parser accepts, in the order rule_names lists them in refusal messages.
constexpr AggregationRule all_rules[] = {AggregationRule::best_of_n_by_peak_force,
                                         AggregationRule::mean_of_best_three_of_at_least_five,
                                         AggregationRule::mean_of_best_two};

// The only construct best_of_n_by_peak_force may rank on; declared fills it in when ranked_by is
// left empty for that rule.
constexpr std::string_view peak_force_construct = "net_peak_force";
constexpr std::string_view example_pattern = "AT{subject}_{trial}";

// Puts the separator only between parts, so an empty vector gives an empty string and a single
// part comes back alone.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i != 0) out += separator;
        out += parts[i];
    }
    return out;
}

std::string rule_names() {
    std::vector<std::string> names;
    for (AggregationRule rule : all_rules) names.emplace_back(rule_name(rule));
    return joined(names, ", ");
}

std::string digits(std::uint64_t count) { return std::to_string(count); }

// Only form is set; each caller fills in just the fields its form's message reads.
AggregationRefusal refusal(AggregationRefusal::Form form) {
    AggregationRefusal r;
    r.form = form;
    return r;
}

}  // namespace

std::string_view rule_name(AggregationRule rule) {
    switch (rule) {
        case AggregationRule::best_of_n_by_peak_force: return "best_of_n_by_peak_force";
        case AggregationRule::mean_of_best_three_of_at_least_five:
            return "mean_of_best_three_of_at_least_five";
        case AggregationRule::mean_of_best_two: return "mean_of_best_two";
    }
    return {};
}

std::string_view group_kind_word(GroupKind kind) {
    switch (kind) {
        case GroupKind::subject: return "subject";
        case GroupKind::session: return "session";
        case GroupKind::run: return "run";
    }
    return {};
}

// How many top-ranked trials feed the reduction: one, three or two.
std::uint64_t trials_taken(AggregationRule rule) {
    switch (rule) {
        case AggregationRule::best_of_n_by_peak_force: return 1;
        case AggregationRule::mean_of_best_three_of_at_least_five: return 3;
        case AggregationRule::mean_of_best_two: return 2;
    }
    return 0;
}

// The smallest count declared accepts for each rule. For example,
// mean_of_best_three_of_at_least_five with n=4 is refused as count_below_least.
std::uint64_t least_count(AggregationRule rule) {
    switch (rule) {
        case AggregationRule::best_of_n_by_peak_force: return 1;
        case AggregationRule::mean_of_best_three_of_at_least_five: return 5;
        case AggregationRule::mean_of_best_two: return 2;
    }
    return 0;
}

// How many trials each group must hold. best_of_n needs exactly n, and the best-three rule needs
// at least 5 (n=7 gives 7, n=5 gives 5). mean_of_best_two needs 2 whatever n says.
std::uint64_t trials_required(AggregationRule rule, std::uint64_t n) {
    switch (rule) {
        case AggregationRule::best_of_n_by_peak_force: return n;
        case AggregationRule::mean_of_best_three_of_at_least_five:
            return std::max<std::uint64_t>(5, n);
        case AggregationRule::mean_of_best_two: return 2;
    }
    return 0;
}

// Begins with ". " because it is appended to a finished clause. For example, {"a","b","c"} gives
// ". This folder's columns carry a, b and c".
std::string offer(const std::vector<std::string>& constructs) {
    if (constructs.empty()) {
        return ". No column in this folder carries a construct this reduction can rank on";
    }
    if (constructs.size() == 1) return ". This folder's columns carry " + constructs.front();
    const std::vector<std::string> head(constructs.begin(), constructs.end() - 1);
    return ". This folder's columns carry " + joined(head, ", ") + " and " + constructs.back();
}

// Each case reads only the fields its own refusal path sets. Fields from a different form may
// still hold values but are not shown.
std::string AggregationRefusal::message() const {
    using F = Form;
    const std::string name(rule_name(rule));
    const std::string construct(aggregation_construct);
    switch (form) {
        case F::no_rule_named:
            return construct + " takes one of " + rule_names() + ", and the request named none";
        case F::rule_unknown:
            return construct + " takes one of " + rule_names() + ", and the request named " +
                   given +
                   ". There is no mean of a subject's trials here: none of the three is one, so a "
                   "reduction that took a plain mean would attach a citation to a rule nobody "
                   "published";
        case F::count_absent:
            return construct +
                   " takes a count of trials, and best of five and best of three are different "
                   "numbers";
        case F::ranked_by_unstated:
            return construct + " publishes no default for ranked_by under " + name +
                   ", so it has to be stated" + offer(constructs);
        case F::ranked_by_not_peak_force:
            return "best_of_n_by_peak_force ranks trials on " + std::string(peak_force_construct) +
                   ", and the request named " + given + " instead";
        case F::no_ranking_column:
            return name + " ranks trials on " + ranked_by +
                   ", and none of this folder's result columns carries that construct's value" +
                   offer(constructs);
        case F::ranking_ambiguous:
            return name + " ranks trials on one value of " + ranked_by +
                   ", and this folder carries that construct in " + joined(columns, ", ") +
                   ", so the criterion does not identify one value";
        case F::ranking_value_absent:
            return name + " ranks " + group_key + " on " + column + ", and " + trial_id +
                   " carries no value for it";
        case F::tie_at_boundary:
            return name + " ranks " + group_key + " on " + column + ", and " + digits(count) +
                   " trials carry " + core::message_number(value) +
                   " at the boundary between trials taken and left out";
        case F::group_too_small:
            return name + " reduces " + digits(required) + " trials and " + group_key + " has " +
                   digits(count);
        case F::too_few_usable:
            return name + " reduces " + digits(required) + " values of " + quantity + ", and " +
                   group_key + " has " + digits(usable) + " of " + digits(count) + " usable values";
        case F::no_subject:
            return "this run named its trials by file stem, so it has no subject to group by, "
                   "and a pattern such as " +
                   std::string(example_pattern) + " would supply one";
        case F::count_below_least:
            return name + " reduces at least " + digits(required) +
                   " trials and the request declared " + digits(count);
    }
    return {};
}

// An empty name is told apart from an unrecognised one, so the message can say no rule was named
// rather than echo an empty string.
std::variant<AggregationRule, AggregationRefusal> parse_rule(std::string_view name) {
    if (name.empty()) return refusal(AggregationRefusal::Form::no_rule_named);
    for (AggregationRule rule : all_rules) {
        if (rule_name(rule) == name) return rule;
    }
    AggregationRefusal r = refusal(AggregationRefusal::Form::rule_unknown);
    r.given = std::string(name);
    return r;
}

// Checks run in a fixed order: rule, presence of n, n against the rule's least count, then
// ranked_by. The first failure is returned, so a request that is wrong in several ways reports
// only the earliest problem.
std::variant<AggregationRequest, AggregationRefusal> declared(
    const std::optional<std::string>& rule_text, std::optional<std::uint64_t> n,
    const std::optional<std::string>& ranked_by, GroupKind group_kind,
    std::vector<std::string> quantities, core::DispersionEstimator dispersion) {
    auto parsed = parse_rule(rule_text.value_or(std::string()));
    if (auto* r = std::get_if<AggregationRefusal>(&parsed)) return std::move(*r);
    const AggregationRule rule = std::get<AggregationRule>(parsed);

    if (!n) return refusal(AggregationRefusal::Form::count_absent);
    if (*n < least_count(rule)) {
        AggregationRefusal r = refusal(AggregationRefusal::Form::count_below_least);
        r.rule = rule;
        r.required = least_count(rule);
        r.count = *n;
        return r;
    }

    const std::string ranking = ranked_by.value_or(std::string());
    AggregationRequest request;
    // For best_of_n the ranking construct is fixed. An empty ranked_by defaults to net_peak_force,
    // and any other name is refused rather than silently replaced.
    if (rule == AggregationRule::best_of_n_by_peak_force) {
        if (!ranking.empty() && ranking != peak_force_construct) {
            AggregationRefusal r = refusal(AggregationRefusal::Form::ranked_by_not_peak_force);
            r.rule = rule;
            r.given = ranking;
            return r;
        }
        request.ranked_by = std::string(peak_force_construct);
    } else {
        if (ranking.empty()) {
            // The carried constructs are filled in once the batch result exists.
            AggregationRefusal r = refusal(AggregationRefusal::Form::ranked_by_unstated);
            r.rule = rule;
            return r;
        }
        request.ranked_by = ranking;
    }
    request.quantities = std::move(quantities);
    request.n = *n;
    request.dispersion = dispersion;
    request.rule = rule;
    request.group_kind = group_kind;
    return request;
}

// Highest first by the total-order key of the value, with ties on the key broken by ascending
// trial id. The ranking is therefore the same whatever order the trials arrive in.
void rank(std::vector<RankedTrial>& trials) {
    std::stable_sort(trials.begin(), trials.end(), [](const RankedTrial& a, const RankedTrial& b) {
        const auto ka = core::total_order_key(a.value);
        const auto kb = core::total_order_key(b.value);
        if (ka != kb) return ka > kb;
        return a.trial_id < b.trial_id;
    });
}

// Reports how many trials share the value at the cut only when the last trial taken and the first
// trial left out are equal. Otherwise, or when nothing is left out, it returns none.
std::optional<std::uint64_t> tie_at_boundary(const std::vector<RankedTrial>& ranked,
                                             std::uint64_t taken) {
    if (taken == 0 || taken >= ranked.size()) return std::nullopt;
    const double boundary = ranked[taken].value;
    // Ordinary equality here, not the ranking's total order: -0 ties +0.
    if (!(ranked[taken - 1].value == boundary)) return std::nullopt;
    // Counts every equal trial in the group, including ones above and below the pair. Ranked
    // values 9, 8, 7, 7, 5 with taken 3 give a boundary of 7 and a count of 2.
    std::uint64_t tied = 0;
    for (const RankedTrial& t : ranked) {
        if (t.value == boundary) ++tied;
    }
    return tied;
}

namespace {

// A power of two at least half the largest magnitude, so that dividing by it
// is exact and brings every value within two units, and every difference of
// two within four. (The power at or above the largest finite values is past
// the largest number itself.)
double power_of_two_near_the_top(std::span<const double> numbers) {
    double top = 0.0;
    for (double x : numbers) top = std::max(top, std::fabs(x));
    // frexp writes top as m·2^e with m in [0.5, 1), so 2^(e-1) ≤ top < 2^e. For example, top 6 =
    // 0.75·2^3 gives a scale of 4, and 6/4 = 1.5.
    int exponent = 0;
    std::frexp(top, &exponent);
    return std::ldexp(1.0, exponent - 1);
}

// The mean with the values scaled into a few units first: the sum of large
// finite values passes the largest number where their mean does not.
double scaled_mean(std::span<const double> numbers) {
    // Dividing by a power of two only shifts exponents, so the scaled values keep their
    // significands and the scale is multiplied back after the division by the count.
    const double scale = power_of_two_near_the_top(numbers);
    core::NeumaierSum scaled;
    for (double x : numbers) scaled.add(x / scale);
    return (scaled.total() / static_cast<double>(numbers.size())) * scale;
}

// The square root of the sum of squared deviations over `divisor`, with the
// values scaled into a few units first: the squares of large finite values
// overflow where their dispersion does not.
double scaled_dispersion(std::span<const double> numbers, double mean, double divisor) {
    const double scale = power_of_two_near_the_top(numbers);
    // The mean is scaled by the same power as the values, so each deviation is taken in the same
    // units it would have had unscaled.
    const double centre = mean / scale;
    core::NeumaierSum squares;
    for (double x : numbers) {
        const double deviation = x / scale - centre;
        squares.add(deviation * deviation);
    }
    return std::sqrt(squares.total() / divisor) * scale;
}

// Lets reduce tell a truly zero spread (all values equal the mean) from a sum of squares that
// underflowed. Only the second case is recomputed.
bool has_a_deviation(std::span<const double> numbers, double mean) {
    return std::any_of(numbers.begin(), numbers.end(), [&](double x) { return x != mean; });
}

std::optional<double> finite_or_none(double x) {
    return std::isfinite(x) ? std::optional<double>(x) : std::nullopt;
}

}  // namespace

// If any input is absent the whole reduction is empty, with neither a mean nor a dispersion. No
// partial mean is formed from the values that are present.
Reduced reduce(const std::vector<std::optional<double>>& values,
               core::DispersionEstimator dispersion) {
    std::vector<double> numbers;
    numbers.reserve(values.size());
    for (const auto& v : values) {
        if (!v) return {};
        numbers.push_back(*v);
    }
    Reduced out;
    const double c = static_cast<double>(numbers.size());
    // An empty list yields an empty Reduced, and dividing by a zero count is never reached.
    if (numbers.empty()) return out;
    double mean = core::neumaier_sum(numbers) / c;
    // Values whose sum passes the largest number still have a mean: summed
    // again scaled down. Ordinary values never reach this, so their mean keeps
    // its bits.
    if (!std::isfinite(mean)) mean = scaled_mean(numbers);
    out.value = finite_or_none(mean);
    // The estimator's divisor offset decides how many values a dispersion needs. With an offset of
    // 1, a single value gets a mean but no dispersion, because the divisor would be zero.
    const std::size_t d = core::divisor_offset(dispersion);
    // A mean that stayed non-finite even after scaling also suppresses the dispersion.
    if (numbers.size() <= d || !out.value) return out;
    const double divisor = static_cast<double>(numbers.size() - d);
    const double squares = core::compensated_squared_deviations(numbers, mean);
    double spread = std::sqrt(squares / divisor);
    // Squares past the largest number, or below the smallest normal one
    // (deviations under about 1.5e-154 lose digits as they are squared, and
    // the smallest square to nothing), are taken again scaled. A sum of squares
    // in the normal range is left as it is, so ordinary values keep their bits.
    if (!std::isfinite(spread) || (squares < std::numeric_limits<double>::min() &&
                                   has_a_deviation(numbers, mean))) {
        spread = scaled_dispersion(numbers, mean, divisor);
    }
    // A spread that is still non-finite after scaling is reported as absent rather than as
    // infinity or NaN.
    out.dispersion = finite_or_none(spread);
    return out;
}

}  // namespace tavrolin::batch::aggregate

namespace tavrolin::batch::aggregate {

namespace {

// Whether some binding row of `construct` has this method id or records under it.
bool belongs_to(std::string_view method_id, std::string_view construct) {
    for (const analysis::Binding* row : analysis::bindings_for_construct(construct)) {
        if (row->method_id == method_id || analysis::records_under(row->method_id) == method_id) {
            return true;
        }
    }
    return false;
}

// Each trial id's first result row, looked up once per reduction rather than
// once per trial and quantity.
std::map<std::string, const ResultRow*> first_rows(const BatchResult& result) {
    std::map<std::string, const ResultRow*> rows;
    // emplace does not overwrite, so when a trial id appears in several rows, the earliest row in
    // result.results wins.
    for (const ResultRow& row : result.results) rows.emplace(row.trial_id, &row);
    return rows;
}

const ResultRow* first_row_of(const std::map<std::string, const ResultRow*>& rows,
                              const std::string& trial_id) {
    const auto it = rows.find(trial_id);
    return it == rows.end() ? nullptr : it->second;
}

// A missing row and a row without this column both read as no value, so callers treat them alike.
std::optional<double> value_of(const ResultRow* row, const std::string& quantity) {
    if (row == nullptr) return std::nullopt;
    const auto it = row->values.find(quantity);
    if (it == row->values.end()) return std::nullopt;
    return it->second;
}

// Builds the four depth-0 parameter rows that describe how a quantity was aggregated. Their
// provenance id is left blank until all four exist, because the id is a fingerprint of the whole
// set.
std::vector<ProvenanceRow> provenance_of(const AggregationRequest& request,
                                         const std::string& quantity) {
    // Run-level groups carry no method id and mark every parameter assumed. Subject and session
    // groups record rule and n as stated.
    const bool by_run = request.group_kind == GroupKind::run;
    const std::string method_id = by_run ? std::string() : std::string(aggregation_construct);
    const std::string stated = by_run ? "assumed" : "stated";
    const std::string ranked_source =
        by_run ? "assumed"
               : (request.rule == AggregationRule::best_of_n_by_peak_force ? "cited" : "stated");
    std::vector<ProvenanceRow> rows{
        {"", quantity, 0, method_id, "rule", std::string(rule_name(request.rule)), stated},
        {"", quantity, 0, method_id, "n", std::to_string(request.n), stated},
        {"", quantity, 0, method_id, "ranked_by", request.ranked_by, ranked_source},
        {"", quantity, 0, method_id, "dispersion",
         std::string(core::published_name(request.dispersion)), "assumed"},
    };
    // The id depends only on the request and the quantity, so every group reducing the same
    // quantity gets identical rows with the same id. with_aggregates relies on this to drop
    // repeats.
    const std::string id = fingerprint::provenance_id(rows);
    for (ProvenanceRow& row : rows) row.provenance_id = id;
    return rows;
}

}  // namespace

// Offers only constructs that identify exactly one column. Only depth-0 provenance rows of listed
// quantities count, and a construct whose methods appear under two columns is left out, since
// ranking on it would be refused as ambiguous. The result is sorted by construct name.
std::vector<std::string> constructs_carried(const BatchResult& result) {
    std::map<std::string, std::set<std::string>> noted;
    const std::set<std::string> columns(result.quantities.begin(), result.quantities.end());
    for (const ProvenanceRow& row : result.provenance) {
        if (row.depth != 0 || columns.count(row.quantity) == 0) continue;
        for (const analysis::Binding& binding : analysis::bindings()) {
            if (binding.method_id == row.method_id ||
                analysis::records_under(binding.method_id) == row.method_id) {
                noted[std::string(binding.construct)].insert(row.quantity);
            }
        }
    }
    std::vector<std::string> carried;
    for (const auto& [construct, quantities] : noted) {
        if (quantities.size() == 1) carried.push_back(construct);
    }
    return carried;
}

// Only ranked_by_unstated needs the result's carried constructs, because declared runs before any
// batch result exists. Every other form passes through unchanged.
AggregationRefusal AggregationRefusal::against(AggregationRefusal refusal,
                                               const BatchResult& result) {
    if (refusal.form == Form::ranked_by_unstated) refusal.constructs = constructs_carried(result);
    return refusal;
}

std::variant<Aggregated, AggregationRefusal> aggregate(const identity::TrialSet& trials,
                                                       const BatchResult& result,
                                                       const AggregationRequest& request) {
    using F = AggregationRefusal::Form;
    // One refusal is filled in step by step as the checks proceed. Fields set for an earlier
    // group, such as trial_id, stay set when a later check fails.
    AggregationRefusal refusal;
    refusal.rule = request.rule;
    refusal.ranked_by = request.ranked_by;
    const auto refused = [&](F form) {
        refusal.form = form;
        return refusal;
    };

    // A column qualifies if any of its depth-0 provenance rows has a method bound to the ranking
    // construct, directly or through records_under.
    std::set<std::string> ranking_columns;
    for (const std::string& q : result.quantities) {
        for (const ProvenanceRow& row : result.provenance) {
            if (row.depth == 0 && row.quantity == q &&
                belongs_to(row.method_id, request.ranked_by)) {
                ranking_columns.insert(q);
                break;
            }
        }
    }
    // With no qualifying column, the refusal lists the constructs that could have been named
    // instead.
    if (ranking_columns.empty()) {
        refusal.constructs = constructs_carried(result);
        return refused(F::no_ranking_column);
    }
    // Ambiguous columns are listed in sorted order, because they come from a std::set.
    if (ranking_columns.size() > 1) {
        refusal.columns.assign(ranking_columns.begin(), ranking_columns.end());
        return refused(F::ranking_ambiguous);
    }
    const std::string column = *ranking_columns.begin();
    refusal.column = column;

    const std::vector<std::string> population = result.population();
    std::map<std::string, std::vector<std::string>> groups;
    // A run group holds the whole population under the single key "run" and needs no subject
    // naming.
    if (request.group_kind == GroupKind::run) {
        groups["run"] = population;
    } else {
        const auto sessions = identity::Session::group(trials);
        if (!sessions) return refused(F::no_subject);
        const std::set<std::string> in_population(population.begin(), population.end());
        for (const identity::Session& session : *sessions) {
            std::string key = session.subject;
            // For a subject group, all sessions of one subject merge under the subject key. A
            // session group separates them by occasion, and a session without an occasion shares
            // the bare subject key.
            if (request.group_kind == GroupKind::session && session.occasion) {
                key += "/" + *session.occasion;
            }
            // Trials outside the population are dropped. A group left empty is then refused as too
            // small, since declared never accepts a required count below 1.
            std::vector<std::string>& group = groups[key];
            for (const std::string& id : session.trial_ids) {
                if (in_population.count(id) != 0) group.push_back(id);
            }
        }
    }

    const auto rows = first_rows(result);
    // The group loop runs in key order because groups is a std::map. The first failing group in
    // that order decides the refusal.
    const std::uint64_t required = trials_required(request.rule, request.n);
    const std::uint64_t taken = trials_taken(request.rule);
    refusal.required = required;
    Aggregated out;
    for (const auto& [key, ids] : groups) {
        refusal.group_key = key;
        // For example, mean_of_best_two with n=3 still requires only 2 trials. best_of_n with n=3
        // refuses a group of 2.
        if (ids.size() < required) {
            refusal.count = ids.size();
            return refused(F::group_too_small);
        }
        std::vector<RankedTrial> ranked;
        for (const std::string& id : ids) {
            const auto value = value_of(first_row_of(rows, id), column);
            if (!value) {
                refusal.trial_id = id;
                return refused(F::ranking_value_absent);
            }
            ranked.push_back({id, *value});
        }
        // Ranking happens only after every trial in the group has a ranking value, so the tie
        // check sees the full group.
        rank(ranked);
        if (const auto tied = tie_at_boundary(ranked, taken)) {
            refusal.count = *tied;
            refusal.value = ranked[taken].value;
            return refused(F::tie_at_boundary);
        }
        for (const std::string& q : request.quantities) {
            // usable counts every trial in the group. The reduction below reads only the top taken
            // trials, so if one of those lacks q, the reduced value and dispersion come out empty.
            std::uint64_t usable = 0;
            for (const std::string& id : ids) {
                if (value_of(first_row_of(rows, id), q)) ++usable;
            }
            if (usable < required) {
                refusal.quantity = q;
                refusal.usable = usable;
                refusal.count = ids.size();
                return refused(F::too_few_usable);
            }
            std::vector<std::optional<double>> values;
            // The bound on ranked.size() keeps the loop within the group when taken exceeds the
            // number of ranked trials.
            for (std::size_t i = 0; i < taken && i < ranked.size(); ++i) {
                values.push_back(value_of(first_row_of(rows, ranked[i].trial_id), q));
            }
            const Reduced reduced = reduce(values, request.dispersion);
            // This vector of provenance rows shadows the row map only for the rest of this
            // quantity's iteration. The next quantity again reads the map.
            std::vector<ProvenanceRow> rows = provenance_of(request, q);
            out.aggregates.push_back({key, std::string(group_kind_word(request.group_kind)), q,
                                      reduced.value, reduced.dispersion, request.n,
                                      rows.front().method_id, rows.front().provenance_id});
            for (ProvenanceRow& row : rows) out.provenance.push_back(std::move(row));
        }
    }
    return out;
}

// Takes the result by value and returns it with aggregates and provenance added. On any refusal
// the refusal is returned and no part of the result is kept.
std::variant<BatchResult, AggregationRefusal> with_aggregates(BatchResult result,
                                                              const identity::TrialSet& trials,
                                                              const AggregationRequest& request) {
    auto reduced = aggregate(trials, result, request);
    if (auto* refusal = std::get_if<AggregationRefusal>(&reduced)) return std::move(*refusal);
    Aggregated& made = std::get<Aggregated>(reduced);
    result.aggregates = std::move(made.aggregates);
    // Compares every field of a provenance row, so two rows match only when they would be
    // indistinguishable in the output.
    const auto same = [](const ProvenanceRow& a, const ProvenanceRow& b) {
        return a.provenance_id == b.provenance_id && a.quantity == b.quantity &&
               a.depth == b.depth && a.method_id == b.method_id && a.parameter == b.parameter &&
               a.value == b.value && a.source == b.source;
    };
    std::set<std::string> seen;
    for (ProvenanceRow& row : made.provenance) {
        // The first row carrying a given id is always appended. A later row with an id already
        // seen is skipped only when an identical row is already in the result. So the four rows of
        // one quantity's block are all kept, and the copies that a second group produces are
        // dropped.
        const bool repeated = !seen.insert(row.provenance_id).second;
        if (repeated && std::any_of(result.provenance.begin(), result.provenance.end(),
                                    [&](const ProvenanceRow& p) { return same(p, row); })) {
            continue;
        }
        result.provenance.push_back(std::move(row));
    }
    return result;
}

}  // namespace tavrolin::batch::aggregate
