#include "core/json.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>

#include "core/assert.hpp"
#include "core/number_text.hpp"

namespace tavrolin::core {
namespace {

bool needs_escape(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// Whether any of eight bytes is a control character, a double quote or a
// backslash (the three tests are exact for a byte's presence).
bool word_needs_escape(std::uint64_t w) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const auto has_zero = [&](std::uint64_t v) { return (v - ones) & ~v & highs; };
    const std::uint64_t below_space = (w - ones * 0x20) & ~w & highs;
    return (below_space | has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\'))) != 0;
}

void append_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;  // the start of the characters that need no escape
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Eight characters at a time while none of them needs an escape.
        while (i + 8 <= text.size()) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, sizeof word);
            if (word_needs_escape(word)) break;
            i += 8;
        }
        if (i >= text.size()) break;
        const auto c = static_cast<unsigned char>(text[i]);
        if (!needs_escape(c)) continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xF]);
        }
    }
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

template <class J>
void write(std::string& out, const J& v, JsonLayout layout, int depth) {
    const bool indented = layout == JsonLayout::indented;
    auto newline = [&](int level) {
        if (!indented) return;
        out.push_back('\n');
        out.append(static_cast<std::size_t>(2 * level), ' ');
    };
    switch (v.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded: out += "null"; break;
        case nlohmann::json::value_t::boolean: out += v.template get<bool>() ? "true" : "false"; break;
        case nlohmann::json::value_t::number_integer:
            out += std::to_string(v.template get<std::int64_t>());
            break;
        case nlohmann::json::value_t::number_unsigned:
            out += std::to_string(v.template get<std::uint64_t>());
            break;
        case nlohmann::json::value_t::number_float: append_json_number(out, v.template get<double>()); break;
        case nlohmann::json::value_t::string:
            append_string(out, v.template get_ref<const std::string&>());
            break;
        case nlohmann::json::value_t::binary: out += "null"; break;
        case nlohmann::json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& element : v) {
                if (!first) out.push_back(',');
                first = false;
                newline(depth + 1);
                write(out, element, layout, depth + 1);
            }
            if (!first) newline(depth);
            out.push_back(']');
            break;
        }
        case nlohmann::json::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out.push_back(',');
                first = false;
                newline(depth + 1);
                append_string(out, it.key());
                out += indented ? ": " : ":";
                write(out, it.value(), layout, depth + 1);
            }
            if (!first) newline(depth);
            out.push_back('}');
            break;
        }
    }
}

}  // namespace

std::string write_json(const Json& value, JsonLayout layout) {
    std::string out;
    write(out, value, layout, 0);
    return out;
}

std::string write_json(const OrderedJson& value, JsonLayout layout) {
    std::string out;
    write(out, value, layout, 0);
    return out;
}

std::string json_string(std::string_view text) {
    std::string out;
    append_string(out, text);
    return out;
}

JsonWriter::Level& JsonWriter::level() {
    TAVROLIN_ASSERT(depth_ > 0, "a JSON value is written inside an object or an array");
    return levels_[depth_ - 1];
}

void JsonWriter::before_value() {
    if (depth_ == 0) return;
    Level& current = level();
    if (current.object) {
        TAVROLIN_ASSERT(after_key_, "a JSON object's value follows its key");
        after_key_ = false;
        return;
    }
    if (!current.empty) out_.push_back(',');
    current.empty = false;
}

void JsonWriter::begin_object() {
    before_value();
    TAVROLIN_ASSERT(depth_ < levels_.size(), "a JSON document nests no deeper than 32 levels");
    levels_[depth_++] = Level{true, true, {}};
    out_.push_back('{');
}

void JsonWriter::end_object() {
    TAVROLIN_ASSERT(level().object && !after_key_, "a JSON object ends after a value");
    --depth_;
    out_.push_back('}');
}

void JsonWriter::begin_array() {
    before_value();
    TAVROLIN_ASSERT(depth_ < levels_.size(), "a JSON document nests no deeper than 32 levels");
    levels_[depth_++] = Level{false, true, {}};
    out_.push_back('[');
}

void JsonWriter::end_array() {
    TAVROLIN_ASSERT(!level().object, "a JSON array ends where it began");
    --depth_;
    out_.push_back(']');
}

void JsonWriter::key(std::string_view name) {
    Level& current = level();
    TAVROLIN_ASSERT(current.object && !after_key_, "a JSON key is written inside an object");
    TAVROLIN_ASSERT(current.empty || current.last_key < name,
                    "the keys of a JSON object are written in byte order, and " +
                        std::string(name) + " came after " + std::string(current.last_key));
    if (!current.empty) out_.push_back(',');
    current.empty = false;
    current.last_key = name;
    append_string(out_, name);
    out_.push_back(':');
    after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
    before_value();
    append_string(out_, text);
}

void JsonWriter::number(double value) {
    before_value();
    append_json_number(out_, value);
}

void JsonWriter::number(std::size_t value) {
    before_value();
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out_.append(digits, end);
}

void JsonWriter::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
}

void JsonWriter::null() {
    before_value();
    out_ += "null";
}

void JsonWriter::value(const Json& value) {
    before_value();
    write(out_, value, JsonLayout::compact, 0);
}

}  // namespace tavrolin::core
