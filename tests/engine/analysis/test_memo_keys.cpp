// The memos a thread keeps from one run to the next hold in their keys every
// input their lists are worked out from. Each case is a pair of runs that
// differ in such an input; each run is made once alone on a thread
// of its own, then both on one fresh thread, in both orders. A key that left
// the input out would find the first run's lists for the second, and its
// document would differ from the one it has alone.

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "analysis/pipeline.hpp"
#include "core/assert.hpp"
#include "core/json_value.hpp"
#include "spine_fixtures.hpp"

namespace tavrolin::analysis {
namespace {

using testing::choice;
using testing::spine_request;
using testing::synthetic_jump;

AnalysisRequest with_derived(const char* construct, const char* method_id) {
    AnalysisRequest request = spine_request();
    request.derived[construct] = choice(method_id);
    return request;
}

// The document of each run, in order, all on one new thread. A memo hit a
// debug build finds wrong is the run's answer, so the case that met it fails
// by name rather than the thread ending the test program.
std::vector<std::string> documents_on_a_new_thread(const std::vector<const AnalysisRequest*>& runs) {
    std::vector<std::string> documents;
    std::thread([&] {
        const core::Trial trial = synthetic_jump();
        for (const AnalysisRequest* request : runs) {
            try {
                auto result = run(trial, *request);
                if (const auto* refusal = std::get_if<core::Refusal>(&result)) {
                    documents.push_back("refused: " + refusal->message);
                } else {
                    documents.push_back(
                        core::write_json(core::Json(std::get<AnalysisResponse>(result))));
                }
            } catch (const core::InternalAssertion& failed) {
                documents.push_back("failed: " + failed.message);
            }
        }
    }).join();
    return documents;
}

struct Case {
    const char* input;  // the one key input the two runs differ in
    std::function<AnalysisRequest()> first;
    std::function<AnalysisRequest()> second;
};

class MemoKeys : public ::testing::TestWithParam<Case> {};

TEST_P(MemoKeys, EachRunAnswersAsAloneAfterTheOther) {
    const AnalysisRequest first = GetParam().first();
    const AnalysisRequest second = GetParam().second();
    const std::string first_alone = documents_on_a_new_thread({&first})[0];
    const std::string second_alone = documents_on_a_new_thread({&second})[0];
    ASSERT_NE(first_alone, second_alone) << "the two runs do not differ";
    // Each a document: neither refused nor failed.
    ASSERT_EQ(first_alone.rfind('{', 0), 0u) << first_alone;
    ASSERT_EQ(second_alone.rfind('{', 0), 0u) << second_alone;
    EXPECT_EQ(documents_on_a_new_thread({&first, &second}),
              (std::vector<std::string>{first_alone, second_alone}));
    EXPECT_EQ(documents_on_a_new_thread({&second, &first}),
              (std::vector<std::string>{second_alone, first_alone}));
}

const Case CASES[] = {
    // The spine's shape: the rules that placed each landmark and the names
    // each read.
    {"the rules that placed onset", spine_request,
     [] {
         AnalysisRequest request = spine_request();
         request.onset = choice("onset.threshold.last_within_band");
         return request;
     }},
    {"the rules that placed takeoff alone", spine_request,
     [] {
         AnalysisRequest request = spine_request();
         request.takeoff = choice("takeoff.threshold.flight_noise_k_sd", {{"k", 5.0}},
                                  {{"comparison", "signed"},
                                   {"flight_window", "middle_fraction_of_flight"},
                                   {"dispersion", "population"}});
         return request;
     }},
    // Placed by hand, onset reads nothing.
    {"onset placed by hand", spine_request,
     [] {
         AnalysisRequest request = spine_request();
         request.onset.manual_index = 1100;
         return request;
     }},
    // Stated where the return to the plate finds it (1900: takeoff at 1600,
    // 300 samples of flight), touchdown reads nothing, where found it reads
    // takeoff; the subdivision of the landing reads touchdown without takeoff
    // (and the landing and its end, not placed), so only touchdown's reads
    // bring takeoff's rules behind it. Its value stays open (the end of the
    // landing is not chosen); the rules behind it are what differ.
    {"touchdown stated where it is found",
     [] {
         return with_derived("landing_subdivision",
                             "phase.landing_subdivision.impact_stabilising");
     },
     [] {
         AnalysisRequest request = with_derived("landing_subdivision",
                                                "phase.landing_subdivision.impact_stabilising");
         request.touchdown_index = 1900;
         return request;
     }},
    // The lists behind a set of names: the end of the lift reads the same
    // names whether or not the start of the lift was placed before it, but
    // rests on the start's rule only where it was. The first run's lists,
    // worked out before any landmark of its own was placed, stay for the next
    // run of the same spine; the second looks the names up after one was.
    {"a landmark placed before the names are read",
     [] { return with_derived("lifting_phase_end", "phase.lift.end.absolute_force_zero.yandel2008"); },
     [] {
         AnalysisRequest request =
             with_derived("lifting_phase_end", "phase.lift.end.absolute_force_zero.yandel2008");
         request.derived["lifting_phase_start"] = choice("phase.lift.start.velocity_zero_crossing");
         return request;
     }},
    // A quantity's own records: the same key read from the same landmarks,
    // once with gravity behind it and once with nothing behind it.
    {"gravity behind a key or nothing",
     [] { return with_derived("propulsion_phase_start", "phase.propulsion_start.velocity_threshold"); },
     [] { return with_derived("propulsion_phase_start", "phase.propulsion_start.zero_velocity"); }},
    // The same keys, landmarks and globals; the entries behind the keys
    // differ in the rule alone.
    {"the entries behind a key",
     [] { return with_derived("net_impulse", "integration.rule.trapezoid"); },
     [] { return with_derived("net_impulse", "integration.rule.simpson"); }},
    // The same landmarks and the same entries (the default integration),
    // with gravity behind them or nothing: the spine's takeoff velocity reads
    // gravity, the net impulse of the trapezoid rule does not. Every run that
    // holds both confuses them alike, so only a build that rechecks its hits
    // tells.
    {"the globals behind the same entries", spine_request,
     [] { return with_derived("net_impulse", "integration.rule.trapezoid"); }},
};

INSTANTIATE_TEST_SUITE_P(EveryInput, MemoKeys, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name;
                             for (const char* c = info.param.input; *c != '\0'; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             }
                             return name;
                         });

}  // namespace
}  // namespace tavrolin::analysis
