/*
 * Tests for turning a caller's arguments into an analysis request. request_of checks bound choices
 * in a fixed order and stamps the built request with a registry identity. choice_of merges a bound
 * choice with stated values, and request_by_ids builds a request from plain method ids against the
 * assembled compiled-in registry. The helpers identity and bound make BoundChoices that point at
 * one of two identities told apart only by version, and outcome flattens the three-way result to
 * text so each expectation fits on one line.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/binding.hpp"
#include "analysis/request_building.hpp"
#include "registry/assembly.hpp"
#include "registry/compiled_in.hpp"
#include "registry/registry.hpp"

namespace tavrolin::analysis {
namespace {

// Two registries told apart by their pinned version.
RegistryIdentity identity(std::string version) {
    RegistryIdentity made;
    made.stamp.version = std::move(version);
    // An empty shared id list gives each identity a method list without tying it to any method.
    made.method_ids = std::make_shared<const std::vector<std::string>>();
    return made;
}

// Both identities live at namespace scope because BoundChoices keep their addresses, which must
// outlive every request built from them.
const RegistryIdentity first_registry = identity("first");
const RegistryIdentity second_registry = identity("second");

BoundChoice bound(std::string_view method_id, const RegistryIdentity& from = first_registry) {
    // The fields are the method id, stated numbers, stated names, the names taken from registry
    // defaults, and the identity the choice came from; only the id and the identity are filled
    // here.
    return BoundChoice{method_id, {}, {}, {}, &from};
}

// A refusal's method id, or "nothing named", or "built".
std::string outcome(const std::variant<BuiltRequest, core::Refusal, NothingNamed>& built) {
    // A refusal becomes method/parameter/slot, with an empty part for each field that is absent; a
    // mass refusal therefore reads "/body_mass_kilograms/".
    if (const auto* refusal = std::get_if<core::Refusal>(&built)) {
        return refusal->method_id + "/" + refusal->parameter.value_or("") + "/" +
               refusal->slot.value_or("");
    }
    return std::holds_alternative<NothingNamed>(built) ? "nothing named" : "built";
}

// One ordering case: a label for failure output, a mutation applied to default arguments, and the
// outcome text expected.
struct OrderCase {
    const char* what;
    std::function<void(RequestArguments&)> fill;
    const char* expected;
};

// Each case breaks two checks, or breaks one and names nothing: the earlier
// check in the order mass, gravity, spine, derived, conditioning, something
// named must answer.
TEST(RequestOf, ChecksRunInTheirOrder) {
    const OrderCase cases[] = {
        {"mass before gravity",
         [](RequestArguments& a) {
             // Both values are invalid, the mass because it is negative and gravity because it is
             // zero, and the mass check answers first.
             a.body_mass_kilograms = -1.0;
             a.gravity_meters_per_second_squared = 0.0;
         },
         "/body_mass_kilograms/"},
        {"gravity before the spine",
         [](RequestArguments& a) {
             a.gravity_meters_per_second_squared = 0.0;
             // An onset method placed in the weighing slot is refused under the slot
             // system_weight, but only after gravity has passed.
             a.weighing_epoch = bound("onset.threshold.absolute_force");
         },
         "/gravity_meters_per_second_squared/"},
        {"the spine before derived choices",
         [](RequestArguments& a) {
             a.weighing_epoch = bound("onset.threshold.absolute_force");
             // A construct the request does not know is reported through the refusal's method_id
             // field, with no parameter and no slot.
             a.derived = ByConstruct<BoundChoice>{{"nonsense", bound("filter.none")}};
         },
         "onset.threshold.absolute_force//system_weight"},
        {"derived before conditioning",
         [](RequestArguments& a) {
             a.derived = ByConstruct<BoundChoice>{{"nonsense", bound("filter.none")}};
             // Values are stated for a conditioning construct that has no rule serving it; the
             // derived refusal must come first.
             a.conditioning_parameters = ByConstruct<NumberMap>{{"smoothing", {{"x", 1.0}}}};
         },
         "nonsense//"},
        {"conditioning before something named",
         [](RequestArguments& a) {
             // A weighing method bound to the conditioning construct is refused with that
             // construct as the slot.
             a.conditioning = ByConstruct<BoundChoice>{
                 {"conditioned_force_signal", bound("bwepoch.fixed_window")}};
         },
         "bwepoch.fixed_window//conditioned_force_signal"},
        {"a derived rule names no registry",
         [](RequestArguments& a) {
             // A derived choice alone does not make a request: with no spine choice and no preset,
             // the result is NothingNamed.
             a.derived = ByConstruct<BoundChoice>{
                 {"flight_time", bound("flight_time.takeoff_to_touchdown")}};
         },
         "nothing named"},
        {"a well-formed request",
         [](RequestArguments& a) { a.onset = bound("onset.threshold.absolute_force"); },
         "built"},
    };
    for (const OrderCase& c : cases) {
        RequestArguments arguments;
        c.fill(arguments);
        // The arguments are built fresh for each case, so no case carries state into the next.
        EXPECT_EQ(outcome(request_of(std::move(arguments))), c.expected) << c.what;
    }
}

TEST(RequestOf, StampsWithTheFirstSpineRegistryElseThePresets) {
    registry::Preset empty_preset;
    empty_preset.id = "empty";
    const auto stamped = [](RequestArguments arguments) {
        auto built = request_of(std::move(arguments));
        const auto* request = std::get_if<BuiltRequest>(&built);
        // Returns the stamped version of a built request, or the outcome text of anything else, so
        // a failure shows why.
        return request != nullptr ? request->identity->stamp.version.value_or("") : outcome(built);
    };

    RequestArguments spine_and_preset;
    // Takeoff is assigned first and from the second registry, yet the stamp is first: the spine is
    // scanned in its own order, and a spine choice outranks the preset.
    spine_and_preset.takeoff = bound("takeoff.threshold.absolute_force", second_registry);
    spine_and_preset.onset = bound("onset.threshold.absolute_force", first_registry);
    spine_and_preset.preset = &empty_preset;
    spine_and_preset.preset_identity = &second_registry;
    // Onset comes before takeoff in the spine, whatever the registries.
    EXPECT_EQ(stamped(std::move(spine_and_preset)), "first");

    RequestArguments preset_alone;
    // With no spine choice at all, the preset's identity supplies the stamp.
    preset_alone.preset = &empty_preset;
    preset_alone.preset_identity = &second_registry;
    EXPECT_EQ(stamped(std::move(preset_alone)), "second");
}

TEST(RequestOf, ValuesForAnUnboundDerivedConstructAreUnreadOnceInByteOrder) {
    RequestArguments arguments;
    arguments.onset = bound("onset.threshold.absolute_force");
    arguments.derived = ByConstruct<BoundChoice>{
        {"flight_time", bound("flight_time.takeoff_to_touchdown")}};
    arguments.derived_parameters = ByConstruct<NumberMap>{
        {"flight_time", {{"x", 1.0}}}, {"zeta", {{"x", 1.0}}}, {"Alpha", {{"x", 1.0}}}};
    // zeta also has options, and beta has an empty option map, yet beta still counts as a
    // construct with values.
    arguments.derived_options = ByConstruct<TextMap>{{"zeta", {{"y", "z"}}}, {"beta", {}}};
    auto built = request_of(std::move(arguments));
    ASSERT_TRUE(std::holds_alternative<BuiltRequest>(built)) << outcome(built);
    const BuiltRequest& request = std::get<BuiltRequest>(built);
    // Each unbound construct is listed once, in byte order, so the capitalised Alpha sorts before
    // beta.
    EXPECT_EQ(request.unread_constructs, (std::vector<std::string>{"Alpha", "beta", "zeta"}));
    // The bound construct's own values reach its choice.
    EXPECT_EQ(request.request.derived.at("flight_time").parameters, (NumberMap{{"x", 1.0}}));
}

TEST(ChoiceOf, StatedValuesWinAndARestatedDefaultIsTheCallers) {
    const std::vector<std::pair<std::string, double>> numbers{{"a", 1.0}, {"b", 2.0}};
    const std::vector<std::pair<std::string, std::string>> names{{"mode", "first"}};
    const std::vector<std::string> defaulted{"a", "b", "mode"};
    const BoundChoice bound_with_values{"onset.threshold.absolute_force", numbers, names,
                                        defaulted, &first_registry};
    const NumberMap parameters{{"b", 20.0}, {"c", 30.0}};
    const TextMap options{{"mode", "second"}};

    // With null value maps, the choice keeps the bound numbers and every defaulted name.
    const MethodChoice alone = choice_of(bound_with_values, nullptr, nullptr);
    EXPECT_EQ(alone.method_id, "onset.threshold.absolute_force");
    EXPECT_EQ(alone.parameters, (NumberMap{{"a", 1.0}, {"b", 2.0}}));
    EXPECT_EQ(alone.from_registry_default, (NameSet{"a", "b", "mode"}));

    const MethodChoice stated = choice_of(bound_with_values, &parameters, &options);
    // Stated values overwrite b (2→20) and add c; a is kept from the bound choice.
    EXPECT_EQ(stated.parameters, (NumberMap{{"a", 1.0}, {"b", 20.0}, {"c", 30.0}}));
    EXPECT_EQ(stated.options, (TextMap{{"mode", "second"}}));
    // b and mode are now the caller's values, so they leave from_registry_default; only a is still
    // a registry default.
    EXPECT_EQ(stated.from_registry_default, (NameSet{"a"}));
}

// The three spine ids that every request_by_ids case starts from.
RequestByIds spine_by_ids() {
    RequestByIds named;
    named.weighing = "bwepoch.fixed_window";
    named.onset = "onset.threshold.noise_relative";
    named.takeoff = "takeoff.threshold.absolute_force";
    return named;
}

// A batch run's request by ids: conditioning refused first, then values for
// a derived construct no method is named for (parameters before options),
// each with the sentence the run raises.
TEST(RequestByIds, RefusesInItsOrderWithTheRunsSentences) {
    auto assembled = registry::assemble(registry::compiled_in_sources());
    // std::get throws if assembly returned anything other than Assembled, which fails the test
    // before any case runs.
    const registry::Registry registry = std::get<registry::Assembled>(std::move(assembled)).registry;
    struct Case {
        const char* what;
        std::function<void(RequestByIds&)> fill;
        const char* message;
    };
    const Case cases[] = {
        {"a conditioning construct no rule serves, before unbound derived values",
         [](RequestByIds& r) {
             // The conditioning refusal wins even though a misspelt derived construct also carries
             // values.
             r.conditioning_options = ByConstruct<TextMap>{{"no_such_construct", {{"x", "y"}}}};
             r.derived_parameters = ByConstruct<NumberMap>{{"flight_tme", {{"x", 1.0}}}};
         },
         nullptr},
        {"derived parameters before derived options",
         [](RequestByIds& r) {
             // flight_time is bound, so the misspelt flight_tme carries parameters no rule reads;
             // it is refused before the a_first options, although a_first sorts earlier.
             r.derived = ByConstruct<std::string>{{"flight_time", "flight_time.takeoff_to_touchdown"}};
             r.derived_options = ByConstruct<TextMap>{{"a_first", {{"x", "y"}}}};
             r.derived_parameters = ByConstruct<NumberMap>{{"flight_tme", {{"x", 1.0}}}};
         },
         "this run does not read flight_tme, and the names it reads are flight_time"},
        {"derived options with no derived method at all",
         [](RequestByIds& r) {
             // With no derived method named, the sentence reports that no name is read at all.
             r.derived_options = ByConstruct<TextMap>{{"flight_time", {{"x", "y"}}}};
         },
         "this run does not read flight_time, and it reads no name at all"},
    };
    for (const Case& c : cases) {
        RequestByIds named = spine_by_ids();
        c.fill(named);
        const auto built = request_by_ids(named, registry);
        const auto* refusal = std::get_if<core::Refusal>(&built);
        ASSERT_NE(refusal, nullptr) << c.what;
        if (c.message == nullptr) {
            // The expected sentence is taken from accepts_conditioning itself, so the test does
            // not restate that sentence.
            EXPECT_EQ(refusal->message, accepts_conditioning("no_such_construct", "")->message)
                << c.what;
        } else {
            EXPECT_EQ(refusal->message, c.message) << c.what;
        }
    }
}

// The request names each rule with the values stated beside it, is backed by
// every method of the registry and reads its declared defaults; gravity is
// the caller's when stated.
TEST(RequestByIds, BuildsTheChoicesTheBatchRuns) {
    auto assembled = registry::assemble(registry::compiled_in_sources());
    const registry::Registry registry = std::get<registry::Assembled>(std::move(assembled)).registry;
    RequestByIds named = spine_by_ids();
    named.onset_parameters = NumberMap{{"k", 3.0}};
    named.takeoff_options = TextMap{{"comparison", "magnitude"}};
    named.derived = ByConstruct<std::string>{{"flight_time", "flight_time.takeoff_to_touchdown"}};
    // Naming a conditioning construct with empty values still creates its choice, with an empty
    // method id.
    named.conditioning_parameters = ByConstruct<NumberMap>{{"conditioned_force_signal", {}}};
    named.body_mass_kilograms = 70.0;
    const auto built = request_by_ids(named, registry);
    ASSERT_TRUE(std::holds_alternative<AnalysisRequest>(built));
    const AnalysisRequest& request = std::get<AnalysisRequest>(built);
    EXPECT_EQ(request.onset.method_id, "onset.threshold.noise_relative");
    EXPECT_EQ(request.onset.parameters, (NumberMap{{"k", 3.0}}));
    EXPECT_EQ(request.takeoff.options, (TextMap{{"comparison", "magnitude"}}));
    // Values stated by id are the caller's, so nothing on onset is marked as a registry default.
    EXPECT_TRUE(request.onset.from_registry_default.empty());
    EXPECT_EQ(request.derived.at("flight_time").method_id, "flight_time.takeoff_to_touchdown");
    // A construct with values and no rule named runs the default rule.
    EXPECT_EQ(request.conditioning.at("conditioned_force_signal").method_id, "");
    // The request is backed by every method the registry carries, and not only by the methods
    // named here.
    EXPECT_EQ(request.registry_backed_ids.size(), registry.methods.size());
    EXPECT_EQ(request.body_mass_kilograms, 70.0);
    EXPECT_EQ(request.gravity_source, core::ParameterSource::assumed);
    // When gravity is unstated, the standard value is used and its source is assumed.
    EXPECT_EQ(request.gravity_meters_per_second_squared, STANDARD_GRAVITY);
    EXPECT_FALSE(request.onset.declared_defaults->entries.empty());

    // The same named arguments are reused with gravity stated, which turns both the value and its
    // source to the caller's.
    named.gravity_meters_per_second_squared = 9.81;
    const auto stated = request_by_ids(named, registry);
    ASSERT_TRUE(std::holds_alternative<AnalysisRequest>(stated));
    EXPECT_EQ(std::get<AnalysisRequest>(stated).gravity_source, core::ParameterSource::stated);
    EXPECT_EQ(std::get<AnalysisRequest>(stated).gravity_meters_per_second_squared, 9.81);
}

}  // namespace
}  // namespace tavrolin::analysis
