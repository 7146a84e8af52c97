/*
 * Turns a batch result into a compact JSON envelope and reads such an envelope back into a result.
 * On the way out, to_value puts each section of the result under its own key and to_json wraps it
 * under `ok`. On the way in, from_json first runs the Syntax checker, which stops where a strict
 * reader would and reports line and column, and only then parses with object members in text order
 * and repeated keys kept. Each section is then read by overloaded `read` functions: records go
 * through read_record with a table of Field entries and may be given as an object or a positional
 * array. After all sections are read, the coverage block, which the JSON does not carry, is
 * rebuilt from the run row and the result rows.
 */
#include "batch/write_json.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "core/acquisition.hpp"
#include "core/json_value.hpp"
#include "core/provenance.hpp"

namespace tavrolin::batch::write_json {

using core::Json;

// Each list of rows goes through rows_json, and the units map becomes a JSON object keyed by the
// same keys.
core::Json to_value(const BatchResult& result) {
    Json value = Json::object();
    value["run"] = Json(result.run);
    value["quantities"] = Json(result.quantities);
    Json units = Json::object();
    for (const auto& [key, unit] : result.units) units[key] = unit;
    value["units"] = units;
    value["results"] = rows_json(result.results);
    value["provenance"] = rows_json(result.provenance);
    value["descriptions"] = rows_json(result.descriptions);
    value["refusals"] = rows_json(result.refusals);
    value["warnings"] = rows_json(result.warnings);
    value["signals"] = rows_json(result.signals);
    value["aggregates"] = rows_json(result.aggregates);
    value["exclusions"] = rows_json(result.exclusions);
    return value;
}

// from_json requires the `ok` member written here and reports its absence as a refusal, so the key
// must stay the same on both sides.
std::string to_json(const BatchResult& result) {
    Json envelope = Json::object();
    envelope["ok"] = to_value(result);
    return core::write_json(envelope, core::JsonLayout::compact);
}

namespace {

// A syntax check that stops where a strict reader of the document would,
// with its words and its position: the line, and the bytes consumed on it.
class Syntax {
public:
    // Reading starts at byte 0 with a nesting budget of 128; nothing is built, only the first
    // failure is kept.
    explicit Syntax(std::string_view text) : text_(text) {}

    // One value, then nothing but white space; the first byte after the value that is not white
    // space fails as trailing characters, and its position is reported.
    std::optional<std::string> check() {
        if (!value()) return failure_;
        if (skip_white_space()) {
            fail_at_peek("trailing characters");
            return failure_;
        }
        return std::nullopt;
    }

private:
    std::string_view text_;
    std::size_t index_ = 0;
    // Each list or object opened takes one from this budget and gives it back on close. The open
    // that brings it to zero fails, so at most 127 containers can be nested.
    int remaining_depth_ = 128;
    // Set by fail or fail_at_peek; check returns it as the message.
    std::string failure_;

    std::string position(std::size_t consumed) const {
        std::size_t line = 1;
        std::size_t start = 0;
        for (std::size_t i = 0; i < consumed; ++i) {
            if (text_[i] == '\n') {
                ++line;
                start = i + 1;
            }
        }
        return " at line " + std::to_string(line) + " column " + std::to_string(consumed - start);
    }
    // At the last byte consumed.
    bool fail(std::string_view what) {
        // The byte just consumed is already counted in index_, so the column points at it.
        failure_ = std::string(what) + position(index_);
        return false;
    }
    // At the byte looked at and not consumed (the end, when there is none).
    bool fail_at_peek(std::string_view what) {
        // The peeked byte is counted as consumed, capped at the text's length, so a failure at the
        // end reports the last position rather than one past it.
        failure_ = std::string(what) + position(std::min(text_.size(), index_ + 1));
        return false;
    }
    // Looks without consuming; empty at the end of the text.
    std::optional<char> peek() const {
        if (index_ >= text_.size()) return std::nullopt;
        return text_[index_];
    }
    // Returns the next byte that is not one of JSON's four white space bytes, without consuming
    // it, or nothing at the end.
    std::optional<char> skip_white_space() {
        while (index_ < text_.size()) {
            const char c = text_[index_];
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
            ++index_;
        }
        return std::nullopt;
    }

