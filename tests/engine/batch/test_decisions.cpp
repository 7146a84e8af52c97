#include <gtest/gtest.h>

#include "batch/decisions.hpp"
#include "batch/derive.hpp"
#include "registry/registry.hpp"

namespace tavrolin::batch::decisions {
namespace {

registry::Method method(std::string id, std::string construct, bool forcing,
                        std::vector<registry::Parameter> parameters = {}) {
    registry::Method m;
    m.id = std::move(id);
    m.construct = std::move(construct);
    if (forcing) {
        m.gui = registry::Gui{};
        m.gui->surfacing = registry::Surfacing::force_a_decision;
    }
    m.parameter = std::move(parameters);
    return m;
}

registry::Parameter parameter(std::string name, bool required, std::vector<double> values) {
    registry::Parameter p;
    p.name = std::move(name);
    p.required = required;
    p.published_values = std::move(values);
    return p;
}

registry::Registry small_registry() {
    registry::Registry r;
    registry::Construct onset;
    onset.title = "Start of the jump";
    r.constructs["movement_onset"] = onset;
    r.methods["onset.b"] = method("onset.b", "movement_onset", true,
                                  {parameter("k", true, {3, 5, 7}), parameter("one", true, {1}),
                                   parameter("free", false, {1, 2})});
    r.methods["onset.a"] = method("onset.a", "movement_onset", false);
    r.methods["weigh.a"] = method("weigh.a", "system_weight", false,
                                  {parameter("duration", true, {0.5, 1.0})});
    r.methods["orphan.a"] = method("orphan.a", "orphan", true);
    return r;
}

TEST(RunDecisions, OnlyForcingConstructsOutsideTheResolvedSetAreOpen) {
    const registry::Registry r = small_registry();
    const std::vector<std::string> path{"system_weight", "movement_onset", "takeoff", "orphan"};
    auto open = unresolved(r, path, {});
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0].message(),
              "Start of the jump is still to be chosen, and 1 of 2 published rules for it force the choice");
    EXPECT_EQ(open[0].published, (std::vector<std::string>{"onset.a", "onset.b"}));
    // Without a construct entry the id itself names it.
    EXPECT_EQ(open[1].label, "orphan");
    EXPECT_EQ(unresolved(r, path, {"movement_onset", "orphan"}).size(), 0u);
}

TEST(RunDecisions, UnnamedValuesOfForcingConstructsOnly) {
    const registry::Registry r = small_registry();
    std::vector<PathEntry> path{{"system_weight", "weigh.a", {}},
                                {"movement_onset", "onset.b", {}},
                                {"takeoff", "", {}}};
    auto values = unresolved_values(r, path);
    ASSERT_EQ(values.size(), 1u);  // system_weight forces nothing
    EXPECT_EQ(values[0].message(), "movement_onset.k is still to be chosen, and onset.b was published 3 ways");
    path[1].stated["k"] = 4.0;  // any number names it
    EXPECT_TRUE(unresolved_values(r, path).empty());
    EXPECT_EQ(values_forcing_a_choice(r, path), 1u);
    path[1].method_id = "onset.unknown";
    EXPECT_TRUE(open_parameters(r, "movement_onset", "onset.unknown", {}).empty());
}

TEST(RunDecisions, NoDerivedChoicesDeclareNothing) {
    EXPECT_TRUE(derive::declared_quantities({}).empty());
}

}  // namespace
}  // namespace tavrolin::batch::decisions
