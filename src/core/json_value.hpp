#pragma once

// The JSON library's values, for the files that make or read one; a file that
// only writes JSON text includes core/json.hpp alone.

#include <nlohmann/json.hpp>
#include <string>

#include "core/json.hpp"

namespace tavrolin::core {

// The JSON value of a record whose JSON is written by a `write_json(JsonWriter&,
// record)` of its own: that text, read back, so the record has one mapping.
template <class Record>
Json written_as_json(const Record& record) {
    std::string text;
    JsonWriter out(text);
    write_json(out, record);
    return Json::parse(text);
}

}  // namespace tavrolin::core