    // Literals, numbers after a minus sign, and strings consume their first byte here. Lists and
    // objects consume their own bracket after their depth check.
    bool value() {
        const auto c = skip_white_space();
        if (!c) return fail_at_peek("EOF while parsing a value");
        switch (*c) {
            case 'n': ++index_; return ident("ull");
            case 't': ++index_; return ident("rue");
            case 'f': ++index_; return ident("alse");
            case '-': ++index_; return number();
            case '"': ++index_; return string();
            case '[': return list();
            case '{': return object();
            default:
                // A leading digit is left unconsumed, so number reads it as the first byte.
                if (*c >= '0' && *c <= '9') return number();
                return fail_at_peek("expected value");
        }
    }

    // Compares the remaining letters one by one; a wrong letter fails at that letter, e.g. "nul!"
    // at the `!`.
    bool ident(std::string_view rest) {
        for (const char expected : rest) {
            if (index_ >= text_.size()) return fail("EOF while parsing a value");
            if (text_[index_++] != expected) return fail("expected ident");
        }
        return true;
    }

    static bool is_digit(std::optional<char> c) { return c && *c >= '0' && *c <= '9'; }

    bool number() {
        // The span handed to strtod starts at the minus sign when value consumed one.
        const std::size_t start = index_ > 0 && text_[index_ - 1] == '-' ? index_ - 1 : index_;
        // A lone "-" at the end of the text fails here.
        if (index_ >= text_.size()) return fail("EOF while parsing a value");
        const char first = text_[index_++];
        // A leading zero cannot be followed by another digit: "012" fails at the `1`.
        if (first == '0') {
            if (is_digit(peek())) return fail_at_peek("invalid number");
        } else if (first >= '1' && first <= '9') {
            while (is_digit(peek())) ++index_;
        } else {
            // A minus sign followed by anything but a digit, e.g. "-a", fails.
            return fail("invalid number");
        }
        // A fraction needs at least one digit: "1." fails as EOF at the end, "1.x" as an invalid
        // number.
        if (peek() == '.') {
            ++index_;
            if (!is_digit(peek())) {
                return fail_at_peek(peek() ? "invalid number" : "EOF while parsing a value");
            }
            while (is_digit(peek())) ++index_;
        }
        // The exponent takes an optional sign and then at least one digit: "1e" fails as EOF,
        // "1e+x" as an invalid number.
        if (peek() == 'e' || peek() == 'E') {
            ++index_;
            if (peek() == '+' || peek() == '-') ++index_;
            if (index_ >= text_.size()) return fail("EOF while parsing a value");
            if (!is_digit(text_[index_++])) return fail("invalid number");
            while (is_digit(peek())) ++index_;
        }
        const std::string digits(text_.substr(start, index_ - start));
        // Only overflow is refused: "1e400" converts to infinity and fails as out of range, while
        // "1e-400" is accepted.
        if (std::isinf(std::strtod(digits.c_str(), nullptr))) return fail("number out of range");
        return true;
    }

    // Reads exactly four hex digits of either case into one value, e.g. "00E9" gives 0xE9. With
    // fewer than four bytes left it jumps to the end and reports EOF.
    std::optional<unsigned> hex_escape() {
        unsigned n = 0;
        if (text_.size() - index_ < 4) {
            index_ = text_.size();
            fail("EOF while parsing a string");
            return std::nullopt;
        }
        for (int i = 0; i < 4; ++i) {
            const char c = text_[index_++];
            unsigned v = 0;
            if (c >= '0' && c <= '9') v = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') v = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v = static_cast<unsigned>(c - 'A' + 10);
            else {
                fail("invalid escape");
                return std::nullopt;
            }
            n = (n << 4) + v;
        }
        return n;
    }

