#include "registry/toml_reader.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tavrolin::registry {
namespace {

// Finds the byte a (line, column) position points at.
class LineIndex {
public:
    explicit LineIndex(std::string_view text) : text_(text) {
        starts_.push_back(0);
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n') starts_.push_back(i + 1);
        }
    }

    std::string_view from(const TextPosition& at) const {
        if (at.line == 0 || at.line > starts_.size()) return {};
        std::size_t offset = starts_[at.line - 1];
        for (std::size_t n = 1; n < at.column && offset < text_.size(); ++n) {
            ++offset;
            while (offset < text_.size() &&
                   (static_cast<unsigned char>(text_[offset]) & 0xC0) == 0x80) {
                ++offset;
            }
        }
        return text_.substr(offset);
    }

private:
    std::string_view text_;
    std::vector<std::size_t> starts_;
};

bool is_bare_key_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '-';
}

bool before(const TextSpan& a, const TextSpan& b) {
    return a.begin.line != b.begin.line ? a.begin.line < b.begin.line
                                        : a.begin.column < b.begin.column;
}

// The parser is asked for TOML 1.1 (newlines in inline tables, \e and \x
// escapes, times without seconds) and with it accepts a few unreleased forms
// as well; those are looked for after the parse, at the positions it records.
class BeyondTomlCheck {
public:
    explicit BeyondTomlCheck(std::string_view text) : lines_(text) {}

    void walk(const toml::node& node) {
        if (const auto* table = node.as_table()) {
            for (const auto& [key, child] : *table) {
                check_key(key);
                walk(child);
            }
        } else if (const auto* array = node.as_array()) {
            for (const auto& child : *array) walk(child);
        } else if (node.is_floating_point()) {
            check_float(node);
        }
    }

    const std::optional<std::pair<std::string, TextSpan>>& first() const { return first_; }

private:
    void note(std::string message, const TextSpan& span) {
        if (!first_ || before(span, first_->second)) first_.emplace(std::move(message), span);
    }

    void check_key(const toml::key& key) {
        const TextSpan span = span_of(key.source());
        const std::string_view at = lines_.from(span.begin);
        if (at.empty() || at.front() == '"' || at.front() == '\'') return;
        for (char c : key.str()) {
            if (!is_bare_key_character(c)) {
                note("invalid bare key: a bare key holds only ASCII letters, digits, '-' and '_'",
                     span);
                return;
            }
        }
    }

    void check_float(const toml::node& node) {
        const TextSpan span = span_of(node.source());
        std::string_view at = lines_.from(span.begin);
        if (!at.empty() && (at.front() == '+' || at.front() == '-')) at.remove_prefix(1);
        if (at.size() >= 2 && at[0] == '0' && (at[1] == 'x' || at[1] == 'X')) {
            note("invalid float: a float is written in decimal", span);
        }
    }

    LineIndex lines_;
    std::optional<std::pair<std::string, TextSpan>> first_;
};

}  // namespace

TextSpan span_of(const toml::source_region& region) {
    return TextSpan{{region.begin.line, region.begin.column}, {region.end.line, region.end.column}};
}

std::variant<toml::table, ReadError> parse_toml(std::string_view text) {
    toml::parse_result parsed = toml::parse(text);
    if (parsed.failed()) {
        const toml::parse_error& error = parsed.error();
        std::string message(error.description());
        if (message.find("cannot redefine existing") != std::string::npos) {
            message = "duplicate key";
        }
        return ReadError{std::move(message), span_of(error.source()), std::string(text)};
    }
    toml::table root = std::move(parsed).table();
    BeyondTomlCheck check(text);
    check.walk(root);
    if (const auto& fault = check.first()) {
        return ReadError{fault->first, fault->second, std::string(text)};
    }
    return root;
}

}  // namespace tavrolin::registry
