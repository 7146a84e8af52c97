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

// The document of each run, in order, all on one new thread.
std::vector<std::string> documents_on_a_new_thread(const std::vector<const AnalysisRequest*>& runs) {
    std::vector<std::string> documents;
    std::thread([&] {
        const core::Trial trial = synthetic_jump();
        for (const AnalysisRequest* request : runs) {
            auto result = run(trial, *request);
            if (const auto* refusal = std::get_if<core::Refusal>(&result)) {
                documents.push_back("refused: " + refusal->message);
            } else {
                documents.push_back(core::write_json(core::Json(std::get<AnalysisResponse>(result))));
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
    ASSERT_NE(first_alone.rfind("refused", 0), 0u) << first_alone;
    ASSERT_NE(second_alone.rfind("refused", 0), 0u) << second_alone;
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
    // 300 samples of flight), touchdown reads nothing; the end of the lift
    // reads touchdown alone.
    {"touchdown stated where it is found",
     [] { return with_derived("lifting_phase_end", "phase.lift.end.absolute_force_zero.yandel2008"); },
     [] {
         AnalysisRequest request =
             with_derived("lifting_phase_end", "phase.lift.end.absolute_force_zero.yandel2008");
         request.touchdown_index = 1900;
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
