// The names a batch run accepts for a rule are the names the rule reads: a
// name left off a rule's list that the rule does read would refuse a run
// whose every value reaches its rule, and a name on it the rule never reads
// would be dropped without a word by the batch and the analysis alike.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "analysis/binding.hpp"
#include "analysis/capability.hpp"
#include "analysis/names_read.hpp"
#include "analysis/pipeline.hpp"
#include "analysis/slots/movement_onset.hpp"
#include "batch/engine.hpp"
#include "registry/assembly.hpp"
#include "registry/compiled_in.hpp"
#include "recorded_jump.hpp"

namespace tavrolin::analysis {
namespace {

using testing::recorded_jump;

registry::Registry compiled_registry() {
    auto assembled = registry::assemble(registry::compiled_in_sources());
    return std::get<registry::Assembled>(std::move(assembled)).registry;
}

// The choice a row's rule runs under in a request of the spine defaults.
MethodChoice& choice_for(AnalysisRequest& request, const Binding& row) {
    if (row.slot == "weighing") return request.weighing;
    if (row.slot == "onset") return request.onset;
    if (row.slot == "takeoff") return request.takeoff;
    if (row.is_conditioning()) return request.conditioning[std::string(row.construct)];
    return request.derived[std::string(row.construct)];
}

TEST(NamesARuleReads, NoRuleReadsANameItsListLeavesOut) {
    const std::optional<core::Trial> trial = recorded_jump();
    if (!trial) GTEST_SKIP() << test_support::shared_recording(test_support::countermovement_jump).absent;
    const registry::Registry registry = compiled_registry();

    // Every name the registry or any rule's list holds.
    std::set<std::string> candidates;
    for (const auto& [id, method] : registry.methods) {
        for (const registry::Parameter& parameter : method.parameter) {
            candidates.insert(parameter.name);
        }
    }
    for (const Binding& row : bindings()) {
        if (auto names = capability::names_a_rule_reads(registry, row.method_id)) {
            candidates.insert(names->begin(), names->end());
        }
    }

    std::size_t checked = 0;
    for (const Binding& row : bindings()) {
        const auto listed = capability::names_a_rule_reads(registry, row.method_id);
        if (!listed) continue;
        ASSERT_TRUE(std::is_sorted(listed->begin(), listed->end())) << row.method_id;
        AnalysisRequest request;
        request.weighing.method_id = "bwepoch.fixed_window";
        request.onset.method_id = "onset.threshold.noise_relative";
        request.takeoff.method_id = "takeoff.threshold.absolute_force";
        for (const auto& [id, method] : registry.methods) request.registry_backed_ids.push_back(id);
        MethodChoice& choice = choice_for(request, row);
        choice.method_id = std::string(row.method_id);
        std::vector<std::string> stated;
        for (const std::string& name : candidates) {
            if (std::binary_search(listed->begin(), listed->end(), name)) continue;
            choice.parameters[name] = 1.0;
            stated.push_back(name);
        }
        request.reading(registry);
        auto result = run(*trial, request);
        // A run refused as a whole shows nothing of what the rule read.
        const auto* response = std::get_if<AnalysisResponse>(&result);
        if (response == nullptr) continue;
        const std::string_view entry = records_under(row.method_id);
        const auto bound = std::find_if(
            response->bound_methods.begin(), response->bound_methods.end(),
            [&](const BoundMethod& method) { return method.method_id == entry; });
        if (bound == response->bound_methods.end()) continue;
        for (const std::string& name : stated) {
            EXPECT_NE(std::find(bound->unread_parameters.begin(), bound->unread_parameters.end(),
                                name),
                      bound->unread_parameters.end())
                << row.method_id << " reads " << name << ", which its list leaves out";
        }
        ++checked;
    }
    // Most rules run on the recording with nothing but the spine defaults.
    EXPECT_GT(checked, bindings().size() / 2);
}

// Every rule of the binding table has its list, sorted and without repeats,
// and the list names no rule the table lacks.
TEST(NamesARuleReads, EveryRuleHasOneSortedList) {
    std::vector<std::string_view> ids;
    for (const Binding& row : bindings()) {
        ids.push_back(row.method_id);
        const auto names = names_read(row.method_id);
        ASSERT_TRUE(names.has_value()) << row.method_id;
        EXPECT_TRUE(std::adjacent_find(names->begin(), names->end(),
                                       [](std::string_view a, std::string_view b) {
                                           return !(a < b);
                                       }) == names->end())
            << row.method_id << ": not in byte order, or a name twice";
    }
    std::sort(ids.begin(), ids.end());
    const auto listed = rules_with_names_read();
    EXPECT_EQ(std::vector<std::string_view>(listed.begin(), listed.end()), ids);
    EXPECT_FALSE(names_read("onset.threshold.no_such_rule").has_value());
}

// Every option whose texts are listed is a name its rule reads, each once,
// in byte order of rule and option, and a fixed list names each text once.
TEST(ValuesTaken, EveryListIsOfAnOptionItsRuleReads) {
    const auto options = options_with_values_taken();
    EXPECT_TRUE(std::adjacent_find(options.begin(), options.end(),
                                   [](const auto& a, const auto& b) { return !(a < b); }) ==
                options.end());
    for (const auto& [rule, option] : options) {
        SCOPED_TRACE(std::string(rule) + " " + std::string(option));
        const auto names = names_read(rule);
        ASSERT_TRUE(names.has_value());
        EXPECT_TRUE(std::binary_search(names->begin(), names->end(), option));
        const auto taken = values_taken(rule, option);
        ASSERT_TRUE(taken.has_value());
        if (!taken->texts) continue;
        EXPECT_FALSE(taken->texts->empty());
        std::set<std::string_view> once(taken->texts->begin(), taken->texts->end());
        EXPECT_EQ(once.size(), taken->texts->size());
    }
    EXPECT_FALSE(values_taken("onset.threshold.noise_relative", "k").has_value());
    EXPECT_FALSE(values_taken("onset.threshold.no_such_rule", "selection").has_value());
}

// What each rule asks for as it runs, by rule id.
std::map<std::string, std::set<std::string>>* asked = nullptr;
void note_reads(std::string_view method_id, std::span<const std::string_view> names) {
    auto& into = (*asked)[std::string(method_id)];
    into.insert(names.begin(), names.end());
}

// Notes what each rule asks for into `seen` until it goes, a test left by an
// exception included, so no later test's run calls a watcher into a map gone.
class Watching {
public:
    explicit Watching(std::map<std::string, std::set<std::string>>& seen) {
        asked = &seen;
        watch_reads(&note_reads);
    }
    Watching(const Watching&) = delete;
    Watching& operator=(const Watching&) = delete;
    ~Watching() {
        watch_reads(nullptr);
        asked = nullptr;
    }
};

// A request of the spine defaults with `row`'s rule chosen; with `everything`
// every derived construct also runs its first rule, so a rule finds the
// landmarks it reads.
AnalysisRequest request_for(const registry::Registry& registry, const Binding& row,
                            bool everything) {
    AnalysisRequest request;
    request.weighing.method_id = "bwepoch.fixed_window";
    request.onset.method_id = "onset.threshold.noise_relative";
    request.takeoff.method_id = "takeoff.threshold.absolute_force";
    request.body_mass_kilograms = 70.0;
    for (const auto& [id, method] : registry.methods) request.registry_backed_ids.push_back(id);
    if (everything) {
        for (std::string_view construct : derived_constructs()) {
            request.derived[std::string(construct)].method_id =
                std::string(bindings_for_construct(construct).front()->method_id);
        }
    }
    choice_for(request, row).method_id = std::string(row.method_id);
    return request;
}

// Runs the request, giving a declined rule the first value it names as one
// it takes and a stated number it asks for, until it runs or declines for
// another reason: a rule stopped before its last read shows only part of
// what it reads.
void run_until_it_reads_all(const core::Trial& trial, const registry::Registry& registry,
                            AnalysisRequest request, const Binding& row) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        request.reading(registry);
        const auto result = run(trial, request);
        const auto* response = std::get_if<AnalysisResponse>(&result);
        if (response == nullptr) return;
        MethodChoice& choice = choice_for(request, row);
        bool changed = false;
        for (const DeclinedRule& declined : response->refusals) {
            if (declined.method_id != records_under(row.method_id)) continue;
            const core::Refusal refusal = declined.refusal.to_refusal();
            if (!refusal.parameter || choice.parameters.contains(*refusal.parameter)) continue;
            if (!refusal.available.empty() && !choice.options.contains(*refusal.parameter)) {
                choice.options[*refusal.parameter] = refusal.available.front();
                changed = true;
            } else if (refusal.code == core::RefusalCode::required_parameter_unstated) {
                const std::map<std::string, double> numbers = {
                    {"start_seconds", 1.0}, {"end_seconds", 2.0}, {"box_height_m", 0.3},
                    {"lower_level", 100.0}, {"upper_level", 800.0}};
                const auto number = numbers.find(*refusal.parameter);
                if (number != numbers.end()) {
                    choice.parameters[number->first] = number->second;
                } else if (*refusal.parameter == "frame") {
                    choice.options["frame"] = "takeoff";
                } else {
                    choice.parameters[*refusal.parameter] = 0.1;
                }
                changed = true;
            }
        }
        if (!changed) return;
    }
}

