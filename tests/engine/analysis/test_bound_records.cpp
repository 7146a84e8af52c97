#include <gtest/gtest.h>

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/ids.hpp"
#include "analysis/resolution.hpp"

namespace tavrolin::analysis {
namespace {

using core::ParameterSource;

// Names of every length held in place and just past it, each a prefix of the
// longer ones, and a long name the engine keeps a static copy of; each also
// with one byte raised or lowered (to the lowest and highest bytes too) at
// every position: every window of a comparison read in place meets a first
// difference, and every prefix its longer name.
const std::vector<std::string>& names_differing_anywhere() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> bases;
        for (std::size_t size = 0; size <= 26; ++size) {
            std::string base;
            for (std::size_t i = 0; i < size; ++i) base.push_back(static_cast<char>('a' + i % 26));
            bases.push_back(base);
        }
        bases.emplace_back("weighing_epoch_end_seconds");
        std::vector<std::string> all;
        for (const std::string& base : bases) {
            all.push_back(base);
            for (std::size_t at = 0; at < base.size(); ++at) {
                for (const unsigned char to : {0x00, 0x60, 0x7b, 0xff}) {
                    std::string changed = base;
                    changed[at] = static_cast<char>(to);
                    all.push_back(changed);
                }
            }
        }
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        return all;
    }();
    return names;
}

TEST(BoundNameComparison, AgreesWithTheTextsForEveryPair) {
    const std::vector<std::string>& names = names_differing_anywhere();
    std::vector<BoundName> held;
    std::vector<BoundName> viewed;
    for (const std::string& name : names) {
        held.push_back(BoundName::of(name));
        // A long name is held as its interned copy, so the two are one text,
        // except for a name with a static copy: the same bytes, elsewhere.
        viewed.push_back(BoundName::kept(interned(name)));
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        for (std::size_t j = 0; j < names.size(); ++j) {
            const std::string_view a = names[i];
            const std::string_view b = names[j];
            const std::strong_ordering order = a <=> b;
            ASSERT_EQ(held[i] <=> held[j], order) << i << " / " << j;
            ASSERT_EQ(held[i] == held[j], a == b) << i << " / " << j;
            ASSERT_EQ(held[i] <=> viewed[j], order) << i << " / " << j;
            ASSERT_EQ(viewed[i] == held[j], a == b) << i << " / " << j;
            ASSERT_EQ(held[i] <=> b, order) << i << " / " << j;
            ASSERT_EQ(held[i] == b, a == b) << i << " / " << j;
            ASSERT_EQ(viewed[i] <=> b, order) << i << " / " << j;
        }
    }
}

// One value a rule binds, and what finish should make of a sequence of them:
// the pairs sorted by name then text (equal pairs in the order bound), each
// name's last source, and each name's last number.
struct Bind {
    std::string name;
    std::string text;
    ParameterSource source;
    std::optional<double> number;
};

struct Expected {
    std::vector<NamedText> pairs;
    std::map<std::string, ParameterSource> sources;
    std::map<std::string, double> numbers;
};

Expected expected_of(const std::vector<Bind>& binds) {
    Expected expected;
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const Bind& bind : binds) {
        pairs.emplace_back(bind.name, bind.text);
        expected.sources.insert_or_assign(bind.name, bind.source);
        if (bind.number) expected.numbers.insert_or_assign(bind.name, *bind.number);
    }
    std::stable_sort(pairs.begin(), pairs.end());
    for (const auto& [name, text] : pairs) expected.pairs.emplace_back(name, text);
    return expected;
}

// `count` binds drawn from a few names (so that names repeat), short and
// long, some numbers and some texts, in no order.
std::vector<Bind> binds_of(std::size_t count, std::uint32_t seed) {
    static const std::vector<std::string> pool = {
        "k", "threshold_n", "window_ms", "weighing_epoch_end_seconds", "a",
        "search_floor_seconds", "dispersion", std::string(24, 'x'), "selection",
        "a_name_long_enough_to_be_interned_by_the_engine", "b", "comparison"};
    const ParameterSource sources[] = {ParameterSource::stated, ParameterSource::assumed,
                                       ParameterSource::cited, ParameterSource::measured};
    std::vector<Bind> binds;
    std::uint32_t state = seed;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (std::size_t i = 0; i < count; ++i) {
        Bind bind{pool[next() % pool.size()], "", sources[next() % 4], std::nullopt};
        if (next() % 2 == 0) {
            bind.number = static_cast<double>(next() % 7);
            bind.text = format_number(*bind.number);
        } else {
            bind.text = std::string(next() % 30, static_cast<char>('p' + next() % 3));
        }
        binds.push_back(bind);
    }
    return binds;
}

class FinishOfBinds : public ::testing::TestWithParam<std::pair<std::size_t, std::uint32_t>> {};

TEST_P(FinishOfBinds, SortsThePairsAndKeepsEachNamesLastSourceAndNumber) {
    const auto [count, seed] = GetParam();
    const std::vector<Bind> binds = binds_of(count, seed);
    const MethodChoice choice;
    Resolution resolution = Resolution::open(choice, EntryDefaults::nothing());
    for (const Bind& bind : binds) {
        if (bind.number) {
            resolution.record_measured(bind.name, bind.text, bind.source, *bind.number);
        } else {
            resolution.record(bind.name, bind.text, bind.source);
        }
    }
    const BoundValues bound = std::move(resolution).finish();
    const Expected expected = expected_of(binds);
    EXPECT_EQ(bound.bound_parameters, expected.pairs);
    EXPECT_EQ(bound.parameter_sources, SourceMap(std::map<std::string, ParameterSource, std::less<>>(
                                           expected.sources.begin(), expected.sources.end())));
    EXPECT_EQ(bound.numeric_values, BoundNumbers(std::map<std::string, double, std::less<>>(
                                        expected.numbers.begin(), expected.numbers.end())));
}

// None, a few, as many as are held in place and one more, as many as a
// rule's record holds in place and one more, and many.
INSTANTIATE_TEST_SUITE_P(
    Counts, FinishOfBinds,
    ::testing::Values(std::pair<std::size_t, std::uint32_t>{0, 1}, std::pair{1, 2}, std::pair{3, 3},
                      std::pair{5, 4}, std::pair{6, 5}, std::pair{12, 6}, std::pair{16, 7},
                      std::pair{17, 8}, std::pair{40, 9}, std::pair{40, 10}));

}  // namespace
}  // namespace tavrolin::analysis
