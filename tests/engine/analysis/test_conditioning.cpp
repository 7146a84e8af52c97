/*
 * Tests the filter.none conditioning row, fetched through binding_for and run on a three-sample
 * 1000 Hz trace. An unstated passband edge and one stated as none both bind none and leave the
 * trace as recorded, differing only in the source recorded for the edge. Any other edge is
 * refused: the test checks the refusal's fields and message, and the unread order parameter is
 * listed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/binding.hpp"
#include "analysis/slots/conditioned_force_signal/none.hpp"

namespace tavrolin::analysis {
namespace {

ConditioningOutcome run_filter_none(const MethodChoice& choice, std::vector<std::string>& warnings) {
    // filter.none produces no samples, so the trace only needs a few values to pass through.
    const core::Trial trial{{800.0, 801.0, 799.0}, 1000.0};
    const Binding* row = binding_for("filter.none");
    EXPECT_NE(row, nullptr);
    // std::get throws if the row is not a ConditioningRow, which fails the calling test.
    const auto& conditioning = std::get<ConditioningRow>(row->kind);
    return conditioning.apply(trial, choice, warnings);
}

// The row the pipeline falls back on analyses the trace as recorded: no new
// samples, no warnings, and the one option its entry entails bound with where
// it came from.
TEST(FilterNone, BindsTheEntailedPassbandAndKeepsTheTrace) {
    struct Case {
        const char* name;
        std::optional<std::string> stated;
        core::ParameterSource source;
    };
    const Case cases[] = {
        {"unstated", std::nullopt, core::ParameterSource::assumed},
        {"stated as none", "none", core::ParameterSource::stated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MethodChoice choice;
        choice.method_id = "filter.none";
        // This flag is why method_source comes out assumed below, while the refusal test, leaving
        // it unset, gets stated.
        choice.method_from_registry_default = true;
        if (c.stated) choice.options["passband_edge"] = *c.stated;
        std::vector<std::string> warnings;
        const ConditioningOutcome outcome = run_filter_none(choice, warnings);
        EXPECT_FALSE(outcome.refusal.has_value());
        EXPECT_FALSE(outcome.samples.has_value());
        EXPECT_TRUE(warnings.empty());
        EXPECT_EQ(outcome.bound.bound_parameters,
                  (std::vector<NamedText>{{"passband_edge", "none"}}));
        // An unstated edge is recorded as assumed, an edge stated as none as stated.
        EXPECT_EQ(outcome.bound.parameter_sources.at("passband_edge"), c.source);
        EXPECT_TRUE(outcome.bound.unread_parameters.empty());
        EXPECT_EQ(outcome.bound.method_source, core::ParameterSource::assumed);
    }
}

// An edge other than none asks for filtering this rule does not do; the
// pipeline ends the request with this refusal.
TEST(FilterNone, RefusesAStatedPassbandEdge) {
    MethodChoice choice;
    choice.method_id = "filter.none";
    choice.options["passband_edge"] = "10";
    // filter.none never reads order, so it ends up in unread_parameters rather than bound.
    choice.parameters["order"] = 4.0;
    std::vector<std::string> warnings;
    const ConditioningOutcome outcome = run_filter_none(choice, warnings);
    ASSERT_TRUE(outcome.refusal.has_value());
    const core::Refusal refusal = outcome.refusal->to_refusal();
    EXPECT_EQ(refusal.code, core::RefusalCode::value_not_accepted);
    EXPECT_EQ(refusal.method_id, "filter.none");
    EXPECT_EQ(refusal.parameter, "passband_edge");
    EXPECT_EQ(refusal.named_value, "10");
    EXPECT_EQ(refusal.available, (std::vector<std::string>{"none"}));
    EXPECT_EQ(refusal.message, "passband_edge does not accept 10: it takes none");
    EXPECT_FALSE(outcome.samples.has_value());
    // The refusal comes before anything is bound, so the edge is not listed as bound.
    EXPECT_TRUE(outcome.bound.bound_parameters.empty());
    EXPECT_EQ(outcome.bound.unread_parameters, (std::vector<std::string>{"order"}));
    EXPECT_EQ(outcome.bound.method_source, core::ParameterSource::stated);
}

}  // namespace
}  // namespace tavrolin::analysis
