#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/json_value.hpp"
#include "core/refusal.hpp"

namespace tavrolin::core {
namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();
using C = RefusalCode;

TEST(RefusalCodes, NamesInCodeOrder) {
    const char* const json[] = {
        "no_crossing",          "collapsed_band",          "method_not_implemented",
        "unknown_parameter",    "parameter_not_finite",    "value_not_accepted",
        "trace_too_short",      "column_not_found",        "sentinel_convention_unknown",
        "registry_invalid",     "decision_not_made",       "required_parameter_unstated",
        "trial_identity_unparsed", "ambiguous_force_channels", "plate_not_level",
        "schema_unsupported",   "observations_not_paired", "conventions_not_comparable",
        "not_enough_observations", "dependency_unresolved", "file_not_read",
        "command_line_not_parsed"};
    const char* const variant[] = {
        "NoCrossing",         "CollapsedBand",         "MethodNotImplemented",
        "UnknownParameter",   "ParameterNotFinite",    "ValueNotAccepted",
        "TraceTooShort",      "ColumnNotFound",        "SentinelConventionUnknown",
        "RegistryInvalid",    "DecisionNotMade",       "RequiredParameterUnstated",
        "TrialIdentityUnparsed", "AmbiguousForceChannels", "PlateNotLevel",
        "SchemaUnsupported",  "ObservationsNotPaired", "ConventionsNotComparable",
        "NotEnoughObservations", "DependencyUnresolved", "FileNotRead",
        "CommandLineNotParsed"};
    const auto codes = refusal_codes();
    ASSERT_EQ(codes.size(), 22u);
    for (std::size_t i = 0; i < codes.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(codes[i]), i);
        EXPECT_EQ(code_name(codes[i]), json[i]);
        EXPECT_EQ(variant_name(codes[i]), variant[i]);
        std::ostringstream debug;
        debug << codes[i];
        EXPECT_EQ(debug.str(), variant[i]);
    }
    EXPECT_EQ(sizeof(RefusalCode), 1u);
}

// Every code's JSON: nine keys in byte order, absent optionals and
// non-finite numbers written as null.
TEST(RefusalJson, EveryCodeWritesNineSortedKeys) {
    for (const RefusalCode code : refusal_codes()) {
        const Refusal r = Refusal::build(code, "m", std::nullopt, std::nullopt, {}, {});
        const std::string text = write_json(to_json(r));
        const std::string expected =
            std::string(R"({"available":[],"code":")") + std::string(code_name(code)) +
            R"(","detail":{},"message":)" + json_string(r.message) +
            R"(,"method_id":"m","named_value":null,"parameter":null,"slot":null,"value":null})";
        EXPECT_EQ(text, expected) << code_name(code);
    }
}

TEST(RefusalJson, FilledFieldsAndNonFiniteNumbers) {
    Refusal r = Refusal::build(C::parameter_not_finite, "onset.threshold.noise_relative",
                               std::string("k"), nan,
                               {{"b", inf}, {"a", 0.5}, {"B", 3.0}}, {"x", "y"});
    r = in_slot(std::move(r), "onset");
    EXPECT_EQ(write_json(to_json(r)),
              R"({"available":["x","y"],"code":"parameter_not_finite","detail":{"B":3.0,"a":0.5,"b":null},)"
              R"("message":"k must be a finite number, got NaN","method_id":"onset.threshold.noise_relative",)"
              R"("named_value":null,"parameter":"k","slot":"onset","value":null})");
    const Refusal named =
        Refusal::name_not_accepted("plate", "name", "a b", {"letters, digits, - and _"});
    EXPECT_EQ(to_json(named)["named_value"], "a b");
    EXPECT_EQ(write_json(to_json(Refusal::file_not_read("p", "r"))["method_id"]), "\"\"");
}

