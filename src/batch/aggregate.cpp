#include "batch/aggregate.hpp"

#include <algorithm>
#include <cmath>

#include "core/number_text.hpp"
#include "core/numeric.hpp"

namespace tavrolin::batch::aggregate {

namespace {

constexpr AggregationRule all_rules[] = {AggregationRule::best_of_n_by_peak_force,
                                         AggregationRule::mean_of_best_three_of_at_least_five,
                                         AggregationRule::mean_of_best_two};

constexpr std::string_view peak_force_construct = "net_peak_force";
constexpr std::string_view example_pattern = "AT{subject}_{trial}";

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

std::uint64_t trials_taken(AggregationRule rule) {
    switch (rule) {
        case AggregationRule::best_of_n_by_peak_force: return 1;
        case AggregationRule::mean_of_best_three_of_at_least_five: return 3;
        case AggregationRule::mean_of_best_two: return 2;
    }
    return 0;
}

std::uint64_t least_count(AggregationRule rule) {
    switch (rule) {
        case AggregationRule::best_of_n_by_peak_force: return 1;
        case AggregationRule::mean_of_best_three_of_at_least_five: return 5;
        case AggregationRule::mean_of_best_two: return 2;
    }
    return 0;
}

std::uint64_t trials_required(AggregationRule rule, std::uint64_t n) {
    switch (rule) {
        case AggregationRule::best_of_n_by_peak_force: return n;
        case AggregationRule::mean_of_best_three_of_at_least_five: return std::max<std::uint64_t>(5, n);
        case AggregationRule::mean_of_best_two: return 2;
    }
    return 0;
}

std::string offer(const std::vector<std::string>& constructs) {
    if (constructs.empty()) {
        return ". No column in this folder carries a construct this reduction can rank on";
    }
    if (constructs.size() == 1) return ". This folder's columns carry " + constructs.front();
    const std::vector<std::string> head(constructs.begin(), constructs.end() - 1);
    return ". This folder's columns carry " + joined(head, ", ") + " and " + constructs.back();
}

std::string AggregationRefusal::message() const {
    using F = Form;
    const std::string name(rule_name(rule));
    const std::string construct(aggregation_construct);
    switch (form) {
        case F::no_rule_named:
            return construct + " takes one of " + rule_names() + ", and the request named none";
        case F::rule_unknown:
            return construct + " takes one of " + rule_names() + ", and the request named " + given +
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
            return "this run named its trials by file stem, so it has no subject to group by, and a "
                   "pattern such as " +
                   std::string(example_pattern) + " would supply one";
        case F::count_below_least:
            return name + " reduces at least " + digits(required) +
                   " trials and the request declared " + digits(count);
    }
    return {};
}

std::variant<AggregationRule, AggregationRefusal> parse_rule(std::string_view name) {
    if (name.empty()) return refusal(AggregationRefusal::Form::no_rule_named);
    for (AggregationRule rule : all_rules) {
        if (rule_name(rule) == name) return rule;
    }
    AggregationRefusal r = refusal(AggregationRefusal::Form::rule_unknown);
    r.given = std::string(name);
    return r;
}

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

void rank(std::vector<RankedTrial>& trials) {
    std::stable_sort(trials.begin(), trials.end(), [](const RankedTrial& a, const RankedTrial& b) {
        const auto ka = core::total_order_key(a.value);
        const auto kb = core::total_order_key(b.value);
        if (ka != kb) return ka > kb;
        return a.trial_id < b.trial_id;
    });
}

std::optional<std::uint64_t> tie_at_boundary(const std::vector<RankedTrial>& ranked,
                                             std::uint64_t taken) {
    if (taken == 0 || taken >= ranked.size()) return std::nullopt;
    const double boundary = ranked[taken].value;
    // Ordinary equality here, not the ranking's total order: -0 ties +0.
    if (!(ranked[taken - 1].value == boundary)) return std::nullopt;
    std::uint64_t tied = 0;
    for (const RankedTrial& t : ranked) {
        if (t.value == boundary) ++tied;
    }
    return tied;
}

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
    if (numbers.empty()) return out;
    const double mean = core::neumaier_sum(numbers) / c;
    out.value = mean;
    const std::size_t d = core::divisor_offset(dispersion);
    if (numbers.size() <= d) return out;
    core::NeumaierSum squares;
    for (double x : numbers) {
        const double deviation = x - mean;
        squares.add(deviation * deviation);
    }
    out.dispersion = std::sqrt(squares.total() / static_cast<double>(numbers.size() - d));
    return out;
}

}  // namespace tavrolin::batch::aggregate
