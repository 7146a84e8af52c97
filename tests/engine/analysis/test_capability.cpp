// The capability document: what this build runs, with the registry's
// parameters, the operators, the operations and every refusal code.

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "analysis/capability.hpp"
#include "core/json_value.hpp"
#include "registry/assembly.hpp"
#include "registry/compiled_in.hpp"

namespace tavrolin::analysis {
namespace {

using capability::Operation;
using capability::OutputFormat;
using Names = std::vector<std::string>;

// Returns the registry assembled from the compiled-in sources, or nothing when their count is not
// 25, which makes the callers skip. A full set that fails to assemble also marks the calling test
// failed.
std::optional<registry::Registry> compiled_in() {
    if (registry::compiled_in_sources().size() != 25) return std::nullopt;
    auto assembled = registry::assemble(registry::compiled_in_sources());
    if (!std::holds_alternative<registry::Assembled>(assembled)) {
        ADD_FAILURE() << "the compiled-in registry does not assemble";
        return std::nullopt;
    }
    return std::move(std::get<registry::Assembled>(assembled).registry);
}

// A linear search by id that returns nullptr when no record matches, so callers assert before
// reading the record.
const capability::MethodRecord* method(const capability::Capability& document,
                                       std::string_view id) {
    for (const auto& record : document.methods) {
        if (record.id == id) return &record;
    }
    return nullptr;
}

// The states field of each parameter, in the order given, so equal lists also mean equal order.
Names states_of(const std::vector<capability::ParameterRecord>& parameters) {
    Names states;
    for (const auto& parameter : parameters) states.push_back(parameter.states);
    return states;
}

TEST(Capability, ListsEveryMethodSortedById) {
    const auto registry = compiled_in();
    if (!registry) GTEST_SKIP() << "the compiled-in registry sources are not all present";
    // analyse is given twice and appears only once among the document's operations.
    const Operation operations[] = {Operation::analyse, Operation::batch, Operation::analyse};
    const OutputFormat formats[] = {OutputFormat::csv, OutputFormat::json, OutputFormat::parquet};
    // Passing false here yields acquisition.stated_by_caller true; the refusal test passes true
    // and sees false.
    const capability::Capability document =
        capability::capability(operations, formats, false, *registry);

    ASSERT_EQ(document.methods.size(), 107u);
    // Strictly increasing ids also rule out two records sharing an id.
    for (std::size_t i = 1; i < document.methods.size(); ++i) {
        EXPECT_LT(document.methods[i - 1].id, document.methods[i].id);
    }
    // Compositions keep their own id and take the parameters of the entry
    // they record under.
    const auto* last_within_band = method(document, "onset.threshold.last_within_band");
    const auto* noise_relative = method(document, "onset.threshold.noise_relative");
    ASSERT_TRUE(last_within_band && noise_relative);
    EXPECT_FALSE(last_within_band->parameters.empty());
    // Equal state lists show that a composition reuses its base entry's parameters, in the same
    // order.
    EXPECT_EQ(states_of(last_within_band->parameters), states_of(noise_relative->parameters));
    EXPECT_EQ(last_within_band->composed_from, "onset.threshold.noise_relative");
    EXPECT_EQ(last_within_band->slot, "onset");
    const auto* longest_run = method(document, "takeoff.threshold.longest_run");
    ASSERT_NE(longest_run, nullptr);
    EXPECT_EQ(states_of(longest_run->parameters),
              states_of(method(document, "takeoff.threshold.absolute_force")->parameters));
    EXPECT_EQ(method(document, "takeoff.threshold.descending_crossing")->composed_from,
              "takeoff.threshold.absolute_force");
    // What a caller has to state: options, then numbers, in byte order.
    EXPECT_EQ(method(document, "rfd.between_force_levels")->requires_,
              (Names{"lower_level", "reference_basis", "upper_level"}));
    EXPECT_TRUE(method(document, "filter.none")->requires_.empty());

    EXPECT_EQ(document.operations, (std::vector<Operation>{Operation::analyse, Operation::batch}));
    EXPECT_TRUE(document.acquisition.stated_by_caller);
    // The acquisition members come out in a fixed order, not in byte order.
    EXPECT_EQ(document.acquisition.members,
              (Names{"filter_at_capture", "tare_state", "plate_natural_frequency_hz",
                     "floor_surface", "firmware_version"}));
}

TEST(Capability, OperatorsGroupedUnderTheirDetector) {
    const auto registry = compiled_in();
    if (!registry) GTEST_SKIP() << "the compiled-in registry sources are not all present";
    // No operations or formats are given; the operators still come from the registry.
    const capability::Capability document = capability::capability({}, {}, false, *registry);
    Names entries;
    for (const auto& record : document.operators) entries.push_back(record.entry);
    // The entries are in byte order, which puts the onset operators before the takeoff ones.
    EXPECT_EQ(entries, (Names{"onset.op.backtrack_to_tolerance", "onset.op.backward_offset_fixed",
                              "onset.op.crossing_selection", "onset.op.direction",
                              "onset.op.persistence", "onset.op.search_floor",
                              "onset.op.search_floor_at_weighing_epoch_end",
                              "onset.op.search_upper_bound", "takeoff.op.crossing_selection",
                              "takeoff.op.residual_comparison",
                              "takeoff.op.search_floor_at_trial_start",
                              "takeoff.op.search_floor_at_weighing_epoch_end",
                              "takeoff.op.short_run_handling"}));
    const auto& backtrack = document.operators.front();
    // The onset operators report their construct as movement_onset, yet their parameters are
    // stated under the onset. prefix.
    EXPECT_EQ(backtrack.construct, "movement_onset");
    EXPECT_EQ(backtrack.states,
              (Names{"inverse_lookback_seconds", "retreat_cap_samples", "tolerance"}));
    for (const auto& record : document.operators) {
        const std::string label = record.construct == "takeoff" ? "takeoff." : "onset.";
        for (const auto& parameter : record.parameters) {
            // rfind from position 0 can only match at the start, so this checks that the label is
            // a prefix.
            EXPECT_EQ(parameter.states.rfind(label, 0), 0u) << parameter.states;
        }
    }
    EXPECT_FALSE(document.operators.back().parameters.empty());
}

TEST(Capability, RefusalCodesWithTheirExitCodes) {
    // An empty registry is enough for the refusal codes, which are listed without it.
    const registry::Registry empty;
    const capability::Capability document = capability::capability({}, {}, true, empty);
    ASSERT_EQ(document.refusal_codes.size(), 22u);
    EXPECT_EQ(document.refusal_codes.front().code, "ambiguous_force_channels");
    EXPECT_EQ(document.refusal_codes.front().exit_code, 65);
    EXPECT_EQ(document.refusal_codes.back().code, "value_not_accepted");
    EXPECT_EQ(document.refusal_codes.back().exit_code, 64);
    // Collects the codes behind the two rarer exit codes; each turns out to hold a single code.
    Names by_78;
    Names by_66;
    for (const auto& record : document.refusal_codes) {
        if (record.exit_code == 78) by_78.push_back(record.code);
        if (record.exit_code == 66) by_66.push_back(record.code);
    }
    EXPECT_EQ(by_78, Names{"registry_invalid"});
    EXPECT_EQ(by_66, Names{"file_not_read"});
    // The document's spelling matches core::code_name for every refusal code that core lists.
    for (core::RefusalCode code : core::refusal_codes()) {
        EXPECT_EQ(capability::spelling(code), core::code_name(code));
    }
    // A registry without the methods the table runs still lists every one,
    // with no parameters.
    ASSERT_EQ(document.methods.size(), 107u);
    for (const auto& record : document.methods) EXPECT_TRUE(record.parameters.empty());
    EXPECT_FALSE(document.acquisition.stated_by_caller);
}

TEST(Capability, Json) {
    registry::Registry registry;
    registry::Method entry;
    entry.id = "flight_time.takeoff_to_touchdown";
    registry::Parameter parameter;
    parameter.name = "minimum_seconds";
    parameter.unit = "seconds";
    // Infinity has no JSON form and is written as null in published_values below.
    parameter.published_values = {0.1, std::numeric_limits<double>::infinity()};
    registry::NamedValue short_flight;
    short_flight.key = "short";
    registry::NamedValue long_flight;
    long_flight.key = "long";
    // Named values given as short then long are written in byte order, long then short.
    parameter.value = {short_flight, long_flight};
    parameter.default_ = 0.1;
    entry.parameter = {parameter};
    registry.methods.emplace(entry.id, entry);
    // Formats given as json then csv are written as csv then json.
    const OutputFormat formats[] = {OutputFormat::json, OutputFormat::csv};
    const capability::Capability document =
        capability::capability({}, formats, false, registry);
    core::Json json;
    to_json(json, document);
    // The document has eight top-level members; the checks below look at four of them.
    EXPECT_EQ(json.size(), 8u);
    EXPECT_EQ(core::write_json(json["refusal_codes"][0]),
              R"({"code":"ambiguous_force_channels","exit_code":65})");
    EXPECT_EQ(core::write_json(json["output_formats"]), R"(["csv","json"])");
    EXPECT_EQ(core::write_json(json["schema"]), R"("tavrolin.capability/1")");
    EXPECT_EQ(core::write_json(json["tavrolin_version"]), R"("0.1.2")");
    const auto* flight = method(document, "flight_time.takeoff_to_touchdown");
    ASSERT_NE(flight, nullptr);
    core::Json record;
    to_json(record, *flight);
    // Members appear in byte order, and states joins the construct and the parameter name with a
    // dot.
    EXPECT_EQ(core::write_json(record),
              R"({"composed_from":null,"construct":"flight_time",)"
              R"("id":"flight_time.takeoff_to_touchdown","parameters":[{"default":0.1,)"
              R"("default_key":null,"name":"minimum_seconds","named_values":["long","short"],)"
              R"("published_values":[0.1,null],"required":false,)"
              R"("states":"flight_time.minimum_seconds","unit":"seconds"}],"requires":[],)"
              R"("slot":"flight_time"})");
}

}  // namespace
}  // namespace tavrolin::analysis
