/*
 * Tests how a rule's resolved BoundValues become BoundMethods. bound_with_operators puts the rule
 * first, under the id it records under, then one entry per operator that the mapping function
 * names for a bound parameter; the checks cover where presets, sources, manual indices and
 * registry backing land. Values are built with Resolution::open, then number, entailed_from and
 * record_measured calls, and finish consumes the resolution by rvalue. Further tests cover
 * bound_method, the BoundMethod accessors, provenance conversion and exact JSON output, and how
 * RuleRefusal words and converts refusals and trial errors.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "analysis/resolution.hpp"
#include "core/json.hpp"
#include "core/json_value.hpp"

namespace tavrolin::analysis {
namespace {

using core::ParameterSource;

// The parameters the spine detectors hand to their operator entries.
std::optional<KeptText> onset_operator(std::string_view name) {
    if (name == "offset_ms") return KeptText("onset.op.backward_offset_fixed");
    if (name == "selection") return KeptText("onset.op.crossing_selection");
    if (name == "inverse_lookback_seconds" || name == "tolerance") {
        return KeptText("onset.op.backtrack_to_tolerance");
    }
    if (name == "search_bound_seconds") return KeptText("onset.op.search_upper_bound");
    return std::nullopt;
}

// The same mapping for the takeoff operators; names not listed stay on the rule.
std::optional<KeptText> takeoff_operator(std::string_view name) {
    if (name == "comparison") return KeptText("takeoff.op.residual_comparison");
    if (name == "selection") return KeptText("takeoff.op.crossing_selection");
    if (name == "search_floor_seconds") return KeptText("takeoff.op.search_floor_at_trial_start");
    return std::nullopt;
}

// What the last-within-band onset rule binds when the caller states k and a
// preset gave the tolerance.
BoundValues last_within_band_values(const MethodChoice& choice) {
    Resolution resolution = Resolution::open(choice, EntryDefaults::nothing());
    resolution.number("k", 5.0);
    resolution.entailed_from("onset.threshold.last_within_band", "selection", "last",
                             ParameterSource::assumed);
    resolution.number("inverse_lookback_seconds", 0.5);
    resolution.number("tolerance", 0.1);
    resolution.record_measured("search_bound_seconds", "1.2340", ParameterSource::measured, 1.234);
    // finish takes the resolution as an rvalue, so it must be the last call on it.
    return std::move(resolution).finish();
}

// Collects method ids in the order bound_with_operators returned them.
std::vector<std::string> ids_of(const std::vector<BoundMethod>& methods) {
    std::vector<std::string> ids;
    for (const BoundMethod& method : methods) ids.push_back(method.method_id);
    return ids;
}

// Splits one rule's values into the rule and its three operators.
TEST(BoundWithOperators, SplitsTheRuleFromItsOperators) {
    MethodChoice choice;
    choice.method_id = "onset.threshold.last_within_band";
    choice.parameters = {{"k", 3.0}, {"tolerance", 0.2}, {"unused", 1.0}};
    choice.cited = {"tolerance"};
    choice.preset = core::PresetAttribution{"travesk2014", {{"k", 4.0}}, {}};
    AnalysisRequest request;
    // Only listed ids count as registry-backed; the rule appears under
    // onset.threshold.noise_relative, so listing that id backs it.
    request.registry_backed_ids = {"onset.threshold.noise_relative",
                                   "onset.op.backtrack_to_tolerance"};

    // std::nullopt means no hand-placed index.
    const auto methods = bound_with_operators(choice.method_id, last_within_band_values(choice),
                                              onset_operator, request, std::nullopt);
    // The rule comes first, then the operators; here they run in id order, not in the order their
    // names were bound, since selection was bound before the backtrack names.
    EXPECT_EQ(ids_of(methods),
              (std::vector<std::string>{"onset.threshold.noise_relative",
                                        "onset.op.backtrack_to_tolerance",
                                        "onset.op.crossing_selection",
                                        "onset.op.search_upper_bound"}));

    const BoundMethod& rule = methods[0];
    // The caller's k of 3 wins over both the preset's 4 and the default 5, and is bound as the
    // text "3".
    EXPECT_EQ(rule.bound_parameters, (std::vector<NamedText>{{"k", "3"}}));
    // The caller gave "unused" but nothing read it, so it is reported on the rule and on no
    // operator.
    EXPECT_EQ(rule.unread_parameters, (std::vector<std::string>{"unused"}));
    EXPECT_EQ(rule.method_source, ParameterSource::cited);
    EXPECT_TRUE(rule.registry_backed);
    ASSERT_TRUE(rule.preset.has_value());
    // Only k appears as superseded, because the caller's value replaced the preset's 4.
    EXPECT_EQ(rule.preset->superseded_parameters, (std::map<std::string, double>{{"k", 4.0}}));

    const BoundMethod& backtrack = methods[1];
    EXPECT_EQ(backtrack.bound_parameters,
              (std::vector<NamedText>{{"inverse_lookback_seconds", "0.5"}, {"tolerance", "0.2"}}));
    // tolerance is cited because the choice lists it in cited; inverse_lookback_seconds kept the
    // default and reads as assumed.
    EXPECT_EQ(backtrack.parameter_sources,
              (SourceMap{{"inverse_lookback_seconds", ParameterSource::assumed},
                         {"tolerance", ParameterSource::cited}}));
    EXPECT_EQ(backtrack.numeric_values, (NumberMap{{"inverse_lookback_seconds", 0.5},
                                                   {"tolerance", 0.2}}));
    // A preset value reached it, so it is cited and names the preset, though
    // the caller superseded nothing of it.
    EXPECT_EQ(backtrack.method_source, ParameterSource::cited);
    ASSERT_TRUE(backtrack.preset.has_value());
    EXPECT_EQ(backtrack.preset->id, "travesk2014");
    EXPECT_TRUE(backtrack.preset->superseded_parameters.empty());
    EXPECT_TRUE(backtrack.unread_parameters.empty());
    EXPECT_TRUE(backtrack.registry_backed);

    // selection was entailed from the rule id with an assumed source, and no preset value reached
    // it, so it carries no preset.
    const BoundMethod& selection = methods[2];
    EXPECT_EQ(selection.bound_parameters, (std::vector<NamedText>{{"selection", "last"}}));
    EXPECT_EQ(selection.method_source, ParameterSource::assumed);
    EXPECT_FALSE(selection.preset.has_value());
    EXPECT_FALSE(selection.registry_backed) << "an id the request's registry does not list";

    // A measured value keeps its parsed number and its measured source on the operator that owns
    // the name.
    EXPECT_EQ(methods[3].numeric_values.at("search_bound_seconds"), 1.234);
    EXPECT_EQ(methods[3].parameter_sources.at("search_bound_seconds"), ParameterSource::measured);
}

// The manual index stays on the rule, and the operator entries never carry it.
TEST(BoundWithOperators, HandPlacedIndexStaysOnTheRule) {
    MethodChoice choice;
    choice.method_id = "takeoff.threshold.longest_run";
    choice.manual_index = 1200;
    Resolution resolution = Resolution::open(choice, EntryDefaults::nothing());
    resolution.entailed_from(choice.method_id, "selection", "longest_run",
                             ParameterSource::assumed);
    // The floor is recorded as assumed with a value of zero.
    resolution.record_measured("search_floor_seconds", "0.0000", ParameterSource::assumed, 0.0);
    resolution.number("threshold_n", 20.0);
    (void)resolution.residual_comparison();
    const AnalysisRequest request;
    // The request is default-constructed with no registry ids, and the rule appears as
    // takeoff.threshold.absolute_force because longest_run records under that id.
    const auto methods = bound_with_operators(choice.method_id, std::move(resolution).finish(),
                                              takeoff_operator, request, 1200);
    // The comparison refused before it bound, so its operator has no bound method.
    EXPECT_EQ(ids_of(methods),
              (std::vector<std::string>{"takeoff.threshold.absolute_force",
                                        "takeoff.op.crossing_selection",
                                        "takeoff.op.search_floor_at_trial_start"}));
    ASSERT_EQ(methods.size(), 3u);
    EXPECT_EQ(methods[0].manual_override, 1200u);
    // With a hand-placed index and no preset, the rule's source is stated.
    EXPECT_EQ(methods[0].method_source, ParameterSource::stated);
    EXPECT_FALSE(methods[0].preset.has_value());
    for (std::size_t i = 1; i < methods.size(); ++i) {
        EXPECT_FALSE(methods[i].manual_override.has_value());
        // JSON writes manual_override as a true/false flag, not as the index.
        EXPECT_EQ(core::Json(methods[i])["manual_override"], false);
    }
    EXPECT_EQ(core::Json(methods[0])["manual_override"], true);
}

// The preset stays on the rule even when the only preset parameter is bound by an operator.
TEST(BoundWithOperators, RuleKeepsItsPresetEvenWhenNothingConcernsIt) {
    MethodChoice choice;
    choice.preset = core::PresetAttribution{"torvik", {{"offset_ms", 10.0}}, {}};
    choice.parameters = {{"offset_ms", 30.0}};
    Resolution resolution = Resolution::open(choice, EntryDefaults::nothing());
    resolution.number("k", 5.0);
    // This default of 0 is overridden by the caller's 30, which supersedes the preset's 10.
    resolution.number("offset_ms", 0.0);
    const auto methods = bound_with_operators("onset.threshold.noise_relative",
                                              std::move(resolution).finish(), onset_operator,
                                              AnalysisRequest{}, std::nullopt);
    ASSERT_EQ(methods.size(), 2u);
    ASSERT_TRUE(methods[0].preset.has_value());
    EXPECT_EQ(methods[0].preset->id, "torvik");
    EXPECT_TRUE(methods[0].preset->superseded_parameters.empty());
    // The superseded value follows the operator that bound the name.
    ASSERT_TRUE(methods[1].preset.has_value());
    // The superseded offset_ms of 10 is reported on the operator that bound the name, not on the
    // rule.
    EXPECT_EQ(methods[1].preset->superseded_parameters,
              (std::map<std::string, double>{{"offset_ms", 10.0}}));
    EXPECT_EQ(methods[1].method_source, ParameterSource::cited);
    // The parameter's own source is stated because the caller gave it, while the method source is
    // cited because a preset is attached.
    EXPECT_EQ(methods[1].parameter_sources.at("offset_ms"), ParameterSource::stated);
}

// Builds a BoundMethod directly, with no registry backing and manual index 40.
TEST(BoundMethod, FromBoundValues) {
    MethodChoice choice;
    choice.preset = core::PresetAttribution{"torvik", {}, {}};
    choice.parameters = {{"pct", 2.5}};
    Resolution resolution = Resolution::open(choice, EntryDefaults::nothing());
    resolution.number("pct", 5.0);
    const BoundMethod method =
        bound_method("onset.threshold.relative_to_system_weight", std::move(resolution).finish(),
                     false, 40);
    EXPECT_EQ(method.method_id, "onset.threshold.relative_to_system_weight");
    EXPECT_EQ(method.manual_override, 40u);
    EXPECT_FALSE(method.registry_backed);
    ASSERT_TRUE(method.preset.has_value()) << "the choice's attribution is kept whole";
    EXPECT_EQ(method.method_source, ParameterSource::cited);
    // The caller's pct of 2.5 beats the default 5.0, and quantities reports the numeric value.
    EXPECT_EQ(method.quantities(), (std::vector<std::pair<std::string, double>>{{"pct", 2.5}}));
}

// Checks the accessors and the conversion to provenance on a BoundMethod filled in by hand.
TEST(BoundMethod, NumbersChoicesAndProvenance) {
    BoundMethod method;
    method.method_id = "bwepoch.fixed_window";
    method.bound_parameters = {{"centre", "mean"},
                               {"dispersion", "sample"},
                               {"duration_ms", "1000"},
                               {"gravity", "9.80665"}};
    method.parameter_sources = {{"centre", ParameterSource::stated},
                                {"dispersion", ParameterSource::assumed},
                                {"duration_ms", ParameterSource::assumed}};
    method.numeric_values = {{"duration_ms", 1000.0}, {"gravity", 9.80665}};
    method.unread_parameters = {"k"};
    method.registry_backed = true;
    method.method_source = ParameterSource::recommended;

    // quantities reads numeric_values; enumerated_choices keeps the bound parameters that have no
    // numeric value; assumed_parameters lists the names whose recorded source is assumed.
    EXPECT_EQ(method.quantities(), (std::vector<std::pair<std::string, double>>{
                                       {"duration_ms", 1000.0}, {"gravity", 9.80665}}));
    EXPECT_EQ(method.enumerated_choices(),
              (std::vector<NamedText>{{"centre", "mean"}, {"dispersion", "sample"}}));
    // gravity has no recorded source, so it is absent here, yet into_provenance below reads it as
    // assumed.
    EXPECT_EQ(method.assumed_parameters(), (std::vector<std::string>{"dispersion", "duration_ms"}));

    core::Provenance upstream;
    upstream.method_id = "filter.none";
    const core::RegistryStamp stamp{std::nullopt, "2026-07-25", "content-0123456789abcdef"};
    // The arguments are the registry stamp, the acquisition-complete flag, and the upstream
    // provenances.
    const core::Provenance provenance = method.into_provenance(stamp, true, {upstream});
    EXPECT_EQ(provenance.method_id, "bwepoch.fixed_window");
    // Only parameters with numeric values become bound parameters in provenance; the textual ones
    // become enumerated choices.
    ASSERT_EQ(provenance.bound_parameters.size(), 2u);
    EXPECT_EQ(provenance.bound_parameters[0].name, "duration_ms");
    EXPECT_EQ(provenance.bound_parameters[0].source, ParameterSource::assumed);
    EXPECT_EQ(provenance.bound_parameters[1].name, "gravity");
    EXPECT_EQ(provenance.bound_parameters[1].source, ParameterSource::assumed)
        << "a name without a recorded source reads as assumed";
    ASSERT_EQ(provenance.enumerated_choices.size(), 2u);
    EXPECT_EQ(provenance.enumerated_choices[0].choice, "mean");
    EXPECT_EQ(provenance.enumerated_choices[0].source, ParameterSource::stated);
    ASSERT_EQ(provenance.upstream.size(), 1u);
    EXPECT_EQ(provenance.upstream[0].method_id, "filter.none");
    EXPECT_EQ(provenance.unread_parameters, (std::vector<std::string>{"k"}));
    EXPECT_FALSE(provenance.registry_version.has_value());
    EXPECT_EQ(provenance.registry_declared_version, "2026-07-25");
    EXPECT_EQ(provenance.registry_digest, "content-0123456789abcdef");
    EXPECT_TRUE(provenance.acquisition_complete);
    EXPECT_TRUE(provenance.registry_backed);
    EXPECT_EQ(provenance.method_source, ParameterSource::recommended);

    // Bound only as text: no numeric parameters at all.
    BoundMethod words;
    words.bound_parameters = {{"phase", "braking"}, {"sign_convention", "upward_positive"}};
    // With an empty stamp, an incomplete acquisition and no upstream, parameters bound only as
    // text produce no numeric bound parameters.
    const core::Provenance text_only = words.into_provenance({}, false, {});
    EXPECT_TRUE(text_only.bound_parameters.empty());
    EXPECT_EQ(text_only.enumerated_choices.size(), 2u);
}

// The JSON output is compared as an exact string, with keys in alphabetical order, numbers kept as
// their bound text, and no preset key when none is attached.
TEST(BoundMethod, Json) {
    BoundMethod method;
    method.method_id = "onset.op.backward_offset_fixed";
    method.bound_parameters = {{"k", "5"}, {"offset_ms", "30"}};
    method.parameter_sources = {{"k", ParameterSource::assumed},
                                {"offset_ms", ParameterSource::cited}};
    method.numeric_values = {{"k", 5.0}, {"offset_ms", 30.0}};
    method.method_source = ParameterSource::cited;
    EXPECT_EQ(core::write_json(core::Json(method)),
              R"({"bound_parameters":[["k","5"],["offset_ms","30"]],"manual_override":false,)"
              R"("method_id":"onset.op.backward_offset_fixed","method_source":"cited",)"
              R"("parameter_sources":{"k":"assumed","offset_ms":"cited"},)"
              R"("registry_backed":false,"unread_parameters":[]})");

    // An override of 0 still writes true, because having an override, not its value, sets the
    // flag.
    method.manual_override = 0;
    method.registry_backed = true;
    method.unread_parameters = {"span_ms"};
    // Once a preset is attached, a preset object with its superseded values appears in the output.
    method.preset = core::PresetAttribution{"travesk2014", {{"offset_ms", 25.0}}, {}};
    EXPECT_EQ(core::write_json(core::Json(method)),
              R"({"bound_parameters":[["k","5"],["offset_ms","30"]],"manual_override":true,)"
              R"("method_id":"onset.op.backward_offset_fixed","method_source":"cited",)"
              R"("parameter_sources":{"k":"assumed","offset_ms":"cited"},)"
              R"("preset":{"id":"travesk2014","superseded_parameters":{"offset_ms":25.0}},)"
              R"("registry_backed":true,"unread_parameters":["span_ms"]})");
}

// A RuleRefusal wraps either a Refusal or a TrialError and offers text and to_refusal for both.
TEST(RuleRefusal, TextAndConversion) {
    const core::Refusal refusal =
        core::Refusal::no_crossing("takeoff.threshold.absolute_force", "threshold_n", 20.0, 4.5);
    const RuleRefusal refused{refusal};
    // Wrapping a Refusal passes its message through unchanged.
    EXPECT_EQ(refused.text(), refusal.message);
    EXPECT_EQ(refused.to_refusal().message, refusal.message);

    const RuleRefusal failed{core::TrialError{
        core::TrialNoCrossing{"onset.threshold.noise_relative", "k", 5.0, 3.0}}};
    // A no-crossing trial error is worded from its id, parameter, value and bound, with numbers
    // printed without trailing zeros (5, 3).
    EXPECT_EQ(failed.text(),
              "onset.threshold.noise_relative(k = 5) found no crossing within the search bound "
              "of 3 s");
    const core::Refusal converted = failed.to_refusal();
    EXPECT_EQ(converted.code, core::RefusalCode::no_crossing);
    EXPECT_EQ(converted.message, failed.text());

    // An empty trace is worded as "trace is empty" and converts to the trace_too_short code.
    const RuleRefusal empty{core::TrialError{core::TrialEmpty{}}};
    EXPECT_EQ(empty.text(), "trace is empty");
    EXPECT_EQ(empty.to_refusal().code, core::RefusalCode::trace_too_short);
}

}  // namespace
}  // namespace tavrolin::analysis
