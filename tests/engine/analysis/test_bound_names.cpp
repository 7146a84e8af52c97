#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/resolution.hpp"
#include "core/series.hpp"

namespace tavrolin::analysis {
namespace {

// Short, at the edge of what is held in place, past it, one of the static
// names, and one long enough to be interned.
const std::vector<std::string>& names_of_every_length() {
    static const std::vector<std::string> names = {
        "",
        "k",
        "window_ms",
        std::string(24, 'a'),
        std::string(25, 'b'),
        "weighing_epoch_end_seconds",
        "a_name_built_by_a_rule_" + std::string(40, 'z'),
    };
    return names;
}

class BoundNameOf : public ::testing::TestWithParam<std::string> {};

TEST_P(BoundNameOf, ReadsAsItsTextAfterTheTextIsGone) {
    std::string text = GetParam();
    const BoundName name = BoundName::of(text);
    const BoundName built(text);
    const BoundName copied = name;
    text.assign(text.size(), '#');  // the rule's own copy changes or dies
    text.clear();
    for (const BoundName* each : {&name, &built, &copied}) {
        EXPECT_EQ(each->view(), GetParam());
        EXPECT_EQ(std::string(*each), GetParam());
    }
    EXPECT_EQ(name, built);
}

INSTANTIATE_TEST_SUITE_P(EveryLength, BoundNameOf, ::testing::ValuesIn(names_of_every_length()));

// The names above, one starting with a byte above 0x7f, and operator ids both
// as their static texts and as copies of them.
const std::vector<std::string>& texts_of_every_length() {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> all = names_of_every_length();
        all.emplace_back("\xc3\xa9t\xc3\xa9");
        all.emplace_back("\x7f");
        all.emplace_back(core::operator_id(core::IntegrationRule::trapezoid));
        all.emplace_back(core::direction_operator_id(true));
        all.emplace_back(core::direction_operator_id(false));
        return all;
    }();
    return texts;
}

TEST(BoundName, OrdersAsItsText) {
    for (const std::string& a : texts_of_every_length()) {
        for (const std::string& b : texts_of_every_length()) {
            EXPECT_EQ(BoundName::of(a) <=> BoundName::of(b), a <=> b) << a << " / " << b;
            EXPECT_EQ(BoundName::of(a) == BoundName::of(b), a == b) << a << " / " << b;
            EXPECT_EQ(BoundName::of(a) <=> std::string_view(b), a <=> b) << a << " / " << b;
            EXPECT_EQ(BoundName::of(a) == std::string_view(b), a == b) << a << " / " << b;
            EXPECT_EQ(BoundText::of(a) <=> BoundText::of(b), a <=> b) << a << " / " << b;
            EXPECT_EQ(BoundText::of(a) == BoundText::of(b), a == b) << a << " / " << b;
            EXPECT_EQ(BoundText::of(a) <=> std::string_view(b), a <=> b) << a << " / " << b;
            EXPECT_EQ(BoundText(a) == b, a == b) << a << " / " << b;
        }
    }
}

// A bound text, however made, copied, moved or assigned, reads as its text
// after the text it was made from is gone.
class BoundTextOf : public ::testing::TestWithParam<std::string> {};

TEST_P(BoundTextOf, ReadsAsItsTextAfterTheTextIsGone) {
    std::string text = GetParam();
    const BoundText of = BoundText::of(text);
    const BoundText built(text);
    const BoundText copied = of;
    BoundText moved_from = built;
    const BoundText moved = std::move(moved_from);
    BoundText assigned("x");
    assigned = copied;
    BoundText move_assigned(std::string(40, 'x'));
    move_assigned = BoundText(built);
    text.assign(text.size(), '#');
    text.clear();
    const std::vector<const BoundText*> all = {&of,    &built,    &copied,
                                               &moved, &assigned, &move_assigned};
    for (const BoundText* each : all) {
        EXPECT_EQ(each->view(), GetParam());
        EXPECT_EQ(std::string(*each), GetParam());
        EXPECT_EQ(each->size(), GetParam().size());
    }
}

INSTANTIATE_TEST_SUITE_P(EveryLength, BoundTextOf, ::testing::ValuesIn(texts_of_every_length()));

// An operator id's own static text is held as a view of it; the same bytes
// anywhere else are copied.
TEST(BoundText, ViewsOnlyTheStaticOperatorIds) {
    for (const std::string_view id :
         {core::operator_id(core::IntegrationRule::simpson),
          core::operator_id(core::IntegrationStart{core::IntegrationStart::Kind::detected_onset, 3}),
          core::operator_id(core::IntegrationAnchor{core::AnchorTwoPoint{1, 2}}),
          core::direction_operator_id(false)}) {
        EXPECT_EQ(BoundText::of(id).data(), id.data()) << id;
        const std::string copy(id);
        const BoundText own = BoundText::of(copy);
        EXPECT_NE(own.data(), copy.data()) << id;
        EXPECT_EQ(own, id);
    }
}

// A few names inserted in a scrambled order, some twice, then some taken and
// some dropped: the values read as the std::map they stand in for at every
// step, whether they fit in place or not.
class NamedValuesAsAMap : public ::testing::TestWithParam<std::size_t> {};

template <typename V>
void expect_as_map(const NamedValues<V>& values, const std::map<std::string, V>& model) {
    ASSERT_EQ(values.size(), model.size());
    EXPECT_EQ(values.empty(), model.empty());
    auto expected = model.begin();
    for (const auto& [name, value] : values) {
        EXPECT_EQ(name.view(), expected->first);
        EXPECT_EQ(value, expected->second);
        EXPECT_EQ(values.at(expected->first), expected->second);
        ++expected;
    }
}

TEST_P(NamedValuesAsAMap, InsertTakeKeepCopyMove) {
    const std::size_t count = GetParam();
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
        // Scrambled, and every third one too long to be held in place.
        const std::size_t at = (i * 7 + 3) % count;
        names.push_back(std::string(1, static_cast<char>('a' + at)) +
                        (at % 3 == 0 ? std::string(30, 'x') : std::string()));
    }
    NamedValues<double> values;
    std::map<std::string, double> model;
    for (std::size_t i = 0; i < count; ++i) {
        values.insert_or_assign(names[i], static_cast<double>(i));
        model.insert_or_assign(names[i], static_cast<double>(i));
        expect_as_map(values, model);
    }
    // A name bound again keeps its place and takes the later value.
    for (std::size_t i = 0; i < count; i += 2) {
        values.assign_named(BoundName::of(names[i]), 100.0 + static_cast<double>(i));
        model.insert_or_assign(names[i], 100.0 + static_cast<double>(i));
    }
    expect_as_map(values, model);
    // As a map's insert, an entry already held stays.
    if (count > 0) {
        values.insert({BoundName::of(names[0]), -1.0});
        expect_as_map(values, model);
    }