    // Scans from just after the opening quote through the closing quote. Bytes of 0x20 and above
    // pass unchecked here, including those that are not UTF-8.
    bool string() {
        while (true) {
            if (index_ >= text_.size()) return fail("EOF while parsing a string");
            const auto c = static_cast<unsigned char>(text_[index_++]);
            if (c == '"') return true;
            // A raw byte below 0x20 inside a string is refused; it must be written as an escape.
            if (c < 0x20) {
                return fail("control character (\\u0000-\\u001F) found while parsing a string");
            }
            if (c != '\\') continue;
            if (index_ >= text_.size()) return fail("EOF while parsing a string");
            const char e = text_[index_++];
            if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' ||
                e == 't') {
                continue;
            }
            if (e != 'u') return fail("invalid escape");
            const auto n1 = hex_escape();
            if (!n1) return false;
            if (*n1 >= 0xDC00 && *n1 <= 0xDFFF) return fail("lone leading surrogate in hex escape");
            if (*n1 < 0xD800 || *n1 > 0xDBFF) continue;
            for (const char expected : {'\\', 'u'}) {
                if (index_ >= text_.size()) return fail("EOF while parsing a string");
                // The wrong byte is consumed before failing, so the position points at it.
                if (text_[index_] != expected) {
                    ++index_;
                    return fail("unexpected end of hex escape");
                }
                ++index_;
            }
            const auto n2 = hex_escape();
            if (!n2) return false;
            if (*n2 < 0xDC00 || *n2 > 0xDFFF) return fail("lone leading surrogate in hex escape");
        }
    }

    // The depth is checked before the bracket is consumed. After the first element, each one must
    // be preceded by a comma, and a comma directly before `]` fails as a trailing comma.
    bool list() {
        if (--remaining_depth_ == 0) return fail_at_peek("recursion limit exceeded");
        ++index_;
        bool first = true;
        while (true) {
            auto c = skip_white_space();
            if (!c) return fail_at_peek("EOF while parsing a list");
            if (*c == ']') break;
            if (!first) {
                if (*c != ',') return fail_at_peek("expected `,` or `]`");
                ++index_;
                c = skip_white_space();
                if (!c) return fail_at_peek("EOF while parsing a value");
                if (*c == ']') return fail_at_peek("trailing comma");
            }
            first = false;
            if (!value()) return false;
        }
        // Consumes the `]` and returns the depth budget taken on entry.
        ++index_;
        ++remaining_depth_;
        return true;
    }

    // Same shape as list, with each member a quoted key, a colon and a value. Repeated keys are
    // not looked at here; the readers below refuse them.
    bool object() {
        if (--remaining_depth_ == 0) return fail_at_peek("recursion limit exceeded");
        ++index_;
        bool first = true;
        while (true) {
            auto c = skip_white_space();
            if (!c) return fail_at_peek("EOF while parsing an object");
            if (*c == '}') break;
            if (!first) {
                if (*c != ',') return fail_at_peek("expected `,` or `}`");
                ++index_;
                c = skip_white_space();
                if (!c) return fail_at_peek("EOF while parsing a value");
                if (*c == '}') return fail_at_peek("trailing comma");
            }
            first = false;
            // The key's opening quote is checked here and consumed next, since string expects to
            // start after it.
            if (*c != '"') return fail_at_peek("key must be a string");
            ++index_;
            if (!string()) return false;
            c = skip_white_space();
            if (!c) return fail_at_peek("EOF while parsing an object");
            if (*c != ':') return fail_at_peek("expected `:`");
            ++index_;
            if (!value()) return false;
        }
        ++index_;
        ++remaining_depth_;
        return true;
    }
};

}  // namespace

// Empty when the whole text is one well-formed JSON value; otherwise the message with its line and
// column.
std::optional<std::string> syntax_error(std::string_view text) { return Syntax(text).check(); }

