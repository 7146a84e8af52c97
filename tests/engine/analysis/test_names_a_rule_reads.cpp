// The names a batch run accepts for a rule are the names the rule reads: a
// name left off a rule's list that the rule does read would refuse a run
// whose every value reaches its rule.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "analysis/binding.hpp"
#include "analysis/capability.hpp"
#include "analysis/pipeline.hpp"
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
    if (!trial) GTEST_SKIP() << "no shared recordings at " << TAVROLIN_SHARED_DATA;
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

}  // namespace
}  // namespace tavrolin::analysis
