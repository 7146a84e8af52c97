#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../shared_recordings.hpp"
#include "analysis/capability.hpp"
#include "batch/decisions.hpp"
#include "batch/derive.hpp"
#include "batch/engine.hpp"
#include "batch/fingerprint.hpp"
#include "registry/assembly.hpp"
#include "registry/compiled_in.hpp"

namespace tavrolin::batch {
namespace {

namespace fs = std::filesystem;

registry::Registry compiled_registry() {
    auto assembled = registry::assemble(registry::compiled_in_sources());
    return std::get<registry::Assembled>(std::move(assembled)).registry;
}

BatchRequest spine_request(const registry::Registry& registry) {
    BatchRequest batch;
    analysis::AnalysisRequest& request = batch.request;
    request.weighing.method_id = "bwepoch.fixed_window";
    request.onset.method_id = "onset.threshold.noise_relative";
    request.takeoff.method_id = "takeoff.threshold.absolute_force";
    request.registry_backed_ids = {"bwepoch.fixed_window", "onset.threshold.noise_relative",
                                   "takeoff.threshold.absolute_force"};
    // Name one published value of each multi-valued spine parameter.
    for (auto* choice : {&request.weighing, &request.onset, &request.takeoff}) {
        for (const auto& [name, values] :
             decisions::published_choices(registry.methods.at(choice->method_id))) {
            choice->parameters[name] = values.front();
        }
    }
    request.reading(registry);
    // The registry this build carries forces choices on the spine; these
    // tests take them as made unless they say otherwise.
    return BatchRequest::resolving(std::move(batch), {"system_weight", "movement_onset", "takeoff"});
}

std::optional<std::string> recorded_jump_text() {
    const test_support::SharedRecording recording =
        test_support::shared_recording(test_support::countermovement_jump);
    if (!recording) return std::nullopt;
    std::ifstream in(recording.file, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class BatchRun : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("tavrolin-batch-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
        registry = compiled_registry();
    }
    void TearDown() override { fs::remove_all(root); }

    void write(const std::string& name, const std::string& text) {
        std::ofstream(root / name, std::ios::binary) << text;
    }

    identity::TrialSet walked(std::optional<std::string> pattern = std::nullopt,
                              std::optional<double> sentinel = std::nullopt) {
        identity::SourceFormat format;
        format.suffixes = {".txt"};
        format.sample_rate_hz = 1000.0;
        format.sentinel = sentinel;
        format.separator = core::FieldSeparator::of_whitespace();
        return std::get<identity::TrialSet>(identity::TrialSet::walk(root, format, pattern));
    }

    fs::path root;
    registry::Registry registry;
};

TEST_F(BatchRun, AnUnimplementedDerivedChoiceDeclinesBeforeAnyFileIsRead) {
    write("t1.txt", "not a number\n");
    struct Case {
        const char* construct;
        const char* method;
        const char* method_id;
        std::optional<std::string> slot;
    };
    const Case cases[] = {{"no_such_construct", "x", "no_such_construct", std::nullopt},
                          {"jump_height.takeoff_frame", "takeoff.threshold.absolute_force",
                           "takeoff.threshold.absolute_force", "jump_height.takeoff_frame"}};
    for (const Case& c : cases) {
        BatchRequest batch = spine_request(registry);
        batch.request.derived[c.construct].method_id = c.method;
        auto outcome = engine::analyse(walked(), batch, registry);
        ASSERT_TRUE(std::holds_alternative<RunRefusal>(outcome)) << c.construct;
        const RunRefusal& refusal = std::get<RunRefusal>(outcome);
        EXPECT_EQ(refusal.code, core::RefusalCode::method_not_implemented);
        auto expected = derive::accepts(c.construct, c.method);
        ASSERT_TRUE(expected.has_value());
        EXPECT_EQ(expected->method_id, c.method_id);
        EXPECT_EQ(expected->slot, c.slot);
        EXPECT_EQ(refusal.message, expected->message);
        EXPECT_TRUE(refusal.decisions.empty());
    }
    EXPECT_FALSE(derive::accepts("jump_height.takeoff_frame", "jumpheight.takeoff.impulse_momentum").has_value());
}

TEST_F(BatchRun, ANameNoRuleReadsDeclinesBeforeAnyFileIsRead) {
    write("t1.txt", "not a number\n");
    struct Case {
        analysis::MethodChoice analysis::AnalysisRequest::*choice;
        bool option;
        const char* name;
    };
    const Case cases[] = {
        {&analysis::AnalysisRequest::takeoff, false, "threshhold_n"},
        {&analysis::AnalysisRequest::onset, false, "kk"},
        {&analysis::AnalysisRequest::weighing, true, "centr"},
    };
    for (const Case& c : cases) {
        BatchRequest batch = spine_request(registry);
        analysis::MethodChoice& choice = batch.request.*c.choice;
        if (c.option) {
            choice.options[c.name] = "mean";
        } else {
            choice.parameters[c.name] = 1.0;
        }
        auto outcome = engine::analyse(walked(), batch, registry);
        ASSERT_TRUE(std::holds_alternative<RunRefusal>(outcome)) << c.name;
        const RunRefusal& refusal = std::get<RunRefusal>(outcome);
        EXPECT_EQ(refusal.code, core::RefusalCode::unknown_parameter);
        const auto read = analysis::capability::names_a_rule_reads(registry, choice.method_id);
        ASSERT_TRUE(read.has_value());
        EXPECT_TRUE(std::is_sorted(read->begin(), read->end()));
        EXPECT_EQ(refusal.message,
                  core::Refusal::unknown_parameter(choice.method_id, c.name, *read).message);
        EXPECT_EQ(refusal.message.rfind(choice.method_id + " does not read " + c.name + ", and the "
                                        "names it reads are ", 0),
                  0u);

        // Without the rule's entry nothing says what it reads, so nothing is
        // refused for it: the run goes on to its trials.
        registry::Registry without = registry;
        without.methods.erase(choice.method_id);
        EXPECT_FALSE(analysis::capability::names_a_rule_reads(without, choice.method_id));
        auto unchecked = engine::analyse(walked(), batch, without);
        EXPECT_TRUE(std::holds_alternative<BatchResult>(unchecked)) << c.name;
        if (const auto* declined = std::get_if<RunRefusal>(&unchecked)) {
            EXPECT_NE(declined->code, core::RefusalCode::unknown_parameter)
                << c.name << ": " << declined->message;
        }
    }
}

// Conditioning values are checked against the rule that will run: with no
// rule named that is the run's default, which reads no cutoff, so a value for
// one is refused whether the default is named or left to the run.
TEST_F(BatchRun, ConditioningValuesAreCheckedAgainstTheRuleThatWillRun) {
    write("t1.txt", "not a number\n");
    const std::string expected =
        "filter.none does not read cutoff_hz, and the names it reads are passband_edge";
    for (const char* named : {"", "filter.none"}) {
        for (const bool option : {false, true}) {
            BatchRequest batch = spine_request(registry);
            analysis::MethodChoice& conditioning =
                batch.request.conditioning["conditioned_force_signal"];
            conditioning.method_id = named;
            if (option) {
                conditioning.options["cutoff_hz"] = "10";
            } else {
                conditioning.parameters["cutoff_hz"] = 10.0;
            }
            auto outcome = engine::analyse(walked(), batch, registry);
            ASSERT_TRUE(std::holds_alternative<RunRefusal>(outcome)) << "'" << named << "'";
            const RunRefusal& refusal = std::get<RunRefusal>(outcome);
            EXPECT_EQ(refusal.code, core::RefusalCode::unknown_parameter);
            EXPECT_EQ(refusal.message, expected) << "'" << named << "'";
        }
        // The name the default reads passes the check and the run goes on.
        BatchRequest batch = spine_request(registry);
        analysis::MethodChoice& conditioning = batch.request.conditioning["conditioned_force_signal"];
        conditioning.method_id = named;
        conditioning.options["passband_edge"] = "none";
        EXPECT_TRUE(std::holds_alternative<BatchResult>(engine::analyse(walked(), batch, registry)))
            << "'" << named << "'";
    }
}

// An option text the rule that will run does not take refuses the run
// before any trial is read, with the sentence each trial would have given;
// a text a rule decides only as it runs is left to the run.
TEST_F(BatchRun, AnOptionTextItsRuleDoesNotTakeDeclinesBeforeAnyFileIsRead) {
    write("t1.txt", "not a number\n");
    struct Case {
        const char* slot;  // a spine step, else a derived or conditioning construct
        const char* method_id;
        const char* option;
        const char* text;
        const char* message;  // none: the run goes on to its trials
    };
    const Case cases[] = {
        {"weighing", "bwepoch.fixed_window", "centre", "meen",
         "centre does not accept meen: it takes mean, median"},
        {"onset", "onset.threshold.last_within_band", "selection", "lst",
         "selection does not accept lst: it takes last"},
        {"onset", "onset.threshold.noise_relative", "selection", "lst",
         "selection does not accept lst: it takes first, last"},
        {"takeoff", "takeoff.threshold.absolute_force", "comparison", "sined",
         "comparison does not accept sined: it takes signed, magnitude"},
        {"conditioned_force_signal", "", "passband_edge", "low",
         "passband_edge does not accept low: it takes none"},
        {"mechanical_power.peak", "power.peak.instantaneous", "phase", "push",
         "phase does not accept push: it takes braking, propulsion, movement, analysis_window"},
        // One text entailed by other settings: the weighing's dispersion, no
        // window placed by hand, no fraction stated.
        {"onset", "onset.threshold.noise_relative", "degenerate_band", "fraction_of_reference",
         "degenerate_band does not accept fraction_of_reference: it takes refuse"},
        {"onset", "onset.threshold.last_within_band", "sd_convention", "either",
         "sd_convention does not accept either: it takes sample"},
        {"weighing", "bwepoch.fixed_window", "window_anchor", "stated_index",
         "window_anchor does not accept stated_index: it takes trial_start"},
        // Texts the rule takes pass; the lowest-variance search places no
        // window to anchor, so it reads none.
        {"onset", "onset.threshold.noise_relative", "degenerate_band", "refuse", nullptr},
        {"onset", "onset.threshold.noise_relative", "sd_convention", "sample", nullptr},
        {"onset", "onset.threshold.last_within_band", "selection", "last", nullptr},
        {"weighing", "bwepoch.fixed_window", "centre", "median", nullptr},
        {"weighing", "bwepoch.fixed_window", "window_anchor", "trial_start", nullptr},
        {"weighing", "bwepoch.adaptive_lowest_variance", "window_anchor", "stated_index", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method_id) + " " + c.option + " " + c.text);
        BatchRequest batch = spine_request(registry);
        analysis::AnalysisRequest& request = batch.request;
        analysis::MethodChoice* choice = nullptr;
        if (std::string_view(c.slot) == "weighing") {
            choice = &request.weighing;
        } else if (std::string_view(c.slot) == "onset") {
            choice = &request.onset;
        } else if (std::string_view(c.slot) == "takeoff") {
            choice = &request.takeoff;
        } else if (std::string_view(c.slot) == "conditioned_force_signal") {
            choice = &request.conditioning[c.slot];
        } else {
            choice = &request.derived[c.slot];
        }
        if (choice->method_id != c.method_id) {
            choice->method_id = c.method_id;
            choice->parameters.clear();
            if (const auto method = registry.methods.find(c.method_id);
                method != registry.methods.end()) {
                for (const auto& [name, values] : decisions::published_choices(method->second)) {
                    choice->parameters[name] = values.front();
                }
            }
        }
        choice->options[c.option] = c.text;
        auto outcome = engine::analyse(walked(), batch, registry);
        if (c.message == nullptr) {
            EXPECT_TRUE(std::holds_alternative<BatchResult>(outcome))
                << std::get<RunRefusal>(outcome).message;
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<RunRefusal>(outcome));
        const RunRefusal& refusal = std::get<RunRefusal>(outcome);
        EXPECT_EQ(refusal.code, core::RefusalCode::value_not_accepted);
        EXPECT_EQ(refusal.message, c.message);
    }
}

// Only constructs of the path can be declared resolved: a misspelt one would
// leave its decision open under a refusal that never names the typo.
TEST_F(BatchRun, ResolvedNamesOffThePathDeclineTheRunNamingWhatItTakes) {
    write("t1.txt", "not a number\n");
    struct Case {
        std::vector<std::string> resolved;
        const char* message;
    };
    const Case cases[] = {
        {{"movement_onsett", "system_weight"},
         "1 of 2 names in resolved is not a construct on this path: movement_onsett; resolved "
         "takes system_weight, movement_onset, takeoff"},
        {{"bogus"},
         "1 of 1 names in resolved is not a construct on this path: bogus; resolved takes "
         "system_weight, movement_onset, takeoff"},
        {{"takeoff", "Takeoff", "jump_height.takeoff_frame"},
         "2 of 3 names in resolved are not a construct on this path: Takeoff, "
         "jump_height.takeoff_frame; resolved takes system_weight, movement_onset, takeoff"},
    };
    for (const Case& c : cases) {
        BatchRequest batch = spine_request(registry);
        batch.resolved.clear();
        batch = BatchRequest::resolving(std::move(batch), c.resolved);
        auto outcome = engine::analyse(walked(), batch, registry);
        ASSERT_TRUE(std::holds_alternative<RunRefusal>(outcome)) << c.message;
        const RunRefusal& refusal = std::get<RunRefusal>(outcome);
        EXPECT_EQ(refusal.code, core::RefusalCode::value_not_accepted);
        EXPECT_EQ(refusal.message, c.message);
    }
}

TEST_F(BatchRun, AForcedSpineDecisionDeclinesUntilItsConstructIsResolved) {
    for (auto& [id, method] : registry.methods) {
        if (method.gui) method.gui->surfacing = registry::Surfacing::default_and_show;
    }
    registry::Method& onset = registry.methods.at("onset.threshold.noise_relative");
    onset.gui = registry::Gui{};
    onset.gui->surfacing = registry::Surfacing::force_a_decision;
    const std::string label = registry.constructs.at("movement_onset").label.value_or(
        registry.constructs.at("movement_onset").title);
    std::size_t published = 0;
    for (const auto& [id, method] : registry.methods) published += method.construct == "movement_onset";

    BatchRequest batch = spine_request(registry);
    batch.resolved.clear();
    auto declined = engine::analyse(walked(), batch, registry);
    ASSERT_TRUE(std::holds_alternative<RunRefusal>(declined));
    const RunRefusal& refusal = std::get<RunRefusal>(declined);
    EXPECT_EQ(refusal.code, core::RefusalCode::decision_not_made);
    EXPECT_EQ(refusal.message, "1 of 3 choices on this path are still to be made: " + label +
                                   " is still to be chosen, and 1 of " + std::to_string(published) +
                                   " published rules for it force the choice");
    ASSERT_EQ(refusal.decisions.size(), 1u);

    batch = BatchRequest::resolving(std::move(batch), {"movement_onset"});
    auto outcome = engine::analyse(walked(), batch, registry);
    if (auto* values = std::get_if<RunRefusal>(&outcome)) {
        // The chosen rule's own multi-valued parameters may still be open.
        EXPECT_FALSE(values->values.empty()) << values->message;
        EXPECT_TRUE(values->message.find(" values on this path are published more than one way") !=
                    std::string::npos);
    }
}

TEST_F(BatchRun, MassesMustNameTheFoldersSubjectsExactly) {
    write("a_1.txt", "700\n");
    write("c_1.txt", "700\n");
    struct Case {
        std::map<std::string, double> masses;
        std::optional<std::string> pattern;
        const char* message;
        core::RefusalCode code;
    };
    const Case cases[] = {
        {{{"a", 70.0}, {"b", 80.0}}, "{subject}_{trial}",
         "1 of 2 masses name an athlete not in this folder: b\n  it holds a, c",
         core::RefusalCode::value_not_accepted},
        {{{"a", 70.0}}, "{subject}_{trial}", "1 of 2 subjects in this folder have no mass: c",
         core::RefusalCode::required_parameter_unstated},
        {{{"a", 70.0}}, std::nullopt,
         "1 of 1 masses name an athlete not in this folder: a\n  it names no athlete, so --pattern "
         "gives it one",
         core::RefusalCode::value_not_accepted},
    };
    for (const Case& c : cases) {
        BatchRequest batch = spine_request(registry);
        batch.body_mass_kilograms_by_subject = c.masses;
        auto outcome = engine::analyse(walked(c.pattern), batch, registry);
        ASSERT_TRUE(std::holds_alternative<RunRefusal>(outcome)) << c.message;
        EXPECT_EQ(std::get<RunRefusal>(outcome).message, c.message);
        EXPECT_EQ(std::get<RunRefusal>(outcome).code, c.code);
    }
}

TEST_F(BatchRun, FailuresAfterAdmissionAreRowsInTheirFixedOrder) {
    write("bad.txt", "700\nheavy\n");
    write("flat.txt", "700\n700\n");
    write("x_dup.txt", "700\n");
    write("x-dup.txt", "1\n");  // not under the pattern
    fs::create_directories(root / "sub");
    std::ofstream(root / "sub" / "x_dup.txt") << "700\n";
    const identity::TrialSet trials = walked("{subject}_{trial}");
    const BatchRequest batch = spine_request(registry);
    auto outcome = engine::analyse(trials, batch, registry);
    ASSERT_TRUE(std::holds_alternative<BatchResult>(outcome)) << std::get<RunRefusal>(outcome).message;
    const BatchResult& result = std::get<BatchResult>(outcome);
    // bad, flat and x-dup miss the pattern; the two x_dup files share an id.
    ASSERT_EQ(result.refusals.size(), 5u);
    for (Count i = 0; i < 5; ++i) {
        EXPECT_EQ(result.refusals[i].trial_id, "");
        EXPECT_EQ(result.refusals[i].ordinal, i);
        EXPECT_EQ(result.refusals[i].code, "trial_identity_unparsed");
    }
    EXPECT_EQ(result.refusals[0].message,
              "bad.txt does not match the declared pattern {subject}_{trial}, so this run has no "
              "name for it");
    EXPECT_EQ(result.refusals[0].available, "{subject}_{trial}");
    EXPECT_EQ(result.refusals[3].parameter, "x_dup.txt");
    EXPECT_EQ(result.refusals[3].available, "x_dup");
    EXPECT_TRUE(result.results.empty());
    EXPECT_EQ(result.run.trial_identity, "declared_pattern {subject}_{trial}");
    EXPECT_EQ(result.coverage.line(),
              "files 5, 5 carrying a declared trial suffix and 0 not, 0 of 5 named, results 0 of 0 "
              "trials, computed 0 of 0, refused 0 of 0, excluded 0 of 0, a refusal code on 0 of 0");
}

TEST_F(BatchRun, AnUnreadableFileIsARefusalRowAResultRowAndDescriptions) {
    write("t1.txt", "700\nheavy\n");
    BatchRequest batch = spine_request(registry);
    batch.request.derived["jump_height.takeoff_frame"].method_id =
        "jumpheight.takeoff.impulse_momentum";
    auto outcome = engine::analyse(walked(), batch, registry);
    ASSERT_TRUE(std::holds_alternative<BatchResult>(outcome));
    const BatchResult& result = std::get<BatchResult>(outcome);
    ASSERT_EQ(result.refusals.size(), 1u);
    const RefusalRow& row = result.refusals[0];
    EXPECT_EQ(row.trial_id, "t1");
    EXPECT_EQ(row.ordinal, 0u);
    EXPECT_EQ(row.code, "parameter_not_finite");
    EXPECT_EQ(row.method_id + row.slot + row.parameter + row.value + row.detail + row.available +
                  row.quantity,
              "");
    ASSERT_EQ(result.results.size(), 1u);
    EXPECT_EQ(result.results[0].provenance_id, "");
    EXPECT_EQ(result.results[0].refusal_code, "parameter_not_finite");
    EXPECT_EQ(result.results[0].source_path, (root / "t1.txt").string());
    EXPECT_TRUE(result.results[0].values.empty());
    // The declared quantities of the derived choice are the run's columns.
    ASSERT_FALSE(result.quantities.empty());
    ASSERT_EQ(result.descriptions.size(), result.quantities.size());
    for (const DescriptionRow& description : result.descriptions) {
        EXPECT_EQ(description.account, row.message);
        EXPECT_FALSE(description.value.has_value());
    }
    EXPECT_EQ(result.run.refusal_count, 1u);
    EXPECT_EQ(result.run.computed_count, 0u);
    EXPECT_TRUE(result.population().empty());
    EXPECT_FALSE(result.run.run_fingerprint.has_value());
    EXPECT_EQ(result.coverage.refusal_coded_count, 1u);
}

// A sample without a number inside the push leaves the takeoff velocity, and
// what rests on it, without a number and with no refusal behind it: the
// run's response tells of the samples kept, and the batch, which tells of them
// for every trial that has some, does so once, after the run's other warnings.
TEST_F(BatchRun, TheSamplesKeptAreToldOnceWhereTheRunTellsOfThemToo) {
    const auto text = recorded_jump_text();
    if (!text) GTEST_SKIP() << test_support::shared_recording(test_support::countermovement_jump).absent;
    std::istringstream lines(*text);
    std::string trace;
    std::string line;
    for (std::size_t i = 0; std::getline(lines, line); ++i) {
        trace += (i == 2000 ? "nan" : line) + "\n";
    }
    write("j1.txt", trace);
    const BatchRequest batch = spine_request(registry);
    auto outcome = engine::analyse(walked(), batch, registry);
    ASSERT_TRUE(std::holds_alternative<BatchResult>(outcome));
    const BatchResult& result = std::get<BatchResult>(outcome);
    const std::string kept =
        "of 5000 samples, 0 match the declared missing value and 1 carry no number, all kept "
        "where they are";
    ASSERT_FALSE(result.warnings.empty());
    EXPECT_EQ(std::count_if(result.warnings.begin(), result.warnings.end(),
                            [&](const WarningRow& row) { return row.message == kept; }),
              1);
    EXPECT_EQ(result.warnings.back().message, kept);
    EXPECT_EQ(result.warnings.back().ordinal, result.warnings.size() - 1);
}

TEST_F(BatchRun, RecordedJumpsShareOneProvenanceAndAStableFingerprint) {
    const auto text = recorded_jump_text();
    if (!text) GTEST_SKIP() << test_support::shared_recording(test_support::countermovement_jump).absent;
    write("j1.txt", *text);
    write("j2.txt", *text + "\nnan\n0");
    write("notes.md", "not a trial");
    BatchRequest batch = spine_request(registry);
    core::Acquisition block;
    block.filter_at_capture = "none";
    block.tare_state = "tared";
    block.plate_natural_frequency_hz = 1000.0;
    block.floor_surface = "concrete";
    block.firmware_version = "1";
    batch = BatchRequest::describing(std::move(batch), block);

    auto first = engine::analyse(walked(std::nullopt, 0.0), batch, registry);
    ASSERT_TRUE(std::holds_alternative<BatchResult>(first));
    const BatchResult& result = std::get<BatchResult>(first);
    ASSERT_EQ(result.results.size(), 2u);
    EXPECT_EQ(result.run.computed_count, 2u);
    EXPECT_EQ(result.run.files_without_declared_suffix, 1u);
    EXPECT_FALSE(result.results[0].provenance_id.empty());
    EXPECT_FALSE(result.results[0].values.empty());
    EXPECT_EQ(result.run.samples_carrying_no_number, 1u);
    EXPECT_GE(result.run.samples_matching_the_convention, 1u);
    EXPECT_EQ(result.run.sentinel, "0");
    ASSERT_FALSE(result.warnings.empty());
    EXPECT_EQ(result.warnings.back().trial_id, "j2");
    EXPECT_TRUE(result.warnings.back().message.starts_with("of 5002 samples, "));
    EXPECT_TRUE(result.warnings.back().message.ends_with(
        " match the declared missing value and 1 carry no number, all kept where they are"));
    for (std::size_t i = 1; i < result.provenance.size(); ++i) {
        const ProvenanceRow& a = result.provenance[i - 1];
        const ProvenanceRow& b = result.provenance[i];
        EXPECT_FALSE(std::tie(b.provenance_id, b.quantity, b.depth, b.method_id, b.parameter) <
                     std::tie(a.provenance_id, a.quantity, a.depth, a.method_id, a.parameter));
    }
    EXPECT_EQ(result.population(), (std::vector<std::string>{"j1", "j2"}));
    ASSERT_TRUE(result.run.run_fingerprint.has_value());
    EXPECT_EQ(result.run.request_digest,
              fingerprint::request_digest(batch.request, std::nullopt, {}));

    auto again = engine::analyse(walked(std::nullopt, 0.0), batch, registry);
    const BatchResult& second = std::get<BatchResult>(again);
    EXPECT_EQ(second.run.run_fingerprint, result.run.run_fingerprint);
    EXPECT_EQ(second.run.request_digest, result.run.request_digest);

    fs::remove(root / "j2.txt");
    write("j2.txt", *text);
    auto same = engine::analyse(walked(), batch, registry);
    const BatchResult& identical = std::get<BatchResult>(same);
    EXPECT_EQ(identical.results[0].provenance_id, identical.results[1].provenance_id);
    EXPECT_EQ(identical.run.distinct_provenance_count, 1u);
    EXPECT_NE(identical.run.run_fingerprint, result.run.run_fingerprint);
}

// A batch keeps each path of rules and values it met for the trials after it.
// The last-within-band onset binds the bound of its search as measured on the
// trial: the recording, and the recording after more standing, bind it apart
// and agree in every other input of the path. Each trial is batched alone,
// then beside the other in both orders, and answers as alone: its path, the
// rows stored under it and its descriptions. The bound's text has four
// decimals, and the account of a value shows the number itself.
TEST_F(BatchRun, EachTrialAnswersAsAloneBesideAnother) {
    const auto text = recorded_jump_text();
    if (!text) GTEST_SKIP() << test_support::shared_recording(test_support::countermovement_jump).absent;
    struct Case {
        const char* input;
        double rate;
        std::size_t standing;  // samples of standing put before the recording
    };
    const Case cases[] = {
        // 0.1 s apart at 1000 Hz: the texts differ too.
        {"a bound value and its text", 1000.0, 100},
        // One sample apart at 30 kHz (0.0599 s both as text): the number
        // alone differs, and only the accounts show it.
        {"a bound value alone", 30000.0, 1},
    };
    using Answer = std::vector<std::vector<std::string>>;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        BatchRequest batch;
        analysis::AnalysisRequest& request = batch.request;
        request.weighing.method_id = "bwepoch.fixed_window";
        request.weighing.parameters["duration"] = 1000.0 / c.rate;
        request.onset.method_id = "onset.threshold.last_within_band";
        request.onset.parameters["k"] = 5.0;
        request.takeoff.method_id = "takeoff.threshold.absolute_force";
        // The onset rule is the engine's own composition, in no registry.
        request.registry_backed_ids = {"bwepoch.fixed_window", "takeoff.threshold.absolute_force"};
        for (auto* choice : {&request.weighing, &request.takeoff}) {
            for (const auto& [name, values] :
                 decisions::published_choices(registry.methods.at(choice->method_id))) {
                choice->parameters.try_emplace(name, values.front());
            }
        }
        request.reading(registry);
        batch = BatchRequest::resolving(std::move(batch),
                                        {"system_weight", "movement_onset", "takeoff"});
        const std::string first_line = text->substr(0, text->find('\n') + 1);
        std::string longer;
        for (std::size_t i = 0; i < c.standing; ++i) longer += first_line;
        longer += *text;
        const std::map<std::string, std::string> texts = {{"short", *text}, {"long", longer}};

        // Each trial's answer, by trial id, from a folder of these trials.
        int folders = 0;
        const auto answers = [&](const std::vector<std::pair<std::string, std::string>>& files) {
            const fs::path folder = root / (std::to_string(c.rate) + "-" + std::to_string(folders++));
            fs::create_directories(folder);
            for (const auto& [name, tag] : files) {
                std::ofstream(folder / (name + ".txt"), std::ios::binary) << texts.at(tag);
            }
            identity::SourceFormat format;
            format.suffixes = {".txt"};
            format.sample_rate_hz = c.rate;
            format.separator = core::FieldSeparator::of_whitespace();
            auto done = engine::analyse(
                std::get<identity::TrialSet>(identity::TrialSet::walk(folder, format, std::nullopt)),
                batch, registry);
            std::map<std::string, Answer> by_trial;
            const auto* result = std::get_if<BatchResult>(&done);
            if (result == nullptr) {
                ADD_FAILURE() << std::get<RunRefusal>(done).message;
                return by_trial;
            }
            EXPECT_TRUE(result->refusals.empty());
            for (const ResultRow& trial : result->results) {
                Answer& answer = by_trial[trial.trial_id];
                answer.push_back({trial.provenance_id});
                for (const ProvenanceRow& row : result->provenance) {
                    if (row.provenance_id == trial.provenance_id) answer.push_back(row.cells());
                }
                for (DescriptionRow row : result->descriptions) {
                    if (row.trial_id != trial.trial_id) continue;
                    row.trial_id.clear();
                    answer.push_back(row.cells());
                }
            }
            return by_trial;
        };
        const Answer short_alone = answers({{"short", "short"}})["short"];
        const Answer long_alone = answers({{"long", "long"}})["long"];
        ASSERT_FALSE(short_alone.empty());
        ASSERT_NE(short_alone, long_alone) << "the two trials answer alike";
        auto together = answers({{"1short", "short"}, {"2long", "long"}});
        EXPECT_EQ(together["1short"], short_alone);
        EXPECT_EQ(together["2long"], long_alone);
        together = answers({{"1long", "long"}, {"2short", "short"}});
        EXPECT_EQ(together["1long"], long_alone);
        EXPECT_EQ(together["2short"], short_alone);
    }
}

DescriptionRow row(std::string trial, std::string quantity, std::string account) {
    return DescriptionRow{std::move(trial), "", std::move(quantity), 1.0, "m", "p", std::move(account)};
}

// Each regrouped row's trial, quantity, account and method, in order.
void expect_rows(const std::vector<DescriptionRow>& regrouped,
                 const std::vector<std::vector<std::string>>& expected) {
    ASSERT_EQ(regrouped.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(regrouped[i].trial_id, expected[i][0]) << i;
        EXPECT_EQ(regrouped[i].quantity, expected[i][1]) << i;
        EXPECT_EQ(regrouped[i].account, expected[i][2]) << i;
        EXPECT_EQ(regrouped[i].method_id, expected[i][3]) << i;
    }
}

// Descriptions regrouped by result row from an index, whatever order they
// came in: rows of one trial in their order, each trial after the one before,
// a trial id that keys two result rows given the rows under both, and a trial
// stopped as a whole described once per quantity by its first refusal.
TEST(DescribingTheAbsent, RegroupsByResultRowInAnyOrder) {
    const std::vector<DescriptionRow> descriptions{row("b", "q1", "b one"), row("a", "q1", "a one"),
                                                   row("b", "q2", "b two"), row("a", "q2", "a two")};
    const std::vector<ResultRow> results{{"a", "", "p", "", "", {}},
                                         {"c", "", "", "file_not_read", "s", {}},
                                         {"b", "", "p", "", "", {}},
                                         {"a", "", "p", "", "", {}}};
    std::vector<RefusalRow> refusals(2);
    refusals[0].trial_id = "c";
    refusals[0].method_id = "reader";
    refusals[0].message = "c could not be read";
    refusals[1].trial_id = "c";
    refusals[1].message = "a second refusal of c";
    const std::vector<DescriptionRow> regrouped =
        engine::describing_the_absent(results, descriptions, refusals, {"q1", "q2"});

    const std::vector<std::vector<std::string>> expected{
        {"a", "q1", "a one", "m"}, {"a", "q2", "a two", "m"},
        {"c", "q1", "c could not be read", "reader"}, {"c", "q2", "c could not be read", "reader"},
        {"b", "q1", "b one", "m"}, {"b", "q2", "b two", "m"},
        {"a", "q1", "a one", "m"}, {"a", "q2", "a two", "m"}};
    expect_rows(regrouped, expected);
    EXPECT_EQ(regrouped[2].subject, "s");
    EXPECT_FALSE(regrouped[2].value.has_value());
}

// The order a run makes (result rows ascending by trial id, descriptions
// trial after trial) is merged in one pass, with the same outcome: rows of an
// id no result row keys are dropped, a trial stopped as a whole is described
// by its first refusal, and a trial stopped with no refusal by nothing.
TEST(DescribingTheAbsent, MergesTheRunsOwnOrder) {
    const std::vector<DescriptionRow> descriptions{row("a", "q1", "a one"), row("a", "q2", "a two"),
                                                   row("b", "q1", "b one"), row("d", "q2", "d two"),
                                                   row("e", "q1", "e one")};
    const std::vector<ResultRow> results{{"a", "", "p", "", "", {}},
                                         {"c", "", "", "file_not_read", "s", {}},
                                         {"d", "", "p", "", "", {}},
                                         {"f", "", "", "", "", {}}};
    std::vector<RefusalRow> refusals(1);
    refusals[0].trial_id = "c";
    refusals[0].method_id = "reader";
    refusals[0].message = "c could not be read";
    const std::vector<DescriptionRow> regrouped =
        engine::describing_the_absent(results, descriptions, refusals, {"q1", "q2"});

    const std::vector<std::vector<std::string>> expected{
        {"a", "q1", "a one", "m"}, {"a", "q2", "a two", "m"},
        {"c", "q1", "c could not be read", "reader"}, {"c", "q2", "c could not be read", "reader"},
        {"d", "q2", "d two", "m"}, {"f", "q1", "", ""}, {"f", "q2", "", ""}};
    expect_rows(regrouped, expected);
}

}  // namespace
}  // namespace tavrolin::batch
