/*
 * These tests check how content fingerprints are built. A provenance id hashes a step's rows while
 * ignoring their order and each row's own id. A request digest hashes a canonical JSON form of the
 * analysis request in which registry-default parameters leave no trace. A run fingerprint hashes
 * the run record without its plate profile or any earlier fingerprint. Each test digests a
 * baseline and variants changed in one respect: equal digests show a field is ignored, and unequal
 * ones show it counts.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "batch/fingerprint.hpp"
#include "core/json_value.hpp"

namespace tavrolin::batch::fingerprint {
namespace {

// Both rows carry an empty provenance_id and differ in every other field, so each test can change
// a copy in exactly one place.
std::vector<ProvenanceRow> step() {
    return {{"", "jump_height", 0, "jh.flight_time", "gravity", "9.80665", "assumed"},
            {"", "jump_height", 1, "takeoff.threshold", "threshold_newtons", "20", "stated"}};
}

TEST(ProvenanceId, EmptyStepHashesTheLabelAndTheEmptyArray) {
    // FNV-1a over the twelve bytes "provenance[]", computed by hand in Python.
    EXPECT_EQ(provenance_id({}), "content-ce0b921376d6f352");
}

// Swapping the rows and stamping an id on one must leave the result unchanged, so the hash must
// see the rows in some order-free form that leaves out provenance_id.
TEST(ProvenanceId, RestsOnRowContentNotOrderNorOwnId) {
    const std::string id = provenance_id(step());
    std::vector<ProvenanceRow> reversed = step();
    std::swap(reversed[0], reversed[1]);
    reversed[0].provenance_id = "content-ffffffffffffffff";
    EXPECT_EQ(provenance_id(reversed), id);
    // Only row 1 is changed, one of its six content fields at a time; the streamed field index
    // shows which change the hash failed to notice.
    for (int field = 0; field < 6; ++field) {
        std::vector<ProvenanceRow> changed = step();
        ProvenanceRow& row = changed[1];
        switch (field) {
            case 0: row.quantity += "x"; break;
            case 1: row.depth += 1; break;
            case 2: row.method_id += "x"; break;
            case 3: row.parameter += "x"; break;
            case 4: row.value += "1"; break;
            case 5: row.source = "cited"; break;
        }
        EXPECT_NE(provenance_id(changed), id) << field;
    }
}

TEST(RequestDigest, RegistryDefaultsLeaveNoTraceAndAbsenceIsNull) {
    analysis::AnalysisRequest request;
    request.onset.method_id = "onset.threshold";
    request.onset.parameters["k"] = 5.0;
    const std::string base = request_digest(request, std::nullopt, {});
    EXPECT_EQ(request_digest(request, std::nullopt, {}), base);

    // The value 0.3 for window vanishes from the digest while window is marked as a registry
    // default, and changes it once the mark is cleared.
    analysis::AnalysisRequest defaulted = request;
    defaulted.onset.parameters["window"] = 0.3;
    defaulted.onset.from_registry_default.insert("window");
    EXPECT_EQ(request_digest(defaulted, std::nullopt, {}), base);
    defaulted.onset.from_registry_default.clear();
    EXPECT_NE(request_digest(defaulted, std::nullopt, {}), base);

    // Each optional input (a manual index, a registry version as the second argument, a
    // per-subject mass map as the third) changes the digest once present, so absence hashes
    // differently from any value.
    analysis::AnalysisRequest indexed = request;
    indexed.onset.manual_index = 0;  // an index of 0 is not an absent index
    EXPECT_NE(request_digest(indexed, std::nullopt, {}), base);
    EXPECT_NE(request_digest(request, std::string("2026-01-01"), {}), base);
    EXPECT_NE(request_digest(request, std::nullopt, {{"ath01", 70.0}}), base);

    // Only the set of registry-backed ids counts, not the order they were listed in.
    analysis::AnalysisRequest backed = request;
    backed.registry_backed_ids = {"b", "a"};
    analysis::AnalysisRequest sorted = request;
    sorted.registry_backed_ids = {"a", "b"};
    EXPECT_EQ(request_digest(backed, std::nullopt, {}), request_digest(sorted, std::nullopt, {}));

    // The choice is written compactly with keys sorted, absent optionals as null and the parameter
    // 5.0 keeping its decimal point.
    const core::Json choice = method_choice(request.onset);
    EXPECT_EQ(core::write_json(choice),
              R"({"cited":[],"from_registry_default":[],"manual_index":null,)"
              R"("method_from_recommendation":false,"method_from_registry_default":false,)"
              R"("method_id":"onset.threshold","options":{},"parameters":{"k":5.0},"preset":null,)"
              R"("recommended":[]})");
    // A weighing choice records a start_index where an onset or takeoff choice records a
    // manual_index.
    EXPECT_TRUE(weighing_choice(request.weighing).contains("start_index"));
    EXPECT_FALSE(weighing_choice(request.weighing).contains("manual_index"));
}

TEST(RequestDigest, LabelFollowedByTheCompactSortedText) {
    const analysis::AnalysisRequest request;
    // The expected object lists every key a default request contributes, so any key added to or
    // dropped from the digest breaks this equality.
    core::Json expected = core::Json::object();
    expected["body_mass_kilograms"] = nullptr;
    expected["body_mass_kilograms_by_subject"] = core::Json::object();
    expected["conditioning"] = core::Json::object();
    expected["derived"] = core::Json::object();
    expected["gravity_meters_per_second_squared"] = 9.80665;
    expected["gravity_source"] = "assumed";
    expected["onset"] = method_choice(request.onset);
    expected["registry_backed_ids"] = core::Json::array();
    expected["registry_version"] = nullptr;
    expected["takeoff"] = method_choice(request.takeoff);
    expected["touchdown_index"] = nullptr;
    expected["weighing"] = weighing_choice(request.weighing);
    EXPECT_EQ(request_digest(request, std::nullopt, {}), digest("request", expected));
    // A NaN gravity is hashed as null rather than as a number.
    analysis::AnalysisRequest nan_gravity = request;
    nan_gravity.gravity_meters_per_second_squared = std::nan("");
    expected["gravity_meters_per_second_squared"] = nullptr;
    EXPECT_EQ(request_digest(nan_gravity, std::nullopt, {}), digest("request", expected));
}

// A run fingerprint covers the run row plus the set of provenance ids passed with it.
TEST(RunFingerprint, IgnoresThePlateButNotCountsMembersOrIds) {
    RunRow run;
    run.tavrolin_version = "0.1.2";
    run.acquisition.tare_state = "tared";
    const std::set<std::string> ids{"content-0000000000000001"};
    const RunFingerprint base = run_fingerprint(run, ids);
    // Setting tare_state alone leaves the other acquisition fields absent, so the acquisition is
    // not complete.
    EXPECT_FALSE(base.acquisition_complete);

    // The plate profile and any fingerprint already stored on the row are left out, so storing the
    // result back on the row does not change it.
    RunRow plated = run;
    plated.plate_profile = core::PlateProfileAttribution{"lab", "content-0000000000000002", {}};
    plated.run_fingerprint = "content-0000000000000003";
    EXPECT_EQ(run_fingerprint(plated, ids).text, base.text);

    // Counts, each acquisition member and the provenance id set all enter the text.
    RunRow counted = run;
    counted.files_without_declared_suffix = 1;
    EXPECT_NE(run_fingerprint(counted, ids).text, base.text);
    RunRow member = run;
    member.acquisition.floor_surface = "wood";
    EXPECT_NE(run_fingerprint(member, ids).text, base.text);
    EXPECT_NE(run_fingerprint(run, {"content-0000000000000009"}).text, base.text);
}

}  // namespace
}  // namespace tavrolin::batch::fingerprint