namespace {

using Error = std::optional<std::string>;
// The document as written: object members in text order, repeated keys kept.
using Value = core::OrderedJson;

// Every reader is declared first: the record and list readers call them by
// overload, whatever the order of their definitions.
Error read(const Value& v, std::string& out);
Error read(const Value& v, double& out);
Error read(const Value& v, Count& out);
Error read(const Value& v, bool& out);
Error read(const Value& v, SharedText& out);
template <class T>
Error read(const Value& v, std::optional<T>& out);
Error read(const Value& v, core::ParameterSource& out);
Error read(const Value& v, core::Acquisition& out);
Error read(const Value& v, core::PlateProfileAttribution& out);
Error read(const Value& v, std::map<std::string, std::optional<double>>& out);
Error read(const Value& v, ResultRow& r);
Error read(const Value& v, ProvenanceRow& r);
Error read(const Value& v, DescriptionRow& r);
Error read(const Value& v, RefusalRow& r);
Error read(const Value& v, WarningRow& r);
Error read(const Value& v, SignalRow& r);
Error read(const Value& v, AggregateRow& r);
Error read(const Value& v, PopulationExclusion& r);
Error read(const Value& v, BoundGlobalRow& r);
Error read(const Value& v, std::vector<BoundGlobalRow>& out);
Error read(const Value& v, std::map<std::string, BoundGlobalRow>& out);
Error read(const Value& v, RunRow& r);

// The message names what was found, as core::unexpected_json describes it, and what was expected.
std::string invalid_type(const Value& value, std::string_view expected) {
    return "invalid type: " + core::unexpected_json(value) + ", expected " + std::string(expected);
}

Error read(const Value& v, std::string& out) {
    if (!v.is_string()) return invalid_type(v, "a string");
    out = v.get<std::string>();
    return std::nullopt;
}

// The record is reset to an empty SharedText, and the string goes into `own`.
Error read(const Value& v, SharedText& out) {
    out = SharedText{};
    return read(v, out.own);
}

// Any JSON number is accepted, integers included, and converted to double.
Error read(const Value& v, double& out) {
    if (!v.is_number()) return invalid_type(v, "f64");
    out = v.get<double>();
    return std::nullopt;
}

// Unsigned integers and integer zero pass. A negative integer such as -3 fails as an invalid
// value, and a fraction, string or other type fails as an invalid type.
Error read(const Value& v, Count& out) {
    // "-0" is an integer too, and a count of 0.
    if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() == 0)) {
        out = v.get<Count>();
        return std::nullopt;
    }
    if (v.is_number_integer()) {
        return "invalid value: " + core::unexpected_json(v) + ", expected usize";
    }
    return invalid_type(v, "usize");
}

// An ordinal or depth: a count that every writer can hold, Parquet's unsigned
// 32-bit columns included.
struct Ordinal {
    // A reference wrapper that makes overload resolution pick the bounded reader below.
    Count& count;
};

Error read(const Value& v, Ordinal out) {
    if (Error e = read(v, out.count)) return e;
    // A count of 4294967296 is read as a Count, then refused here.
    if (out.count > std::numeric_limits<std::uint32_t>::max()) {
        return "invalid value: " + core::unexpected_json(v) + ", expected a count from 0 to " +
               std::to_string(std::numeric_limits<std::uint32_t>::max());
    }
    return std::nullopt;
}

Error read(const Value& v, bool& out) {
    if (!v.is_boolean()) return invalid_type(v, "a boolean");
    out = v.get<bool>();
    return std::nullopt;
}

// Null clears the optional. Anything else must satisfy the inner type's reader, e.g. 1.5 for
// std::optional<double>.
template <class T>
Error read(const Value& v, std::optional<T>& out) {
    if (v.is_null()) {
        out.reset();
        return std::nullopt;
    }
    T inner{};
    if (Error e = read(v, inner)) return e;
    out = std::move(inner);
    return std::nullopt;
}

// The core readers return either an error text or the value; the error text is passed up
// unchanged.
Error read(const Value& v, core::ParameterSource& out) {
    auto source = core::parameter_source_from_json(v);
    if (auto* e = std::get_if<std::string>(&source)) return *e;
    out = std::get<core::ParameterSource>(source);
    return std::nullopt;
}

Error read(const Value& v, core::Acquisition& out) {
    auto block = core::acquisition_from_json(v);
    if (auto* e = std::get_if<std::string>(&block)) return *e;
    out = std::get<core::Acquisition>(std::move(block));
    return std::nullopt;
}

Error read(const Value& v, core::PlateProfileAttribution& out) {
    auto plate = core::plate_attribution_from_json(v);
    if (auto* e = std::get_if<std::string>(&plate)) return *e;
    out = std::get<core::PlateProfileAttribution>(std::move(plate));
    return std::nullopt;
}

