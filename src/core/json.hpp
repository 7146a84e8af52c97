#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavrolin::core {

// A JSON value whose objects keep their keys in byte order: the form of every
// document returned to Python.
using Json = nlohmann::json;
// A JSON value whose objects keep their members in the order they were added:
// records written with their fields in declaration order (run.json).
using OrderedJson = nlohmann::ordered_json;

enum class JsonLayout { compact, indented };

// The system's one JSON writer. Floats take the forms of json_number (null
// when not finite); strings escape only '"', '\\' and control characters.
std::string write_json(const Json& value, JsonLayout layout = JsonLayout::compact);
std::string write_json(const OrderedJson& value, JsonLayout layout = JsonLayout::compact);

// A JSON string literal in the system's escape form, quotes included.
std::string json_string(std::string_view text);

// A JSON text as it was written: the members of every object in the order of
// the text, and a key given twice kept twice, so that the readers of stored
// records see it and refuse it rather than keep one value silently. Nothing
// when the text is not one JSON value of UTF-8 text.
std::optional<OrderedJson> parse_as_written(std::string_view text);

}  // namespace tavrolin::core
