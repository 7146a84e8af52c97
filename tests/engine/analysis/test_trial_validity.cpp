// The four trial-validity gates, run through their binding rows on short
// synthetic traces whose figures can be checked by hand.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "derived_fixture.hpp"

namespace tavrolin::analysis {
namespace {

using fixture::Ran;
using fixture::RunState;
using fixture::refusal_of;
using fixture::run_row;

// Plays two roles: the expected value of a quantity reported without a value, since figures maps
// an empty optional to it, and a sample that carries no number in the refusal cases.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Names the method and nothing else, so each test states exactly the options and parameters it
// means to exercise; anything left out takes the method's default or draws a
// required_parameter_unstated refusal.
MethodChoice choice_of(std::string_view method_id) {
    MethodChoice choice;
    choice.method_id = std::string(method_id);
    return choice;
}

// Every reported value, in reported order; a quantity without a value is NaN.
std::vector<std::pair<std::string, double>> figures(const SlotOutcome& outcome) {
    std::vector<std::pair<std::string, double>> out;
    // value_or(NaN) lets a quantity that has no value still be compared by expect_figures, and
    // keeping the reported order means the checks cover the order as well as the values.
    for (const auto& [key, value] : outcome.quantities()) out.emplace_back(key, value.value_or(NaN));
    return out;
}

// Compares names and values pairwise in reported order, so a test fails if a quantity is missing,
// extra, renamed or moved, not just if its number differs.
void expect_figures(const SlotOutcome& outcome,
                    const std::vector<std::pair<std::string, double>>& expected) {
    const auto got = figures(outcome);
    // ASSERT stops this helper before the loop indexes past the end of the shorter vector when the
    // counts differ.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].first, expected[i].first);
        // NaN never compares equal to anything, itself included, so an expected NaN is matched
        // with isnan rather than EXPECT_NEAR, which would always fail on it.
        if (std::isnan(expected[i].second)) {
            EXPECT_TRUE(std::isnan(got[i].second)) << got[i].first;
        } else {
            // The 1e-9 tolerance allows for computed expectations such as 800 - 2 * sqrt(400 / 3),
            // which need not match the gate's arithmetic to the last bit.
            EXPECT_NEAR(got[i].second, expected[i].second, 1e-9) << got[i].first;
        }
    }
}

void expect_refusal(const Ran& ran, core::RefusalCode code, const std::string& message) {
    // A refusal must report no quantities at all, not a partial list; the code and the exact
    // message text are both part of what is checked.
    EXPECT_TRUE(ran.outcome.quantities().empty());
    const core::Refusal refusal = refusal_of(ran.outcome);
    EXPECT_EQ(refusal.code, code);
    EXPECT_EQ(refusal.message, message);
}

// 100 Hz, weighing [0, 100) at 800 N, onset 120; 800 N in between except one
// sample at 110.
RunState standing(double at_110, std::size_t onset = 120) {
    // With at_110 = 900, the span between weighing end 100 and onset 120 holds one sample 100 N
    // off weight, so the excursion is |900 - 800| = 100.
    RunState run;
    run.signal.sample_rate_hz = 100.0;
    run.signal.samples.assign(200, 800.0);
    run.signal.samples[110] = at_110;
    run.epoch = core::WeighingEpoch{0, 100, core::Level::of(800.0), 0.0};
    run.onset = onset;
    run.takeoff = 180;
    // Called after epoch, onset and takeoff are set; PretensionGate.Declines changes the weighing
    // end and the onset afterwards and then calls place_spine again.
    run.place_spine();
    return run;
}

TEST(PretensionGate, AdmitsAgainstTheTestTheCriterionNames) {
    struct Case {
        const char* name;
        double at_110;
        const char* criterion;
        std::optional<double> ceiling;
        double ceiling_flag, band_flag, admitted;
    };
    // The admitted flag follows only the named criterion's flag. In the first row the ceiling flag
    // is 1 and the band flag 0, and admitted is 1. The second row has the same trace, judged by
    // the band, and admitted is 0. With no ceiling stated, the 100 N default read back in Declines
    // applies.
    const Case cases[] = {
        // |900 - 800| = 100 N is not above the 100 N ceiling; 12.5 % is above 10 %.
        {"at the ceiling", 900.0, "absolute_newtons_above_bodyweight", std::nullopt, 1, 0, 1},
        {"at the ceiling, judged in percent", 900.0, "percent_of_bodyweight", std::nullopt, 1, 0,
         0},
        // 700 N stands 100 N below weight: the excursion counts either way.
        {"below weight", 700.0, "absolute_newtons_above_bodyweight", 99.0, 0, 0, 0},
        // 60 N over a 50 N ceiling, but 7.5 % inside the band.
        {"inside the band over the ceiling", 860.0, "percent_of_bodyweight", 50.0, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MethodChoice choice = choice_of("trial.gate.pretension_ceiling");
        choice.options["criterion"] = c.criterion;
        // Left unset in two rows, so those run against the default ceiling rather than a stated
        // one.
        if (c.ceiling) choice.parameters["ceiling"] = *c.ceiling;
        const Ran ran = run_row(standing(c.at_110), choice);
        // The expected excursion is an absolute difference, so the 700 N row yields 100 N exactly
        // like the 900 N rows.
        expect_figures(ran.outcome,
                       {{"pretension_excursion_newtons", std::abs(c.at_110 - 800.0)},
                        {"trial_validity_pretension_admitted_at_the_absolute_ceiling",
                         c.ceiling_flag},
                        {"trial_validity_pretension_admitted_inside_the_percentage_band",
                         c.band_flag},
                        {"trial_validity_pretension_admitted", c.admitted}});
    }
}

TEST(PretensionGate, Declines) {
    struct Case {
        const char* name;
        std::optional<std::string> criterion;
        std::optional<std::size_t> onset;
        double at_110;
        core::RefusalCode code;
        const char* message;
        // Stays at standing's 100 except in the one-sample rows, where moving it to 110 with onset
        // 111 leaves sample 110 alone between weighing and onset.
        std::size_t weighing_end = 100;
    };
    // An onset at 50, inside the weighing, is expected to give the same message as no onset at
    // all. An onset at exactly 100, the weighing end, instead reaches the reading and finds 0
    // samples between the two, which gives no_crossing.
    const Case cases[] = {
        {"no criterion", std::nullopt, 120, 800.0, core::RefusalCode::required_parameter_unstated,
         "trial.gate.pretension_ceiling publishes no default for criterion, so it has to be "
         "stated"},
        {"unknown criterion", "relative", 120, 800.0, core::RefusalCode::value_not_accepted,
         "criterion does not accept relative: it takes absolute_newtons_above_bodyweight, "
         "percent_of_bodyweight"},
        {"onset inside the weighing", "percent_of_bodyweight", 50, 800.0,
         core::RefusalCode::dependency_unresolved,
         "trial.gate.pretension_ceiling reads what movement_onset placed, and that step placed "
         "nothing"},
        {"no onset", "percent_of_bodyweight", std::nullopt, 800.0,
         core::RefusalCode::dependency_unresolved,
         "trial.gate.pretension_ceiling reads what movement_onset placed, and that step placed "
         "nothing"},
        {"onset at the end of the weighing", "percent_of_bodyweight", 100, 800.0,
         core::RefusalCode::no_crossing,
         "trial.gate.pretension_ceiling read 0 candidates and none of them qualifies against "
         "onset_sample = 100, weighing_end_sample = 100"},
        // Between a weighing ending at 110 and onset at 111 only the sample at
        // 110, which carries no number, an infinity as much as NaN.
        {"excursion of an infinity", "percent_of_bodyweight", 111,
         std::numeric_limits<double>::infinity(), core::RefusalCode::trace_too_short,
         "trial.gate.pretension_ceiling reads samples 110 through 110, and 1 of 1 samples carry "
         "no number; the first is sample 110",
         110},
        {"excursion of NaN", "percent_of_bodyweight", 111, NaN, core::RefusalCode::trace_too_short,
         "trial.gate.pretension_ceiling reads samples 110 through 110, and 1 of 1 samples carry "
         "no number; the first is sample 110",
         110},
        // Among samples with a number, the one without could have stood furthest.
        {"one sample of many without a number", "percent_of_bodyweight", 120, NaN,
         core::RefusalCode::trace_too_short,
         "trial.gate.pretension_ceiling reads samples 100 through 119, and 1 of 20 samples carry "
         "no number; the first is sample 110"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MethodChoice choice = choice_of("trial.gate.pretension_ceiling");
        if (c.criterion) choice.options["criterion"] = *c.criterion;
        RunState run = standing(c.at_110);
        run.epoch.end = c.weighing_end;
        run.onset = c.onset;
        // Rerun after the weighing end and onset are changed, so the placements match the altered
        // run state.
        run.place_spine();
        const Ran ran = run_row(run, choice);
        expect_refusal(ran, c.code, c.message);
        // Both numbers are read before any refusal decides.
        EXPECT_EQ(ran.outcome.bound.numeric_values.at("ceiling"), 100.0);
        EXPECT_EQ(ran.outcome.bound.numeric_values.at("band_pct_bodyweight"), 10.0);
    }
}

// Weighing [0, 4) at 790, 810, 790, 810 N: mean 800, squared deviations 400,
// so the population SD is 10 N and the sample SD sqrt(400 / 3). Onset 10;
// samples 4-9 at 800 N but for the dip at 6.
RunState quiet_then_dip(double dip, std::size_t weighing_end = 4) {
    RunState run;
    run.signal.sample_rate_hz = 100.0;
    // Twelve samples: the weighing at 0 to 3, standing at 4 to 9 with the dip at index 6, and
    // onset 10 and takeoff 11 at the end.
    run.signal.samples = {790, 810, 790, 810, 800, 800, dip, 800, 800, 800, 800, 800};
    // weighing_end moves only the end of the epoch; at 1 the weighing is the single 790 N sample,
    // giving mean 790.
    run.epoch = core::WeighingEpoch{0, weighing_end, core::Level::of(800.0), 0.0};
    run.onset = 10;
    run.takeoff = 11;
    run.place_spine();
    return run;
}

TEST(ContaminationGate, DipAgainstTheStandingNoise) {
    struct Case {
        const char* name;
        double dip;
        const char* dispersion;
        std::size_t weighing_end;
        double threshold;
        double admitted;
    };
    // The threshold is the weighing mean minus k times its SD. With sample dispersion the SD is
    // sqrt(400 / 3), about 11.55, so the threshold is about 776.9 and the 779.5 dip is admitted.
    // With population dispersion the threshold is 780 and the same dip is not admitted.
    const Case cases[] = {
        // 800 - 2 x 10 = 780: a dip exactly at the threshold is admitted.
        {"dip at the threshold", 780.0, "population", 4, 780.0, 1},
        {"dip below", 779.5, "population", 4, 780.0, 0},
        {"sample dispersion", 779.5, "sample", 4, 800.0 - 2.0 * std::sqrt(400.0 / 3.0), 1},
        // One weighing sample: SD 0, the threshold is that sample.
        {"one-sample weighing", 789.0, "population", 1, 790.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MethodChoice choice = choice_of("qc.countermovement_contamination.mirtel2020");
        // k is stated here, while ContaminationGate.Declines leaves it unstated and expects the
        // default 5 to be bound.
        choice.parameters["k"] = 2.0;
        choice.options["dispersion"] = c.dispersion;
        const Ran ran = run_row(quiet_then_dip(c.dip, c.weighing_end), choice);
        // With a one-sample weighing the span before onset runs from 1 and
        // holds the 810 N and 790 N samples too; the dip is still lowest.
        expect_figures(ran.outcome, {{"countermovement_dip_newtons", c.dip},
                                     {"countermovement_threshold_newtons", c.threshold},
                                     {"trial_validity_countermovement_admitted", c.admitted}});
    }
}

TEST(ContaminationGate, Declines) {
    struct Case {
        const char* name;
        std::optional<std::string> dispersion;
        std::size_t weighing_end;
        std::optional<std::size_t> onset;
        core::RefusalCode code;
        const char* message;
        std::optional<std::size_t> no_number_at = std::nullopt;
    };
    // A sample SD of a single weighing sample divides by n - 1 = 0, and that row is refused as
    // no_crossing over 9 candidates, samples 1 through 9 before onset 10. An onset at 3 inside the
    // weighing [0, 4) is refused as unplaced.
    const Case cases[] = {
        {"unknown dispersion", "robust", 4, 10, core::RefusalCode::value_not_accepted,
         "dispersion does not accept robust: it takes population, sample"},
        // Read as a number, the dip or a weighing sample might have tipped
        // the verdict either way.
        {"the dip without a number", "sample", 4, 10, core::RefusalCode::trace_too_short,
         "qc.countermovement_contamination.mirtel2020 reads samples 0 through 9, and 1 of 10 "
         "samples carry no number; the first is sample 6",
         6},
        {"a weighing sample without a number", "sample", 4, 10, core::RefusalCode::trace_too_short,
         "qc.countermovement_contamination.mirtel2020 reads samples 0 through 9, and 1 of 10 "
         "samples carry no number; the first is sample 1",
         1},
        {"one-sample weighing, sample dispersion", "sample", 1, 10,
         core::RefusalCode::no_crossing,
         "qc.countermovement_contamination.mirtel2020 read 9 candidates and none of them "
         "qualifies against onset_sample = 10, weighing_samples = 1"},
        {"onset inside the weighing", "sample", 4, 3, core::RefusalCode::dependency_unresolved,
         "qc.countermovement_contamination.mirtel2020 reads what movement_onset placed, and "
         "that step placed nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MethodChoice choice = choice_of("qc.countermovement_contamination.mirtel2020");
        if (c.dispersion) choice.options["dispersion"] = *c.dispersion;
        RunState run = quiet_then_dip(780.0, c.weighing_end);
        // The NaN replaces one sample after the run is built, leaving the dip at 780 N elsewhere;
        // both rows report the same count, 1 of the 10 samples 0 through 9, and differ only in the
        // first index.
        if (c.no_number_at) run.signal.samples[*c.no_number_at] = NaN;
        run.onset = c.onset;
        run.place_spine();
        const Ran ran = run_row(run, choice);
        expect_refusal(ran, c.code, c.message);
        EXPECT_EQ(ran.outcome.bound.numeric_values.at("k"), 5.0);
    }
}

// Braking from 5 to 15: 800, 900, 850, 950, 950, 900, 1000, 990, 980, 1200.
// Peaks at 6, 8 (a plateau counts once, at its first sample) and 11: three;
// the greatest force 1200 N stands at 14, the last sample, which is no peak.
RunState braking_spikes(std::size_t braking = 5, std::size_t propulsion = 15) {
    RunState run;
    run.signal.sample_rate_hz = 100.0;
    run.signal.samples = {800, 800, 800, 800, 800, 800,  900, 850, 950, 950,
                          900, 1000, 990, 980, 1200, 700, 700, 700, 700, 700};
    run.epoch = core::WeighingEpoch{0, 4, core::Level::of(800.0), 0.0};
    run.onset = 4;
    run.takeoff = 19;
    run.place_spine();
    // Each phase start is placed by hand at its sample index, under a rule name that run.derived
    // below records as the choice behind it.
    run.placed["braking_phase_start"] = PlacedSample{braking, {"a.braking.rule"}, {}, {}, 4};
    run.placed["propulsion_phase_start"] =
        PlacedSample{propulsion, {"a.propulsion.rule"}, {}, {}, 5};
    // Kept apart from run.placed so that TransientPeakGate.Declines can remove a choice and a
    // placement separately; with the choice still present but the placement gone, the refusal is
    // dependency_unresolved rather than decision_not_made.
    run.derived["braking_phase_start"] = choice_of("a.braking.rule");
    run.derived["propulsion_phase_start"] = choice_of("a.propulsion.rule");
    return run;
}

TEST(TransientPeakGate, CountsPeaksAgainstTheWholeCountAllowed) {
    struct Case {
        double max_peaks;
        double ceiling;
        double admitted;
    };
    // 2.9 allows 2 peaks.
    const Case cases[] = {{3.0, 3.0, 1}, {2.9, 2.0, 0}, {0.0, 0.0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.max_peaks);
        MethodChoice choice = choice_of("qc.transient_peak_count.ganwick2023");
        choice.parameters["max_peaks"] = c.max_peaks;
        const Ran ran = run_row(braking_spikes(), choice);
        expect_figures(ran.outcome, {{"braking_transient_peak_count", 3.0},
                                     {"braking_transient_peak_ceiling_count", c.ceiling},
                                     {"braking_greatest_force_newtons", 1200.0},
                                     {"trial_validity_transient_peaks_admitted", c.admitted}});
        // Both phase names are expected to be read, braking first, whatever ceiling is stated.
        EXPECT_EQ(ran.names_read, (std::vector<std::string>{"braking_phase_start",
                                                             "propulsion_phase_start"}));
    }
}

TEST(TransientPeakGate, Declines) {
    struct Case {
        const char* name;
        double max_peaks;
        std::size_t braking, propulsion;
        bool braking_placed, braking_chosen;
        core::RefusalCode code;
        const char* message;
        std::optional<std::size_t> no_number_at = std::nullopt;
    };
    // With braking 5 to 7 only samples 5 and 6 are candidates, and neither counts. With propulsion
    // at 7 before braking at 9 there are 0 candidates. A negative max_peaks is refused before any
    // sample is read.
    const Case cases[] = {
        {"negative ceiling", -1.0, 5, 15, true, true, core::RefusalCode::value_not_accepted,
         "max_peaks does not accept -1: it takes a count of zero or more"},
        {"two samples of braking", 3.0, 5, 7, true, true, core::RefusalCode::no_crossing,
         "qc.transient_peak_count.ganwick2023 read 2 candidates and none of them qualifies "
         "against braking_end_sample = 7, braking_start_sample = 5"},
        {"propulsion before braking", 3.0, 9, 7, true, true, core::RefusalCode::no_crossing,
         "qc.transient_peak_count.ganwick2023 read 0 candidates and none of them qualifies "
         "against braking_end_sample = 7, braking_start_sample = 9"},
        {"no braking rule", 3.0, 5, 15, false, false, core::RefusalCode::decision_not_made,
         "qc.transient_peak_count.ganwick2023 states every choice behind a number, and "
         "braking_phase_start, propulsion_phase_start are still open"},
        {"braking rule placed nothing", 3.0, 5, 15, false, true,
         core::RefusalCode::dependency_unresolved,
         "qc.transient_peak_count.ganwick2023 reads what braking_phase_start and "
         "propulsion_phase_start placed, and that step placed nothing"},
        // Passed over, the sample at 7 would also hide the peak at 6.
        {"a sample without a number", 3.0, 5, 15, true, true, core::RefusalCode::trace_too_short,
         "qc.transient_peak_count.ganwick2023 reads samples 5 through 14, and 1 of 10 samples "
         "carry no number; the first is sample 7",
         7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunState run = braking_spikes(c.braking, c.propulsion);
        if (c.no_number_at) run.signal.samples[*c.no_number_at] = NaN;
        // The placement and the choice behind braking_phase_start are removed independently, to
        // reach the two distinct refusals.
        if (!c.braking_placed) run.placed.erase("braking_phase_start");
        if (!c.braking_chosen) run.derived.erase("braking_phase_start");
        MethodChoice choice = choice_of("qc.transient_peak_count.ganwick2023");
        choice.parameters["max_peaks"] = c.max_peaks;
        expect_refusal(run_row(run, choice), c.code, c.message);
    }
}

// 100 Hz: unloaded 0-19 (stepping on, 0.2 s), a flight 100-139 (0.4 s), a
// second 180-219 (0.4 s), a hop 230-234 (0.05 s); loaded elsewhere.
RunState flights() {
    RunState run;
    run.signal.sample_rate_hz = 100.0;
    run.signal.samples.assign(240, 800.0);
    // Each pair is a half-open range, so {100, 140} zeroes 40 samples, which is 0.4 s at 100 Hz.
    for (auto [from, to] : {std::pair{0, 20}, {100, 140}, {180, 220}, {230, 235}}) {
        for (int i = from; i < to; ++i) run.signal.samples[i] = 0.0;
    }
    run.epoch = core::WeighingEpoch{20, 60, core::Level::of(800.0), 0.0};
    run.onset = 70;
    run.takeoff = 100;
    run.place_spine();
    return run;
}

TEST(FlightWindowGate, SelectsAmongTheUnloadedRuns) {
    struct Case {
        const char* name;
        const char* selection;
        double lower;
        double threshold;
        double accepted, read, rejected, admitted;
    };
    // Durations are sample counts over 100 Hz: 20 samples give 0.2 s, 40 give 0.4 s and 5 give
    // 0.05 s. With a 0.1 s lower bound only the hop is rejected. The two 0.4 s flights tie for
    // longest, and either one gives 0.4. A 0.5 s lower bound rejects all four runs and leaves
    // accepted_flight_seconds without a value.
    const Case cases[] = {
        // The step-on run falls inside the window and comes first.
        {"first qualifying", "first_qualifying", 0.1, 20.0, 0.2, 4, 1, 1},
        {"longest", "longest_qualifying_batch", 0.1, 20.0, 0.4, 4, 1, 1},
        {"none accepted", "first_qualifying", 0.5, 20.0, NaN, 4, 4, 0},
        // Nothing is below 0 N: no candidate at all is no failure.
        {"no unloaded run", "first_qualifying", 0.1, 0.0, NaN, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunState run = flights();
        MethodChoice choice = choice_of("qc.flight_time_acceptance_window");
        choice.options["selection"] = c.selection;
        choice.parameters["lower_seconds"] = c.lower;
        // flight_threshold_n sets the force below which a sample counts as unloaded; at 0.0 the
        // zeroed samples no longer count, so no run is read.
        choice.parameters["flight_threshold_n"] = c.threshold;
        expect_figures(run_row(run, choice).outcome,
                       {{"accepted_flight_seconds", c.accepted},
                        {"flight_candidates_read_count", c.read},
                        {"flight_candidates_rejected_count", c.rejected},
                        {"trial_validity_flight_window_admitted", c.admitted}});
    }
}

TEST(FlightWindowGate, ARunOpenAtTheLastSampleEndsThere) {
    RunState run = flights();
    // Unloaded from 235 to the end: 5 samples, 0.05 s, below the window.
    for (std::size_t i = 235; i < 240; ++i) run.signal.samples[i] = 0.0;
    MethodChoice choice = choice_of("qc.flight_time_acceptance_window");
    choice.options["selection"] = "first_qualifying";
    choice.parameters["flight_threshold_n"] = 20.0;
    // upper_seconds is stated here, replacing the 2.0 s default that FlightWindowGate.Declines
    // reads back, while lower_seconds is left to its default.
    choice.parameters["upper_seconds"] = 0.1;
    // The hop and the open run merge into 230-239: 0.1 s, at the upper bound
    // and so accepted; the three longer runs are not.
    expect_figures(run_row(run, choice).outcome,
                   {{"accepted_flight_seconds", 0.1},
                    {"flight_candidates_read_count", 4},
                    {"flight_candidates_rejected_count", 3},
                    {"trial_validity_flight_window_admitted", 1}});
}

TEST(FlightWindowGate, Declines) {
    struct Case {
        const char* name;
        std::optional<std::string> selection;
        std::optional<double> threshold;
        bool takeoff;
        core::RefusalCode code;
        const char* message;
        std::optional<std::size_t> no_number_at = std::nullopt;
        // Defaults to NaN; the last row sets negative infinity instead, which is expected to be
        // refused in the same way as no number.
        double no_number = NaN;
    };
    // With neither stated, the refusal names selection and not flight_threshold_n, so selection is
    // checked first. An unknown selection is refused only once the threshold is also stated.
    const Case cases[] = {
        {"neither stated: the selection decides", std::nullopt, std::nullopt, true,
         core::RefusalCode::required_parameter_unstated,
         "qc.flight_time_acceptance_window publishes no default for selection, so it has to be "
         "stated"},
        {"no threshold", "first_qualifying", std::nullopt, true,
         core::RefusalCode::required_parameter_unstated,
         "qc.flight_time_acceptance_window publishes no default for flight_threshold_n, so it "
         "has to be stated"},
        {"unknown selection", "last", 20.0, true, core::RefusalCode::value_not_accepted,
         "selection does not accept last: it takes first_qualifying, longest_qualifying_batch"},
        {"no takeoff", "first_qualifying", 20.0, false, core::RefusalCode::dependency_unresolved,
         "qc.flight_time_acceptance_window reads what takeoff placed, and that step placed "
         "nothing"},
        // Read as a number, the sample at 120 would leave the 0.4 s flight
        // whole or split it, and the one at 60 could be a flight of its own:
        // the count and the choice are unknown either way.
        {"a sample without a number inside a flight", "longest_qualifying_batch", 20.0, true,
         core::RefusalCode::trace_too_short,
         "qc.flight_time_acceptance_window reads samples 0 through 239, and 1 of 240 samples "
         "carry no number; the first is sample 120",
         120},
        {"an infinity while standing", "first_qualifying", 20.0, true,
         core::RefusalCode::trace_too_short,
         "qc.flight_time_acceptance_window reads samples 0 through 239, and 1 of 240 samples "
         "carry no number; the first is sample 60",
         60, -std::numeric_limits<double>::infinity()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunState run = flights();
        // The takeoff is cleared after flights() has already called place_spine and is not placed
        // again; the expected refusal still names takeoff as having placed nothing.
        if (!c.takeoff) run.takeoff.reset();
        if (c.no_number_at) run.signal.samples[*c.no_number_at] = c.no_number;
        MethodChoice choice = choice_of("qc.flight_time_acceptance_window");
        if (c.selection) choice.options["selection"] = *c.selection;
        if (c.threshold) choice.parameters["flight_threshold_n"] = *c.threshold;
        const Ran ran = run_row(run, choice);
        expect_refusal(ran, c.code, c.message);
        // The 2.0 s default for upper_seconds is expected to be bound in every row, including
        // those refused before any sample is read.
        EXPECT_EQ(ran.outcome.bound.numeric_values.at("upper_seconds"), 2.0);
    }
}

}  // namespace
}  // namespace tavrolin::analysis
