#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "batch/aggregate.hpp"

namespace tavrolin::batch::aggregate {
namespace {

using core::DispersionEstimator;
using Names = std::vector<std::string>;

const std::string force = "net_peak_force_newtons";
const std::string height = "jump_height_m";

identity::TrialSet trial_set(const Names& stems, std::optional<std::string> pattern) {
    identity::SourceFormat format;
    format.suffixes = {".csv"};
    format.sample_rate_hz = 1000.0;
    std::vector<identity::TrialSource> kept;
    for (const std::string& stem : stems) kept.push_back({"/data/" + stem + ".csv"});
    return identity::TrialSet::assemble(std::move(kept), 0, format, pattern);
}

struct Trial {
    std::string id;
    std::optional<double> force;
    std::optional<double> height;
    bool refused = false;
};

// A result as a run leaves it: the peak force column computed by the net
// peak-force rule, the height by another rule.
BatchResult result_of(const std::vector<Trial>& trials) {
    BatchResult result;
    result.quantities = {force, height};
    for (const Trial& t : trials) {
        ResultRow row;
        row.trial_id = t.id;
        if (t.refused) {
            row.refusal_code = "file_not_read";
        } else {
            row.provenance_id = "content-trial";
            row.values = {{force, t.force}, {height, t.height}};
        }
        result.results.push_back(row);
    }
    result.provenance = {
        {"content-trial", force, 0, "force.peak.net", "", "", ""},
        {"content-trial", height, 0, "height.flight_time", "", "", ""},
    };
    return result;
}

AggregationRequest request_of(AggregationRule rule, std::uint64_t n, GroupKind kind,
                              DispersionEstimator dispersion = DispersionEstimator::sample) {
    AggregationRequest r;
    r.rule = rule;
    r.n = n;
    r.ranked_by = "net_peak_force";
    r.quantities = {height};
    r.group_kind = kind;
    r.dispersion = dispersion;
    return r;
}

std::string refusal_text(const std::variant<BatchResult, AggregationRefusal>& outcome) {
    if (!std::holds_alternative<AggregationRefusal>(outcome)) return "(reduced)";
    return std::get<AggregationRefusal>(outcome).message();
}

TEST(Aggregation, MeanOfBestTwoPerSubjectSharesOneProvenance) {
    const auto set =
        trial_set({"A_1", "A_2", "A_3", "B_1", "B_2", "B_3"}, "{subject}_{trial}");
    const BatchResult before = result_of({{"A_1", 900.0, 0.30},
                                          {"A_2", 1000.0, 0.34},
                                          {"A_3", 950.0, 0.32},
                                          {"B_1", 800.0, 0.25},
                                          {"B_2", 700.0, std::nullopt},
                                          {"B_3", 600.0, 0.2}});
    auto outcome = with_aggregates(before, set,
                                   request_of(AggregationRule::mean_of_best_two, 9,
                                              GroupKind::subject));
    ASSERT_TRUE(std::holds_alternative<BatchResult>(outcome)) << refusal_text(outcome);
    const BatchResult& after = std::get<BatchResult>(outcome);
    ASSERT_EQ(after.aggregates.size(), 2u);
    const AggregateRow& a = after.aggregates[0];
    EXPECT_EQ(a.group_key, "A");
    EXPECT_EQ(a.group_kind, "subject");
    // A ranks 1000 (A_2), 950 (A_3): mean (0.34 + 0.32) / 2 = 0.33, sample sd
    // sqrt(0.01^2 + 0.01^2) = 0.01414...
    EXPECT_EQ(a.value, (0.34 + 0.32) / 2.0);
    ASSERT_TRUE(a.dispersion.has_value());
    EXPECT_NEAR(*a.dispersion, 0.0141421356, 1e-9);
    EXPECT_EQ(a.n, 9u);
    EXPECT_EQ(a.method_id, "trial.aggregation");
    // B takes B_1 and B_2, and B_2 has no height: value and dispersion stay
    // absent, though two of B's three trials hold one.
    EXPECT_EQ(after.aggregates[1].group_key, "B");
    EXPECT_EQ(after.aggregates[1].value, std::nullopt);
    EXPECT_EQ(after.aggregates[1].dispersion, std::nullopt);
    EXPECT_EQ(a.provenance_id, after.aggregates[1].provenance_id);

    // The four aggregate provenance rows enter once, after the run's own.
    ASSERT_EQ(after.provenance.size(), before.provenance.size() + 4);
    Names parameters;
    for (std::size_t i = 2; i < after.provenance.size(); ++i) {
        const ProvenanceRow& p = after.provenance[i];
        EXPECT_EQ(p.provenance_id, a.provenance_id);
        parameters.push_back(p.parameter + "=" + p.value + ":" + p.source);
    }
    EXPECT_EQ(parameters, (Names{"rule=mean_of_best_two:stated", "n=9:stated",
                                 "ranked_by=net_peak_force:stated", "dispersion=sample:assumed"}));
    EXPECT_EQ(after.run.distinct_provenance_count, before.run.distinct_provenance_count);
}

TEST(Aggregation, BestOfNByRunIsAssumed) {
    const auto set = trial_set({"x1", "x2"}, std::nullopt);
    auto outcome = with_aggregates(result_of({{"x1", 900.0, 0.30}, {"x2", 1000.0, 0.34}}), set,
                                   request_of(AggregationRule::best_of_n_by_peak_force, 2,
                                              GroupKind::run, DispersionEstimator::population));
    ASSERT_TRUE(std::holds_alternative<BatchResult>(outcome)) << refusal_text(outcome);
    const BatchResult& after = std::get<BatchResult>(outcome);
    ASSERT_EQ(after.aggregates.size(), 1u);
    EXPECT_EQ(after.aggregates[0].group_key, "run");
    EXPECT_EQ(after.aggregates[0].group_kind, "run");
    EXPECT_EQ(after.aggregates[0].method_id, "");
    EXPECT_EQ(after.aggregates[0].value, 0.34);
    EXPECT_EQ(after.aggregates[0].dispersion, 0.0);
    for (std::size_t i = 2; i < after.provenance.size(); ++i) {
        EXPECT_EQ(after.provenance[i].source, "assumed");
        EXPECT_EQ(after.provenance[i].method_id, "");
    }
}

TEST(Aggregation, Refusals) {
    const auto named = trial_set({"A_1", "A_2", "A_3", "B_1", "B_2"}, "{subject}_{trial}");
    const auto mean_two = request_of(AggregationRule::mean_of_best_two, 2, GroupKind::subject);
    struct Case {
        std::string what;
        const identity::TrialSet* set;
        std::vector<Trial> trials;
        AggregationRequest request;
        std::string message;
    };
    const auto by_stem = trial_set({"A_1", "A_2"}, std::nullopt);
    AggregationRequest unknown_construct = mean_two;
    unknown_construct.ranked_by = "jump_height";
    const std::vector<Trial> healthy{{"A_1", 900.0, 0.30}, {"A_2", 1000.0, 0.34},
                                     {"A_3", 950.0, 0.32}, {"B_1", 800.0, 0.25},
                                     {"B_2", 700.0, 0.2}};
    const Case cases[] = {
        {"file stem", &by_stem, {{"A_1", 1.0, 1.0}, {"A_2", 2.0, 2.0}}, mean_two,
         "this run named its trials by file stem, so it has no subject to group by, and a "
         "pattern such as AT{subject}_{trial} would supply one"},
        {"no column", &named, healthy, unknown_construct,
         "mean_of_best_two ranks trials on jump_height, and none of this folder's result columns "
         "carries that construct's value. This folder's columns carry net_peak_force"},
        {"all refused", &named,
         {{"A_1", 900.0, 0.3}, {"A_2", 1.0, 0.3}, {"A_3", 2.0, 0.3}, {"B_1", {}, {}, true},
          {"B_2", {}, {}, true}},
         mean_two, "mean_of_best_two reduces 2 trials and B has 0"},
        {"no ranking value", &named,
         {{"A_1", 900.0, 0.3}, {"A_2", std::nullopt, 0.3}, {"A_3", 2.0, 0.3}, {"B_1", 1.0, 1.0},
          {"B_2", 2.0, 1.0}},
         mean_two, "mean_of_best_two ranks A on net_peak_force_newtons, and A_2 carries no value "
                   "for it"},
        {"tie", &named,
         {{"A_1", 900.0, 0.3}, {"A_2", 950.0, 0.3}, {"A_3", 900.0, 0.3}, {"B_1", 1.0, 1.0},
          {"B_2", 2.0, 1.0}},
         mean_two, "mean_of_best_two ranks A on net_peak_force_newtons, and 2 trials carry 900 "
                   "at the boundary between trials taken and left out"},
        {"usable", &named,
         {{"A_1", 900.0, std::nullopt}, {"A_2", 950.0, std::nullopt}, {"A_3", 1.0, 0.3},
          {"B_1", 1.0, 1.0}, {"B_2", 2.0, 1.0}},
         mean_two, "mean_of_best_two reduces 2 values of jump_height_m, and A has 1 of 3 usable "
                   "values"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refusal_text(with_aggregates(result_of(c.trials), *c.set, c.request)), c.message)
            << c.what;
    }
}

TEST(Aggregation, CarriedConstructsFillTheUnstatedRankingRefusal) {
    const auto declared_refusal =
        declared("mean_of_best_two", 2, std::nullopt, GroupKind::subject, {height},
                 DispersionEstimator::sample);
    ASSERT_TRUE(std::holds_alternative<AggregationRefusal>(declared_refusal));
    const BatchResult result = result_of({{"A_1", 1.0, 1.0}});
    EXPECT_EQ(AggregationRefusal::against(std::get<AggregationRefusal>(declared_refusal), result)
                  .message(),
              "trial.aggregation publishes no default for ranked_by under mean_of_best_two, so it "
              "has to be stated. This folder's columns carry net_peak_force");
}

}  // namespace
}  // namespace tavrolin::batch::aggregate
