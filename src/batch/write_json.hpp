#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "batch/engine.hpp"
#include "core/json.hpp"

namespace tavrolin::batch::write_json {

// The result object: every relation, the run record, quantities and units;
// no coverage, which a reader rebuilds.
core::Json to_value(const BatchResult& result);

// The document: {"ok": result object}, compact, keys in byte order.
std::string to_json(const BatchResult& result);

// The result a document holds, or the one message saying why it holds none.
std::variant<BatchResult, std::string> from_json(std::string_view text);

// Nothing when the text is one JSON value with only white space after it;
// otherwise the parser's description with its line and column.
std::optional<std::string> syntax_error(std::string_view text);

}  // namespace tavrolin::batch::write_json