// Where the record's initial value stands in for a field not given: nowhere,
// only for a key left out of an object, or also for a position past the end
// of a short array.
enum class Default : std::uint8_t { none, in_object, everywhere };

// One declared field of record R: its key, a reader that writes into the record, and when it may
// be left out.
template <class R>
struct Field {
    const char* name;
    std::function<Error(const Value&, R&)> read;
    Default fallback = Default::none;
};

// The member pointer's type picks the `read` overload, so each field is checked by the rules of
// its own type.
template <class R, class T>
Field<R> field(const char* name, T R::*member, Default fallback = Default::none) {
    return {name, [member](const Value& v, R& r) { return read(v, r.*member); }, fallback};
}

// Like field, but the count is also held to the unsigned 32-bit bound.
template <class R>
Field<R> ordinal(const char* name, Count R::*member) {
    return {name, [member](const Value& v, R& r) { return read(v, Ordinal{r.*member}); },
            Default::none};
}

template <class R>
Error read_record(const Value& v, R& out, const std::vector<Field<R>>& fields,
                  std::string_view record) {
    // Reset first, so every field not given keeps R's initial value.
    out = R{};
    if (v.is_object()) {
        // Declared fields in the order the object gives them; a key the record
        // does not declare is skipped, one it declares may come only once.
        std::vector<bool> given(fields.size(), false);
        // Each key is compared with every declared name, and a match is read at once. A failing
        // field stops the read with the record partly filled.
        for (const auto& [key, value] : v.items()) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (key != fields[i].name) continue;
                // A declared key given twice is refused, even when both values are equal.
                // Undeclared keys may repeat freely, since they are never matched.
                if (given[i]) return core::duplicate_field(key);
                if (Error e = fields[i].read(value, out)) return e;
                given[i] = true;
            }
        }
        // Fields marked in_object or everywhere may be missing from an object; any other missing
        // field is refused.
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (!given[i] && fields[i].fallback == Default::none) {
                return "missing field `" + std::string(fields[i].name) + "`";
            }
        }
        return std::nullopt;
    }
    // Array elements fill the fields in declared order, and more elements than fields are refused.
    // A short array passes only if every field past its end is Default::everywhere. For ResultRow,
    // a 4-element array skips `subject` (index 4) but stops at `values` (index 5) with "invalid
    // length 5, expected struct ResultRow with 6 elements".
    if (v.is_array()) {
        const std::size_t n = v.size();
        if (n > fields.size()) {
            return "invalid length " + std::to_string(n) + ", expected fewer elements in array";
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (Error e = fields[i].read(v[i], out)) return e;
        }
        for (std::size_t i = n; i < fields.size(); ++i) {
            if (fields[i].fallback != Default::everywhere) {
                return "invalid length " + std::to_string(i) + ", expected " + std::string(record) +
                       " with " + std::to_string(fields.size()) + " elements";
            }
        }
        return std::nullopt;
    }
    // A JSON value that is neither an object nor an array is refused with the record's name.
    return invalid_type(v, record);
}

template <class T>
Error read_list(const Value& v, std::vector<T>& out) {
    // Each element is read into a new T and appended. The first failure stops the read, leaving
    // the elements before it in `out`.
    if (!v.is_array()) return invalid_type(v, "a sequence");
    out.clear();
    for (const Value& element : v) {
        T item{};
        if (Error e = read(element, item)) return e;
        out.push_back(std::move(item));
    }
    return std::nullopt;
}

template <class T>
Error read_map(const Value& v, std::map<std::string, T>& out) {
    // A repeated key is refused before its value is read. The result is kept in std::map, so keys
    // come out sorted whatever their order in the text.
    if (!v.is_object()) return invalid_type(v, "a map");
    out.clear();
    for (const auto& [key, value] : v.items()) {
        if (out.contains(key)) return core::duplicate_field(key);
        T item{};
        if (Error e = read(value, item)) return e;
        out[key] = std::move(item);
    }
    return std::nullopt;
}

