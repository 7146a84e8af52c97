/*
 * Checks that option_word gives, for each listed value of the choice enums, exactly the text the
 * registry writes. Most words match their enumerator names, but ResidualComparison::signed_force
 * writes "signed", so a word cannot be assumed to follow the identifier.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "core/onset.hpp"
#include "core/power.hpp"
#include "core/statistics.hpp"
#include "core/takeoff.hpp"
#include "core/trial.hpp"
#include "core/validity.hpp"

namespace tavrolin::core {
namespace {

// The words the registry writes for each choice, byte for byte.
TEST(OptionWords, AsTheRegistryWritesThem) {
    const struct {
        std::string_view word;
        std::string_view expected;
    } cases[] = {
        {option_word(VarianceAccumulation::two_pass), "two_pass"},
        {option_word(VarianceAccumulation::cumulative_sum_of_squares), "cumulative_sum_of_squares"},
        {option_word(CentralTendency::mean), "mean"},
        {option_word(CentralTendency::median), "median"},
        {option_word(CrossingSelection::first), "first"},
        {option_word(CrossingSelection::last), "last"},
        {option_word(ShortRunHandling::rank_then_filter), "rank_then_filter"},
        {option_word(ShortRunHandling::filter_then_rank), "filter_then_rank"},
        {option_word(ResidualComparison::signed_force), "signed"},
        {option_word(ResidualComparison::magnitude), "magnitude"},
        {option_word(ForceTerm::total), "total"},
        {option_word(ForceTerm::net), "net"},
        {option_word(PowerSignConvention::upward_positive), "upward_positive"},
        {option_word(PowerSignConvention::downward_positive), "downward_positive"},
        {option_word(FlightSelection::first_qualifying), "first_qualifying"},
        {option_word(FlightSelection::longest_qualifying_batch), "longest_qualifying_batch"},
    };
    // string_view equality compares length and bytes, so a trailing space or a change of case in
    // any word fails here.
    for (const auto& c : cases) EXPECT_EQ(c.word, c.expected);
}

}  // namespace
}  // namespace tavrolin::core
