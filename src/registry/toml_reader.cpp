#include "registry/toml_reader.hpp"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "registry/toml_check.hpp"

namespace tavrolin::registry {
namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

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

// The parser's own message names the construct it was reading before any
// text of the file it quotes.
std::string without_file_text(const std::string& message) {
    const auto colon = message.find(": ");
    return colon == std::string::npos ? std::string() : message.substr(0, colon);
}

}  // namespace

TextSpan span_of(const toml::source_region& region) {
    return TextSpan{{region.begin.line, region.begin.column}, {region.end.line, region.end.column}};
}

std::variant<toml::table, ReadError> parse_toml(std::string_view text) {
    // The parser skips a byte-order mark and counts lines and columns after
    // it; so does everything here, the quoting of a faulty line included.
    if (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
    TomlCheck check = check_toml(text);
    if (check.refusal) {
        return ReadError{std::move(check.refusal->first), check.refusal->second, std::string(text)};
    }
    toml::parse_result parsed = toml::parse(check.for_parser ? std::string_view(*check.for_parser) : text);
    if (parsed.failed()) {
        const toml::parse_error& error = parsed.error();
        std::string message(error.description());
        std::string plain = without_file_text(message);
        if (message.find("cannot redefine existing") != std::string::npos) {
            message = "duplicate key";
            plain.clear();
        }
        return ReadError{std::move(message), span_of(error.source()), std::string(text), true, std::move(plain)};
    }
    // The check met syntax TOML does not allow and left it to the parser,
    // which read it all the same: it is refused where the check stopped.
    if (check.left_to_parser) {
        const TextPosition at = *check.left_to_parser;
        return ReadError{"invalid TOML: the text breaks TOML 1.1 syntax here",
                         TextSpan{at, {at.line, at.column + 1}}, std::string(text)};
    }
    toml::table root = std::move(parsed).table();
    if (!check.repairs.empty()) restore(root, check.repairs);
    return root;
}

}  // namespace tavrolin::registry
