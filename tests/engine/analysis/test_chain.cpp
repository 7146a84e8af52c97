// Provenance chains and descriptions built from a response on demand.

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "analysis/chain.hpp"
#include "analysis/document.hpp"

namespace tavrolin::analysis {
namespace {

using Ids = std::vector<std::string>;

BoundMethod bound(std::string id, std::vector<NamedText> pairs, NumberMap numbers = {},
                  core::ParameterSource source = core::ParameterSource::stated) {
    BoundMethod method;
    method.method_id = std::move(id);
    method.bound_parameters = std::move(pairs);
    method.numeric_values = std::move(numbers);
    method.registry_backed = true;
    method.method_source = source;
    return method;
}

// The rules of one run, as the pipeline binds them.
AnalysisResponse response_with(std::vector<Metric> metrics) {
    AnalysisResponse response;
    response.bound_methods = {
        bound("filter.none", {{"passband_edge", "none"}}, {}, core::ParameterSource::assumed),
        bound("bwepoch.fixed_window", {{"window_seconds", "1"}}, {{"window_seconds", 1.0}}),
        bound("onset.threshold.noise_relative", {{"k", "5"}}, {{"k", 5.0}}),
        bound("onset.op.backward_offset_fixed", {{"offset_ms", "30"}}, {{"offset_ms", 30.0}}),
        bound("onset.op.crossing_selection", {{"selection", "first"}}),
        bound("onset.op.persistence", {{"span_ms", "10"}}, {{"span_ms", 10.0}}),
        bound("takeoff.threshold.absolute_force", {{"threshold_n", "20"}},
              {{"threshold_n", 20.0}}),
        bound("takeoff.op.residual_comparison", {{"comparison", "signed"}}),
        bound("jumpheight.takeoff.flight_time", {{"gravity", "9.81"}}, {{"gravity", 9.81}}),
        bound("force.peak.gross", {}),
        bound("force.peak.net", {}),
    };
    response.bound_globals = {{"gravity_meters_per_second_squared", 9.80665,
                               "meters_per_second_squared", "m/s2",
                               core::ParameterSource::assumed}};
    response.metrics = std::move(metrics);
    return response;
}

const core::RegistryStamp stamp{std::nullopt, "2026-07-25", "content-0123456789abcdef"};

Ids ids_of(const std::vector<core::ProvenanceChain>& chains) {
    Ids ids;
    for (const auto& chain : chains) ids.push_back(chain.step.method_id);
    return ids;
}

const Ids onset_rules = {"filter.none",
                         "onset.threshold.noise_relative",
                         "onset.op.backward_offset_fixed",
                         "onset.op.crossing_selection",
                         "onset.op.persistence",
                         "takeoff.op.residual_comparison"};

// The detector is the root; its operators hang under it in contributing
// order, then the conditioning rule; a takeoff operator with no takeoff
// detector to carry it is left as an orphan at the end.
TEST(MetricChain, SpineLandmarkChainAndDescription) {
    const AnalysisResponse response =
        response_with({Metric::declared("onset_time_seconds", 2.0, {onset_rules, {}}, std::nullopt)});
    const core::ProvenanceChain chain =
        chain::chain_of(response, response.metrics[0], stamp, false);
    EXPECT_EQ(chain.step.method_id, "onset.threshold.noise_relative");
    EXPECT_EQ(ids_of(chain.depends_on),
              (Ids{"onset.op.backward_offset_fixed", "onset.op.crossing_selection",
                   "onset.op.persistence", "filter.none", "takeoff.op.residual_comparison"}));
    for (const auto& dependency : chain.depends_on) EXPECT_TRUE(dependency.depends_on.empty());
    ASSERT_EQ(chain.step.upstream.size(), 5u);
    EXPECT_EQ(chain.step.upstream[3].method_id, "filter.none");
    EXPECT_EQ(chain.step.registry_declared_version, "2026-07-25");
    EXPECT_FALSE(chain.depends_on[0].step.acquisition_complete);

    const std::vector<MetricChain> chains = chain::chains_of(response, stamp, false);
    ASSERT_EQ(chains.size(), 1u);
    EXPECT_EQ(chains[0].quantity, "onset_time_seconds");
    EXPECT_EQ(chain::descriptions_of(response, chains).at("onset_time_seconds"),
              "2 seconds\n"
              "  onset.threshold.noise_relative {'k': 5}\n"
              "  registry declaring 2026-07-25 (content-0123456789abcdef)\n"
              "    onset.op.backward_offset_fixed {'offset_ms': 30}\n"
              "    onset.op.crossing_selection {}\n"
              "      selection = first\n"
              "    onset.op.persistence {'span_ms': 10}\n"
              "    filter.none {}\n"
              "      passband_edge = none\n"
              "    takeoff.op.residual_comparison {}\n"
              "      comparison = signed\n"
              "  acquisition block incomplete, so this result cannot be declared to match "
              "another lab's");
}

// A step whose own texts change in the escape form, at the root of a chain
// or below it, is written in the escape form the document reads.
TEST(MetricDescriptions, StepTextsNeedingEscapesAreEscaped) {
    const std::vector<std::pair<std::size_t, BoundMethod>> odd_steps = {
        {4, bound("onset.op.crossing_selection", {{"selection", "fir\"st"}})},
        {2, bound("onset.threshold.noise_relative", {{"k\\x", "5"}}, {{"k\\x", 5.0}})},
        {0, bound("filter.none", {{"passband_edge", "tab\there"}})},
    };
    for (const auto& [at, odd] : odd_steps) {
        AnalysisResponse response = response_with(
            {Metric::declared("onset_time_seconds", 2.0, {onset_rules, {}}, std::nullopt)});
        response.bound_methods[at] = odd;
        const auto expected =
            chain::descriptions_of(response, chain::chains_of(response, stamp, false));
        const Descriptions escaped =
            chain::described(response, stamp, false, TextForm::json_escaped);
        ASSERT_EQ(escaped.entries.size(), 1u);
        EXPECT_EQ('"' + std::string(escaped.text(escaped.entries[0])) + '"',
                  core::json_string(expected.at("onset_time_seconds")))
            << odd.method_id;
    }
}

// Gravity read by a value is shown on the step that produced it.
TEST(MetricChain, GravityJoinsTheRootStep) {
    const AnalysisResponse response = response_with({
        Metric::declared("system_mass_kilograms", 80.0,
                         {{"bwepoch.fixed_window"}, {"gravity_meters_per_second_squared"}},
                         std::nullopt),
        Metric::declared("jump_height_from_flight_time_meters", 0.2,
                         {{"filter.none"}, {"gravity_meters_per_second_squared"}}, std::nullopt),
    });
    const core::ProvenanceChain mass = chain::chain_of(response, response.metrics[0], stamp, true);
    EXPECT_EQ(mass.step.method_id, "bwepoch.fixed_window");
    ASSERT_EQ(mass.step.bound_parameters.size(), 2u);
    EXPECT_EQ(mass.step.bound_parameters[1].name, "gravity_meters_per_second_squared");
    EXPECT_EQ(mass.step.bound_parameters[1].value, 9.80665);
    EXPECT_EQ(mass.step.bound_parameters[1].source, core::ParameterSource::assumed);

    // The flight-time height bound gravity of its own: that value, its source.
    const core::ProvenanceChain height =
        chain::chain_of(response, response.metrics[1], stamp, true);
    EXPECT_EQ(height.step.method_id, "jumpheight.takeoff.flight_time");
    EXPECT_EQ(ids_of(height.depends_on), (Ids{"filter.none"}));
    EXPECT_EQ(chain::accounts_of(response, stamp, true).at("jump_height_from_flight_time_meters"),
              "0.2 meters\n"
              "  jumpheight.takeoff.flight_time {'gravity': 9.81, "
              "'gravity_meters_per_second_squared': 9.81}\n"
              "  registry declaring 2026-07-25 (content-0123456789abcdef)\n"
              "    filter.none {}\n"
              "      passband_edge = none");
}

// A metric naming its method: every contributing rule is a side chain, with
// each detector's operators under it.
TEST(MetricChain, ComputedByMakesEveryRuleASideChain) {
    Ids contributing = {"filter.none", "bwepoch.fixed_window", "onset.threshold.noise_relative",
                        "onset.op.persistence", "takeoff.threshold.absolute_force",
                        "takeoff.op.residual_comparison", "not.bound"};
    const AnalysisResponse response = response_with(
        {Metric::declared("time_to_takeoff_seconds", 0.6, {contributing, {}}, std::nullopt)});
    const core::ProvenanceChain chain =
        chain::chain_of(response, response.metrics[0], stamp, true);
    // No bound method for the default: an unbound step under its id.
    EXPECT_EQ(chain.step.method_id, "time_to_takeoff.onset_to_takeoff");
    EXPECT_TRUE(chain.step.registry_backed);
    EXPECT_EQ(ids_of(chain.depends_on),
              (Ids{"filter.none", "bwepoch.fixed_window", "onset.threshold.noise_relative",
                   "takeoff.threshold.absolute_force"}));
    EXPECT_EQ(ids_of(chain.depends_on[2].depends_on), (Ids{"onset.op.persistence"}));
    EXPECT_EQ(ids_of(chain.depends_on[3].depends_on), (Ids{"takeoff.op.residual_comparison"}));
}

// Without a producer named by the quantity, the highest-ranked rule produced
// it, the later one on equal rank: a derived rule over a spine detector.
TEST(MetricChain, ProducerByRank) {
    Metric metric = Metric::declared("peak_force_newtons", 2000.0,
                                     {{"filter.none", "force.peak.gross", "force.peak.net",
                                       "takeoff.threshold.absolute_force"},
                                      {}},
                                     std::nullopt);
    metric.computed_by.reset();
    const AnalysisResponse response = response_with({metric});
    const core::ProvenanceChain chain =
        chain::chain_of(response, response.metrics[0], stamp, true);
    EXPECT_EQ(chain.step.method_id, "force.peak.net");
    EXPECT_EQ(ids_of(chain.depends_on),
              (Ids{"filter.none", "force.peak.gross", "takeoff.threshold.absolute_force"}));

    // Nothing to produce it: an unbound root without a method id.
    Metric bare = metric;
    bare.rests_on = {};
    const AnalysisResponse empty = response_with({bare});
    const core::ProvenanceChain unbound = chain::chain_of(empty, empty.metrics[0], stamp, true);
    EXPECT_EQ(unbound.step.method_id, "");
    EXPECT_TRUE(unbound.depends_on.empty());
    EXPECT_TRUE(unbound.step.registry_backed);
    EXPECT_EQ(unbound.step.method_source, core::ParameterSource::assumed);
    EXPECT_EQ(unbound.step.registry_digest, "content-0123456789abcdef");
}

// A missing number is described by what explains it.
TEST(MetricDescriptions, ExplainAMissingNumber) {
    AnalysisResponse response = response_with({
        Metric::declared("flight_time_seconds", std::nullopt,
                         {{"filter.none", "takeoff.threshold.absolute_force"}, {}}, std::nullopt),
        Metric::declared("jump_height_from_flight_time_meters", std::nullopt, {{"filter.none"}, {}},
                         std::nullopt),
        Metric::declared("reactive_strength_index_modified", std::nullopt, {{"filter.none"}, {}},
                         std::nullopt),
        Metric::declared("onset_time_seconds", 2.0, {onset_rules, {}}, std::nullopt),
    });
    response.refusals.push_back(DeclinedRule{
        "flight_time.takeoff_to_touchdown",
        RuleRefusal{core::Refusal::landing_not_in_recording("flight_time.takeoff_to_touchdown",
                                                            "landing", 89)},
        "flight_time"});
    QualitySignal signal;
    signal.status = QualityStatus::incomparable;
    signal.remedy = "A recording that runs past the landing gives it one.";
    signal.qualifies = {"jump_height_from_takeoff_meters", "jump_height_from_flight_time_meters"};
    response.signals.push_back(signal);

    EXPECT_EQ(chain::refusal_accounting_for(response, response.metrics[0])->code,
              core::RefusalCode::dependency_unresolved);
    EXPECT_FALSE(chain::refusal_accounting_for(response, response.metrics[3]).has_value());

    const std::vector<MetricChain> chains = chain::chains_of(response, stamp, true);
    const auto descriptions = chain::descriptions_of(response, chains);
    EXPECT_EQ(descriptions.at("flight_time_seconds"),
              "flight_time.takeoff_to_touchdown measures to the return to the plate, and the "
              "athlete is off the plate for all 89 samples after takeoff, so this recording "
              "carries no landing");
    EXPECT_EQ(descriptions.at("jump_height_from_flight_time_meters"), signal.remedy);
    // Nothing accounts for it: the rule that left it without a number does.
    EXPECT_EQ(descriptions.at("reactive_strength_index_modified"),
              "rsimod.jh_tov_over_ttt reported no number for reactive_strength_index_modified");
    // Fewer chains than metrics: only the first metrics are described.
    const auto first_two = chain::descriptions_of(response, std::span(chains).first(2));
    EXPECT_EQ(first_two.size(), 2u);

    EXPECT_EQ(chain::absences_resting_on(response.metrics, "filter.none"),
              (Ids{"flight_time_seconds", "jump_height_from_flight_time_meters",
                   "reactive_strength_index_modified"}));
    EXPECT_EQ(chain::absences_resting_on(response.metrics, "time_to_takeoff.onset_to_takeoff"),
              Ids{});
}

// A number that came out as none is described by the input behind it.
TEST(MetricDescriptions, ANumberThatCameOutAsNoneNamesTheInputBehindIt) {
    AnalysisResponse response = response_with({
        Metric::declared("system_weight_newtons", std::numeric_limits<double>::quiet_NaN(),
                         {{"filter.none", "bwepoch.fixed_window"}, {}}, std::nullopt),
        Metric::declared("system_mass_kilograms", std::numeric_limits<double>::infinity(),
                         {{"filter.none", "bwepoch.fixed_window"}, {}}, std::nullopt),
    });
    const std::vector<MetricChain> chains = chain::chains_of(response, stamp, true);
    EXPECT_EQ(chain::descriptions_of(response, chains).at("system_weight_newtons"),
              "system_weight_newtons has no number: the arithmetic behind it gave none from the "
              "values it rests on");
    response.samples_carrying_no_number = 1;
    EXPECT_EQ(chain::descriptions_of(response, chains).at("system_weight_newtons"),
              "system_weight_newtons has no number: it rests on this recording, where 1 sample "
              "carries no number");
    response.samples_carrying_no_number = 3000;
    EXPECT_EQ(chain::descriptions_of(response, chains).at("system_mass_kilograms"),
              "system_mass_kilograms has no number: it rests on this recording, where 3000 "
              "samples carry no number");
}

// A number lost to a sample without one, with a signal beside it: only a
// signal that says why a number is missing explains it. One whose remedy is
// for a number left standing (an onset at its search floor) gave the remedy
// for a quantity that has no number; the samples explain it, in the
// descriptions as in the module's value().
TEST(MetricDescriptions, OnlyASignalThatSaysWhyANumberIsMissingExplainsItsAbsence) {
    const std::string key = "takeoff_velocity_meters_per_second";
    const std::string remedy = "the signal's remedy";
    const std::string samples =
        key + " has no number: it rests on this recording, where 1 sample carries no number";
    struct Case {
        QualityStatus status;
        std::size_t samples_carrying_no_number;
        chain::AbsenceCause cause;
        std::string text;
        std::optional<double> value = std::numeric_limits<double>::quiet_NaN();
    };
    const std::vector<Case> cases = {
        {QualityStatus::onset_not_before_takeoff, 1, chain::AbsenceCause::signalled, remedy},
        {QualityStatus::incomparable, 1, chain::AbsenceCause::signalled, remedy},
        {QualityStatus::at_search_floor, 1, chain::AbsenceCause::samples, samples},
        {QualityStatus::disagrees, 1, chain::AbsenceCause::samples, samples},
        // Where every sample has a number, the written order holds: the
        // signal qualifying it gives its remedy, whatever it says.
        {QualityStatus::at_search_floor, 0, chain::AbsenceCause::signalled, remedy},
        {QualityStatus::disagrees, 0, chain::AbsenceCause::signalled, remedy},
        {QualityStatus::onset_not_before_takeoff, 0, chain::AbsenceCause::signalled, remedy},
        // A rule that gave no value at all lost none to a sample: the written
        // order holds there too.
        {QualityStatus::at_search_floor, 1, chain::AbsenceCause::signalled, remedy, std::nullopt},
        {QualityStatus::disagrees, 1, chain::AbsenceCause::signalled, remedy, std::nullopt},
    };
    for (const Case& c : cases) {
        AnalysisResponse response =
            response_with({Metric::declared(key, c.value, {onset_rules, {}}, std::nullopt)});
        response.samples_carrying_no_number = c.samples_carrying_no_number;
        QualitySignal signal;
        signal.status = c.status;
        signal.remedy = remedy;
        signal.qualifies = {key};
        response.signals.push_back(signal);
        const std::vector<core::Refusal> refusals = refusals_of(response);
        const std::string name(status_name(c.status));
        EXPECT_EQ(chain::absence_of(response, refusals, response.metrics[0]).cause, c.cause) << name;
        const std::vector<MetricChain> chains = chain::chains_of(response, stamp, true);
        EXPECT_EQ(chain::descriptions_of(response, chains).at(key), c.text) << name;
        EXPECT_EQ(chain::accounts_of(response, stamp, true).at(key), c.text) << name;
    }
}

// Without a refusal, a signal or a missing sample, an absence is the
// arithmetic's only where the rule gave a value that is not a number; a rule
// that gave no value has nothing to explain it.
TEST(MetricDescriptions, TheArithmeticExplainsOnlyAValueThatIsNotANumber) {
    const std::string key = "takeoff_velocity_meters_per_second";
    struct Case {
        std::optional<double> value;
        chain::AbsenceCause cause;
        std::string text;
    };
    const std::string arithmetic =
        key + " has no number: the arithmetic behind it gave none from the values it rests on";
    const std::vector<Case> cases = {
        {std::numeric_limits<double>::infinity(), chain::AbsenceCause::arithmetic, arithmetic},
        {-std::numeric_limits<double>::infinity(), chain::AbsenceCause::arithmetic, arithmetic},
        {std::numeric_limits<double>::quiet_NaN(), chain::AbsenceCause::arithmetic, arithmetic},
        {std::nullopt, chain::AbsenceCause::unexplained,
         "impulse.net_vertical.as_performance_determinant reported no number for " + key},
    };
    for (const Case& c : cases) {
        AnalysisResponse response =
            response_with({Metric::declared(key, c.value, {onset_rules, {}}, std::nullopt)});
        const std::vector<core::Refusal> refusals = refusals_of(response);
        const Metric& metric = response.metrics[0];
        EXPECT_EQ(chain::absence_of(response, refusals, metric).cause, c.cause);
        const std::vector<MetricChain> chains = chain::chains_of(response, stamp, true);
        EXPECT_EQ(chain::descriptions_of(response, chains).at(key), c.text);
    }
}

TEST(MetricChain, OperatorsComposeOntoTheirDetector) {
    EXPECT_EQ(chain::composes_onto("onset.op.backtrack_to_tolerance"), "movement_onset");
    EXPECT_EQ(chain::composes_onto("takeoff.op.search_floor_at_trial_start"), "takeoff");
    EXPECT_EQ(chain::composes_onto("takeoff.threshold.absolute_force"), std::nullopt);
}

}  // namespace
}  // namespace tavrolin::analysis
