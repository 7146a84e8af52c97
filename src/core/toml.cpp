#include "core/toml.hpp"

#include <map>
#include <utility>
#include <vector>

namespace tavrolin::core {
namespace toml_cpp {
namespace {

// Gives each repaired string the value TOML reads from the source. The tree
// is walked with a stack of its own, so no depth of nesting can exhaust the
// call stack.
void restore(toml::table& root, const std::vector<StringRepair>& repairs) {
    std::map<std::pair<std::size_t, std::size_t>, const std::string*> at;
    for (const StringRepair& r : repairs) at[{r.at.line, r.at.column}] = &r.value;
    std::vector<toml::node*> pending{&root};
    while (!pending.empty()) {
        toml::node* node = pending.back();
        pending.pop_back();
        if (auto* table = node->as_table()) {
            for (auto&& [key, child] : *table) pending.push_back(&child);
        } else if (auto* array = node->as_array()) {
            for (toml::node& child : *array) pending.push_back(&child);
        } else if (auto* text = node->as_string()) {
            const auto begin = node->source().begin;
            if (auto found = at.find({begin.line, begin.column}); found != at.end()) text->get() = *found->second;
        }
    }
}

}  // namespace
}  // namespace toml_cpp

TextSpan span_of(const toml::source_region& region) {
    return TextSpan{{region.begin.line, region.begin.column}, {region.end.line, region.end.column}};
}

std::variant<toml::table, TomlFault> parse_checked(std::string_view text) {
    TomlCheck check = check_toml(text);
    if (check.refusal) return TomlFault{std::move(check.refusal->first), check.refusal->second, false};
    toml::parse_result parsed = toml::parse(check.for_parser ? std::string_view(*check.for_parser) : text);
    if (parsed.failed()) {
        const toml::parse_error& error = parsed.error();
        return TomlFault{std::string(error.description()), span_of(error.source()), true};
    }
    // The check met syntax TOML does not allow and left it to the parser,
    // which read it all the same: it is refused where the check stopped.
    if (check.left_to_parser) {
        const TextPosition at = *check.left_to_parser;
        return TomlFault{"invalid TOML: the text breaks TOML 1.1 syntax here",
                         TextSpan{at, {at.line, at.column + 1}}, false};
    }
    toml::table root = std::move(parsed).table();
    if (!check.repairs.empty()) toml_cpp::restore(root, check.repairs);
    return root;
}

}  // namespace tavrolin::core
