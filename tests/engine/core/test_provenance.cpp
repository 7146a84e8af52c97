/*
 * Tests for provenance chains and the plain-text account built from them. chain_of builds a node
 * whose step is marked acquisition-complete and holds copies of its dependencies. walk flattens a
 * chain through collect_into into method ids. The cases check pre-order traversal, lookup by
 * method id, the JSON forms of ParameterSource and PresetAttribution, parameter formatting, and
 * what describe and describe_step produce. Most expectations are exact strings, so any change to
 * wording, number formatting or indentation fails here.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/json_value.hpp"
#include "core/provenance.hpp"
#include "core/reporting.hpp"

namespace tavrolin::core {
namespace {

// Every node built here has a complete acquisition, so the acquisition warning appears only where
// a test clears that flag. The dependency vector is taken by value and moved in, so a named chain
// passed in is copied, not shared.
ProvenanceChain chain_of(std::string method_id, std::vector<ProvenanceChain> depends_on = {}) {
    ProvenanceChain chain;
    chain.step.method_id = std::move(method_id);
    chain.step.acquisition_complete = true;
    chain.depends_on = std::move(depends_on);
    return chain;
}

// collect_into stores references into the chain itself, so the ids are copied out while the chain
// is still alive.
std::vector<std::string> walk(const ProvenanceChain& chain) {
    std::vector<std::reference_wrapper<const ProvenanceChain>> steps;
    chain.collect_into(steps);
    std::vector<std::string> ids;
    for (const ProvenanceChain& step : steps) ids.push_back(step.step.method_id);
    return ids;
}

// shared is copied into both parents, so the walk visits it once under takeoff and again as the
// root's second dependency, giving the sequence root, takeoff, bwepoch, filter.none, bwepoch,
// filter.none.
TEST(ProvenanceChain, PreOrderWalkKeepsSharedStepsTwice) {
    const ProvenanceChain shared = chain_of("bwepoch", {chain_of("filter.none")});
    const ProvenanceChain root = chain_of("jump_height", {chain_of("takeoff", {shared}), shared});
    EXPECT_EQ(walk(root), (std::vector<std::string>{"jump_height", "takeoff", "bwepoch",
                                                    "filter.none", "bwepoch", "filter.none"}));
}

TEST(ProvenanceChain, StepOfFindsTheFirstInPreOrder) {
    // The root and its second dependency both carry the id "x", so the lookup must choose between
    // them.
    ProvenanceChain root = chain_of("x", {chain_of("y"), chain_of("x")});
    root.step.bound_parameters = {{"k", 5.0, ParameterSource::stated}};
    // step_of returns a pointer into the chain, so the address comparison proves the match is the
    // root's own step and not the later copy with the same id.
    const Provenance* top = root.step_of("x");
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top, &root.step);
    EXPECT_EQ(root.step_of("y"), &root.depends_on[0].step);
    EXPECT_EQ(root.step_of("z"), nullptr);
    // The id match is case sensitive.
    EXPECT_EQ(root.step_of("X"), nullptr);
}

TEST(Provenance, BoundParameterPairsInStoredOrder) {
    Provenance p;
    p.bound_parameters = {{"window_seconds", 0.03, ParameterSource::assumed},
                          {"k", 5.0, ParameterSource::cited}};
    // The pairs keep the stored order, "window_seconds" before "k", with no sorting, and the
    // ParameterSource is dropped.
    EXPECT_EQ(bound_parameter_pairs(p),
              (std::vector<std::pair<std::string, double>>{{"window_seconds", 0.03}, {"k", 5.0}}));
}

TEST(ParameterSourceJson, WrittenAndRead) {
    // The wire names are listed in enum order: the loop requires each enumerator's underlying
    // value to equal its index.
    const char* const names[] = {"stated", "assumed", "measured", "recommended", "provisional", "cited"};
    const auto sources = parameter_sources();
    ASSERT_EQ(sources.size(), 6u);
    for (std::size_t i = 0; i < sources.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(sources[i]), i);
        EXPECT_EQ(write_json(to_json(sources[i])), std::string("\"") + names[i] + "\"");
        // Two input forms are accepted: a bare string, and a map with a single key whose value is
        // null.
        EXPECT_EQ(std::get<ParameterSource>(parameter_source_from_json(Json(names[i]))), sources[i]);
        EXPECT_EQ(std::get<ParameterSource>(parameter_source_from_json(Json{{names[i], nullptr}})),
                  sources[i]);
    }
    // The near misses all fail with exact messages: a wrong case, two keys, an empty map, a
    // non-null payload, and the non-string scalars and an array.
    const struct {
        Json value;
        const char* error;
    } refused[] = {
        {Json("Cited"),
         "unknown variant `Cited`, expected one of `stated`, `assumed`, `measured`, `recommended`, "
         "`provisional`, `cited`"},
        {Json{{"cited", nullptr}, {"stated", nullptr}},
         "invalid value: map, expected map with a single key"},
        {Json::object(), "invalid value: map, expected map with a single key"},
        {Json{{"cited", 1}}, "invalid type: integer `1`, expected unit variant `cited` holding null"},
        {Json(5), "invalid type: integer `5`, expected string or map"},
        {Json(true), "invalid type: boolean `true`, expected string or map"},
        {Json(nullptr), "invalid type: null, expected string or map"},
        {Json::array({"cited"}), "invalid type: sequence, expected string or map"},
    };
    for (const auto& c : refused) {
        const auto result = parameter_source_from_json(c.value);
        // The result holds either the source or a message; dump prints the offending input if the
        // wrong alternative comes back.
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.value.dump();
        EXPECT_EQ(std::get<std::string>(result), c.error);
    }
}

TEST(PresetAttributionJson, OmitsEmptyMaps) {
    PresetAttribution preset{"preset.x", {}, {}};
    // With both maps empty, only the id is written; no empty objects appear.
    EXPECT_EQ(write_json(to_json(preset)), R"({"id":"preset.x"})");
    preset.superseded_options = {{"dispersion", "sample"}};
    EXPECT_EQ(write_json(to_json(preset)),
              R"({"id":"preset.x","superseded_options":{"dispersion":"sample"}})");
    preset.superseded_parameters = {{"k", 5.0}, {"b", std::numeric_limits<double>::infinity()}};
    // Parameters come out in key order, "b" before "k", whatever order they were inserted in.
    // Infinity is written as null, and 5.0 keeps its decimal point in JSON.
    EXPECT_EQ(write_json(to_json(preset)),
              R"({"id":"preset.x","superseded_options":{"dispersion":"sample"},)"
              R"("superseded_parameters":{"b":null,"k":5.0}})");
    // An absent attribution serialises to JSON null.
    EXPECT_EQ(write_json(to_json(std::optional<PresetAttribution>())), "null");
}

TEST(FormatParameters, StoredOrderMessageNumbers) {
    using Pairs = std::vector<std::pair<std::string, double>>;
    EXPECT_EQ(format_parameters(Pairs{}), "{}");
    // Unlike the JSON above, 5.0 prints as 5, and pairs keep their stored order.
    EXPECT_EQ(format_parameters(Pairs{{"k", 5.0}, {"fraction", 0.25}}), "{'k': 5, 'fraction': 0.25}");
    // Small magnitudes print in fixed notation, so 1e-7 shows as 0.0000001, and NaN prints as NaN.
    EXPECT_EQ(format_parameters(Pairs{{"tiny", 1e-7}, {"n", std::numeric_limits<double>::quiet_NaN()}}),
              "{'tiny': 0.0000001, 'n': NaN}");
}

TEST(Describe, RendersTheAccountByteForByte) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // One bare step with a complete acquisition: two lines.
    ProvenanceChain bare = chain_of("flight_time.takeoff_to_touchdown");
    // The first line is the value and its unit; the top step follows, indented two spaces, with
    // its parameters in braces.
    EXPECT_EQ(describe(0.5, "s", bare.step, bare), "0.5 s\n  flight_time.takeoff_to_touchdown {}");
    // An empty unit leaves the first line ending in a space.
    EXPECT_EQ(describe(5.0, "", bare.step, bare), "5 \n  flight_time.takeoff_to_touchdown {}");

    // The registry line: digest alone, then every fact.
    ProvenanceChain digest_only = chain_of("m");
    digest_only.step.registry_digest = "content-0123456789abcdef";
    EXPECT_EQ(describe(1.0, "N", digest_only.step, digest_only),
              "1 N\n  m {}\n  registry content-0123456789abcdef");
    // The copy keeps the digest and adds a pinned and a declared version, which moves the digest
    // into parentheses after them.
    ProvenanceChain stamped = digest_only;
    stamped.step.registry_version = "2026-07-01";
    stamped.step.registry_declared_version = "2026-07-25";
    EXPECT_EQ(describe(1.0, "N", stamped.step, stamped),
              "1 N\n  m {}\n  registry pinned to 2026-07-01 declaring 2026-07-25 "
              "(content-0123456789abcdef)");
    // With no digest and no pinned version, only the declared version is shown, without
    // parentheses.
    ProvenanceChain declared_only = chain_of("m");
    declared_only.step.registry_declared_version = "2026-07-25";
    EXPECT_EQ(describe(1.0, "N", declared_only.step, declared_only),
              "1 N\n  m {}\n  registry declaring 2026-07-25");

    // Parameters in stored order, choices under their step, dependencies depth
    // first; only the top step shows its registry; the acquisition warning last.
    ProvenanceChain filter = chain_of("filter.none");
    filter.choices = {{"edge", "reflect"}};
    // This digest must not appear in the output, because only the top step's registry is rendered;
    // the same holds for onset below.
    filter.step.registry_digest = "content-ffffffffffffffff";
    ProvenanceChain weighing = chain_of("bwepoch.fixed", {filter});
    weighing.step.bound_parameters = {{"window_seconds", 1.0, ParameterSource::assumed}};
    weighing.choices = {{"dispersion", "sample"}};
    ProvenanceChain onset = chain_of("onset.threshold.noise_relative", {weighing});
    onset.step.bound_parameters = {{"k", 5.0, ParameterSource::stated},
                                   {"fraction", 0.25, ParameterSource::cited}};
    onset.choices = {{"direction", "below"}, {"accumulation", "two_pass"}};
    onset.step.registry_digest = "content-0123456789abcdef";
    ProvenanceChain takeoff = chain_of("takeoff.threshold");
    // onset and its whole nested chain render before takeoff. Each dependency level adds two
    // spaces, and choices sit two spaces deeper than their own step.
    ProvenanceChain top = chain_of("time_to_takeoff.onset_to_takeoff", {onset, takeoff});
    top.step.registry_digest = "content-0123456789abcdef";
    // The top step is also passed as the provenance argument, so clearing its flag adds the final
    // warning line.
    top.step.acquisition_complete = false;
    EXPECT_EQ(describe(nan, "seconds", top.step, top),
              "NaN seconds\n"
              "  time_to_takeoff.onset_to_takeoff {}\n"
              "  registry content-0123456789abcdef\n"
              "    onset.threshold.noise_relative {'k': 5, 'fraction': 0.25}\n"
              "      direction = below\n"
              "      accumulation = two_pass\n"
              "      bwepoch.fixed {'window_seconds': 1}\n"
              "        dispersion = sample\n"
              "        filter.none {}\n"
              "          edge = reflect\n"
              "    takeoff.threshold {}\n"
              "  acquisition block incomplete, so this result cannot be declared to match another "
              "lab's");
}

TEST(Describe, ProvenanceArgumentDecidesTheWarning) {
    // The warning follows the value's own provenance, not the chain's top step.
    ProvenanceChain chain = chain_of("m");
    // This provenance is separate from the chain, whose own step stays complete, so the warning
    // can only come from the argument.
    Provenance incomplete;
    incomplete.acquisition_complete = false;
    EXPECT_EQ(describe(2.0, "m", incomplete, chain),
              "2 m\n  m {}\n  acquisition block incomplete, so this result cannot be declared to "
              "match another lab's");
    std::vector<std::string> lines{"before"};
    // describe_step appends to the existing lines. Depth 2 indents by six spaces, which fits two
    // spaces for the top step plus two per level.
    describe_step(chain, 2, lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"before", "      m {}"}));
}

}  // namespace
}  // namespace tavrolin::core
