/*
 * Turns single TOML nodes into plain values and words the faults a record read reports. Each fault
 * carries a message, the span it points at and, where the message quotes a value from the file, a
 * second message naming only the value's kind, which is what withheld-text errors show. describe
 * and kind_of give those two wordings of a value, name_list words the expected keys or variants,
 * and the read_value overloads and read_variant return no fault on success.
 */
#include "registry/record_reader.hpp"

#include <cmath>
#include <limits>
#include <sstream>

#include "core/number_text.hpp"

namespace tavrolin::registry {
namespace record_reader_cpp {
namespace {

// Wraps the text in double quotes, escaping quote, backslash, tab, carriage return and line feed;
// other bytes pass as they are, so a"b becomes "a\"b".
std::string escaped_in_quotes(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

// Finite numbers without a point get ".0", so 3 reads as 3.0 and a whole-valued float is told from
// an integer; non-finite values keep the text message_number gives.
std::string float_text(double x) {
    std::string text = core::message_number(x);
    if (std::isfinite(x) && text.find('.') == std::string::npos) text += ".0";
    return text;
}

// The kind a one-entry enumeration table holds where an empty table belongs.
std::string_view kind_word(const toml::node& value) {
    // Only reached for an entry that is neither table nor array; whatever is left after string,
    // integer, float and boolean is called a datetime.
    if (value.is_string()) return "string";
    if (value.is_integer()) return "integer";
    if (value.is_floating_point()) return "float";
    if (value.is_boolean()) return "boolean";
    return "datetime";
}

}  // namespace
}  // namespace record_reader_cpp

bool is_date_time(const toml::node& value) {
    return value.is_date() || value.is_time() || value.is_date_time();
}

// Names the kind alone, for messages that must not quote the file; anything not matched, tables
// included, is called a map.
std::string_view kind_of(const toml::node& value) {
    if (value.is_boolean()) return "boolean";
    if (value.is_integer()) return "integer";
    if (value.is_floating_point()) return "floating point";
    if (value.is_string()) return "string";
    if (value.is_array()) return "sequence";
    return "map";
}

std::string describe(const toml::node& value) {
    if (const auto* b = value.as_boolean()) return std::string("boolean `") + (b->get() ? "true" : "false") + "`";
    if (const auto* i = value.as_integer()) return "integer `" + std::to_string(i->get()) + "`";
    if (const auto* f = value.as_floating_point()) return "floating point `" + record_reader_cpp::float_text(f->get()) + "`";
    if (const auto* s = value.as_string()) return "string " + record_reader_cpp::escaped_in_quotes(s->get());
    if (value.is_array()) return "sequence";
    return "map";
}

// One name gives `a`, two give `a` or `b`, three or more give one of `a`, `b`, `c`; an empty list
// gives just "one of ".
std::string name_list(std::span<const std::string_view> names) {
    const auto ticked = [](std::string_view name) {
        std::string out(1, '`');
        out += name;
        out += '`';
        return out;
    };
    if (names.size() == 1) return ticked(names[0]);
    if (names.size() == 2) return ticked(names[0]) + " or " + ticked(names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += ticked(names[i]);
    }
    return out;
}

Fault unknown_field(std::string_view key, const TextSpan& where,
                    std::span<const std::string_view> expected) {
    return {"unknown field `" + std::string(key) + "`, expected " + name_list(expected), where};
}

// Points at the whole table the key is missing from, as the key has no place of its own.
Fault missing_field(std::string_view key, const toml::node& table) {
    return {"missing field `" + std::string(key) + "`", span_of(table.source())};
}

Fault duplicate_field(std::string_view key, const TextSpan& where) {
    return {"duplicate field `" + std::string(key) + "`", where};
}

Fault invalid_type(const toml::node& value, std::string_view expected) {
    const std::string tail = ", expected " + std::string(expected);
    return {"invalid type: " + describe(value) + tail, span_of(value.source()),
            "invalid type: " + std::string(kind_of(value)) + tail};
}

Fault invalid_value(const toml::node& value, std::string_view expected) {
    const std::string tail = ", expected " + std::string(expected);
    return {"invalid value: " + describe(value) + tail, span_of(value.source()),
            "invalid value: " + std::string(kind_of(value)) + tail};
}

Fault invalid_length(const toml::node& array, std::size_t position, std::string_view expected) {
    return {"invalid length " + std::to_string(position) + ", expected " + std::string(expected),
            span_of(array.source())};
}

Fault unknown_variant(std::string_view text, const TextSpan& where,
                      std::span<const std::string_view> variants) {
    const std::string tail = ", expected " + name_list(variants);
    return {"unknown variant `" + std::string(text) + "`" + tail, where, "unknown variant" + tail};
}

Fault enumeration_form(std::string_view message, const toml::node& where) {
    return {std::string(message), span_of(where.source())};
}

Outcome read_value(toml::node& value, std::string& into) {
    auto* s = value.as_string();
    if (s == nullptr) return invalid_type(value, "a string");
    // Taken, not copied: every node is read once, and the tree is dropped
    // once its records are read.
    into = std::move(s->get());
    return std::nullopt;
}

// Integers are accepted as well and converted, so 3 reads as 3.0; an integer larger in size than
// 2^53 may be rounded.
Outcome read_value(const toml::node& value, double& into) {
    if (const auto* f = value.as_floating_point()) {
        into = f->get();
        return std::nullopt;
    }
    if (const auto* i = value.as_integer()) {
        into = static_cast<double>(i->get());
        return std::nullopt;
    }
    return invalid_type(value, "f64");
}

Outcome read_value(const toml::node& value, std::uint32_t& into) {
    const auto* i = value.as_integer();
    if (i == nullptr) return invalid_type(value, "u32");
    const std::int64_t n = i->get();
    // Out of range (below 0 or above 4294967295) is an invalid value, while a non-integer is an
    // invalid type.
    if (n < 0 || n > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
        return invalid_value(value, "u32");
    }
    into = static_cast<std::uint32_t>(n);
    return std::nullopt;
}

Outcome read_value(const toml::node& value, bool& into) {
    const auto* b = value.as_boolean();
    if (b == nullptr) return invalid_type(value, "a boolean");
    into = b->get();
    return std::nullopt;
}

// Accepts a bare string ("a") or a one-entry table whose value is an empty table or array (a =
// {}); index gets the first matching name's position, and is set to names.size() when none
// matches.
Outcome read_variant(const toml::node& value, std::span<const std::string_view> names,
                     std::size_t& index) {
    const auto find = [&](std::string_view text) {
        std::size_t i = 0;
        while (i < names.size() && names[i] != text) ++i;
        return i;
    };
    if (const auto* s = value.as_string()) {
        index = find(s->get());
        if (index == names.size()) return unknown_variant(s->get(), span_of(value.source()), names);
        return std::nullopt;
    }
    const auto* table = value.as_table();
    // The order of the checks decides the message: not a table, then empty, then more than one
    // entry, then the key, then the value's form.
    if (table == nullptr) return enumeration_form("wanted string or table", value);
    if (table->empty()) return enumeration_form("wanted exactly 1 element, found 0 elements", value);
    if (table->size() > 1) {
        return enumeration_form("wanted exactly 1 element, more than 1 element", value);
    }
    // The table's iterator hands out its entry by a proxy it holds itself.
    const auto entry = table->begin();
    const auto& [key, inner] = *entry;
    index = find(key.str());
    // In the table form the unknown variant points at the key, not the whole value.
    if (index == names.size()) return unknown_variant(key.str(), span_of(key.source()), names);
    if (const auto* t = inner.as_table()) {
        if (!t->empty()) return enumeration_form("expected empty table", inner);
        return std::nullopt;
    }
    if (const auto* a = inner.as_array()) {
        if (!a->empty()) return enumeration_form("expected empty array", inner);
        return std::nullopt;
    }
    return enumeration_form("expected table, found " + std::string(record_reader_cpp::kind_word(inner)), inner);
}

namespace detail {

// Only one of the three forms matches a node; any other node gives an empty string.
std::string date_time_text(const toml::node& value) {
    std::ostringstream out;
    if (const auto* d = value.as_date()) out << d->get();
    if (const auto* t = value.as_time()) out << t->get();
    if (const auto* dt = value.as_date_time()) out << dt->get();
    return out.str();
}

}  // namespace detail

}  // namespace tavrolin::registry