TEST(RefusalConstructors, FieldsTheyFill) {
    const Refusal q = Refusal::nothing_qualified("m", 4, {{"candidates_read", 99.0}, {"t", 1.0}});
    EXPECT_EQ(q.code, C::no_crossing);
    EXPECT_EQ(q.detail, (Detail{{"candidates_read", 4.0}, {"t", 1.0}}));

    const Refusal none = Refusal::preset_not_shipped("p", {});
    EXPECT_EQ(none.code, C::method_not_implemented);
    EXPECT_EQ(none.detail, (Detail{{"presets_this_registry_carries", 0.0}}));
    EXPECT_TRUE(none.available.empty());

    const Refusal model = Refusal::model_placed_nothing("phase.model.x", "departure below system weight");
    EXPECT_EQ(model.detail, (Detail{{"searches_that_found_nothing", 1.0}}));
    EXPECT_EQ(model.available, std::vector<std::string>{"departure below system weight"});
    EXPECT_EQ(model.method_id, "phase.model.x");
    EXPECT_FALSE(model.named_value.has_value());

    // Refusals about an argument, a file or a sweep axis name no method.
    for (const Refusal& r :
         {Refusal::axis_not_in_this_request("a", {"x"}), Refusal::sweep_axis_states_no_alternative("a"),
          Refusal::setting_read_by_no_rule("a", "onset", {"x"}),
          Refusal::sweep_axis_compares_more_than_one_kind("a", {"x", "y"}),
          Refusal::decision_not_made("a", {"x"}), Refusal::file_not_read("a", "r")}) {
        EXPECT_EQ(r.method_id, "") << r.message;
        EXPECT_EQ(r.parameter, std::optional<std::string>("a")) << r.message;
    }
    EXPECT_EQ(Refusal::sweep_axis_states_no_alternative("a").detail,
              (Detail{{"alternatives_named", 0.0}}));
    EXPECT_EQ(Refusal::sweep_axis_compares_more_than_one_kind("a", {"x", "y"}).detail,
              (Detail{{"kinds_stated", 2.0}}));
    EXPECT_EQ(Refusal::samples_carry_no_number("m", {3, 9, 5, 2, 7}).detail,
              (Detail{{"first_sample_carrying_no_number", 5.0},
                      {"samples_carrying_no_number", 2.0},
                      {"samples_read", 7.0},
                      {"span_last_sample", 9.0},
                      {"span_start_sample", 3.0}}));
}

TEST(RefusalOperations, UnderAndInSlotRenderAgain) {
    const Refusal r = Refusal::no_crossing("a", "k", 5.0, 3.0);
    const Refusal moved = under(r, "b");
    EXPECT_EQ(moved.method_id, "b");
    EXPECT_EQ(moved.code, r.code);
    EXPECT_EQ(moved.parameter, r.parameter);
    EXPECT_EQ(moved.value, r.value);
    EXPECT_EQ(moved.detail, r.detail);
    EXPECT_EQ(moved.message, "b(k = 5) found no crossing within the search bound of 3 s");
    // A slot reaches only the method_not_implemented messages.
    EXPECT_EQ(in_slot(r, "onset").message, r.message);
    const Refusal twice =
        in_slot(in_slot(Refusal::method_not_implemented("x", "onset", {"a", "b"}), "takeoff"), "landing");
    EXPECT_EQ(twice.slot, std::optional<std::string>("landing"));
    EXPECT_EQ(twice.message, "'x' was passed as the landing method, and the rules for that step are a, b");
    // Code that sets a field directly renders the message again.
    Refusal edited = Refusal::file_not_read("p", "r");
    edited.parameter = "q";
    regenerate(edited);
    EXPECT_EQ(edited.message, "q could not be read: r");
}

Refusal with(RefusalCode code, std::string method_id, std::optional<std::string> parameter,
             std::optional<double> value, std::optional<std::string> named_value, Detail detail,
             std::vector<std::string> available, std::optional<std::string> slot = std::nullopt) {
    Refusal r = Refusal::build(code, method_id, std::move(parameter), value, std::move(detail),
                               std::move(available));
    r.named_value = std::move(named_value);
    r.slot = std::move(slot);
    regenerate(r);
    return r;
}