// The list is what the rules ask for as they run: no rule asks for a name
// its list leaves out, and every name on a list is asked for by its rule on
// the recording.
TEST(NamesARuleReads, EachListIsWhatItsRuleAsksForAsItRuns) {
    const std::optional<core::Trial> trial = recorded_jump();
    if (!trial) GTEST_SKIP() << test_support::shared_recording(test_support::countermovement_jump).absent;
    const registry::Registry registry = compiled_registry();
    std::map<std::string, std::set<std::string>> seen;
    {
        const Watching watching(seen);
        for (const Binding& row : bindings()) {
            for (const bool everything : {false, true}) {
                run_until_it_reads_all(*trial, registry, request_for(registry, row, everything), row);
            }
            // Paths the defaults do not take: the last-within-band onset with a
            // tolerance stated, the quietest-window weighing placed by hand.
            if (row.method_id.view() == "onset.threshold.last_within_band") {
                AnalysisRequest request = request_for(registry, row, false);
                request.onset.options["tolerance"] = "at_system_weight";
                run_until_it_reads_all(*trial, registry, request, row);
            }
            if (row.method_id.view() == "bwepoch.adaptive_lowest_variance") {
                AnalysisRequest request = request_for(registry, row, false);
                request.weighing.manual_index = 100;
                run_until_it_reads_all(*trial, registry, request, row);
            }
        }
    }
    for (const auto& [method_id, names] : seen) {
        const auto listed = names_read(method_id);
        if (!listed) continue;  // a rule a composed rule's reader names
        for (const std::string& name : names) {
            EXPECT_TRUE(std::binary_search(listed->begin(), listed->end(), std::string_view(name)))
                << method_id << " asks for " << name << ", which its list leaves out";
        }
    }
    for (const Binding& row : bindings()) {
        const auto listed = names_read(row.method_id);
        const std::set<std::string>& names = seen[std::string(row.method_id)];
        for (std::string_view name : *listed) {
            EXPECT_TRUE(names.contains(std::string(name)))
                << row.method_id << " lists " << name << " and never asks for it";
        }
    }
}