// Each value is a number or null, the null kept as an empty optional.
Error read(const Value& v, std::map<std::string, std::optional<double>>& out) {
    return read_map(v, out);
}

// Only `subject` may be left out of an object. Because `values` comes last and is required, an
// array must carry all six elements.
Error read(const Value& v, ResultRow& r) {
    static const std::vector<Field<ResultRow>> fields{
        field("trial_id", &ResultRow::trial_id),
        field("source_path", &ResultRow::source_path),
        field("provenance_id", &ResultRow::provenance_id),
        field("refusal_code", &ResultRow::refusal_code),
        field("subject", &ResultRow::subject, Default::everywhere),
        field("values", &ResultRow::values),
    };
    return read_record(v, r, fields, "struct ResultRow");
}

Error read(const Value& v, ProvenanceRow& r) {
    static const std::vector<Field<ProvenanceRow>> fields{
        field("provenance_id", &ProvenanceRow::provenance_id),
        field("quantity", &ProvenanceRow::quantity),
        ordinal("depth", &ProvenanceRow::depth),
        field("method_id", &ProvenanceRow::method_id),
        field("parameter", &ProvenanceRow::parameter),
        field("value", &ProvenanceRow::value),
        field("source", &ProvenanceRow::source),
    };
    return read_record(v, r, fields, "struct ProvenanceRow");
}

// Subject, value and method_id may be missing from an object. In array form the required
// `provenance_id` and `account` come after them, so an array needs all seven elements.
Error read(const Value& v, DescriptionRow& r) {
    static const std::vector<Field<DescriptionRow>> fields{
        field("trial_id", &DescriptionRow::trial_id),
        field("subject", &DescriptionRow::subject, Default::everywhere),
        field("quantity", &DescriptionRow::quantity),
        field("value", &DescriptionRow::value, Default::everywhere),
        field("method_id", &DescriptionRow::method_id, Default::everywhere),
        field("provenance_id", &DescriptionRow::provenance_id),
        field("account", &DescriptionRow::account),
    };
    return read_record(v, r, fields, "struct DescriptionRow");
}

// `quantity` may be missing from an object. An array needs all eleven elements, because the fields
// after it are required.
Error read(const Value& v, RefusalRow& r) {
    static const std::vector<Field<RefusalRow>> fields{
        field("trial_id", &RefusalRow::trial_id),
        ordinal("ordinal", &RefusalRow::ordinal),
        field("code", &RefusalRow::code),
        field("quantity", &RefusalRow::quantity, Default::everywhere),
        field("method_id", &RefusalRow::method_id),
        field("slot", &RefusalRow::slot),
        field("parameter", &RefusalRow::parameter),
        field("value", &RefusalRow::value),
        field("detail", &RefusalRow::detail),
        field("available", &RefusalRow::available),
        field("message", &RefusalRow::message),
    };
    return read_record(v, r, fields, "struct RefusalRow");
}

// `ordinal` is read with field rather than ordinal here, so it is not held to the 32-bit bound.
Error read(const Value& v, WarningRow& r) {
    static const std::vector<Field<WarningRow>> fields{
        field("trial_id", &WarningRow::trial_id),
        field("ordinal", &WarningRow::ordinal),
        field("message", &WarningRow::message),
    };
    return read_record(v, r, fields, "struct WarningRow");
}

// Only `value` may be left out, and only from an object; arrays need all ten elements.
Error read(const Value& v, SignalRow& r) {
    static const std::vector<Field<SignalRow>> fields{
        field("trial_id", &SignalRow::trial_id),
        ordinal("ordinal", &SignalRow::ordinal),
        field("status", &SignalRow::status),
        field("label", &SignalRow::label),
        field("value", &SignalRow::value, Default::in_object),
        field("unit", &SignalRow::unit),
        field("threshold", &SignalRow::threshold),
        field("qualifies", &SignalRow::qualifies),
        field("remedy_construct", &SignalRow::remedy_construct),
        field("remedy", &SignalRow::remedy),
    };
    return read_record(v, r, fields, "struct SignalRow");
}