// Every template, in the order its conditions are tested, with the fillers
// that stand in for absent fields.
TEST(RefusalMessages, EveryTemplateAndItsSelection) {
    const auto none = std::nullopt;
    const std::string m = "m";
    const struct {
        Refusal refusal;
        const char* message;
    } cases[] = {
        // no_crossing: split wins over candidates, which wins over searches.
        {Refusal::subdivision_outside_its_interval("m", 0.5, 0.5, 0.9),
         "m placed its split at 0.5 s, which is an end of the 0.5 s to 0.9 s interval it divides, "
         "so one of the two sub-phases holds the whole interval and the other holds none of it"},
        {with(C::no_crossing, m, none, none, none,
              {{"split_seconds", 1.0}, {"candidates_read", 2.0}, {"searches_that_found_nothing", 1.0}}, {}),
         "m placed its split at 1 s, which is an end of the NaN s to NaN s interval it divides, so "
         "one of the two sub-phases holds the whole interval and the other holds none of it"},
        {Refusal::nothing_qualified("m", 1, {{"threshold_newtons", 20.0}, {"window_seconds", 0.03}}),
         "m read 1 candidate and none of them qualifies against threshold_newtons = 20, "
         "window_seconds = 0.03"},
        {Refusal::nothing_qualified("m", 0, {{"threshold_newtons", 20.0}}),
         "m read 0 candidates and none of them qualifies against threshold_newtons = 20"},
        {Refusal::nothing_qualified("m", 3, {}),
         "m read 3 candidates and none of them qualifies against what it looks for"},
        {Refusal::model_placed_nothing("m", "departure below system weight"),
         "m found no departure below system weight on this recording, so it placed no boundary"},
        {with(C::no_crossing, m, none, none, none, {{"searches_that_found_nothing", 1.0}}, {}),
         "m found no boundary it searches for on this recording, so it placed no boundary"},
        {Refusal::no_crossing("onset.threshold.noise_relative", "k", 5.0, 3.0),
         "onset.threshold.noise_relative(k = 5) found no crossing within the search bound of 3 s"},
        {with(C::no_crossing, m, std::string("p"), nan, none, {}, {}),
         "m(p = NaN) found no crossing within the search bound of NaN s"},
        {with(C::no_crossing, m, std::string("p"), none, std::string("two_pass"), {}, {}),
         "m(p = two_pass) found no crossing within the search bound of NaN s"},
        {with(C::no_crossing, m, none, 5.0, std::string("x"), {}, {}),
         "m found no crossing within the search bound of NaN s"},
        // collapsed_band
        {Refusal::build(C::collapsed_band, "m", std::nullopt, std::nullopt, {}, {}),
         "m has no band to search: dispersion is NaN N and the threshold falls at NaN N"},
        // method_not_implemented
        {Refusal::preset_not_shipped("p", {"x"}),
         "'p' is not a published pipeline this registry carries, and the 1 it carries is x"},
        {Refusal::preset_not_shipped("p", {"x", "y"}),
         "'p' is not a published pipeline this registry carries, and the 2 it carries are x, y"},
        {Refusal::preset_not_shipped("p", {}),
         "'p' is not a published pipeline this registry carries, and the 0 it carries are "},
        {with(C::method_not_implemented, "nope", none, none, none, {{"rules_this_build_runs", 2.0}},
              {"a", "b"}, std::string("onset")),
         "'nope' answers to no rule, and the 2 rules this build runs are a, b"},
        {Refusal::method_not_implemented("", "onset", {"a", "b"}),
         "no rule is named for the onset step, and the rules for it are a, b"},
        {with(C::method_not_implemented, "", none, none, none, {}, {"onset", "takeoff"}),
         "no step is named, and the steps this analysis runs are onset, takeoff"},
        {Refusal::method_not_implemented("x", "onset", {"a"}),
         "'x' was passed as the onset method, and the rules for that step are a"},
        {with(C::method_not_implemented, "x", none, none, none, {}, {"onset", "takeoff"}),
         "'x' is not a step this analysis runs, and the steps it runs are onset, takeoff"},
        // unknown_parameter
        {Refusal::axis_not_in_this_request("k", {"a", "b"}),
         "'k' was passed as a sweep axis, and the 2 axes this sweep can vary are a, b"},
        {Refusal::setting_read_by_no_rule("onset.k", "onset", {"a", "b"}),
         "'onset.k' was passed as a sweep axis, and none of the 2 rules this sweep runs for onset "
         "reads it: a, b"},
        {Refusal::setting_read_by_no_rule("weighing.k", "weighing", {"a"}),
         "'weighing.k' was passed as a sweep axis, and the rule this sweep runs for weighing does "
         "not read it: a"},
        {Refusal::unknown_parameter("m", "q", {"k", "window_seconds"}),
         "m does not read q, and the names it reads are k, window_seconds"},
        {with(C::unknown_parameter, m, none, none, none, {}, {"k"}),
         "m does not read that name, and the names it reads are k"},
        // parameter_not_finite
        {with(C::parameter_not_finite, "", std::string("column index 1"), none, std::string("1.2.3"),
              {{"line_number", 7.0}}, {}),
         "column index 1 reads \"1.2.3\" on line 7, which is not a number"},
        {with(C::parameter_not_finite, "", none, none, std::string("a\"b\\"), {{"line_number", 2.0}}, {}),
         "that column reads \"a\\\"b\\\\\" on line 2, which is not a number"},
        {with(C::parameter_not_finite, "", none, none, none, {{"line_number", 2.0}}, {}),
         "that column reads \"\" on line 2, which is not a number"},
        {Refusal::build(C::parameter_not_finite, "m", std::string("k"), inf, {}, {}),
         "k must be a finite number, got inf"},
        {Refusal::build(C::parameter_not_finite, "m", std::nullopt, std::nullopt, {}, {}),
         "the parameter must be a finite number, got NaN"},
        // value_not_accepted
        {Refusal::sweep_axis_compares_more_than_one_kind("k", {"rules", "values", "names"}),
         "'k' was passed as a sweep axis comparing rules and values and names at once, and one "
         "axis compares one of them"},
        {Refusal::value_not_accepted("m", "k", -0.0, {"a positive number"}),
         "k does not accept -0: it takes a positive number"},
        {Refusal::value_not_accepted("m", "k", 1e-7, {}), "k does not accept 0.0000001"},
        {Refusal::name_not_accepted("m", "accumulation", "three_pass", {"one_pass", "two_pass"}),
         "accumulation does not accept three_pass: it takes one_pass, two_pass"},
        {with(C::value_not_accepted, m, none, none, none, {}, {"a"}),
         "the parameter was given a value it does not accept: it takes a"},
        {with(C::value_not_accepted, m, std::string("k"), none, none, {}, {}),
         "k was given a value it does not accept"},
        // trace_too_short
        {Refusal::epoch_does_not_fit("m", 1.0, 0.25, 0.8),
         "weighing epoch of 1 s starting at 0.25 s does not fit in a trace of 0.8 s"},
        {Refusal::samples_carry_no_number("m", {10, 19, 12, 3, 10}),
         "m reads samples 10 through 19, and 3 of 10 samples carry no number; the first is sample 12"},
        {Refusal::span_selects_no_samples("m", 40, 40),
         "m was given samples 40 to 40, which selects none of the recording"},
        {Refusal::build(C::trace_too_short, "m", std::nullopt, std::nullopt, {{"sample_count", 0.0}}, {}),
         "trace is empty"},
        // codes with a single template, with and without their fields
        {with(C::column_not_found, "", std::string("column index 5"), none, none, {},
              {"column index 0", "column index 1"}),
         "no column named column index 5, and the file carries column index 0, column index 1"},
        {with(C::column_not_found, "", none, none, none, {}, {"a"}),
         "no column named that, and the file carries a"},
        {with(C::sentinel_convention_unknown, "", std::string("minus_two"), none, none, {},
              {"zero", "negative_one"}),
         "minus_two is not a sentinel convention this reader applies, and it applies zero, negative_one"},
        {with(C::sentinel_convention_unknown, "", none, none, none, {}, {}),
         "that is not a sentinel convention this reader applies, and it applies "},
        {with(C::registry_invalid, "", std::string("parsing x: bad"), none, none, {}, {}),
         "the registry does not load: parsing x: bad"},
        {with(C::registry_invalid, "", none, none, none, {}, {}), "the registry does not load: no detail"},
        {Refusal::decision_not_made("jump_height", {"takeoff"}),
         "jump_height states every choice behind a number, and takeoff is still open"},
        {Refusal::decision_not_made("jump_height", {"onset", "takeoff"}),
         "jump_height states every choice behind a number, and onset, takeoff are still open"},
        {with(C::decision_not_made, "", none, none, none, {}, {}),
         "this artifact states every choice behind a number, and  are still open"},
        {Refusal::sweep_axis_states_no_alternative("k"),
         "'k' was passed as a sweep axis and names no alternative to compare along it"},
        {Refusal::build(C::required_parameter_unstated, "m", std::string("k"), std::nullopt, {}, {}),
         "m publishes no default for k, so it has to be stated"},
        {Refusal::build(C::required_parameter_unstated, "m", std::nullopt, std::nullopt, {}, {}),
         "m publishes no default for that name, so it has to be stated"},
        {with(C::trial_identity_unparsed, "", std::string("x.txt"), none, none, {}, {"{subject}_{trial}"}),
         "x.txt does not match the declared trial-identity pattern {subject}_{trial}"},
        {with(C::trial_identity_unparsed, "", none, none, none, {}, {}),
         "that file name does not match the declared trial-identity pattern that was set"},
        {with(C::ambiguous_force_channels, "", none, none, none, {{"force_like_columns", 4.0}}, {}),
         "4 columns in this file look like force channels, so a quantity taken over the whole "
         "system cannot be read from one of them without declaring the file single-plate"},
        {with(C::plate_not_level, "", std::string("plate A"), none, none, {}, {}),
         "plate A reports the plate out of level, so a vertical force read from it is not vertical"},
        {with(C::plate_not_level, "", none, none, none, {}, {}),
         "the acquisition record reports the plate out of level, so a vertical force read from it "
         "is not vertical"},
        {with(C::schema_unsupported, "", std::string("x/2"), none, none, {}, {"x/1"}),
         "this file declares x/2, and this tavrolin reads x/1"},
        {with(C::schema_unsupported, "", none, none, none, {}, {}),
         "this file declares a schema, and this tavrolin reads another"},
        {with(C::observations_not_paired, m, none, none, none, {}, {"a", "b"}),
         "m compares values from different repetitions, and the values it paired are a, b"},
        {with(C::conventions_not_comparable, "", none, none, none, {}, {"x", "y", "z"}),
         "no published figure describes how x and y differ, so their agreement has no meaning to report"},
        {with(C::conventions_not_comparable, "", none, none, none, {}, {"x"}),
         "no published figure describes how x and the other differ, so their agreement has no "
         "meaning to report"},
        {with(C::conventions_not_comparable, "", none, none, none, {}, {}),
         "no published figure describes how one convention and the other differ, so their "
         "agreement has no meaning to report"},
        {with(C::not_enough_observations, m, none, none, none, {{"needs", 2.0}, {"had", 1.0}}, {}),
         "m needs 2 observations and this group has 1"},
        {Refusal::landing_not_in_recording("m", "landing", 812),
         "m measures to the return to the plate, and the athlete is off the plate for all 812 "
         "samples after takeoff, so this recording carries no landing"},
        {Refusal::build(C::dependency_unresolved, "m", std::nullopt, std::nullopt, {},
                        {"onset", "takeoff"}),
         "m reads what onset and takeoff placed, and that step placed nothing"},
        {Refusal::build(C::dependency_unresolved, "m", std::nullopt, std::nullopt, {}, {}),
         "m reads what an earlier step placed, and that step placed nothing"},
        {Refusal::file_not_read("/a/b.toml", "no such file"), "/a/b.toml could not be read: no such file"},
        {with(C::file_not_read, "", none, none, none, {}, {}), "that path could not be read: no detail"},
        {with(C::command_line_not_parsed, "", std::string("--frob is not an option"), none, none, {}, {}),
         "--frob is not an option"},
        {with(C::command_line_not_parsed, "", none, none, none, {}, {}),
         "this build does not offer that argument"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.refusal.message, c.message);
}

TEST(RefusalMessages, NumbersInMessageForm) {
    const struct {
        double value;
        const char* text;
    } cases[] = {{3.0, "3"}, {0.1, "0.1"}, {1e-7, "0.0000001"}, {-0.0, "-0"},
                 {1e21, "1000000000000000000000"}, {-inf, "-inf"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Refusal::value_not_accepted("m", "k", c.value, {}).message,
                  std::string("k does not accept ") + c.text);
    }
}

TEST(RefusalFromTrialError, ReadsAsTheErrorsOwnMessage) {
    const TrialError errors[] = {
        TrialEmpty{},
        TrialNoCrossing{"onset.threshold.noise_relative", "k", 5.0, 3.0},
        TrialCollapsedBand{"onset.threshold.noise_relative", "k", 5.0, 0.0, 700.5},
        TrialEpochDoesNotFit{1.0, 0.25, 0.8},
    };
    const RefusalCode codes[] = {C::trace_too_short, C::no_crossing, C::collapsed_band,
                                 C::trace_too_short};
    for (std::size_t i = 0; i < std::size(errors); ++i) {
        const Refusal r = refusal_from(errors[i]);
        EXPECT_EQ(r.code, codes[i]);
        EXPECT_EQ(r.message, message(errors[i]));
    }
    const Refusal empty = refusal_from(TrialEmpty{});
    EXPECT_EQ(empty.detail, (Detail{{"sample_count", 0.0}}));
    EXPECT_EQ(empty.method_id, "");

    const Refusal band = refusal_from(TrialCollapsedBand{"m", "k", 5.0, 0.0, 700.5});
    EXPECT_EQ(band.parameter, std::optional<std::string>("k"));
    EXPECT_EQ(band.detail, (Detail{{"dispersion_newtons", 0.0}, {"threshold_newtons", 700.5}}));

    const Refusal rate = refusal_from(TrialNonPositiveRate{-5.0});
    EXPECT_EQ(rate.code, C::value_not_accepted);
    EXPECT_EQ(rate.parameter, std::optional<std::string>("sample_rate_hz"));
    EXPECT_EQ(rate.value, std::optional<double>(-5.0));
    EXPECT_TRUE(rate.detail.empty());
    EXPECT_EQ(rate.message,
              "sample_rate_hz does not accept -5: it takes a positive number of samples per second");
}

TEST(RefusalFromReadError, EveryVariant) {
    const struct {
        ReadError error;
        RefusalCode code;
        const char* message;
        Detail detail;
    } cases[] = {
        {ReadColumnOutOfRange{4, 5, 2}, C::column_not_found,
         "no column named column index 5, and the file carries column index 0, column index 1",
         {{"line_number", 4.0}}},
        {ReadNotANumber{"1.2.3", 7, 1}, C::parameter_not_finite,
         "column index 1 reads \"1.2.3\" on line 7, which is not a number", {{"line_number", 7.0}}},
        {ReadNotANumber{"say \"hi\"", 2, 0}, C::parameter_not_finite,
         "column index 0 reads \"say \\\"hi\\\"\" on line 2, which is not a number",
         {{"line_number", 2.0}}},
        {ReadNotANumber{"", 3, 1}, C::parameter_not_finite,
         "column index 1 reads \"\" on line 3, which is not a number", {{"line_number", 3.0}}},
        // The file carries no column at all: the sentence says it holds no samples.
        {ReadNoDataRows{0}, C::column_not_found,
         "no column named column index 0, and the file holds no samples", {}},
        {ReadTrial{TrialNonPositiveRate{0.0}}, C::value_not_accepted,
         "sample_rate_hz does not accept 0: it takes a positive number of samples per second", {}},
        {ReadIo{"/data/t1.txt", "No such file or directory"}, C::file_not_read,
         "/data/t1.txt could not be read: No such file or directory", {}},
    };
    for (const auto& c : cases) {
        const Refusal r = refusal_from(c.error);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.detail, c.detail) << c.message;
        EXPECT_EQ(r.method_id, "");
    }
    const Refusal not_a_number = refusal_from(ReadNotANumber{"x", 1, 0});
    EXPECT_EQ(not_a_number.named_value, std::optional<std::string>("x"));
    EXPECT_EQ(not_a_number.parameter, std::optional<std::string>("column index 0"));
    const Refusal io = refusal_from(ReadIo{"p", "e"});
    EXPECT_EQ(io.available, std::vector<std::string>{"e"});
}

}  // namespace
}  // namespace tavrolin::core