// Every name anyone could think of for a rule: every registry parameter,
// every name on any rule's list, every operator parameter, and one nobody
// reads.
std::set<std::string> every_candidate(const registry::Registry& registry) {
    std::set<std::string> candidates{"no_such_name"};
    for (const auto& [id, method] : registry.methods) {
        for (const registry::Parameter& parameter : method.parameter) {
            candidates.insert(parameter.name);
        }
    }
    for (std::string_view id : rules_with_names_read()) {
        const auto names = names_read(id);
        for (std::string_view name : *names) candidates.emplace(name);
    }
    for (const auto& row : slots::movement_onset::operator_table()) {
        candidates.emplace(row.parameter);
    }
    return candidates;
}

// Over every spine, derived and conditioning rule: a batch run accepts the
// names on the rule's list and refuses every other, each refusal listing only
// names the rule reads, and a single analysis lists exactly those others as
// unread.
TEST(NamesARuleReads, TheBatchAcceptsExactlyTheNamesTheAnalysisReads) {
    const std::optional<core::Trial> trial = recorded_jump();
    if (!trial) GTEST_SKIP() << test_support::shared_recording(test_support::countermovement_jump).absent;
    const registry::Registry registry = compiled_registry();
    const std::set<std::string> candidates = every_candidate(registry);
    const batch::identity::TrialSet no_trials;
    std::size_t compared = 0;
    for (const Binding& row : bindings()) {
        const auto listed = capability::names_a_rule_reads(registry, row.method_id);
        if (!listed) continue;
        const auto reads = [&](const std::string& name) {
            return std::binary_search(listed->begin(), listed->end(), name);
        };

        // The analysis, every candidate off the list stated at once: each is
        // unread, and nothing else is. (That every name on the list is read
        // is what the rules asked for as they ran shows, above.)
        AnalysisRequest request = request_for(registry, row, false);
        MethodChoice& choice = choice_for(request, row);
        std::vector<std::string> unread_expected;
        for (const std::string& name : candidates) {
            if (reads(name)) continue;
            choice.parameters[name] = 1.0;
            unread_expected.push_back(name);
        }
        request.reading(registry);
        const auto result = run(*trial, request);
        if (const auto* response = std::get_if<AnalysisResponse>(&result)) {
            const auto bound = std::find_if(
                response->bound_methods.begin(), response->bound_methods.end(),
                [&](const BoundMethod& method) {
                    return method.method_id == records_under(row.method_id);
                });
            if (bound != response->bound_methods.end()) {
                std::vector<std::string> unread = bound->unread_parameters;
                std::sort(unread.begin(), unread.end());
                EXPECT_EQ(unread, unread_expected) << row.method_id;
                ++compared;
            }
        }

        // The batch, one candidate at a time.
        for (const std::string& name : candidates) {
            batch::BatchRequest batch;
            batch.request = request_for(registry, row, false);
            choice_for(batch.request, row).parameters[name] = 1.0;
            batch.request.reading(registry);
            const auto outcome = batch::engine::analyse(no_trials, batch, registry);
            const auto* refusal = std::get_if<batch::RunRefusal>(&outcome);
            const bool refused_as_unread =
                refusal != nullptr && refusal->code == core::RefusalCode::unknown_parameter;
            EXPECT_EQ(refused_as_unread, !reads(name)) << row.method_id << " " << name;
            if (refused_as_unread) {
                EXPECT_EQ(refusal->message,
                          core::Refusal::unknown_parameter(row.method_id, name, *listed).message);
            }
        }
    }
    // Most rules run on the recording with nothing but the spine defaults.
    EXPECT_GT(compared, bindings().size() / 2);
}

}  // namespace
}  // namespace tavrolin::analysis
