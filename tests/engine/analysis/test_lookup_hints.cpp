// The lookups a run repeats keep hints by the address of the text asked
// about. With many texts asked about, hints share slots and push each other
// around; each answer must still be the one a plain search gives, for the
// bytes held at the time, round after round.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "analysis/binding.hpp"
#include "analysis/request.hpp"

namespace tavrolin::analysis {
namespace {

// Every row's id, each in a buffer of its own, then the same ids with their
// last byte changed, and the unchanged ids again.
std::vector<std::string> texts_in_rounds() {
    std::vector<std::string> ids;
    for (const Binding& row : bindings()) ids.emplace_back(row.method_id);
    std::vector<std::string> changed = ids;
    for (std::string& id : changed) id.back() = '#';
    std::vector<std::string> all = ids;
    all.insert(all.end(), changed.begin(), changed.end());
    all.insert(all.end(), ids.begin(), ids.end());
    return all;
}

// Asks check about every text of texts_in_rounds, three rounds over. After
// the first round a buffer takes the text of another where the two have one
// length: one address, other bytes.
template <typename Check>
void ask_in_rounds(Check check) {
    std::vector<std::string> held = texts_in_rounds();
    const std::vector<std::string> original = held;
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < held.size(); ++i) {
            const std::string& wanted = original[(i + static_cast<std::size_t>(round)) % held.size()];
            if (wanted.size() == held[i].size()) held[i].assign(wanted);
            check(held[i]);
        }
    }
}

TEST(LookupHints, BindingForAnswersAsAPlainSearchWhateverTheSlotsHold) {
    const auto first_row = [](std::string_view id) -> const Binding* {
        for (const Binding& row : bindings()) {
            if (row.method_id == id) return &row;
        }
        return nullptr;
    };
    ask_in_rounds([&](const std::string& text) {
        EXPECT_EQ(binding_for(text), first_row(text)) << text;
    });
}

TEST(LookupHints, IsBackedAnswersAsAPlainSearchWhateverTheSlotsHold) {
    std::vector<std::string> registry_ids;
    // Half the rows' ids are listed; the other half only by a longer id.
    for (std::size_t i = 0; i < bindings().size(); ++i) {
        const std::string id(bindings()[i].method_id);
        registry_ids.push_back(i % 2 == 0 ? id : id + "~");
    }
    std::sort(registry_ids.begin(), registry_ids.end());
    registry_ids.erase(std::unique(registry_ids.begin(), registry_ids.end()), registry_ids.end());
    AnalysisRequest request;
    request.registry_method_ids = std::make_shared<const std::vector<std::string>>(registry_ids);
    const auto listed = [&](std::string_view id) {
        return std::find(registry_ids.begin(), registry_ids.end(), id) != registry_ids.end();
    };
    ask_in_rounds([&](const std::string& text) {
        EXPECT_EQ(request.is_backed(text), listed(text)) << text;
    });
}

}  // namespace
}  // namespace tavrolin::analysis
