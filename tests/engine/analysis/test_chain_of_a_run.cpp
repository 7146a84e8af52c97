// Chains and descriptions of the metrics one pipeline run reported.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "analysis/chain.hpp"
#include "analysis/pipeline.hpp"
#include "analysis/response.hpp"
#include "core/json.hpp"
#include "core/reporting.hpp"
#include "spine_fixtures.hpp"

namespace tavrolin::analysis {
namespace {

using Ids = std::vector<std::string>;

// 1000 Hz: quiet standing at 800 N (+-1 N) for 1.1 s, unweighting at 500 N
// for 0.2 s, a push at 1400 N for 0.3 s, flight for 0.3 s, standing again.
AnalysisResponse analysed(const AnalysisRequest& request) {
    core::Trial trial = testing::stretches(
        {{1100, 0.0}, {200, 500.0}, {300, 1400.0}, {300, 0.0}, {500, 800.0}});
    testing::quiet(trial, 0, 1100, 800.0);
    auto result = run(trial, request);
    if (auto* refusal = std::get_if<core::Refusal>(&result)) {
        ADD_FAILURE() << refusal->message;
        return {};
    }
    return std::get<AnalysisResponse>(std::move(result));
}

AnalysisRequest spine_request() {
    AnalysisRequest request;
    request.weighing = testing::choice("bwepoch.fixed_window", {},
                                       {{"dispersion", "population"}, {"centre", "mean"}});
    request.onset = testing::choice("onset.threshold.noise_relative", {},
                                    {{"direction", "below_only"}, {"selection", "first"}});
    request.takeoff =
        testing::choice("takeoff.threshold.absolute_force", {}, {{"comparison", "signed"}});
    return request;
}

const Metric& metric_named(const AnalysisResponse& response, std::string_view key) {
    for (const Metric& metric : response.metrics) {
        if (metric.key == key) return metric;
    }
    ADD_FAILURE() << "no metric " << key;
    static const Metric none;
    return none;
}

Ids ids_of(const std::vector<core::ProvenanceChain>& chains) {
    Ids ids;
    for (const auto& chain : chains) ids.push_back(chain.step.method_id);
    return ids;
}

const core::RegistryStamp stamp{std::nullopt, "2026-07-25", "content-00000000000000ff"};

// A spine default rests on the conditioning, the weighing, the onset and the
// takeoff rules it read through the landmarks, each detector carrying its
// operators, and shows the gravity it read on its own step.
TEST(ChainOfARun, SpineDefaultRestsOnTheSpineRules) {
    const AnalysisResponse response = analysed(spine_request());
    const Metric& height = metric_named(response, "jump_height_from_takeoff_meters");
    EXPECT_EQ(height.rests_on.contributing_method_ids,
              (Ids{"filter.none", "bwepoch.fixed_window", "onset.threshold.noise_relative",
                   "onset.op.backward_offset_fixed", "onset.op.crossing_selection",
                   "onset.op.direction", "onset.op.persistence",
                   "onset.op.search_floor_at_weighing_epoch_end",
                   "takeoff.threshold.absolute_force", "takeoff.op.crossing_selection",
                   "takeoff.op.residual_comparison",
                   "takeoff.op.search_floor_at_weighing_epoch_end", "integration.rule.trapezoid",
                   "integration.direction.forward", "integration.start.detected_onset",
                   "integration.anchor.single_point"}));
    EXPECT_EQ(height.rests_on.globals_read, (Ids{"gravity_meters_per_second_squared"}));

    const core::ProvenanceChain chain = chain::chain_of(response, height, stamp, true);
    EXPECT_EQ(chain.step.method_id, "jumpheight.takeoff.impulse_momentum");
    EXPECT_EQ(ids_of(chain.depends_on),
              (Ids{"filter.none", "bwepoch.fixed_window", "onset.threshold.noise_relative",
                   "takeoff.threshold.absolute_force"}));
    EXPECT_EQ(ids_of(chain.depends_on[2].depends_on),
              (Ids{"onset.op.backward_offset_fixed", "onset.op.crossing_selection",
                   "onset.op.direction", "onset.op.persistence",
                   "onset.op.search_floor_at_weighing_epoch_end"}));
    EXPECT_EQ(ids_of(chain.depends_on[3].depends_on),
              (Ids{"takeoff.op.crossing_selection", "takeoff.op.residual_comparison",
                   "takeoff.op.search_floor_at_weighing_epoch_end"}));
    ASSERT_FALSE(chain.step.bound_parameters.empty());
    EXPECT_EQ(chain.step.bound_parameters.back().name, "gravity_meters_per_second_squared");
    EXPECT_EQ(chain.step.bound_parameters.back().value, STANDARD_GRAVITY);
    EXPECT_EQ(chain.choices.size(), 4u);  // the integration, rule and operators

    // Every metric of the run is described, and a described value opens
    // with its number and unit word.
    const auto descriptions = chain::accounts_of(response, stamp, true);
    EXPECT_EQ(descriptions.size(), response.metrics.size());
    const std::string& text = descriptions.at("flight_time_seconds");
    EXPECT_EQ(text.substr(0, text.find('\n')), "0.3 seconds");
    EXPECT_NE(text.find("\n  flight_time.takeoff_to_touchdown {}\n"), std::string::npos);
}

// A recording that ends in the air: the flight time is described by the
// refusal of the rule that declined.
TEST(ChainOfARun, MissingFlightTimeIsExplainedByItsRefusal) {
    core::Trial trial =
        testing::stretches({{1100, 0.0}, {200, 500.0}, {300, 1400.0}, {300, 0.0}});
    testing::quiet(trial, 0, 1100, 800.0);
    auto result = run(trial, spine_request());
    ASSERT_TRUE(std::holds_alternative<AnalysisResponse>(result));
    const AnalysisResponse& response = std::get<AnalysisResponse>(result);
    const auto descriptions = chain::accounts_of(response, stamp, false);
    // 1900 samples, takeoff at 1600: 299 after it.
    EXPECT_EQ(descriptions.at("flight_time_seconds"),
              "flight_time.takeoff_to_touchdown measures to the return to the plate, and the "
              "athlete is off the plate for all 299 samples after takeoff, so this recording "
              "carries no landing");
    EXPECT_EQ(descriptions.at("jump_height_from_flight_time_meters"),
              "jumpheight.takeoff.flight_time measures to the return to the plate, and the "
              "athlete is off the plate for all 299 samples after takeoff, so this recording "
              "carries no landing");
}

// A rule chosen for the net impulse integrates with its own rule; its two
// values name it as what computed them.
TEST(ChainOfARun, IntegrationRuleReportsBothOutputs) {
    AnalysisRequest request = spine_request();
    request.derived["net_impulse"] = testing::choice("integration.rule.rectangle");
    const AnalysisResponse response = analysed(request);
    const Metric& impulse = metric_named(response, "net_impulse_newton_seconds");
    EXPECT_EQ(impulse.computed_by, "integration.rule.rectangle");
    EXPECT_EQ(impulse.note, std::nullopt);
    // Rectangles of F - W at samples 1070 (onset) to 1598 (takeoff - 2): the
    // quiet samples cancel, 200 x -300 N, 299 x 600 N; 119400 N x 0.001 s.
    EXPECT_NEAR(*impulse.value, 119.4, 1e-9);
    EXPECT_EQ(metric_named(response, "takeoff_velocity_meters_per_second").computed_by,
              "integration.rule.rectangle");
    const core::ProvenanceChain chain = chain::chain_of(response, impulse, stamp, true);
    EXPECT_EQ(chain.step.method_id, "integration.rule.rectangle");
    EXPECT_EQ(chain.choices,
              (std::vector<std::pair<std::string, std::string>>{
                  {"integration_anchor", "integration.anchor.single_point"},
                  {"integration_direction", "integration.direction.forward"},
                  {"integration_start", "integration.start.detected_onset"}}));
}

// A result keeps its chains compact and makes them when shown: every chain
// made from the compact form is the chain of its metric, its account is the
// account of that chain, and a step that several chains rest on is one step.
TEST(ChainOfARun, CompactChainsMakeTheChainsOfTheirMetrics) {
    AnalysisRequest request = spine_request();
    request.derived["net_impulse"] = testing::choice("integration.rule.rectangle");
    const AnalysisResponse response = analysed(request);
    chain::ChainsBuilder builder{response, chain::CompactChains{stamp, false, {}, {}}};
    std::vector<std::size_t> roots;
    for (const Metric& metric : response.metrics) roots.push_back(chain::add_chain_of(builder, metric));
    const chain::CompactChains compact = chain::finished(std::move(builder));
    EXPECT_LT(compact.steps.size(), compact.nodes.size());
    chain::ChainMaker maker{compact};
    const std::vector<MetricChain> chains = chain::chains_of(response, stamp, false);
    const auto descriptions = chain::descriptions_of(response, chains);
    for (std::size_t i = 0; i < response.metrics.size(); ++i) {
        const Metric& metric = response.metrics[i];
        const std::shared_ptr<const core::ProvenanceChain> made = chain::made_chain(maker, roots[i]);
        std::vector<std::string> made_lines;
        std::vector<std::string> chain_lines;
        core::describe_step(*made, 0, made_lines);
        core::describe_step(chains[i].chain, 0, chain_lines);
        EXPECT_EQ(made_lines, chain_lines) << metric.key;
        EXPECT_EQ(made->step.upstream.size(), made->depends_on.size()) << metric.key;
        if (!metric.value) continue;
        const std::string_view unit = find_quantity(metric.key)->unit;
        EXPECT_EQ(chain::account_of(compact, roots[i], *metric.value, unit),
                  descriptions.at(std::string(metric.key)))
            << metric.key;
    }
    // The weighing rule's step rests under several chains and is made once.
    std::vector<const core::ProvenanceChain*> weighing;
    for (const std::size_t root : roots) {
        std::vector<std::reference_wrapper<const core::ProvenanceChain>> steps;
        chain::made_chain(maker, root)->collect_into(steps);
        for (const core::ProvenanceChain& step : steps) {
            if (step.step.method_id == "bwepoch.fixed_window" && step.depends_on.empty()) {
                weighing.push_back(&step);
            }
        }
    }
    ASSERT_GT(weighing.size(), 1u);
    for (const core::ProvenanceChain* step : weighing) EXPECT_EQ(step, weighing.front());
}

// The descriptions written from one compact graph, each shared chain and
// step written once, are the accounts of the chains made one by one: with a
// complete acquisition block and without, where two metrics share a chain,
// and in the escaped form the document writes, also into descriptions kept
// from the call before.
TEST(ChainOfARun, DescriptionsFromOneGraphAreTheAccountsOfEachChain) {
    AnalysisRequest request = spine_request();
    request.derived["net_impulse"] = testing::choice("integration.rule.rectangle");
    const AnalysisResponse response = analysed(request);
    ASSERT_EQ(metric_named(response, "net_impulse_newton_seconds").computed_by,
              metric_named(response, "takeoff_velocity_meters_per_second").computed_by);
    // A registry line whose texts need escapes of their own, and one whose
    // texts need none.
    const core::RegistryStamp odd{"pinned \"q\"", "a\\b", "tab\there"};
    Descriptions kept;
    for (const auto& [given, complete] :
         {std::pair{stamp, true}, std::pair{stamp, false}, std::pair{odd, true}}) {
        const auto expected =
            chain::descriptions_of(response, chain::chains_of(response, given, complete));
        const Descriptions plain = chain::described(response, given, complete);
        const Descriptions escaped =
            chain::described(response, given, complete, TextForm::json_escaped);
        EXPECT_EQ(plain.form, TextForm::plain);
        EXPECT_EQ(escaped.form, TextForm::json_escaped);
        ASSERT_EQ(plain.entries.size(), expected.size());
        ASSERT_EQ(escaped.entries.size(), expected.size());
        auto next = expected.begin();
        for (std::size_t i = 0; i < expected.size(); ++i, ++next) {
            EXPECT_EQ(plain.entries[i].key, next->first);
            EXPECT_EQ(plain.text(plain.entries[i]), next->second) << next->first;
            EXPECT_EQ(escaped.entries[i].key, next->first);
            EXPECT_EQ('"' + std::string(escaped.text(escaped.entries[i])) + '"',
                      core::json_string(next->second))
                << next->first;
        }
        EXPECT_EQ(chain::accounts_of(response, given, complete), expected);
        for (const TextForm form : {TextForm::plain, TextForm::json_escaped}) {
            chain::described(response, given, complete, form, kept);
            const Descriptions& made = form == TextForm::plain ? plain : escaped;
            EXPECT_EQ(kept.form, form);
            EXPECT_EQ(kept.texts, made.texts);
            ASSERT_EQ(kept.entries.size(), made.entries.size());
            for (std::size_t i = 0; i < made.entries.size(); ++i) {
                EXPECT_EQ(kept.entries[i].key, made.entries[i].key);
                EXPECT_EQ(kept.text(kept.entries[i]), made.text(made.entries[i]));
            }
        }
    }
}

}  // namespace
}  // namespace tavrolin::analysis
