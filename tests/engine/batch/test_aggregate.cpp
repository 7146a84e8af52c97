#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "batch/aggregate.hpp"
#include "core/numeric.hpp"
#include "core/statistics.hpp"

namespace tavrolin::batch::aggregate {
namespace {

using core::DispersionEstimator;
using Form = AggregationRefusal::Form;
using Names = std::vector<std::string>;

std::variant<AggregationRequest, AggregationRefusal> declare(std::optional<std::string> rule,
                                                             std::optional<std::uint64_t> n,
                                                             std::optional<std::string> ranked_by) {
    return declared(rule, n, ranked_by, GroupKind::subject, Names{"jump_height"},
                    DispersionEstimator::sample);
}

TEST(AggregationDeclared, RefusalsInCheckOrder) {
    struct Case {
        std::optional<std::string> rule;
        std::optional<std::uint64_t> n;
        std::optional<std::string> ranked_by;
        std::string message;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt,
         "trial.aggregation takes one of best_of_n_by_peak_force, "
         "mean_of_best_three_of_at_least_five, mean_of_best_two, and the request named none"},
        {"", 3, "x",
         "trial.aggregation takes one of best_of_n_by_peak_force, "
         "mean_of_best_three_of_at_least_five, mean_of_best_two, and the request named none"},
        {"Mean_Of_Best_Two", 3, "x",
         "trial.aggregation takes one of best_of_n_by_peak_force, "
         "mean_of_best_three_of_at_least_five, mean_of_best_two, and the request named "
         "Mean_Of_Best_Two. There is no mean of a subject's trials here: none of the three is "
         "one, so a reduction that took a plain mean would attach a citation to a rule nobody "
         "published"},
        {"mean_of_best_two", std::nullopt, std::nullopt,
         "trial.aggregation takes a count of trials, and best of five and best of three are "
         "different numbers"},
        {"best_of_n_by_peak_force", 0, std::nullopt,
         "best_of_n_by_peak_force reduces at least 1 trials and the request declared 0"},
        {"mean_of_best_three_of_at_least_five", 4, "net_peak_force",
         "mean_of_best_three_of_at_least_five reduces at least 5 trials and the request "
         "declared 4"},
        {"mean_of_best_two", 1, std::nullopt,
         "mean_of_best_two reduces at least 2 trials and the request declared 1"},
        {"best_of_n_by_peak_force", 3, "jump_height",
         "best_of_n_by_peak_force ranks trials on net_peak_force, and the request named "
         "jump_height instead"},
        {"mean_of_best_two", 2, "",
         "trial.aggregation publishes no default for ranked_by under mean_of_best_two, so it has "
         "to be stated. No column in this folder carries a construct this reduction can rank on"},
    };
    for (const Case& c : cases) {
        const auto got = declare(c.rule, c.n, c.ranked_by);
        ASSERT_TRUE(std::holds_alternative<AggregationRefusal>(got)) << c.message;
        EXPECT_EQ(std::get<AggregationRefusal>(got).message(), c.message);
    }
}

TEST(AggregationDeclared, AcceptedRequests) {
    using Text = std::optional<std::string>;
    for (const Text& ranked : {Text{}, Text{""}, Text{"net_peak_force"}}) {
        const auto got = declare("best_of_n_by_peak_force", 1, ranked);
        ASSERT_TRUE(std::holds_alternative<AggregationRequest>(got));
        EXPECT_EQ(std::get<AggregationRequest>(got).ranked_by, "net_peak_force");
    }
    const auto three = declare("mean_of_best_three_of_at_least_five", 7, "jump_height");
    ASSERT_TRUE(std::holds_alternative<AggregationRequest>(three));
    const AggregationRequest& r = std::get<AggregationRequest>(three);
    EXPECT_EQ(r.ranked_by, "jump_height");
    EXPECT_EQ(r.quantities, Names{"jump_height"});
    EXPECT_EQ(r.n, 7u);
    EXPECT_EQ(trials_required(r.rule, r.n), 7u);
    EXPECT_EQ(trials_taken(r.rule), 3u);
    EXPECT_EQ(trials_required(AggregationRule::mean_of_best_two, 9), 2u);
}

TEST(AggregationRefusal, OfferAndReductionSentences) {
    EXPECT_EQ(offer({"net_peak_force"}), ". This folder's columns carry net_peak_force");
    EXPECT_EQ(offer({"a", "b"}), ". This folder's columns carry a and b");
    EXPECT_EQ(offer({"a", "b", "c"}), ". This folder's columns carry a, b and c");

    AggregationRefusal r;
    r.rule = AggregationRule::mean_of_best_two;
    r.form = Form::tie_at_boundary;
    r.group_key = "S01";
    r.column = "jump_height";
    r.count = 2;
    r.value = 2.0;
    EXPECT_EQ(r.message(),
              "mean_of_best_two ranks S01 on jump_height, and 2 trials carry 2 at the boundary "
              "between trials taken and left out");
    r.form = Form::too_few_usable;
    r.required = 2;
    r.quantity = "jump_height";
    r.usable = 1;
    r.count = 3;
    EXPECT_EQ(r.message(), "mean_of_best_two reduces 2 values of jump_height, and S01 has 1 of 3 "
                           "usable values");
    r.form = Form::group_too_small;
    r.count = 0;
    EXPECT_EQ(r.message(), "mean_of_best_two reduces 2 trials and S01 has 0");
    r.form = Form::ranking_ambiguous;
    r.ranked_by = "c";
    r.columns = {"a", "b"};
    EXPECT_EQ(r.message(), "mean_of_best_two ranks trials on one value of c, and this folder "
                           "carries that construct in a, b, so the criterion does not identify "
                           "one value");
    r.form = Form::no_subject;
    EXPECT_EQ(r.message(), "this run named its trials by file stem, so it has no subject to group "
                           "by, and a pattern such as AT{subject}_{trial} would supply one");
}

TEST(AggregationRanking, TotalOrderTiesAndBoundary) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<RankedTrial> ranked{{"t4", 1.0}, {"t2", 3.0}, {"t1", 1.0}, {"t3", -nan},
                                    {"t5", 3.0}};
    rank(ranked);
    Names order;
    for (const auto& t : ranked) order.push_back(t.trial_id);
    EXPECT_EQ(order, (Names{"t2", "t5", "t1", "t4", "t3"}));
    // Taking one of the two 3.0 trials cannot tell them apart.
    EXPECT_EQ(tie_at_boundary(ranked, 1), std::optional<std::uint64_t>(2));
    // Both 3.0 trials taken, the two 1.0 trials both left out: no boundary tie.
    EXPECT_EQ(tie_at_boundary(ranked, 2), std::nullopt);
    EXPECT_EQ(tie_at_boundary(ranked, 5), std::nullopt);
    std::vector<RankedTrial> zeros{{"a", 0.0}, {"b", -0.0}};
    rank(zeros);
    EXPECT_EQ(zeros.front().trial_id, "a");
    EXPECT_EQ(tie_at_boundary(zeros, 1), std::optional<std::uint64_t>(2));
}

