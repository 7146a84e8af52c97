/*
 * Tests for Resolution, which reads a MethodChoice's stated values on behalf of a rule and falls
 * back to the rule's own fallbacks or to the entry's declared option defaults. Once the rule is
 * done, finish, called on an rvalue, yields BoundValues: name/text pairs sorted by name, a source
 * for each name, exact numeric values, the stated names never read, and a copy of the preset. Each
 * test opens a Resolution on a choice and an EntryDefaults, makes reads that either return values
 * or refusals, then finishes it. Two local enums with Accepted tables give enumerated options
 * something to match.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/resolution.hpp"

namespace tavrolin::analysis {
namespace {

using core::ParameterSource;

enum class Centre { mean, median };
// Each Accepted entry pairs the accepted text with an enum value; the order of the table is the
// order a refusal's available list takes.
constexpr Accepted<Centre> CENTRES[] = {{"mean", Centre::mean}, {"median", Centre::median}};
enum class Accumulation { cumulative_sum_of_squares, two_pass };
constexpr Accepted<Accumulation> ACCUMULATIONS[] = {
    {"cumulative_sum_of_squares", Accumulation::cumulative_sum_of_squares},
    {"two_pass", Accumulation::two_pass}};

// On a read that did not refuse, the expectation fails and an empty Refusal is returned, so the
// rest of the test can still run.
core::Refusal refusal_of(const auto& read) {
    const auto* refusal = std::get_if<core::Refusal>(&read);
    EXPECT_NE(refusal, nullptr) << "the read was expected to refuse";
    return refusal == nullptr ? core::Refusal{} : *refusal;
}

// Option defaults for centre and dispersion plus a numeric window_ms, which numeric reads are
// shown to ignore.
EntryDefaults centre_defaults() {
    EntryDefaults defaults;
    defaults.options.emplace("centre", "mean");
    defaults.options.emplace("dispersion", "sample");
    defaults.parameters.emplace("window_ms", 1000.0);
    return defaults;
}

TEST(Resolution, SourceOfAStatedName) {
    MethodChoice choice;
    // All five names are stated, so every read below takes the stated 1 and never the fallback of
    // 0.
    for (const char* name : {"a", "b", "c", "d", "e"}) choice.parameters.emplace(name, 1.0);
    // The sets overlap on purpose: b is in cited and recommended, and d is in recommended and
    // registry default.
    choice.cited = {"a", "b"};
    choice.recommended = {"b", "c", "d"};
    choice.from_registry_default = {"d", "e"};
    Resolution resolution = Resolution::open(choice, EntryDefaults::nothing());
    for (const char* name : {"a", "b", "c", "d", "e"}) resolution.number(name, 0.0);
    const BoundValues bound = std::move(resolution).finish();
    // cited before recommended before a registry default before typed.
    EXPECT_EQ(bound.parameter_sources,
              (SourceMap{{"a", ParameterSource::cited},
                         {"b", ParameterSource::cited},
                         {"c", ParameterSource::recommended},
                         {"d", ParameterSource::recommended},
                         {"e", ParameterSource::assumed}}));
}

TEST(Resolution, MethodSourceAtOpening) {
    // Each case sets the three flags on a fresh choice and gives the method source expected at
    // opening.
    const struct {
        bool preset;
        bool recommended;
        bool registry_default;
        ParameterSource source;
    } cases[] = {
        {true, true, true, ParameterSource::cited},
        {false, true, true, ParameterSource::recommended},
        {false, false, true, ParameterSource::assumed},
        {false, false, false, ParameterSource::stated},
    };
    for (const auto& c : cases) {
        MethodChoice choice;
        if (c.preset) choice.preset = core::PresetAttribution{"travesk2014", {}, {}};
        choice.method_from_recommendation = c.recommended;
        choice.method_from_registry_default = c.registry_default;
        EXPECT_EQ(Resolution::open(choice, EntryDefaults::nothing()).finish().method_source,
                  c.source);
    }
}

TEST(Resolution, NumbersAndTheirText) {
    MethodChoice choice;
    // The near-integers test how bound text is written, while numeric_values keeps the exact
    // double.
    choice.parameters = {{"k", 2.5}, {"offset_ms", 5.0000000001}, {"run", -2.0000000001},
                         {"gravity", 9.81}};
    choice.cited = {"k"};
    EntryDefaults defaults = centre_defaults();
    Resolution resolution = Resolution::open(choice, defaults);
    EXPECT_EQ(resolution.number("k", 5.0), 2.5);
    EXPECT_EQ(resolution.number("offset_ms", 0.0), 5.0000000001);
    EXPECT_EQ(resolution.number("run", 0.0), -2.0000000001);
    // The entry's numeric defaults are never consulted: the rule's fallback holds.
    EXPECT_EQ(resolution.number("window_ms", 250.0), 250.0);
    EXPECT_EQ(resolution.number("tolerance", 4.9999999999), 4.9999999999);
    // A stated gravity beats the chosen 9.80665, so the read returns 9.81.
    EXPECT_EQ(resolution.number_or_chosen("gravity", ChosenValue{9.80665, ParameterSource::stated},
                                          9.80665),
              9.81);
    // With nothing stated, the chosen value is used and its stated source carries over; with
    // nullopt, the fallback is used and the source is assumed.
    EXPECT_EQ(resolution.number_or_chosen("g_chosen", ChosenValue{9.8, ParameterSource::stated},
                                          9.80665),
              9.8);
    EXPECT_EQ(resolution.number_or_chosen("g_run", std::nullopt, 9.80665), 9.80665);
    const BoundValues bound = std::move(resolution).finish();
    // Every read is listed sorted by name, fallback reads included; the stated 5.0000000001 and
    // -2.0000000001 appear as 5 and -2.
    EXPECT_EQ(bound.bound_parameters,
              (std::vector<NamedText>{{"g_chosen", "9.8"},
                                      {"g_run", "9.80665"},
                                      {"gravity", "9.81"},
                                      {"k", "2.5"},
                                      {"offset_ms", "5"},
                                      {"run", "-2"},
                                      {"tolerance", "4.9999999999"},
                                      {"window_ms", "250"}}));
    EXPECT_EQ(bound.parameter_sources.at("k"), ParameterSource::cited);
    EXPECT_EQ(bound.parameter_sources.at("offset_ms"), ParameterSource::stated);
    EXPECT_EQ(bound.parameter_sources.at("window_ms"), ParameterSource::assumed);
    EXPECT_EQ(bound.parameter_sources.at("g_chosen"), ParameterSource::stated);
    EXPECT_EQ(bound.parameter_sources.at("g_run"), ParameterSource::assumed);
    EXPECT_EQ(bound.numeric_values.at("offset_ms"), 5.0000000001) << "the number is kept exactly";
    // Every stated parameter was read, so no name is left unread.
    EXPECT_TRUE(bound.unread_parameters.empty());
}

TEST(Resolution, NumberWithNothingStatedTakesTheFallback) {
    MethodChoice choice;
    Resolution resolution = Resolution::open(choice, EntryDefaults::nothing());
    // The fallback is returned and recorded like any other value, with an assumed source.
    EXPECT_EQ(resolution.number("k", 5.0), 5.0);
    const BoundValues bound = std::move(resolution).finish();
    EXPECT_EQ(bound.bound_parameters, (std::vector<NamedText>{{"k", "5"}}));
    EXPECT_EQ(bound.parameter_sources.at("k"), ParameterSource::assumed);
    EXPECT_EQ(bound.numeric_values.at("k"), 5.0);
}

TEST(Resolution, RequiredNumber) {
    MethodChoice choice;
    choice.parameters = {{"lower_level", 100.0}};
    choice.recommended = {"lower_level"};
    Resolution resolution = Resolution::open(choice, EntryDefaults::nothing());
    // required_number returns either the stated double or a refusal.
    const auto lower = resolution.required_number("rfd.between_force_levels", "lower_level");
    EXPECT_EQ(std::get<double>(lower), 100.0);
    const auto upper = resolution.required_number("rfd.between_force_levels", "upper_level");
    const core::Refusal refusal = refusal_of(upper);
    EXPECT_EQ(refusal.code, core::RefusalCode::required_parameter_unstated);
    EXPECT_EQ(refusal.method_id, "rfd.between_force_levels");
    EXPECT_EQ(refusal.parameter, "upper_level");
    // The refusal carries no value and no available list, because any number could be stated.
    EXPECT_FALSE(refusal.value.has_value());
    EXPECT_TRUE(refusal.available.empty());
    EXPECT_EQ(refusal.message,
              "rfd.between_force_levels publishes no default for upper_level, so it has to be "
              "stated");
    // The unstated name is neither bound nor unread.
    const BoundValues bound = std::move(resolution).finish();
    EXPECT_EQ(bound.bound_parameters, (std::vector<NamedText>{{"lower_level", "100"}}));
    EXPECT_EQ(bound.parameter_sources.at("lower_level"), ParameterSource::recommended);
    EXPECT_FALSE(bound.parameter_sources.contains("upper_level"));
    EXPECT_TRUE(bound.unread_parameters.empty());
}

TEST(Resolution, OptionsAndTheirDeclaredDefaults) {
    MethodChoice choice;
    // The option is stated, yet listed as a registry default, so its source is reported as
    // assumed.
    choice.options = {{"accumulation", "two_pass"}};
    choice.from_registry_default = {"accumulation"};
    const EntryDefaults defaults = centre_defaults();
    Resolution resolution = Resolution::open(choice, defaults);
    EXPECT_EQ(std::get<Accumulation>(resolution.enumerated("accumulation", ACCUMULATIONS)),
              Accumulation::two_pass);
    // centre is not stated, so it falls back on the entry's declared option default, mean.
    EXPECT_EQ(std::get<Centre>(resolution.enumerated("centre", CENTRES)), Centre::mean);
    // dispersion() reads the dispersion option and takes the declared sample.
    EXPECT_EQ(std::get<core::DispersionEstimator>(resolution.dispersion()),
              core::DispersionEstimator::sample);

    // With no declared default an unstated option is refused with no method id:
    // the reader is not told it.
    const core::Refusal refusal = refusal_of(resolution.residual_comparison());
    EXPECT_EQ(refusal.code, core::RefusalCode::required_parameter_unstated);
    EXPECT_EQ(refusal.method_id, "");
    EXPECT_EQ(refusal.parameter, "comparison");

    // A required option never falls back on the declared default.
    const core::Refusal required = refusal_of(
        resolution.required_enumerated("bwepoch.fixed_window", "centre", CENTRES));
    EXPECT_EQ(required.code, core::RefusalCode::required_parameter_unstated);
    EXPECT_EQ(required.method_id, "bwepoch.fixed_window");
    EXPECT_EQ(required.parameter, "centre");

    const BoundValues bound = std::move(resolution).finish();
    // The two refused reads bind nothing; only the three successful option reads are listed.
    EXPECT_EQ(bound.bound_parameters, (std::vector<NamedText>{{"accumulation", "two_pass"},
                                                              {"centre", "mean"},
                                                              {"dispersion", "sample"}}));
    EXPECT_EQ(bound.parameter_sources,
              (SourceMap{{"accumulation", ParameterSource::assumed},
                         {"centre", ParameterSource::assumed},
                         {"dispersion", ParameterSource::assumed}}));
    // Option reads never add numeric values.
    EXPECT_TRUE(bound.numeric_values.empty());
}

TEST(Resolution, EnumeratedMatchesExactlyAndKeepsTheOffendingText) {
    MethodChoice choice;
    // Matching is exact, so Mean with a capital is not mean.
    choice.options = {{"centre", "Mean"}, {"force_term", "gross"}, {"comparison", "magnitude"}};
    choice.cited = {"force_term"};
    Resolution resolution = Resolution::open(choice, EntryDefaults::nothing());

    const core::Refusal centre = refusal_of(resolution.enumerated("centre", CENTRES));
    EXPECT_EQ(centre.code, core::RefusalCode::value_not_accepted);
    EXPECT_EQ(centre.method_id, "");
    EXPECT_EQ(centre.parameter, "centre");
    EXPECT_EQ(centre.named_value, "Mean");
    EXPECT_EQ(centre.available, (std::vector<std::string>{"mean", "median"}));
    // The refusal keeps the offending text as stated and lists the accepted texts in table order.
    EXPECT_EQ(centre.message, "centre does not accept Mean: it takes mean, median");

    enum class ForceTerm { total, net };
    constexpr Accepted<ForceTerm> FORCE_TERMS[] = {{"total", ForceTerm::total},
                                                   {"net", ForceTerm::net}};
    const core::Refusal term = refusal_of(
        resolution.required_enumerated("power.peak.instantaneous", "force_term", FORCE_TERMS));
    EXPECT_EQ(term.method_id, "power.peak.instantaneous");
    EXPECT_EQ(term.named_value, "gross");
    // The available list follows the table's total, net order rather than byte order.
    EXPECT_EQ(term.available, (std::vector<std::string>{"total", "net"}));

    EXPECT_EQ(std::get<core::ResidualComparison>(resolution.residual_comparison()),
              core::ResidualComparison::magnitude);

    const BoundValues bound = std::move(resolution).finish();
    // Refused reads are still bound with the offending text, under the source that text came from.
    EXPECT_EQ(bound.bound_parameters, (std::vector<NamedText>{{"centre", "Mean"},
                                                              {"comparison", "magnitude"},
                                                              {"force_term", "gross"}}));
    EXPECT_EQ(bound.parameter_sources.at("centre"), ParameterSource::stated);
    EXPECT_EQ(bound.parameter_sources.at("force_term"), ParameterSource::cited);
}

TEST(Resolution, EntailedOption) {
    const struct {
        // Each case gives the stated text, whether it is cited, the source used when unstated,
        // whether a refusal is expected, and the source expected.
        const char* stated;  // nullptr: not stated
        bool cited;
        ParameterSource when_unstated;
        bool refused;
        ParameterSource source;
    } cases[] = {
        {nullptr, false, ParameterSource::assumed, false, ParameterSource::assumed},
        {nullptr, false, ParameterSource::stated, false, ParameterSource::stated},
        {"last", false, ParameterSource::assumed, false, ParameterSource::stated},
        {"last", true, ParameterSource::assumed, false, ParameterSource::cited},
        {"first", false, ParameterSource::assumed, true, ParameterSource::assumed},
    };
    for (const auto& c : cases) {
        MethodChoice choice;
        if (c.stated != nullptr) choice.options.emplace("selection", c.stated);
        if (c.cited) choice.cited.insert("selection");
        Resolution resolution = Resolution::open(choice, EntryDefaults::nothing());
        const auto refusal = resolution.entailed_from("onset.threshold.last_within_band",
                                                      "selection", "last", c.when_unstated);
        const BoundValues bound = std::move(resolution).finish();
        ASSERT_EQ(refusal.has_value(), c.refused) << (c.stated ? c.stated : "unstated");
        // A refused entailed option is still counted as read, so it never shows up as unread.
        EXPECT_TRUE(bound.unread_parameters.empty());
        if (c.refused) {
            EXPECT_EQ(refusal->code, core::RefusalCode::value_not_accepted);
            EXPECT_EQ(refusal->method_id, "onset.threshold.last_within_band");
            EXPECT_EQ(refusal->named_value, c.stated);
            EXPECT_EQ(refusal->available, (std::vector<std::string>{"last"}));
            EXPECT_TRUE(bound.bound_parameters.empty());
        } else {
            EXPECT_EQ(bound.bound_parameters, (std::vector<NamedText>{{"selection", "last"}}));
            // When unstated, the value last is bound under the caller-supplied source; when
            // stated, under stated or cited.
            EXPECT_EQ(bound.parameter_sources.at("selection"), c.source);
        }
    }
}

TEST(Resolution, RunsWithout) {
    constexpr std::string_view reads[] = {"inverse_lookback_seconds", "tolerance"};
    // The rule must refuse the name whether it was stated as a number or as an option.
    for (const bool as_number : {true, false}) {
        MethodChoice choice;
        if (as_number) {
            choice.parameters.emplace("retreat_cap_samples", 3.0);
        } else {
            choice.options.emplace("retreat_cap_samples", "three");
        }
        Resolution resolution = Resolution::open(choice, EntryDefaults::nothing());
        const auto refusal = resolution.runs_without("onset.op.backtrack_to_tolerance",
                                                     "retreat_cap_samples", reads);
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(refusal->code, core::RefusalCode::unknown_parameter);
        EXPECT_EQ(refusal->parameter, "retreat_cap_samples");
        EXPECT_EQ(refusal->available,
                  (std::vector<std::string>{"inverse_lookback_seconds", "tolerance"}));
        // The sentence lists the names the rule does read, in the order of reads.
        EXPECT_EQ(refusal->message,
                  "onset.op.backtrack_to_tolerance does not read retreat_cap_samples, and the "
                  "names it reads are inverse_lookback_seconds, tolerance");
        const BoundValues bound = std::move(resolution).finish();
        // Refused, and not read: a batch run refuses the same name up front.
        EXPECT_EQ(bound.unread_parameters, (std::vector<std::string>{"retreat_cap_samples"}));
        EXPECT_TRUE(bound.bound_parameters.empty());
    }
    MethodChoice quiet;
    Resolution resolution = Resolution::open(quiet, EntryDefaults::nothing());
    // When the name is not stated, runs_without has nothing to refuse.
    EXPECT_FALSE(resolution.runs_without("m", "retreat_cap_samples", reads).has_value());
}

TEST(Resolution, UnreadNamesAndSortedBoundValues) {
    MethodChoice choice;
    choice.parameters = {{"z_tested", 1.0}, {"k", 3.0}, {"b_unread", 1.0}, {"a_unread", 2.0}};
    choice.options = {{"a_option", "x"}, {"trim_fraction_word", "y"}};
    Resolution resolution = Resolution::open(choice, EntryDefaults::nothing());
    // trim_fraction is unstated and takes its fallback; the option trim_fraction_word is a
    // different name and stays unread.
    resolution.number("trim_fraction", 0.1);
    resolution.number("k", 5.0);
    // stated() reads a parameter without binding it, yet still marks it as read.
    EXPECT_EQ(resolution.stated("z_tested"), 1.0);
    EXPECT_FALSE(resolution.states_option("missing"));
    // record binds a name and text with an explicit source and no numeric value.
    resolution.record("window", "b", ParameterSource::measured);
    resolution.record("window", "a", ParameterSource::assumed);
    const BoundValues bound = std::move(resolution).finish();
    // Stated parameters in byte order, then stated options in byte order.
    EXPECT_EQ(bound.unread_parameters,
              (std::vector<std::string>{"a_unread", "b_unread", "a_option", "trim_fraction_word"}));
    // Sorted by name, then text, whatever order the rule read in; a name
    // recorded twice stays twice and its later source wins.
    EXPECT_EQ(bound.bound_parameters, (std::vector<NamedText>{{"k", "3"},
                                                              {"trim_fraction", "0.1"},
                                                              {"window", "a"},
                                                              {"window", "b"}}));
    // Both window entries remain, and the source map keeps the later record's assumed.
    EXPECT_EQ(bound.parameter_sources.at("window"), ParameterSource::assumed);
    EXPECT_FALSE(bound.numeric_values.contains("window"));
}

TEST(Resolution, FinishCopiesThePreset) {
    MethodChoice choice;
    choice.preset = core::PresetAttribution{"travesk2014", {{"k", 3.0}}, {}};
    // The attribution is copied onto the bound values, superseded parameters included.
    const BoundValues bound = Resolution::open(choice, EntryDefaults::nothing()).finish();
    ASSERT_TRUE(bound.preset.has_value());
    EXPECT_EQ(bound.preset->id, "travesk2014");
    EXPECT_EQ(bound.preset->superseded_parameters.at("k"), 3.0);
}

}  // namespace
}  // namespace tavrolin::analysis
