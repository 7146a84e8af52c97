/*
 * Checks the registry compiled into the build against the analysis layer. It covers three things:
 * declared defaults resolve per entry, every binding row names a registry entry, and every
 * published preset can be adopted by a fresh request. Each test starts from compiled_in, which
 * assembles the registry from its compiled-in sources. If the source count is not 25, compiled_in
 * returns nothing and the test skips. A failed assembly or any violation fails the test instead.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "analysis/binding.hpp"
#include "analysis/request.hpp"
#include "analysis/resolution.hpp"
#include "registry/assembly.hpp"
#include "registry/compiled_in.hpp"

namespace tavrolin::analysis {
namespace {

// The registry this build carries; the tests skip while its sources are
// still incomplete.
std::optional<registry::Registry> compiled_in() {
    // The count gates every test: any other number of sources returns no registry, so callers skip
    // rather than fail.
    if (registry::compiled_in_sources().size() != 25) return std::nullopt;
    auto assembled = registry::assemble(registry::compiled_in_sources());
    // assemble returns a variant, and any alternative other than Assembled is a failure.
    // ADD_FAILURE marks the test failed but lets the function return nullopt, so the caller then
    // skips its remaining checks.
    if (!std::holds_alternative<registry::Assembled>(assembled)) {
        ADD_FAILURE() << "the compiled-in registry does not assemble";
        return std::nullopt;
    }
    auto& result = std::get<registry::Assembled>(assembled);
    // Violations only fail this expectation; the registry is still returned, so the later checks
    // still run.
    EXPECT_TRUE(result.violations.empty());
    return std::move(result.registry);
}

TEST(CompiledInDefaults, SpineDetectorsTakeTheirOperatorsDefaults) {
    const auto registry = compiled_in();
    if (!registry) GTEST_SKIP() << "the compiled-in registry sources are not all present";
    const DeclaredDefaults defaults = DeclaredDefaults::of(*registry);
    // One defaults entry per registry method, so every method can be looked up through of_entry.
    EXPECT_EQ(defaults.entries.size(), registry->methods.size());

    const EntryDefaults& onset =
        DeclaredDefaults::of_entry(defaults, "onset.threshold.noise_relative");
    EXPECT_EQ(onset.parameters.at("offset_ms"), 30.0);
    EXPECT_EQ(onset.options.at("selection"), "first");
    // Comparing addresses shows that last_within_band resolves to the very object held for
    // noise_relative, the entry it shares, not an equal copy.
    EXPECT_EQ(&DeclaredDefaults::of_entry(defaults, "onset.threshold.last_within_band"), &onset);

    const EntryDefaults& takeoff =
        DeclaredDefaults::of_entry(defaults, "takeoff.threshold.longest_run");
    // longest_run likewise resolves to the map's own absolute_force entry.
    EXPECT_EQ(&takeoff, &defaults.entries.at("takeoff.threshold.absolute_force"));
    EXPECT_EQ(takeoff.options.at("comparison"), "signed");
    EXPECT_EQ(takeoff.options.at("short_run_handling"), "rank_then_filter");

    // The weighing rules leave dispersion and centre to the registry.
    const EntryDefaults& weighing = DeclaredDefaults::of_entry(defaults, "bwepoch.fixed_window");
    EXPECT_EQ(weighing.options.at("dispersion"), "sample");
    EXPECT_EQ(weighing.options.at("centre"), "mean");
    EXPECT_EQ(DeclaredDefaults::of_entry(defaults, "bwepoch.adaptive_lowest_variance")
                  .options.at("accumulation"),
              "two_pass");
}

// Every row's method is an entry of the registry under the same construct,
// except the two compositions that record under another entry.
TEST(CompiledInDefaults, RowsAreRegistryEntries) {
    const auto registry = compiled_in();
    if (!registry) GTEST_SKIP() << "the compiled-in registry sources are not all present";
    std::vector<std::string> missing;
    for (const Binding& row : bindings()) {
        const auto entry = registry->methods.find(std::string(row.method_id));
        if (entry == registry->methods.end()) {
            missing.emplace_back(row.method_id);
        } else {
            EXPECT_EQ(entry->second.construct, row.construct) << row.method_id;
        }
    }
    // The expected list is exactly these two ids, in the order bindings() yields them; any other
    // missing row fails.
    EXPECT_EQ(missing, (std::vector<std::string>{"onset.threshold.last_within_band",
                                                 "takeoff.threshold.longest_run"}));
}

TEST(CompiledInDefaults, PresetsAdoptIntoAFreshRequest) {
    const auto registry = compiled_in();
    if (!registry) GTEST_SKIP() << "the compiled-in registry sources are not all present";
    // Each preset gets a fresh request, so nothing one adoption sets carries into the next.
    for (const auto& [id, published] : registry->presets) {
        AnalysisRequest request;
        const auto refusal = request.adopt(published);
        // gtest evaluates the streamed message only when the expectation fails, so refusal is
        // dereferenced only when it holds a value.
        EXPECT_FALSE(refusal.has_value()) << id << ": " << refusal->message;
        // Called before onset is copied below, whose declared_defaults pointer is then
        // dereferenced.
        request.reading(*registry);
        // A preset's method finds the registry's option defaults for its entry.
        MethodChoice onset = request.onset;
        const EntryDefaults& declared =
            DeclaredDefaults::of_entry(*onset.declared_defaults, onset.method_id);
        EXPECT_TRUE(declared.options.contains("selection")) << id;
        Resolution resolution = Resolution::open(onset, declared);
        const BoundValues bound = std::move(resolution).finish();
        ASSERT_TRUE(bound.preset.has_value()) << id;
        EXPECT_EQ(bound.preset->id, id);
        // A method taken from a preset is recorded as cited.
        EXPECT_EQ(bound.method_source, core::ParameterSource::cited);
    }
}

}  // namespace
}  // namespace tavrolin::analysis