    const NamedValues<double> copy = values;
    NamedValues<double> moved_from = copy;
    const NamedValues<double> moved = std::move(moved_from);
    EXPECT_EQ(copy, values);
    EXPECT_EQ(moved, values);
    expect_as_map(moved, model);
    EXPECT_TRUE(moved_from.empty());

    for (std::size_t i = 1; i < count; i += 3) {
        const auto taken = values.take(names[i]);
        ASSERT_TRUE(taken.has_value());
        EXPECT_EQ(taken->first.view(), names[i]);
        EXPECT_EQ(taken->second, model.at(names[i]));
        model.erase(names[i]);
        EXPECT_FALSE(values.take(names[i]).has_value());
        expect_as_map(values, model);
    }
    values.keep_only([](std::string_view name) { return name.size() == 1; });
    std::erase_if(model, [](const auto& entry) { return entry.first.size() != 1; });
    expect_as_map(values, model);
    EXPECT_FALSE(values.contains(std::string(1, 'a') + std::string(30, 'x')));
}

INSTANTIATE_TEST_SUITE_P(Sizes, NamedValuesAsAMap,
                         ::testing::Values(std::size_t{0}, std::size_t{1}, std::size_t{2},
                                           std::size_t{3}, std::size_t{5}, std::size_t{9},
                                           std::size_t{17}));

// Bound pairs whose texts are their own heap copies, inserted at scrambled
// places, some erased, then moved and moved again: they read as a vector of
// plain texts at every step, held in place or not.
class BoundPairsAsAVector : public ::testing::TestWithParam<std::size_t> {};

void expect_as_vector(const BoundPairs& pairs,
                      const std::vector<std::pair<std::string, std::string>>& model) {
    ASSERT_EQ(pairs.size(), model.size());
    for (std::size_t i = 0; i < model.size(); ++i) {
        EXPECT_EQ(pairs[i].first.view(), model[i].first);
        EXPECT_EQ(pairs[i].second.view(), model[i].second);
    }
}

TEST_P(BoundPairsAsAVector, InsertEraseMove) {
    const std::size_t count = GetParam();
    BoundPairs pairs;
    std::vector<std::pair<std::string, std::string>> model;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = (i * 5 + 1) % (model.size() + 1);
        const std::string name = std::to_string(100 + i);
        // Every other text too long to be held in place, so its own copy.
        std::string text = std::string(i % 2 == 0 ? 40 : 3, static_cast<char>('a' + i % 26));
        pairs.insert_at(at, NamedText(BoundName::of(name), BoundText(text)));
        model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), {name, text});
        expect_as_vector(pairs, model);
    }
    for (std::size_t i = 0; i < model.size(); i += 2) {
        pairs.erase_at(i);
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(i));
        expect_as_vector(pairs, model);
    }
    BoundPairs moved = std::move(pairs);
    EXPECT_TRUE(pairs.empty());
    expect_as_vector(moved, model);
    BoundPairs again;
    again.emplace_back(BoundName::of("x"), BoundText(std::string(50, 'x')));
    again = std::move(moved);
    expect_as_vector(again, model);
    const BoundPairs copy = again;
    expect_as_vector(copy, model);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BoundPairsAsAVector,
                         ::testing::Values(std::size_t{0}, std::size_t{1}, std::size_t{3},
                                           std::size_t{4}, std::size_t{5}, std::size_t{9}));

// A rule reading more names than are held in place still tells every name
// it read from those it did not.
class ReadNames : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ReadNames, UnreadAreExactlyTheOthers) {
    const std::size_t read = GetParam();
    MethodChoice choice;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < 30; ++i) {
        names.push_back("name_" + std::string(i % 2 == 0 ? 25 : 1, 'n') + std::to_string(100 + i));
        choice.parameters.emplace(names.back(), static_cast<double>(i));
    }
    Resolution resolution = Resolution::open(choice, EntryDefaults::nothing());
    for (std::size_t i = 0; i < read; ++i) {
        // Each name read twice, as a rule may.
        resolution.stated(names[i]);
        resolution.stated(names[i]);
    }
    const BoundValues bound = std::move(resolution).finish();
    std::vector<std::string> unread(names.begin() + static_cast<std::ptrdiff_t>(read), names.end());
    std::sort(unread.begin(), unread.end());
    EXPECT_EQ(bound.unread_parameters, unread);
}

INSTANTIATE_TEST_SUITE_P(Counts, ReadNames,
                         ::testing::Values(std::size_t{0}, std::size_t{11}, std::size_t{12},
                                           std::size_t{13}, std::size_t{30}));

}  // namespace
}  // namespace tavrolin::analysis