// Value and dispersion may be left out of an object only.
Error read(const Value& v, AggregateRow& r) {
    static const std::vector<Field<AggregateRow>> fields{
        field("group_key", &AggregateRow::group_key),
        field("group_kind", &AggregateRow::group_kind),
        field("quantity", &AggregateRow::quantity),
        field("value", &AggregateRow::value, Default::in_object),
        field("dispersion", &AggregateRow::dispersion, Default::in_object),
        field("n", &AggregateRow::n),
        field("method_id", &AggregateRow::method_id),
        field("provenance_id", &AggregateRow::provenance_id),
    };
    return read_record(v, r, fields, "struct AggregateRow");
}

Error read(const Value& v, PopulationExclusion& r) {
    static const std::vector<Field<PopulationExclusion>> fields{
        field("trial_id", &PopulationExclusion::trial_id),
        field("method_id", &PopulationExclusion::method_id),
        field("parameter", &PopulationExclusion::parameter, Default::in_object),
        field("value", &PopulationExclusion::value, Default::in_object),
        field("criterion", &PopulationExclusion::criterion),
        field("applied", &PopulationExclusion::applied),
    };
    return read_record(v, r, fields, "struct PopulationExclusion");
}

// All five fields are required, in both forms.
Error read(const Value& v, BoundGlobalRow& r) {
    static const std::vector<Field<BoundGlobalRow>> fields{
        field("name", &BoundGlobalRow::name),
        field("value", &BoundGlobalRow::value),
        field("unit", &BoundGlobalRow::unit),
        field("unit_symbol", &BoundGlobalRow::unit_symbol),
        field("source", &BoundGlobalRow::source),
    };
    return read_record(v, r, fields, "struct BoundGlobalRow");
}

// The list and map forms both exist; the type of RunRow::bound_globals decides which one is used.
Error read(const Value& v, std::vector<BoundGlobalRow>& out) { return read_list(v, out); }
Error read(const Value& v, std::map<std::string, BoundGlobalRow>& out) { return read_map(v, out); }

// Registry versions and run_fingerprint may be missing from an object. Bound globals, body masses
// and plate_profile are marked everywhere, but the required fields after them mean an array must
// carry all 29 elements.
Error read(const Value& v, RunRow& r) {
    using R = RunRow;
    static const std::vector<Field<R>> fields{
        field("tavrolin_version", &R::tavrolin_version),
        field("registry_version", &R::registry_version, Default::in_object),
        field("registry_declared_version", &R::registry_declared_version, Default::in_object),
        field("registry_digest", &R::registry_digest),
        field("request_digest", &R::request_digest),
        field("bound_globals", &R::bound_globals, Default::everywhere),
        field("body_mass_kilograms_by_subject", &R::body_mass_kilograms_by_subject,
              Default::everywhere),
        field("files_found", &R::files_found),
        field("files_without_declared_suffix", &R::files_without_declared_suffix),
        field("files_unidentified", &R::files_unidentified),
        field("trial_count", &R::trial_count),
        field("computed_count", &R::computed_count),
        field("refusal_count", &R::refusal_count),
        field("acquisition_complete_count", &R::acquisition_complete_count),
        field("acquisition", &R::acquisition),
        field("acquisition_complete", &R::acquisition_complete),
        field("plate_profile", &R::plate_profile, Default::everywhere),
        field("trials_excluded", &R::trials_excluded),
        field("gates_reporting", &R::gates_reporting),
        field("gates_applied", &R::gates_applied),
        field("distinct_provenance_count", &R::distinct_provenance_count),
        field("trial_identity", &R::trial_identity),
        field("delimiter", &R::delimiter),
        field("force_column_index", &R::force_column_index),
        field("sample_rate_hz", &R::sample_rate_hz),
        field("sentinel", &R::sentinel),
        field("samples_matching_the_convention", &R::samples_matching_the_convention),
        field("samples_carrying_no_number", &R::samples_carrying_no_number),
        field("run_fingerprint", &R::run_fingerprint, Default::in_object),
    };
    return read_record(v, r, fields, "struct RunRow");
}

