#pragma once

#include <nlohmann/json.hpp>
#include <string>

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

}  // namespace tavrolin::core
