/*
 * These tests cover the batch output relations and run records. number_text fixes how every number
 * is written, and each row type turns itself into cells under a fixed header. Run records
 * serialise to compact or indented JSON, and Coverage formats a one-line summary of counts.
 * BatchRequest merges resolved names and acquisition descriptions, BatchResult derives the
 * population left after refusals and applied exclusions, and GateRegistry turns gate verdicts into
 * exclusion rows.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "batch/engine.hpp"
#include "batch/relations.hpp"
#include "core/json_value.hpp"

namespace tavrolin::batch {
namespace {

// A value within 1e-9 of its truncation toward zero prints as that whole number with its sign, so
// -1e-10 gives "-0". Other values print in the shortest form that reads back exactly, never with
// an exponent: 1e-7 gives "0.0000001" and 1e21 gives all its digits.
TEST(BatchNumberText, WholeWithinOneNanoOfTruncationElseShortest) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double x;
        const char* text;
    };
    const Case cases[] = {
        {3.0 + 4e-10, "3"},
        {3.0 - 4e-10, "2.9999999996"},  // truncates to 2, 0.9999999996 away
        {-2.0 - 1e-10, "-2"},
        {-0.0, "-0"},
        {1e-10, "0"},
        {-1e-10, "-0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e-7, "0.0000001"},
        {-9999.0, "-9999"},
        {0.5, "0.5"},
        {1e21, "1000000000000000000000"},
        {inf, "inf"},
        {-inf, "-inf"},
        {std::nan(""), "NaN"},
    };
    for (const Case& c : cases) EXPECT_EQ(number_text(c.x), c.text) << c.x;
    // An absent optional writes as an empty cell.
    EXPECT_EQ(number_text(std::optional<double>{}), "");
}

TEST(BatchRelations, ResultCellsPutSubjectSecondAndLeaveAbsentValuesEmpty) {
    // The row is built with subject fifth, but its cells put subject second.
    ResultRow row{"t1", "/d/t1.csv", "content-0123456789abcdef", "", "ath01",
                  {{"jump_height", 0.25}, {"flight_time", std::nullopt}}};
    const std::vector<std::string> quantities{"flight_time", "jump_height", "peak_force"};
    EXPECT_EQ(ResultRow::header(quantities),
              (std::vector<std::string>{"trial_id", "subject", "source_path", "provenance_id",
                                        "refusal_code", "flight_time", "jump_height",
                                        "peak_force"}));
    // Value columns follow the caller's quantity list. A quantity held as null (flight_time) and
    // one the row lacks (peak_force) both give empty cells.
    EXPECT_EQ(row.cells(quantities),
              (std::vector<std::string>{"t1", "ath01", "/d/t1.csv", "content-0123456789abcdef", "",
                                        "", "0.25", ""}));
    EXPECT_EQ(ResultRow::header({}).size(), 5u);
}

// When no numeric value is set, the value cell carries the named value "loud". The quantity cell
// joins the keys with commas, and the ordinal is written as text.
TEST(BatchRelations, RefusalRowWritesValueNamedValueAndDetails) {
    core::Refusal refusal;
    refusal.code = core::RefusalCode::value_not_accepted;
    refusal.method_id = "m";
    refusal.slot = "onset";
    refusal.parameter = "threshold";
    refusal.named_value = "loud";
    refusal.detail = {{"zeta", 2.0}, {"alpha", 2.5e-10}};
    refusal.available = {"a", "b"};
    refusal.message = "Sentence.";
    RefusalRow row = RefusalRow::of("t1", 3, refusal, {"k1", "k2"});
    // Detail pairs are sorted by key. They are not snapped to whole numbers: 2.5e-10, which
    // number_text would write as "0", appears in full.
    EXPECT_EQ(row.cells(), (std::vector<std::string>{"t1", "3", "value_not_accepted", "k1,k2", "m",
                                                     "onset", "threshold", "loud",
                                                     "alpha=0.00000000025,zeta=2", "a,b",
                                                     "Sentence."}));
    // A numeric value takes precedence over the named one and follows the whole-number rule, so
    // 4+1e-12 becomes "4".
    refusal.value = 4.0 + 1e-12;
    EXPECT_EQ(RefusalRow::of("t1", 0, refusal, {}).value, "4");
    refusal.value.reset();
    refusal.named_value.reset();
    refusal.slot.reset();
    RefusalRow bare = RefusalRow::of("", 0, refusal, {});
    EXPECT_EQ(bare.value, "");
    EXPECT_EQ(bare.slot, "");
    EXPECT_EQ(bare.quantity, "");
}

// An applied exclusion writes "removed" and one that is only reported writes "reported". The
// ordinal comes from the caller, and the JSON form has sorted keys, nulls for absent fields and no
// ordinal.
TEST(BatchRelations, ExclusionCellsTakeTheCallersOrdinalAndOutcomeWord) {
    PopulationExclusion removed{"t1", "gate.a", "p", 1.5, "criterion", true};
    PopulationExclusion reported{"t2", "gate.b", std::nullopt, std::nullopt, "c", false};
    EXPECT_EQ(removed.cells(4),
              (std::vector<std::string>{"t1", "4", "gate.a", "removed", "p", "1.5", "criterion"}));
    EXPECT_EQ(reported.cells(0),
              (std::vector<std::string>{"t2", "0", "gate.b", "reported", "", "", "c"}));
    EXPECT_EQ(core::write_json(core::Json(reported)),
              R"({"applied":false,"criterion":"c","method_id":"gate.b","parameter":null,)"
              R"("trial_id":"t2","value":null})");
}

TEST(BatchRelations, HeadersAreTheFixedColumnLists) {
    EXPECT_EQ(join(ProvenanceRow::header()), "provenance_id,quantity,depth,method_id,parameter,value,source");
    EXPECT_EQ(join(DescriptionRow::header()),
              "trial_id,subject,quantity,value,method_id,provenance_id,account");
    EXPECT_EQ(join(RefusalRow::header()),
              "trial_id,ordinal,code,quantity,method_id,slot,parameter,value,detail,available,message");
    EXPECT_EQ(join(WarningRow::header()), "trial_id,ordinal,message");
    EXPECT_EQ(join(SignalRow::header()),
              "trial_id,ordinal,status,label,value,unit,threshold,qualifies,remedy_construct,remedy");
    EXPECT_EQ(join(AggregateRow::header()),
              "group_key,group_kind,quantity,value,dispersion,n,method_id,provenance_id");
    EXPECT_EQ(join(PopulationExclusion::header()),
              "trial_id,ordinal,method_id,outcome,parameter,value,criterion");
}

// Joining on "|" keeps the comma inside "a,b" visible as one cell. The absent value is empty and
// the threshold 5.0 prints as "5".
TEST(BatchRelations, SignalAndAggregateCellsWriteNumbersByTheOneRule) {
    SignalRow signal{"t1", 1, "disagrees", "L", std::nullopt, "percent", 5.0, "a,b", "rc", "R"};
    EXPECT_EQ(join(signal.cells(), "|"), "t1|1|disagrees|L||percent|5|a,b|rc|R");
    AggregateRow aggregate{"ath01/pre", "session", "jump_height", 0.3, std::nullopt, 3,
                           "trial.aggregation", "content-0000000000000000"};
    EXPECT_EQ(join(aggregate.cells(), "|"),
              "ath01/pre|session|jump_height|0.3||3|trial.aggregation|content-0000000000000000");
}

RunRow sample_run() {
    RunRow run;
    run.tavrolin_version = "0.1.2";
    run.registry_digest = "content-00000000000000aa";
    run.request_digest = "content-00000000000000bb";
    run.bound_globals = {{"gravity_meters_per_second_squared", 9.80665, "meters_per_second_squared",
                          "m/s2", core::ParameterSource::assumed}};
    run.trial_identity = "file_stem";
    run.delimiter = ",";
    run.sample_rate_hz = 1000.0;
    return run;
}

// Unlike write_json, the compact form keeps keys in declaration order. Absent optionals are null,
// an absent sentinel is an empty string, 1000.0 keeps its decimal, and the per-subject masses and
// plate profile are left out entirely.
TEST(BatchRunRecord, CompactFormKeepsDeclarationOrderAndItsAbsenceRules) {
    const RunRow run = sample_run();
    EXPECT_EQ(run_json_compact(run),
              R"({"tavrolin_version":"0.1.2","registry_version":null,"registry_declared_version":null,)"
              R"("registry_digest":"content-00000000000000aa","request_digest":"content-00000000000000bb",)"
              R"("bound_globals":[{"name":"gravity_meters_per_second_squared","value":9.80665,)"
              R"("unit":"meters_per_second_squared","unit_symbol":"m/s2","source":"assumed"}],)"
              R"("files_found":0,"files_without_declared_suffix":0,"files_unidentified":0,)"
              R"("trial_count":0,"computed_count":0,"refusal_count":0,"acquisition_complete_count":0,)"
              R"("acquisition":{"filter_at_capture":null,"tare_state":null,"plate_natural_frequency_hz":null,)"
              R"("floor_surface":null,"firmware_version":null},"acquisition_complete":false,)"
              R"("trials_excluded":0,"gates_reporting":0,"gates_applied":0,"distinct_provenance_count":0,)"
              R"("trial_identity":"file_stem","delimiter":",","force_column_index":0,)"
              R"("sample_rate_hz":1000.0,"sentinel":"","samples_matching_the_convention":0,)"
              R"("samples_carrying_no_number":0,"run_fingerprint":null})");
}

// Once present, per-subject masses sit between bound_globals and files_found, and the plate
// profile and fingerprint appear.
TEST(BatchRunRecord, MassesBySubjectAndPlateAppearOnlyWhenPresent) {
    RunRow run = sample_run();
    run.body_mass_kilograms_by_subject["ath01"] = {"body_mass_kilograms", 72.5, "kilograms", "kg",
                                                   core::ParameterSource::stated};
    run.plate_profile = core::PlateProfileAttribution{"lab", "content-0000000000000001", {}};
    run.run_fingerprint = "content-00000000000000cc";
    core::Json json(run);
    EXPECT_EQ(json["body_mass_kilograms_by_subject"]["ath01"]["value"], 72.5);
    EXPECT_EQ(json["plate_profile"]["name"], "lab");
    EXPECT_EQ(json["run_fingerprint"], "content-00000000000000cc");
    const std::string indented = run_json_indented(run);
    EXPECT_LT(indented.find("\"bound_globals\""), indented.find("\"body_mass_kilograms_by_subject\""));
    EXPECT_LT(indented.find("\"body_mass_kilograms_by_subject\""), indented.find("\"files_found\""));
}

// The nine counts fill the fields in declaration order. "files 7" is the sum of the first two, 5
// with a suffix and 2 without, and each later figure is shown against its own whole, such as
// excluded 1 of the 3 computed.
TEST(BatchCoverage, LineCountsEachFigureAgainstItsWhole) {
    EXPECT_EQ(Coverage{}.line(),
              "files 0, 0 carrying a declared trial suffix and 0 not, 0 of 0 named, results 0 of 0 "
              "trials, computed 0 of 0, refused 0 of 0, excluded 0 of 0, a refusal code on 0 of 0");
    Coverage coverage{5, 2, 1, 4, 4, 3, 1, 1, 1};
    EXPECT_EQ(coverage.line(),
              "files 7, 5 carrying a declared trial suffix and 2 not, 4 of 5 named, results 4 of 4 "
              "trials, computed 3 of 4, refused 1 of 4, excluded 1 of 3, a refusal code on 1 of 4");
}

// Resolving merges names into a set, so "b" is kept once and an empty list adds nothing.
// Describing replaces the whole acquisition, dropping the first call's tare_state, and also
// removes the plate.
TEST(BatchRequestRecord, ResolvingKeepsNamesOnceAndDescribingDropsThePlate) {
    BatchRequest request;
    request = BatchRequest::resolving(std::move(request), {"b", "a", "b"});
    request = BatchRequest::resolving(std::move(request), {});
    EXPECT_EQ(request.resolved, (std::set<std::string>{"a", "b"}));
    request.capture = core::Capture{{}, core::PlateProfileAttribution{"lab", "r", {}}};
    core::Acquisition first;
    first.tare_state = "tared";
    core::Acquisition second;
    second.floor_surface = "concrete";
    request = BatchRequest::describing(std::move(request), first);
    request = BatchRequest::describing(std::move(request), second);
    ASSERT_TRUE(request.capture.has_value());
    EXPECT_FALSE(request.capture->plate.has_value());
    EXPECT_FALSE(request.capture->acquisition.tare_state.has_value());
    EXPECT_EQ(request.capture->acquisition.floor_surface, "concrete");
}

// b is left out because it carries a refusal code. c is left out once despite two applied
// exclusions. d stays because its exclusion was only reported, and the survivors keep their input
// order.
TEST(BatchResultRecord, PopulationLeavesOutStoppedTrialsAndAppliedExclusionsOnly) {
    BatchResult result;
    result.results = {{"a", "", "content-1", "", "", {}},
                      {"b", "", "", "file_not_read", "", {}},
                      {"c", "", "content-1", "", "", {}},
                      {"d", "", "content-2", "", "", {}}};
    result.exclusions = {{"c", "gate.x", std::nullopt, std::nullopt, "removed", true},
                         {"c", "gate.y", std::nullopt, std::nullopt, "removed", true},
                         {"d", "gate.z", std::nullopt, std::nullopt, "only reported", false}};
    EXPECT_EQ(result.population(), (std::vector<std::string>{"a", "d"}));
}

// Every gate is examined; a gate returning no verdict adds no row. The applied set marks
// gate.any's row as applied, and naming the unregistered "gate.unheld" there produces nothing.
TEST(BatchGates, RegistryTurnsVerdictsIntoRowsAppliedByTheSet) {
    GateRegistry registry;
    registry.gates.push_back({"gate.any", [](std::string_view, const analysis::AnalysisResponse&) {
                                  return std::optional<Verdict>(Verdict{2.0, "always", "p"});
                              }});
    registry.gates.push_back({"gate.none", [](std::string_view, const analysis::AnalysisResponse&) {
                                  return std::optional<Verdict>();
                              }});
    registry.applied = {"gate.any", "gate.unheld"};
    // The verdict's parameter "p" is copied into the row, and the trial id comes from the caller.
    const std::vector<PopulationExclusion> rows = registry.examine("t1", analysis::AnalysisResponse{});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].trial_id, "t1");
    EXPECT_EQ(rows[0].method_id, "gate.any");
    EXPECT_TRUE(rows[0].applied);
    EXPECT_EQ(rows[0].parameter, "p");
}

}  // namespace
}  // namespace tavrolin::batch