TEST(AggregationReduce, MeanAndDispersion) {
    // Mean of 30, 32, 34 = 32; squared deviations 4 + 0 + 4 = 8;
    // sample sd = sqrt(8 / 2) = 2, population sd = sqrt(8 / 3).
    const std::vector<std::optional<double>> three{30.0, 32.0, 34.0};
    const Reduced sample = reduce(three, DispersionEstimator::sample);
    EXPECT_EQ(sample.value, 32.0);
    EXPECT_EQ(sample.dispersion, 2.0);
    EXPECT_EQ(reduce(three, DispersionEstimator::population).dispersion, std::sqrt(8.0 / 3.0));

    const std::vector<std::optional<double>> one{41.5};
    EXPECT_EQ(reduce(one, DispersionEstimator::sample).value, 41.5);
    EXPECT_EQ(reduce(one, DispersionEstimator::sample).dispersion, std::nullopt);
    EXPECT_EQ(reduce(one, DispersionEstimator::population).dispersion, 0.0);

    const Reduced missing = reduce({30.0, std::nullopt}, DispersionEstimator::population);
    EXPECT_EQ(missing.value, std::nullopt);
    EXPECT_EQ(missing.dispersion, std::nullopt);
}

// Finite values whose sum, or whose squared deviations, pass the largest
// number still have a mean and a dispersion to report.
TEST(AggregationReduce, ValuesNearTheLargestNumber) {
    const struct {
        const char* what;
        std::vector<std::optional<double>> values;
        double mean;
        double sample_sd;
    } cases[] = {
        // Three equal values: their mean, and no spread.
        {"three of 1e308", {1e308, 1e308, 1e308}, 1e308, 0.0},
        // (1.7e308 + 1.6e308) / 2; deviations of 0.05e308 each way,
        // sqrt(2 x 0.05e308^2 / 1) = 0.05e308 x sqrt(2).
        {"1.7e308 and 1.6e308", {1.7e308, 1.6e308}, 1.65e308, 0.05e308 * std::sqrt(2.0)},
        // Mean 2e200; deviations of 1e200, whose squares pass the largest
        // number: sqrt(2 x 1e400 / 1) = 1e200 x sqrt(2).
        {"1e200 and 3e200", {1e200, 3e200}, 2e200, 1e200 * std::sqrt(2.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Reduced reduced = reduce(c.values, DispersionEstimator::sample);
        ASSERT_TRUE(reduced.value.has_value());
        EXPECT_DOUBLE_EQ(*reduced.value, c.mean);
        ASSERT_TRUE(reduced.dispersion.has_value());
        EXPECT_DOUBLE_EQ(*reduced.dispersion, c.sample_sd);
    }
    // From one end of the range to the other: mean 0, deviations of
    // 1.7e308. The population sd, sqrt(2 x 1.7e308^2 / 2) = 1.7e308, is a
    // number; the sample sd, 1.7e308 x sqrt(2), is past the largest one and
    // is not reported, while the mean still is.
    const std::vector<std::optional<double>> ends{-1.7e308, 1.7e308};
    const Reduced population = reduce(ends, DispersionEstimator::population);
    EXPECT_EQ(population.value, 0.0);
    ASSERT_TRUE(population.dispersion.has_value());
    EXPECT_DOUBLE_EQ(*population.dispersion, 1.7e308);
    const Reduced sample = reduce(ends, DispersionEstimator::sample);
    EXPECT_EQ(sample.value, 0.0);
    EXPECT_EQ(sample.dispersion, std::nullopt);
}

// Values so small that their squared deviations fall below the smallest
// normal number, into the range where squares lose digits or vanish, still
// have their dispersion to full precision; ordinary values keep the bits of
// the plain sum.
TEST(AggregationReduce, ValuesNearTheSmallestNumber) {
    // Peaks of 1.768472e-162 and 1.868472e-162: deviations of 5e-164 each way,
    // whose squares (2.5e-327) are below the smallest number of all;
    // sqrt(2 x (5e-164)^2 / 1) = 1e-163 / sqrt(2) = 7.0710678e-164. The
    // difference of the two is exact (neither is twice the other).
    const double a = 1.768472e-162;
    const double b = 1.868472e-162;
    const Reduced peaks = reduce({a, b}, DispersionEstimator::sample);
    ASSERT_TRUE(peaks.dispersion.has_value());
    EXPECT_NEAR(*peaks.dispersion, 7.0710678e-164, 1e-171);
    EXPECT_DOUBLE_EQ(*peaks.dispersion, (b - a) / std::sqrt(2.0));

    // Scaled by 2^-531 (about 1.5e-160), exact for these values, the
    // dispersion is the one of 1.5, 2.5 and 4 scaled the same way, every
    // digit of it; the mean as well.
    for (const auto estimator : {DispersionEstimator::sample, DispersionEstimator::population}) {
        const Reduced ordinary = reduce({1.5, 2.5, 4.0}, estimator);
        const Reduced tiny =
            reduce({std::ldexp(1.5, -531), std::ldexp(2.5, -531), std::ldexp(4.0, -531)},
                   estimator);
        ASSERT_TRUE(ordinary.dispersion.has_value() && tiny.dispersion.has_value());
        EXPECT_EQ(*tiny.dispersion, std::ldexp(*ordinary.dispersion, -531));
        EXPECT_EQ(tiny.value, std::ldexp(*ordinary.value, -531));
    }

    // Equal tiny values: no spread.
    EXPECT_EQ(reduce({1e-162, 1e-162}, DispersionEstimator::sample).dispersion, 0.0);

    // A tiny deviation beside ordinary ones leaves the plain figure as it is:
    // mean 1e-160 / 3, squares of 1 + 1 + (2e-160 / 3)^2, sqrt(2 / 2).
    const std::vector<double> mixed{-1.0, 1.0, 1e-160};
    const double mean = core::neumaier_sum(mixed) / 3.0;
    const Reduced beside = reduce({-1.0, 1.0, 1e-160}, DispersionEstimator::sample);
    EXPECT_EQ(beside.dispersion,
              std::sqrt(core::compensated_squared_deviations(mixed, mean) / 2.0));
}

}  // namespace
}  // namespace tavrolin::batch::aggregate