// The member of an object read by key, or `absent` when the object lacks it
// (or is no object); a key given twice is refused.
std::variant<const Value*, std::string> member(const Value& r, std::string_view key,
                                               const Value& absent) {
    // `absent` is returned by address, and callers compare against that address to tell "missing"
    // from a member that is present, even a null one.
    if (!r.is_object()) return &absent;
    const Value* found = &absent;
    for (const auto& [name, value] : r.items()) {
        if (name != key) continue;
        // A key given twice is refused even when both values are the same.
        if (found != &absent) return core::duplicate_field(key);
        found = &value;
    }
    return found;
}

}  // namespace

std::variant<BatchResult, std::string> from_json(std::string_view text) {
    using Read = std::variant<BatchResult, std::string>;
    // Running the syntax check first means malformed text is reported with a line and column.
    if (auto e = syntax_error(text)) return *e;
    const std::optional<Value> document = core::parse_as_written(text);
    // The check above accepts what the parser also reads, save text that is
    // not UTF-8 inside a string.
    if (!document) return std::string("invalid unicode code point");
    // A null sentinel compared by address, never read as a value.
    const Value no_value;
    auto ok = member(*document, "ok", no_value);
    if (auto* e = std::get_if<std::string>(&ok)) return Read(std::move(*e));
    // A document that is not an object, or has no `ok` member, fails here. An `ok` that is present
    // but null gets past this check and then fails on `run` as "invalid length 0".
    if (!document->is_object() || std::get<const Value*>(ok) == &no_value) {
        return std::string("the envelope carries a refusal rather than a result");
    }
    const Value& r = *std::get<const Value*>(ok);
    // A missing list section reads as empty, and missing units read as an empty map. A missing
    // `run` also falls back to the empty array, which fails because RunRow has required fields.
    const Value no_rows = Value::array();
    const Value no_units = Value::object();
    BatchResult result;
    // Each key of the result object in this fixed order, into its place.
    const auto into = [&](std::string_view key, const Value& absent, auto& place,
                          auto&& reader) -> Error {
        auto found = member(r, key, absent);
        if (auto* e = std::get_if<std::string>(&found)) return std::move(*e);
        return reader(*std::get<const Value*>(found), place);
    };
    // Generic lambdas, so the reader overload is chosen by the type of each destination.
    const auto record = [](const Value& v, auto& place) { return read(v, place); };
    const auto list = [](const Value& v, auto& place) { return read_list(v, place); };
    const auto map = [](const Value& v, auto& place) { return read_map(v, place); };
    // Sections are read in this fixed order, and the first error stops the chain, so later
    // sections are not read and the error is returned.
    Error e = into("run", no_rows, result.run, record);
    if (!e) e = into("results", no_rows, result.results, list);
    if (!e) e = into("quantities", no_rows, result.quantities, list);
    if (!e) e = into("units", no_units, result.units, map);
    if (!e) e = into("provenance", no_rows, result.provenance, list);
    if (!e) e = into("descriptions", no_rows, result.descriptions, list);
    if (!e) e = into("refusals", no_rows, result.refusals, list);
    if (!e) e = into("warnings", no_rows, result.warnings, list);
    if (!e) e = into("signals", no_rows, result.signals, list);
    if (!e) e = into("aggregates", no_rows, result.aggregates, list);
    if (!e) e = into("exclusions", no_rows, result.exclusions, list);
    if (e) return Read(std::move(*e));

    // Coverage is not written to JSON. The counts are copied from the run row, result_count is the
    // number of result rows, and refusal_coded_count counts the result rows whose refusal_code is
    // not empty.
    Coverage& c = result.coverage;
    c.files_found = result.run.files_found;
    c.files_without_declared_suffix = result.run.files_without_declared_suffix;
    c.files_unidentified = result.run.files_unidentified;
    c.trial_count = result.run.trial_count;
    c.result_count = result.results.size();
    c.computed_count = result.run.computed_count;
    c.refusal_count = result.run.refusal_count;
    c.trials_excluded = result.run.trials_excluded;
    c.refusal_coded_count = static_cast<Count>(
        std::count_if(result.results.begin(), result.results.end(),
                      [](const ResultRow& row) { return !row.refusal_code.empty(); }));
    return result;
}

}  // namespace tavrolin::batch::write_json
