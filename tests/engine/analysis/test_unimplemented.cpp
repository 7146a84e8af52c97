#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/slots/unimplemented.hpp"

namespace tavrolin::analysis {
namespace {

// A row whose method has no code yet declines by name, and still reports what
// the caller stated for it as unread.
TEST(UnimplementedMethod, DeclinesUnderTheChosenIdAndConstruct) {
    MethodChoice choice;
    choice.method_id = "filter.none";
    choice.options = {{"passband_edge", "none"}};
    choice.method_from_registry_default = true;
    std::vector<std::string> warnings;
    const core::Trial trial{{800.0, 801.0}, 1000.0};
    const ConditioningOutcome outcome = slots::unimplemented_conditioning(trial, choice, warnings);
    ASSERT_TRUE(outcome.refusal.has_value());
    const core::Refusal refusal = outcome.refusal->to_refusal();
    EXPECT_EQ(refusal.code, core::RefusalCode::method_not_implemented);
    EXPECT_EQ(refusal.method_id, "filter.none");
    EXPECT_EQ(refusal.slot, "conditioned_force_signal");
    EXPECT_FALSE(outcome.samples.has_value());
    EXPECT_EQ(outcome.bound.unread_parameters, (std::vector<std::string>{"passband_edge"}));
    EXPECT_EQ(outcome.bound.method_source, core::ParameterSource::assumed);
    EXPECT_TRUE(warnings.empty());
}

}  // namespace
}  // namespace tavrolin::analysis
