// How fast power rose, from a phase's start or from the window's lowest power,
// on the hand-worked jump of power_fixture.hpp (its table gives every P[i]).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "power_fixture.hpp"

namespace tavrolin::analysis {
namespace {

using fixture::Ran;
using fixture::RunState;
using fixture::refusal_of;
using fixture::reported;
using fixture::run_row;
using power_fixture::choice;
using power_fixture::expect_close;
using power_fixture::jump;
using power_fixture::place_window;

constexpr const char* KEY = "rate_of_power_development_watts_per_second";

struct Window {
    std::size_t start;
    std::size_t end;
};

struct Case {
    const char* name;
    const char* method_id;
    const char* force_term;
    const char* sign;
    const char* phase;  // phase-anchored only
    std::optional<Window> window;
    std::optional<double> rate;
    // When there is no rate: the refusal's code and message.
    core::RefusalCode code = core::RefusalCode::no_crossing;
    std::string message = {};
};

Ran run_case(const Case& c) {
    RunState run = jump();
    if (c.window) place_window(run, c.window->start, c.window->end);
    MethodChoice made =
        choice(c.method_id, {{"force_term", c.force_term}, {"sign_convention", c.sign}});
    if (c.phase) made.options["phase"] = c.phase;
    return run_row(run, made);
}

TEST(PowerDevelopmentMethods, MatchesTheHandCalculation) {
    const char* anchored = "rpd.phase_anchored";
    const char* amti = "rpd.peak_to_peak_anchored.amti";
    const Case cases[] = {
        // Propulsion 9-12: from P[9] = 0 to the peak 2100 at 11, over 0.2 s.
        {"push to its peak", anchored, "total", "upward_positive", "propulsion", {}, 10500.0},
        // Movement 4-13: P[4] = 0 at onset, peak 2100 at 11, over 0.7 s.
        {"onset to the peak", anchored, "total", "upward_positive", "movement", {}, 2100.0 / 0.7},
        // Net braking 7-9 is 0, -300, 0: the later of the two equal largest
        // values is used, a rate of 0 over 0.2 s (the first would qualify nothing).
        {"equal largest powers", anchored, "net", "upward_positive", "braking", {}, 0.0},
        // Downward braking is 800, 900, -0: to the most negative upward power
        // at 8, (900 - 800) / 0.1.
        {"downward positive", anchored, "total", "downward_positive", "braking", {}, 1000.0},
        // Window samples 5-7 only fall: -100, -300, -800.
        {"most power at the start", anchored, "total", "upward_positive", "analysis_window",
         Window{5, 8}, std::nullopt, core::RefusalCode::no_crossing,
         // b - a = 2 candidates; 0.1 x 7 in binary floating point.
         "rpd.phase_anchored read 2 candidates and none of them qualifies against "
         "search_bound_seconds = 0.7000000000000001"},
        {"one interval, power falling", anchored, "total", "upward_positive", "analysis_window",
         Window{5, 7}, std::nullopt, core::RefusalCode::trace_too_short,
         "rpd.phase_anchored was given samples 5 to 6, which selects none of the recording"},
        // Window 4-13: lowest -900 at 8, highest after it 2100 at 11: 3000 / 0.3.
        {"lowest to highest", amti, "total", "upward_positive", nullptr, Window{4, 14}, 10000.0},
        // Net power 9-12 is 0, 800, 700, 0: the first of the two lowest
        // anchors the line, 800 / 0.1 (the last would leave nothing after it).
        {"equal lowest powers", amti, "net", "upward_positive", nullptr, Window{9, 13}, 8000.0},
        {"two samples rising", amti, "total", "upward_positive", nullptr, Window{9, 11}, 16000.0},
        {"two equal samples", amti, "total", "upward_positive", nullptr, Window{3, 5}, 0.0},
        {"two samples falling", amti, "total", "upward_positive", nullptr, Window{11, 13},
         std::nullopt, core::RefusalCode::no_crossing,
         // (13 - 1) x 0.1 in binary floating point.
         "rpd.peak_to_peak_anchored.amti read 2 candidates and none of them qualifies against "
         "search_bound_seconds = 1.2000000000000002"},
        // -100, -300, -800, -900: the lowest is the last sample.
        {"only falling", amti, "total", "upward_positive", nullptr, Window{5, 9}, std::nullopt,
         core::RefusalCode::no_crossing,
         "rpd.peak_to_peak_anchored.amti read 4 candidates and none of them qualifies against "
         "search_bound_seconds = 0.8"},
        {"one sample", amti, "total", "upward_positive", nullptr, Window{5, 6}, std::nullopt,
         core::RefusalCode::trace_too_short,
         "rpd.peak_to_peak_anchored.amti was given samples 5 to 6, which selects none of the "
         "recording"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Ran ran = run_case(c);
        if (c.rate) {
            ASSERT_FALSE(ran.outcome.refusal) << ran.outcome.refusal->text();
            expect_close(reported(ran.outcome, KEY), *c.rate);
            EXPECT_EQ(ran.context.entries_behind(KEY),
                      (std::vector<std::string>{"power.instantaneous.force_x_velocity",
                                                "integration.rule.trapezoid",
                                                "integration.direction.forward",
                                                "integration.start.detected_onset",
                                                "integration.anchor.single_point"}));
            EXPECT_EQ(ran.context.globals_behind(KEY),
                      (std::vector<std::string>{"gravity_meters_per_second_squared"}));
        } else {
            EXPECT_TRUE(ran.outcome.quantities().empty());
            const core::Refusal refusal = refusal_of(ran.outcome);
            EXPECT_EQ(refusal.code, c.code);
            EXPECT_EQ(refusal.message, c.message);
        }
    }
}

TEST(PowerDevelopmentMethods, PeakToPeakNeedsAWindow) {
    const std::string id = "rpd.peak_to_peak_anchored.amti";
    MethodChoice made =
        choice(id, {{"force_term", "total"}, {"sign_convention", "upward_positive"}});
    RunState run = jump();
    EXPECT_EQ(refusal_of(run_row(run, made).outcome).message,
              id + " states every choice behind a number, and analysis_window is still open");
    run.derived["analysis_window"].method_id = "window.stated.by_caller";
    const Ran ran = run_row(run, made);
    EXPECT_EQ(refusal_of(ran.outcome).message,
              id + " reads what analysis_window placed, and that step placed nothing");
    // Without a start the end is not looked up.
    EXPECT_EQ(ran.names_read,
              (std::vector<std::string>{"analysis_window.start", "movement_onset",
                                        "weighing_epoch"}));

    // A faulty series declines before the window is looked up.
    made.options.erase("force_term");
    const Ran unstated = run_row(run, made);
    EXPECT_EQ(refusal_of(unstated.outcome).code, core::RefusalCode::required_parameter_unstated);
    EXPECT_EQ(unstated.names_read, (std::vector<std::string>{"movement_onset"}));
}

TEST(PowerDevelopmentMethods, OnsetIsLookedUpBeforeAnyOption) {
    RunState run = jump();
    run.onset.reset();
    for (const char* id : {"rpd.phase_anchored", "rpd.peak_to_peak_anchored.amti"}) {
        SCOPED_TRACE(id);
        const Ran ran = run_row(run, choice(id, {{"force_term", "total"}}));
        EXPECT_EQ(refusal_of(ran.outcome).message,
                  std::string(id) +
                      " reads what movement_onset placed, and that step placed nothing");
        EXPECT_EQ(ran.outcome.bound.unread_parameters, (std::vector<std::string>{"force_term"}));
    }
}

}  // namespace
}  // namespace tavrolin::analysis
