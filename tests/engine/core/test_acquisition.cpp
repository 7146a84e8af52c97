/*
 * Checks the acquisition block from the outside. It covers which of its five members count as
 * stated, how set_member turns text into a member, how over lays a trial's block on a plate's and
 * records what it displaced, the content revision, and the JSON round trip through to_json,
 * write_json and the two readers. Most checks compare stated_members output, (member, text) pairs
 * that come out in one fixed member order whatever order the members were set in. Reader refusals
 * are checked as the exact error text in the result's string alternative.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/acquisition.hpp"
#include "core/json.hpp"
#include "core/json_value.hpp"

namespace tavrolin::core {
namespace {

// NaN and infinity test the edges: a stated NaN still counts as present, NaN never equals itself
// when over compares numbers, and an infinite frequency is written to JSON as null.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();
using Pairs = std::vector<std::pair<std::string, std::string>>;
using Names = std::vector<std::string>;

// States every member, in the order filter_at_capture, tare_state, plate_natural_frequency_hz,
// floor_surface, firmware_version; the positional array form read back in ReadBack follows this
// order too.
Acquisition full_block() {
    return {"none", "zeroed", 1000.0, "concrete", "2.1"};
}

// Presence depends only on whether a member is set, never on its value, and is_complete holds
// exactly when missing returns nothing.
TEST(Acquisition, StatedMissingAndComplete) {
    const Acquisition empty;
    EXPECT_TRUE(stated_members(empty).empty());
    EXPECT_EQ(missing(empty), (Names{"filter_at_capture", "tare_state", "plate_natural_frequency_hz",
                                     "floor_surface", "firmware_version"}));
    EXPECT_FALSE(is_complete(empty));

    // The frequency 1000.0 is stated as the text "1000", with no decimal point, while to_json
    // writes the same value as 1000.0.
    EXPECT_EQ(stated_members(full_block()), (Pairs{{"filter_at_capture", "none"},
                                                    {"tare_state", "zeroed"},
                                                    {"plate_natural_frequency_hz", "1000"},
                                                    {"floor_surface", "concrete"},
                                                    {"firmware_version", "2.1"}}));
    EXPECT_TRUE(is_complete(full_block()));

    // A stated empty text and a stated NaN are present.
    Acquisition odd;
    odd.floor_surface = "";
    odd.plate_natural_frequency_hz = nan;
    // floor_surface was assigned first yet is listed after the frequency, so the listing follows
    // member order, not assignment order; NaN is rendered as "NaN".
    EXPECT_EQ(stated_members(odd), (Pairs{{"plate_natural_frequency_hz", "NaN"}, {"floor_surface", ""}}));
    EXPECT_EQ(missing(odd), (Names{"filter_at_capture", "tare_state", "firmware_version"}));
}

// Each case starts from a fresh block, so stated shows only what the one call set. Member names
// match exactly, case included. A frequency text may use exponent form or spell an infinity or
// NaN, but not a leading space, a thousands separator, hex or a word.
TEST(Acquisition, SetMember) {
    const struct {
        const char* member;
        const char* text;
        MemberOutcome outcome;
        Pairs stated;
    } cases[] = {
        {"tare_state", "zeroed", MemberOutcome::set, {{"tare_state", "zeroed"}}},
        {"tare_state", "", MemberOutcome::set, {{"tare_state", ""}}},
        {"Tare_State", "zeroed", MemberOutcome::not_a_member, {}},
        {"sample_rate_hz", "1000", MemberOutcome::not_a_member, {}},
        {"plate_natural_frequency_hz", "1e3", MemberOutcome::set, {{"plate_natural_frequency_hz", "1000"}}},
        {"plate_natural_frequency_hz", "-Infinity", MemberOutcome::set, {{"plate_natural_frequency_hz", "-inf"}}},
        {"plate_natural_frequency_hz", "nan", MemberOutcome::set, {{"plate_natural_frequency_hz", "NaN"}}},
        {"plate_natural_frequency_hz", " 1000", MemberOutcome::not_accepted, {}},
        {"plate_natural_frequency_hz", "1,000", MemberOutcome::not_accepted, {}},
        {"plate_natural_frequency_hz", "0x10", MemberOutcome::not_accepted, {}},
        {"plate_natural_frequency_hz", "fast", MemberOutcome::not_accepted, {}},
    };
    for (const auto& c : cases) {
        Acquisition block;
        EXPECT_EQ(set_member(block, c.member, c.text), c.outcome) << c.member << " " << c.text;
        EXPECT_EQ(stated_members(block), c.stated) << c.member << " " << c.text;
    }
    // A refused text leaves the earlier value in place: the 500.0 stated before the call is still
    // 500.0 after "x" is refused.
    Acquisition block;
    block.plate_natural_frequency_hz = 500.0;
    EXPECT_EQ(set_member(block, "plate_natural_frequency_hz", "x"), MemberOutcome::not_accepted);
    EXPECT_EQ(block.plate_natural_frequency_hz, std::optional<double>(500.0));
}

TEST(Acquisition, Revision) {
    // FNV-1a 64 over the sorted (member, text) bytes; the empty block is the
    // offset basis.
    Acquisition tare;
    tare.tare_state = "zeroed";
    Acquisition filter_and_frequency;
    filter_and_frequency.filter_at_capture = "none";
    filter_and_frequency.plate_natural_frequency_hz = 1000.0;
    Acquisition empty_text;
    empty_text.tare_state = "";
    EXPECT_EQ(PlateProfileAttribution::revision_of({}), "content-cbf29ce484222325");
    EXPECT_EQ(PlateProfileAttribution::revision_of(tare), "content-dab9b094fa2adade");
    EXPECT_EQ(PlateProfileAttribution::revision_of(filter_and_frequency), "content-5d647dc42f5113ad");
    // An empty text still feeds its member name into the digest, so a block stating tare_state as
    // "" does not share the empty block's revision.
    EXPECT_NE(PlateProfileAttribution::revision_of(empty_text), "content-cbf29ce484222325");
}

// The merged block takes the trial's text wherever the trial states a member and the plate's text
// elsewhere. superseded maps a member to the plate's text only when both state it and the values
// differ. Frequencies are compared as numbers, so 1000.0 against 1000 is no change, while NaN
// against NaN is always recorded.
TEST(Acquisition, OverRecordsWhatTheTrialReplaced) {
    using Map = std::map<std::string, std::string>;
    // Builders for blocks that state just one member, so each case shows a single interaction.
    auto tare = [](const char* text) {
        Acquisition a;
        a.tare_state = text;
        return a;
    };
    auto frequency = [](double f) {
        Acquisition a;
        a.plate_natural_frequency_hz = f;
        return a;
    };
    const struct {
        const char* name;
        Acquisition trial;
        Acquisition plate;
        Pairs merged;
        Map superseded;
    } cases[] = {
        {"trial wins", tare("a"), tare("b"), {{"tare_state", "a"}}, {{"tare_state", "b"}}},
        {"equal texts", tare("a"), tare("a"), {{"tare_state", "a"}}, {}},
        {"frequencies as numbers", frequency(1000.0), frequency(1000), {{"plate_natural_frequency_hz", "1000"}}, {}},
        {"NaN always differs", frequency(nan), frequency(nan), {{"plate_natural_frequency_hz", "NaN"}},
         {{"plate_natural_frequency_hz", "NaN"}}},
        {"trial states nothing", Acquisition{}, full_block(), stated_members(full_block()), {}},
        {"plate states nothing", tare("a"), Acquisition{}, {{"tare_state", "a"}}, {}},
        {"members from both", tare("a"), frequency(800.0),
         {{"tare_state", "a"}, {"plate_natural_frequency_hz", "800"}}, {}},
    };
    for (const auto& c : cases) {
        const LaidOver laid = over(c.trial, c.plate);
        EXPECT_EQ(stated_members(laid.acquisition), c.merged) << c.name;
        EXPECT_EQ(laid.superseded, c.superseded) << c.name;
    }
}

// to_json writes all five keys in alphabetical order with null for unset members. to_ordered_json
// keeps member order, and it writes an infinite frequency as null although the member is stated.
TEST(AcquisitionJson, Written) {
    EXPECT_EQ(write_json(to_json(Acquisition{})),
              R"({"filter_at_capture":null,"firmware_version":null,"floor_surface":null,)"
              R"("plate_natural_frequency_hz":null,"tare_state":null})");
    EXPECT_EQ(write_json(to_json(full_block())),
              R"({"filter_at_capture":"none","firmware_version":"2.1","floor_surface":"concrete",)"
              R"("plate_natural_frequency_hz":1000.0,"tare_state":"zeroed"})");
    Acquisition infinite = full_block();
    infinite.plate_natural_frequency_hz = inf;
    EXPECT_EQ(write_json(to_ordered_json(infinite)),
              R"({"filter_at_capture":"none","tare_state":"zeroed","plate_natural_frequency_hz":null,)"
              R"("floor_surface":"concrete","firmware_version":"2.1"})");

    // An attribution with an empty superseded map leaves the key out. A filled map is written with
    // sorted keys, so floor_surface comes before tare_state even though it was inserted second.
    PlateProfileAttribution plate{"fast", "content-dab9b094fa2adade", {}};
    EXPECT_EQ(write_json(to_json(plate)), R"({"name":"fast","revision":"content-dab9b094fa2adade"})");
    plate.superseded_members = {{"tare_state", "b"}, {"floor_surface", "wood"}};
    EXPECT_EQ(write_json(to_json(plate)),
              R"({"name":"fast","revision":"content-dab9b094fa2adade",)"
              R"("superseded_members":{"floor_surface":"wood","tare_state":"b"}})");
    // An absent attribution writes as a bare null.
    EXPECT_EQ(write_json(to_json(std::optional<PlateProfileAttribution>())), "null");
}

TEST(AcquisitionJson, ReadBack) {
    // Written and read back: an infinite frequency was written as null, so a
    // complete block comes back incomplete.
    Acquisition infinite = full_block();
    infinite.plate_natural_frequency_hz = inf;
    const auto back = std::get<Acquisition>(acquisition_from_json(to_json(infinite)));
    EXPECT_EQ(missing(back), Names{"plate_natural_frequency_hz"});
    EXPECT_EQ(stated_members(std::get<Acquisition>(acquisition_from_json(to_json(full_block())))),
              stated_members(full_block()));

    // Keys that are not members are ignored, and an integer JSON number is accepted as the
    // frequency.
    const auto from_object = std::get<Acquisition>(acquisition_from_json(
        Json::parse(R"({"tare_state":"zeroed","plate_natural_frequency_hz":1000,"other":5})")));
    EXPECT_EQ(stated_members(from_object),
              (Pairs{{"tare_state", "zeroed"}, {"plate_natural_frequency_hz", "1000"}}));
    // The array form is positional and must have exactly five elements; null leaves that member
    // unset.
    const auto from_array = std::get<Acquisition>(
        acquisition_from_json(Json::parse(R"(["none",null,800.5,null,"2.1"])")));
    EXPECT_EQ(stated_members(from_array), (Pairs{{"filter_at_capture", "none"},
                                                 {"plate_natural_frequency_hz", "800.5"},
                                                 {"firmware_version", "2.1"}}));

    // Error texts are compared whole, so any change to their wording breaks these cases.
    const struct {
        const char* json;
        const char* error;
    } refused[] = {
        {R"([null,null,null,null])", "invalid length 4, expected struct Acquisition with 5 elements"},
        {R"([null,null,null,null,null,null])", "invalid length 6, expected fewer elements in array"},
        {R"("none")", "invalid type: string \"none\", expected struct Acquisition"},
        {R"({"tare_state":5})", "invalid type: integer `5`, expected a string"},
        {R"({"plate_natural_frequency_hz":"1000"})", "invalid type: string \"1000\", expected f64"},
        // As written: a key given twice, and the first fault in the object's order.
        {R"({"tare_state":"a","floor_surface":null,"tare_state":"b"})", "duplicate field `tare_state`"},
        {R"({"tare_state":5,"filter_at_capture":6})", "invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : refused) {
        // Each refused text is read through parse_as_written and dereferenced without a check, so
        // every entry here must be well-formed JSON.
        const auto result = acquisition_from_json(*parse_as_written(c.json));
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.json;
        EXPECT_EQ(std::get<std::string>(result), c.error);
    }
}

// name and revision are required, while superseded_members may be absent and then reads back
// empty. The array form takes three positional elements, and duplicate keys are refused inside the
// superseded map as well as at the top level.
TEST(PlateAttributionJson, ReadBack) {
    const PlateProfileAttribution plate{"fast", "content-dab9b094fa2adade", {{"tare_state", "b"}}};
    const auto back = std::get<PlateProfileAttribution>(plate_attribution_from_json(to_json(plate)));
    EXPECT_EQ(back.name, "fast");
    EXPECT_EQ(back.revision, plate.revision);
    EXPECT_EQ(back.superseded_members, plate.superseded_members);

    // Written without its empty map, read back with an empty one.
    const auto bare = std::get<PlateProfileAttribution>(
        plate_attribution_from_json(to_json(PlateProfileAttribution{"a", "r", {}})));
    EXPECT_TRUE(bare.superseded_members.empty());
    const auto positional = std::get<PlateProfileAttribution>(
        plate_attribution_from_json(Json::parse(R"(["a","r",{"tare_state":"b"}])")));
    EXPECT_EQ(positional.superseded_members.at("tare_state"), "b");

    const struct {
        const char* json;
        const char* error;
    } refused[] = {
        {R"({"revision":"r"})", "missing field `name`"},
        {R"({"name":"a"})", "missing field `revision`"},
        {R"({"name":1,"revision":"r"})", "invalid type: integer `1`, expected a string"},
        {R"(["a"])", "invalid length 1, expected struct PlateProfileAttribution with 3 elements"},
        {R"(["a","r",{},4])", "invalid length 4, expected fewer elements in array"},
        {R"(true)", "invalid type: boolean `true`, expected struct PlateProfileAttribution"},
        {R"({"name":"a","revision":"r","superseded_members":{"tare_state":1}})",
         "invalid type: integer `1`, expected a string"},
        {R"({"name":"a","revision":"r","name":"b"})", "duplicate field `name`"},
        {R"({"name":"a","revision":"r","superseded_members":{"tare_state":"x","tare_state":"y"}})",
         "duplicate field `tare_state`"},
    };
    for (const auto& c : refused) {
        const auto result = plate_attribution_from_json(*parse_as_written(c.json));
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.json;
        EXPECT_EQ(std::get<std::string>(result), c.error);
    }
}

}  // namespace
}  // namespace tavrolin::core
