/*
 * Tests for the analysis request: DeclaredDefaults gathers each registry entry's default numbers
 * and option keys, and AnalysisRequest shares those defaults across its method choices. The tests
 * also cover how a request adopts a preset's bindings with attribution, lists its bound globals
 * and answers whether a method id is backed. Small builders assemble parameters, methods, bindings
 * and presets so each test can spell its registry inline, and small_registry is the common
 * fixture. Each test starts from a default-constructed request, calls reading or adopt on it, then
 * inspects the fields those calls fill.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "analysis/request.hpp"
#include "analysis/response.hpp"
#include "registry/registry.hpp"

namespace tavrolin::analysis {
namespace {

using core::ParameterSource;

// Builds a parameter that declares only a numeric default; default_key is left unset.
registry::Parameter numeric(std::string name, double value) {
    registry::Parameter parameter;
    parameter.name = std::move(name);
    parameter.default_ = value;
    return parameter;
}

// Builds a parameter that declares only an option key as its default; the numeric default is left
// unset.
registry::Parameter keyed(std::string name, std::string key) {
    registry::Parameter parameter;
    parameter.name = std::move(name);
    parameter.default_key = std::move(key);
    return parameter;
}

// Builds a registry method entry under a construct, carrying the given parameters.
registry::Method method(std::string id, std::string construct,
                        std::vector<registry::Parameter> parameters) {
    registry::Method entry;
    entry.id = std::move(id);
    entry.construct = std::move(construct);
    entry.parameter = std::move(parameters);
    return entry;
}

// Parameters and options default to empty maps, so a binding may name just a construct and a
// method.
registry::PresetBinding binding(std::string construct, std::string method_id,
                                std::map<std::string, double> parameters = {},
                                std::map<std::string, std::string> options = {}) {
    registry::PresetBinding bound;
    bound.construct = std::move(construct);
    bound.method_id = std::move(method_id);
    bound.parameters = std::move(parameters);
    bound.options = std::move(options);
    return bound;
}

// Builds a preset whose bindings are applied in vector order by adopt.
registry::Preset preset(std::string id, std::vector<registry::PresetBinding> bindings) {
    registry::Preset published;
    published.id = std::move(id);
    published.binding = std::move(bindings);
    return published;
}

// A few entries shaped like the compiled-in ones: spine detectors whose
// operator entries declare defaults of their own.
registry::Registry small_registry() {
    registry::Registry registry;
    const auto add = [&](registry::Method entry) {
        // The id is copied before the emplace because the entry is moved into the same call, and
        // the order in which arguments are evaluated is unspecified.
        const std::string id = entry.id;
        registry.methods.emplace(id, std::move(entry));
    };
    add(method("onset.threshold.noise_relative", "movement_onset",
               {numeric("k", 5.0), numeric("offset_ms", 0.0), keyed("direction", "downward")}));
    // The onset.op and takeoff.op entries sit under the same construct as the detector, and their
    // defaults are merged into it: this entry's offset_ms of 30 replaces the detector's own 0.
    add(method("onset.op.backward_offset_fixed", "movement_onset", {numeric("offset_ms", 30.0)}));
    add(method("onset.op.crossing_selection", "movement_onset", {keyed("selection", "first")}));
    add(method("takeoff.threshold.absolute_force", "takeoff", {numeric("threshold_n", 20.0)}));
    add(method("takeoff.op.residual_comparison", "takeoff", {keyed("comparison", "signed")}));
    add(method("takeoff.op.short_run_handling", "takeoff",
               {keyed("short_run_handling", "rank_then_filter")}));
    // The parameter named both declares a number and a key, so it lands in both default maps; open
    // declares neither and lands in none.
    registry::Parameter both = numeric("duration_ms", 1000.0);
    both.default_key = "one_second";
    registry::Parameter open;
    open.name = "start_index";
    add(method("bwepoch.fixed_window", "system_weight",
               {keyed("centre", "mean"), keyed("dispersion", "sample"), both, open}));
    // An entry with no parameters still counts toward the eight entries and yields empty default
    // maps.
    add(method("force.peak.gross", "peak_force", {}));
    // Two presets with no bindings, used only for the name lookups in the PresetNamed test.
    registry.presets.emplace("travesk2014", preset("travesk2014", {}));
    registry.presets.emplace("torvik", preset("torvik", {}));
    return registry;
}

TEST(DeclaredDefaults, SpineEntriesTakeTheirOperatorsDefaults) {
    const DeclaredDefaults defaults = DeclaredDefaults::of(small_registry());
    // Eight is the number of add calls above; operator entries get their own row as well as
    // lending defaults to their detector.
    ASSERT_EQ(defaults.entries.size(), 8u) << "one per method entry";

    const EntryDefaults& onset = defaults.entries.at("onset.threshold.noise_relative");
    // The operator's offset wins over the entry's own.
    EXPECT_EQ(onset.parameters, (NumberMap{{"k", 5.0}, {"offset_ms", 30.0}}));
    // The option selection=first reaches the detector from the crossing_selection operator;
    // direction is the detector's own default.
    EXPECT_EQ(onset.options, (TextMap{{"direction", "downward"}, {"selection", "first"}}));

    const EntryDefaults& takeoff = defaults.entries.at("takeoff.threshold.absolute_force");
    EXPECT_EQ(takeoff.parameters, (NumberMap{{"threshold_n", 20.0}}));
    EXPECT_EQ(takeoff.options,
              (TextMap{{"comparison", "signed"}, {"short_run_handling", "rank_then_filter"}}));

    // Other constructs take nothing from the operators; a parameter with no
    // default of either form is absent, one with both is in both maps.
    const EntryDefaults& weighing = defaults.entries.at("bwepoch.fixed_window");
    // start_index has no default of either form, so it appears in neither map; duration_ms appears
    // in both.
    EXPECT_EQ(weighing.parameters, (NumberMap{{"duration_ms", 1000.0}}));
    EXPECT_EQ(weighing.options, (TextMap{{"centre", "mean"},
                                         {"dispersion", "sample"},
                                         {"duration_ms", "one_second"}}));
    // An entry with no parameters gives empty maps rather than having no row.
    EXPECT_TRUE(defaults.entries.at("force.peak.gross").parameters.empty());
}

TEST(DeclaredDefaults, OfEntryFollowsTheEntryAMethodRecordsUnder) {
    const DeclaredDefaults defaults = DeclaredDefaults::of(small_registry());
    // The results are compared by address, so of_entry returns a reference into the entries map
    // rather than a copy; longest_run has no entry of its own and resolves to the absolute_force
    // entry.
    EXPECT_EQ(&DeclaredDefaults::of_entry(defaults, "takeoff.threshold.longest_run"),
              &defaults.entries.at("takeoff.threshold.absolute_force"));
    EXPECT_EQ(&DeclaredDefaults::of_entry(defaults, "onset.threshold.last_within_band"),
              &defaults.entries.at("onset.threshold.noise_relative"));
    // Unknown ids resolve to the single shared empty instance returned by nothing(), which the two
    // checks below show holds empty maps.
    EXPECT_EQ(&DeclaredDefaults::of_entry(defaults, "no.such.method"), &EntryDefaults::nothing());
    // A row without a registry entry in this registry.
    EXPECT_EQ(&DeclaredDefaults::of_entry(defaults, "force.peak.net"), &EntryDefaults::nothing());
    EXPECT_TRUE(EntryDefaults::nothing().parameters.empty());
    EXPECT_TRUE(EntryDefaults::nothing().options.empty());
}

TEST(AnalysisRequest, DeclaredDefaultsAreSharedByEveryChoice) {
    AnalysisRequest request;
    // Before reading, each choice has its own separate defaults object, and that object has no
    // entries.
    EXPECT_NE(request.onset.declared_defaults, request.takeoff.declared_defaults)
        << "a default choice holds defaults of its own";
    EXPECT_TRUE(request.onset.declared_defaults->entries.empty());
    // The derived and conditioning choices are created before reading, so reading must reach every
    // choice in both maps as well as the fixed spine members.
    request.derived["peak_force"].method_id = "force.peak.gross";
    request.conditioning["conditioned_force_signal"] = MethodChoice{};

    // After reading, all choices hold the same shared pointer, whose defaults are built from the
    // eight-entry registry.
    request.reading(small_registry());
    const auto shared = request.weighing.declared_defaults;
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->entries.size(), 8u);
    for (const MethodChoice* choice :
         {&request.onset, &request.takeoff, &request.derived.at("peak_force"),
          &request.conditioning.at("conditioned_force_signal")}) {
        EXPECT_EQ(choice->declared_defaults, shared);
    }
}

TEST(AnalysisRequest, AdoptFillsChoicesAndCitesThePreset) {
    AnalysisRequest request;
    request.onset.method_id = "onset.threshold.noise_relative";
    // The caller states k=3 and offset_ms=30; the preset binds k=5, offset_ms=30 and span_ms=30,
    // so only span_ms is filled from the preset.
    request.onset.parameters = {{"k", 3.0}, {"offset_ms", 30.0}};
    // This id is already listed, so adopting a binding for it must not append it a second time.
    request.registry_backed_ids = {"onset.threshold.noise_relative"};
    const registry::Preset published = preset(
        "travesk2014",
        {binding("movement_onset", "onset.threshold.noise_relative",
                 {{"k", 5.0}, {"offset_ms", 30.0}, {"span_ms", 30.0}}, {{"selection", "first"}}),
         binding("takeoff", "takeoff.threshold.longest_run", {}, {{"comparison", "magnitude"}}),
         binding("conditioned_force_signal", "filter.none"),
         binding("peak_force", "force.peak.gross")});
    // An empty optional means every binding was adopted without refusal.
    EXPECT_FALSE(request.adopt(published).has_value());

    // The caller's values run; the preset's are superseded even when equal.
    EXPECT_EQ(request.onset.parameters,
              (NumberMap{{"k", 3.0}, {"offset_ms", 30.0}, {"span_ms", 30.0}}));
    EXPECT_EQ(request.onset.options, (TextMap{{"selection", "first"}}));
    // Only the names the preset actually filled are cited: span_ms and selection, but not k or
    // offset_ms.
    EXPECT_EQ(request.onset.cited, (NameSet{"selection", "span_ms"}));
    ASSERT_TRUE(request.onset.preset.has_value());
    EXPECT_EQ(request.onset.preset->id, "travesk2014");
    // Both of the caller's parameters are recorded as superseded, including offset_ms, whose value
    // is equal to the preset's.
    EXPECT_EQ(request.onset.preset->superseded_parameters,
              (std::map<std::string, double>{{"k", 5.0}, {"offset_ms", 30.0}}));
    EXPECT_TRUE(request.onset.preset->superseded_options.empty());

    // The takeoff method was unset, so the binding supplies it along with the comparison option.
    EXPECT_EQ(request.takeoff.method_id, "takeoff.threshold.longest_run");
    EXPECT_EQ(request.takeoff.cited, (NameSet{"comparison"}));
    ASSERT_TRUE(request.takeoff.preset.has_value());
    EXPECT_TRUE(request.takeoff.preset->superseded_options.empty());

    // A conditioning construct lands among the derived choices, where the
    // pipeline refuses it.
    ASSERT_TRUE(request.derived.contains("conditioned_force_signal"));
    EXPECT_EQ(request.derived.at("conditioned_force_signal").method_id, "filter.none");
    EXPECT_TRUE(request.conditioning.empty());
    EXPECT_EQ(request.derived.at("peak_force").method_id, "force.peak.gross");
    // The preset binds nothing to system_weight, so the weighing choice carries no attribution.
    EXPECT_FALSE(request.weighing.preset.has_value());

    // The existing id comes first, then each binding's method in binding order, with no repeats.
    EXPECT_EQ(request.registry_backed_ids,
              (std::vector<std::string>{"onset.threshold.noise_relative",
                                        "takeoff.threshold.longest_run", "filter.none",
                                        "force.peak.gross"}));
    EXPECT_TRUE(request.is_backed("force.peak.gross"));
    // is_backed matches whole ids, so a prefix of a backed id is not backed.
    EXPECT_FALSE(request.is_backed("force.peak"));
}

TEST(AnalysisRequest, AdoptOfAPresetWithoutBindingsChangesNothing) {
    AnalysisRequest request;
    request.onset.method_id = "onset.threshold.absolute_force";
    // A preset with no bindings leaves the method id, the attribution, the backed ids and the
    // derived choices as they were.
    EXPECT_FALSE(request.adopt(preset("empty", {})).has_value());
    EXPECT_EQ(request.onset.method_id, "onset.threshold.absolute_force");
    EXPECT_FALSE(request.onset.preset.has_value());
    EXPECT_TRUE(request.registry_backed_ids.empty());
    EXPECT_TRUE(request.derived.empty());
}

TEST(AnalysisRequest, AdoptRefusesAMethodWithoutARowUnderItsConstruct) {
    AnalysisRequest request;
    // The bindings run in order, and the second places an onset method under takeoff, so adoption
    // stops there.
    const auto refusal = request.adopt(preset(
        "p", {binding("peak_force", "force.peak.gross", {{"window_ms", 5.0}}),
              binding("takeoff", "onset.threshold.noise_relative"),
              binding("peak_force", "force.peak.estimator")}));
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->code, core::RefusalCode::method_not_implemented);
    EXPECT_EQ(refusal->method_id, "onset.threshold.noise_relative");
    EXPECT_EQ(refusal->slot, "takeoff");
    // The refusal's available list gives the method ids the takeoff slot does take.
    EXPECT_EQ(refusal->available, (std::vector<std::string>{
                                      "takeoff.threshold.absolute_force",
                                      "takeoff.threshold.longest_run",
                                      "takeoff.threshold.descending_crossing",
                                      "takeoff.threshold.flight_noise_k_sd",
                                      "takeoff.threshold.landing_shape"}));
    // The binding before the refused one stays adopted; the one after is not.
    EXPECT_EQ(request.derived.at("peak_force").method_id, "force.peak.gross");
    EXPECT_EQ(request.derived.at("peak_force").parameters, (NumberMap{{"window_ms", 5.0}}));
    EXPECT_TRUE(request.takeoff.method_id.empty());

    // A construct the request knows nothing of is named in the refusal's slot, with an empty
    // available list, and no derived choice is created for it.
    AnalysisRequest unknown;
    const auto nowhere = unknown.adopt(preset("p", {binding("bar_speed", "bar.speed.mean")}));
    ASSERT_TRUE(nowhere.has_value());
    EXPECT_EQ(nowhere->slot, "bar_speed");
    EXPECT_TRUE(nowhere->available.empty());
    EXPECT_TRUE(unknown.derived.empty());
}

TEST(AnalysisRequest, AdoptRefusesToOverruleTheCallersRule) {
    AnalysisRequest request;
    request.onset.method_id = "onset.threshold.absolute_force";
    // The caller already chose a different onset method, so the preset's binding to movement_onset
    // would overrule it.
    const auto refusal =
        request.adopt(preset("travesk2014", {binding("movement_onset",
                                                     "onset.threshold.noise_relative",
                                                     {{"k", 5.0}})}));
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->code, core::RefusalCode::value_not_accepted);
    // In this refusal the method_id field carries the preset id, parameter carries the construct,
    // named_value carries the caller's method, and available carries the preset's method.
    EXPECT_EQ(refusal->method_id, "travesk2014");
    EXPECT_EQ(refusal->parameter, "movement_onset");
    EXPECT_EQ(refusal->named_value, "onset.threshold.absolute_force");
    EXPECT_EQ(refusal->available, (std::vector<std::string>{"onset.threshold.noise_relative"}));
    EXPECT_EQ(refusal->message,
              "movement_onset does not accept onset.threshold.absolute_force: it takes "
              "onset.threshold.noise_relative");
    // The refused binding leaves no values and no attribution on the choice.
    EXPECT_TRUE(request.onset.parameters.empty());
    EXPECT_FALSE(request.onset.preset.has_value());
}

TEST(AnalysisRequest, ASecondBindingForOneConstructReplacesTheAttribution) {
    AnalysisRequest request;
    // The caller states the estimator option before adoption; nothing else is stated for
    // peak_force.
    request.derived["peak_force"].options = {{"estimator", "centred"}};
    const auto refusal = request.adopt(preset(
        "p", {binding("peak_force", "force.peak.estimator", {{"width_ms", 10.0}}),
              binding("peak_force", "force.peak.estimator", {{"width_ms", 20.0}},
                      {{"estimator", "median"}})}));
    EXPECT_FALSE(refusal.has_value());
    const MethodChoice& choice = request.derived.at("peak_force");
    // The first binding fills width_ms=10; when the second binding arrives, width_ms is already
    // stated, so its 20 is only superseded.
    EXPECT_EQ(choice.parameters, (NumberMap{{"width_ms", 10.0}}));
    ASSERT_TRUE(choice.preset.has_value());
    // The attribution left on the choice lists what the second binding lost: width_ms=20, and
    // estimator=median against the caller's centred.
    EXPECT_EQ(choice.preset->superseded_parameters,
              (std::map<std::string, double>{{"width_ms", 20.0}}));
    EXPECT_EQ(choice.preset->superseded_options,
              (std::map<std::string, std::string>{{"estimator", "median"}}));
    // The method id is listed once although two bindings name it.
    EXPECT_EQ(request.registry_backed_ids, (std::vector<std::string>{"force.peak.estimator"}));
}

TEST(AnalysisRequest, BoundGlobals) {
    AnalysisRequest request;
    // With nothing set, only gravity is bound, at its standard value and with an assumed source.
    auto globals = request.bound_globals();
    ASSERT_EQ(globals.size(), 1u);
    EXPECT_EQ(globals[0].name, "gravity_meters_per_second_squared");
    EXPECT_EQ(globals[0].value, 9.80665);
    EXPECT_EQ(globals[0].unit, "meters_per_second_squared");
    EXPECT_EQ(globals[0].unit_symbol, unit_symbol("meters_per_second_squared"));
    EXPECT_EQ(globals[0].source, ParameterSource::assumed);

    request.gravity_meters_per_second_squared = 9.81;
    request.gravity_source = ParameterSource::stated;
    request.body_mass_kilograms = 72.5;
    request.touchdown_index = 2048;
    // Body mass and touchdown index join only once they are set, after gravity and in that order;
    // the index is reported as a double in samples.
    globals = request.bound_globals();
    ASSERT_EQ(globals.size(), 3u);
    EXPECT_EQ(globals[0].value, 9.81);
    EXPECT_EQ(globals[0].source, ParameterSource::stated);
    EXPECT_EQ(globals[1].name, "body_mass_kilograms");
    EXPECT_EQ(globals[1].value, 72.5);
    EXPECT_EQ(globals[1].unit_symbol, "kg");
    EXPECT_EQ(globals[2].name, "touchdown_index");
    EXPECT_EQ(globals[2].value, 2048.0);
    EXPECT_EQ(globals[2].unit, "samples");
    EXPECT_EQ(globals[2].unit_symbol, "samples");
    EXPECT_EQ(globals[2].source, ParameterSource::stated);
}

TEST(PresetNamed, ExactLookup) {
    const registry::Registry registry = small_registry();
    // The variant holds a pointer into the registry's own presets map, checked by address.
    const auto found = preset_named(registry, "torvik");
    ASSERT_TRUE(std::holds_alternative<const registry::Preset*>(found));
    EXPECT_EQ(std::get<const registry::Preset*>(found), &registry.presets.at("torvik"));

    // The lookup is case-sensitive, so a name that differs only in capitals is refused.
    const auto missing = preset_named(registry, "Torvik");
    ASSERT_TRUE(std::holds_alternative<core::Refusal>(missing));
    const core::Refusal& refusal = std::get<core::Refusal>(missing);
    EXPECT_EQ(refusal.code, core::RefusalCode::method_not_implemented);
    // The refusal lists the carried ids in byte order, and its message states their count.
    EXPECT_EQ(refusal.available, (std::vector<std::string>{"torvik", "travesk2014"}));
    EXPECT_EQ(refusal.message,
              "'Torvik' is not a published pipeline this registry carries, and the 2 it carries "
              "are torvik, travesk2014");

    // Against an empty registry, the available list is empty and the detail reports a carried
    // count of 0.
    const auto none = preset_named(registry::Registry{}, "torvik");
    ASSERT_TRUE(std::holds_alternative<core::Refusal>(none));
    EXPECT_TRUE(std::get<core::Refusal>(none).available.empty());
    EXPECT_EQ(std::get<core::Refusal>(none).detail.at("presets_this_registry_carries"), 0.0);
}

// Ids asked about again from one buffer whose bytes change in between, as a
// caller's reused text is: each answer is for the bytes it holds at the time,
// and for the list of the request asked.
TEST(AnalysisRequest, IsBackedAnswersForTheBytesAskedAbout) {
    AnalysisRequest request;
    // This request can answer only from the registry's method list, and other only from its list
    // of adopted ids.
    request.registry_method_ids = std::make_shared<const std::vector<std::string>>(
        std::vector<std::string>{"a.one", "a.two", "b.one"});
    AnalysisRequest other;
    other.registry_method_ids =
        std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"a.six"});
    other.registry_backed_ids = {"b.two"};

    std::string id = "a.one";
    // Every case text is five bytes long, so assign rewrites the same storage; the assertion
    // inside the loop checks that the buffer never moves.
    const char* const buffer = id.data();
    const std::pair<const char*, std::pair<bool, bool>> cases[] = {
        {"a.one", {true, false}}, {"a.six", {false, true}}, {"b.one", {true, false}},
        {"b.two", {false, true}}, {"a.one", {true, false}}, {"a.two", {true, false}},
    };
    for (const auto& [text, backed] : cases) {
        id.assign(text);
        ASSERT_EQ(id.data(), buffer);
        // Each id is asked of this request, then of the other request, then of this request again,
        // so an answer kept from an earlier call on the same buffer would fail.
        EXPECT_EQ(request.is_backed(id), backed.first) << text;
        EXPECT_EQ(other.is_backed(id), backed.second) << text;
        EXPECT_EQ(request.is_backed(id), backed.first) << text;
    }
}

}  // namespace
}  // namespace tavrolin::analysis
