/*
 * Checks a derived construct and method id against the analysis binding table, and lists the
 * quantities the chosen bindings declare. accepts refuses a construct outside the derived
 * constructs, naming them, and refuses a method id that no binding row for the construct carries,
 * naming the ids offered. A match returns no refusal.
 */
#include "batch/derive.hpp"

#include <algorithm>
#include <string>

#include "analysis/binding.hpp"

namespace tavrolin::batch::derive {

std::optional<core::Refusal> accepts(std::string_view construct, std::string_view method_id) {
    const std::vector<std::string_view> constructs = analysis::derived_constructs();
    if (std::find(constructs.begin(), constructs.end(), construct) == constructs.end()) {
        return core::Refusal::build(core::RefusalCode::method_not_implemented, std::string(construct),
                                    std::nullopt, std::nullopt, {},
                                    std::vector<std::string>(constructs.begin(), constructs.end()));
    }
    std::vector<std::string> offered;
    for (const analysis::Binding* row : analysis::bindings_for_construct(construct)) {
        // Returning on the first match means offered is only used when no row matches. It then
        // holds every row's id in table order, with any repeats kept.
        if (row->method_id == method_id) return std::nullopt;
        offered.emplace_back(row->method_id);
    }
    return core::Refusal::method_not_implemented(method_id, construct, std::move(offered));
}

std::vector<std::pair<std::string_view, std::string_view>> declared_quantities(
    const std::map<std::string, analysis::MethodChoice, std::less<>>& derived) {
    std::vector<std::pair<std::string_view, std::string_view>> quantities;
    for (const auto& [construct, choice] : derived) {
        // Every row of the chosen method contributes its outputs, so a method with two rows lists
        // both rows' quantities.
        for (const analysis::Binding* row : analysis::bindings_for_construct(construct)) {
            if (row->method_id != choice.method_id) continue;
            for (const analysis::Quantity& output : row->outputs) {
                quantities.emplace_back(output.key, output.unit);
            }
        }
    }
    return quantities;
}

}  // namespace tavrolin::batch::derive
