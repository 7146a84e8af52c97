// Which operator reads a parameter: the first row of the slot's own part of
// the operator table with that parameter, and none for any other name, of a
// row's length or not.

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/slots/movement_onset.hpp"
#include "analysis/slots/takeoff.hpp"

namespace tavrolin::analysis {
namespace {

using OperatorFor = std::optional<KeptText> (*)(std::string_view);
using Rows = std::span<const slots::movement_onset::OperatorRow>;

// The answer of a plain search through the rows.
std::optional<std::string_view> first_reading(Rows rows, std::string_view name) {
    for (const auto& row : rows) {
        if (row.parameter == name) return row.operator_id;
    }
    return std::nullopt;
}

TEST(OperatorRows, EachSlotAnswersAsASearchOfItsOwnRows) {
    const auto table = slots::movement_onset::operator_table();
    struct Part {
        const char* slot;
        OperatorFor operator_for;
        Rows rows;
    };
    const Part parts[] = {
        {"takeoff", slots::takeoff::operator_for, table.first(5)},
        {"onset", slots::movement_onset::operator_for, table.subspan(5)},
    };
    for (const Part& part : parts) {
        SCOPED_TRACE(part.slot);
        std::vector<std::string> names = {"", "k", "threshold_n", std::string(63, 's'),
                                          std::string(64, 's'), std::string(200, 's')};
        for (const auto& row : table) {
            const std::string name(row.parameter);
            names.push_back(name);
            names.push_back(name + "s");
            names.push_back(name.substr(0, name.size() - 1));
            std::string changed = name;
            changed.back() = static_cast<char>(changed.back() ^ 1);
            names.push_back(changed);
        }
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            EXPECT_EQ(part.operator_for(name), first_reading(part.rows, name));
        }
    }
}

}  // namespace
}  // namespace tavrolin::analysis
