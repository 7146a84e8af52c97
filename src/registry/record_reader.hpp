#pragma once

// The strict reading of registry records from parsed TOML: a record accepts
// exactly the keys it declares, insists on its required members, and refuses
// everything else with one of a fixed set of messages, positioned in the text.
// Every message form is made by the functions declared first below.

#include <bitset>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <toml++/toml.h>

#include "core/assert.hpp"
#include "registry/read_error.hpp"
#include "registry/schema.hpp"
#include "registry/toml_reader.hpp"

namespace tavrolin::registry {

// A reading fault before the source text is attached. A span with line 0 has
// no position yet and takes that of the value being read. A message that
// quotes a value of the file also has a form naming only the value's kind.
struct Fault {
    std::string message;
    TextSpan span;
    std::string without_file_text = {};
};
using Outcome = std::optional<Fault>;

// ---- message forms ----

// How an offending value is described: "boolean `true`", "integer `5`",
// "floating point `33.0`", "string \"...\"", "sequence", "map" (date-times
// included).
std::string describe(const toml::node& value);
// The same description without the value: "boolean", "integer", ... "map".
std::string_view kind_of(const toml::node& value);
// `a`; `a` or `b`; one of `a`, `b`, `c`.
std::string name_list(std::span<const std::string_view> names);

Fault unknown_field(std::string_view key, const TextSpan& where,
                    std::span<const std::string_view> expected);
Fault missing_field(std::string_view key, const toml::node& table);
Fault duplicate_field(std::string_view key, const TextSpan& where);
Fault invalid_type(const toml::node& value, std::string_view expected);
Fault invalid_value(const toml::node& value, std::string_view expected);
Fault invalid_length(const toml::node& array, std::size_t position, std::string_view expected);
Fault unknown_variant(std::string_view text, const TextSpan& where,
                      std::span<const std::string_view> variants);
Fault enumeration_form(std::string_view message, const toml::node& where);

bool is_date_time(const toml::node& value);

// ---- values ----

Outcome read_value(toml::node& value, std::string& into);
Outcome read_value(const toml::node& value, double& into);
Outcome read_value(const toml::node& value, std::uint32_t& into);
Outcome read_value(const toml::node& value, bool& into);
// An enumeration: a variant's name, or a one-entry table whose key is the name
// and whose value is empty. Sets `index` to the variant's position.
Outcome read_variant(const toml::node& value, std::span<const std::string_view> names,
                     std::size_t& index);

template <RegistryEnum E>
Outcome read_value(const toml::node& value, E& into);
template <class T>
Outcome read_value(toml::node& value, std::optional<T>& into);
template <class T>
Outcome read_value(toml::node& value, std::vector<T>& into);
template <class T>
Outcome read_value(toml::node& value, std::map<std::string, T>& into);

// The record read in more than one module.
Outcome read_value(toml::node& value, Citation& into);

template <RegistryEnum E>
Outcome read_value(const toml::node& value, E& into) {
    std::size_t index = 0;
    if (auto fault = read_variant(value, EnumNames<E>::names, index)) return fault;
    into = static_cast<E>(index);
    return std::nullopt;
}

template <class T>
Outcome read_value(toml::node& value, std::optional<T>& into) {
    T read{};
    if (auto fault = read_value(value, read)) return fault;
    into = std::move(read);
    return std::nullopt;
}

template <class T>
Outcome read_value(toml::node& value, std::vector<T>& into) {
    auto* array = value.as_array();
    if (array == nullptr) return invalid_type(value, "a sequence");
    into.clear();
    into.reserve(array->size());
    for (toml::node& element : *array) {
        T read{};
        if (auto fault = read_value(element, read)) {
            if (fault->span.begin.line == 0) fault->span = span_of(element.source());
            return fault;
        }
        into.push_back(std::move(read));
    }
    return std::nullopt;
}

namespace detail {
std::string date_time_text(const toml::node& value);
inline constexpr std::string_view private_date_time_key = "$__toml_private_datetime";
}  // namespace detail

template <class T>
Outcome read_value(toml::node& value, std::map<std::string, T>& into) {
    into.clear();
    if (is_date_time(value)) {
        // A date-time is offered as a table with one private key holding its text.
        toml::value<std::string> text(detail::date_time_text(value));
        T read{};
        if (auto fault = read_value(text, read)) {
            fault->span = span_of(value.source());
            return fault;
        }
        into.emplace(std::string(detail::private_date_time_key), std::move(read));
        return std::nullopt;
    }
    auto* table = value.as_table();
    if (table == nullptr) return invalid_type(value, "a map");
    for (auto&& [key, child] : *table) {
        T read{};
        if (auto fault = read_value(child, read)) {
            if (fault->span.begin.line == 0) fault->span = span_of(child.source());
            return fault;
        }
        into.emplace(key.str(), std::move(read));
    }
    return std::nullopt;
}

// ---- records ----

// One declared member of a record: its key, whether it is required, and how
// its value is read into the record. A member that is not required keeps the
// value the record starts with (none, the empty list, or its stated default).
template <class R>
struct Member {
    std::string_view key;
    bool required;
    Outcome (*read)(toml::node& value, R& into);
};

template <class>
struct MemberPointer;
template <class R, class T>
struct MemberPointer<T R::*> {
    using record = R;
};
template <auto Field>
using RecordOf = typename MemberPointer<decltype(Field)>::record;

template <auto Field>
Outcome read_field(toml::node& value, RecordOf<Field>& into) {
    return read_value(value, into.*Field);
}

template <auto Field>
constexpr Member<RecordOf<Field>> required(std::string_view key) {
    return {key, true, &read_field<Field>};
}

template <auto Field>
constexpr Member<RecordOf<Field>> member(std::string_view key) {
    return {key, false, &read_field<Field>};
}

// Reads a record from a table (keys visited in byte order, each matched
// exactly; then the required members in declaration order), from an array
// (the members' values by position), and refuses any other value.
template <class R>
Outcome read_record(toml::node& value, R& into, std::string_view record,
                    std::span<const Member<R>> members) {
    const auto keys = [&] {
        std::vector<std::string_view> out;
        for (const auto& m : members) out.push_back(m.key);
        return out;
    };
    if (auto* table = value.as_table()) {
        // One bit per member met: records declare a handful of members.
        TAVROLIN_ASSERT(members.size() <= 64, "a record declares at most 64 members");
        std::bitset<64> seen;
        for (auto&& [key, child] : *table) {
            std::size_t i = 0;
            while (i < members.size() && members[i].key != key.str()) ++i;
            if (i == members.size()) return unknown_field(key.str(), span_of(key.source()), keys());
            if (seen[i]) return duplicate_field(members[i].key, span_of(key.source()));
            seen[i] = true;
            if (auto fault = members[i].read(child, into)) {
                if (fault->span.begin.line == 0) fault->span = span_of(child.source());
                return fault;
            }
        }
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (members[i].required && !seen[i]) return missing_field(members[i].key, value);
        }
        return std::nullopt;
    }
    if (auto* array = value.as_array()) {
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i < array->size()) {
                toml::node& element = *array->get(i);
                if (auto fault = members[i].read(element, into)) {
                    if (fault->span.begin.line == 0) fault->span = span_of(element.source());
                    return fault;
                }
            } else if (members[i].required) {
                return invalid_length(value, i,
                                      "struct " + std::string(record) + " with " +
                                          std::to_string(members.size()) + " elements");
            }
        }
        return std::nullopt;
    }
    if (is_date_time(value)) {
        return unknown_field(detail::private_date_time_key, span_of(value.source()), keys());
    }
    return invalid_type(value, "struct " + std::string(record));
}

// Parses a whole source and reads its root table as the file record `File`.
template <class File>
std::variant<File, ReadError> read_document(std::string_view text) {
    auto parsed = parse_toml(text);
    if (auto* error = std::get_if<ReadError>(&parsed)) return std::move(*error);
    File file;
    if (auto fault = read_value(std::get<toml::table>(parsed), file)) {
        return ReadError{std::move(fault->message), fault->span, std::string(text), true,
                         std::move(fault->without_file_text)};
    }
    return file;
}

}  // namespace tavrolin::registry
