#include "core/read.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "core/text.hpp"

namespace tavrolin::core {
namespace {

constexpr char32_t not_utf8 = 0xFFFFFFFF;

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// One UTF-8 sequence at the start of `s` (not empty); a malformed one decodes
// as `not_utf8` of length 1, so every byte is visited.
Decoded decode(std::string_view s) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2, cp = b0 & 0x1F, minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, cp = b0 & 0x0F, minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, cp = b0 & 0x07, minimum = 0x10000;
    } else {
        return {not_utf8, 1};
    }
    if (s.size() < length) return {not_utf8, 1};
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return {not_utf8, 1};
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {not_utf8, 1};
    return {cp, length};
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Length of the white space character at the start of `s`, 0 when there is none.
std::size_t white_space_at(std::string_view s) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return (b0 == 0x20 || (b0 >= 0x09 && b0 <= 0x0D)) ? 1 : 0;
    const Decoded d = decode(s);
    return d.code_point != not_utf8 && is_white_space(d.code_point) ? d.length : 0;
}

std::string_view trim(std::string_view s) {
    while (!s.empty()) {
        const std::size_t n = white_space_at(s);
        if (n == 0) break;
        s.remove_prefix(n);
    }
    while (!s.empty()) {
        // Step back to the first byte of the last character.
        std::size_t start = s.size() - 1;
        while (start > 0 && s.size() - start < 4 &&
               (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
            --start;
        }
        const std::string_view last = s.substr(start);
        const std::size_t n = white_space_at(last);
        if (n == 0 || n != last.size()) break;
        s.remove_suffix(n);
    }
    return s;
}

std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return out;
}

// Walks the fields of one trimmed, non-empty line without collecting them.
class Fields {
public:
    Fields(std::string_view line, FieldSeparator::Kind kind, std::string_view delimiter)
        : rest_(line), kind_(kind), delimiter_(delimiter) {}

    std::optional<std::string_view> next() {
        if (done_) return std::nullopt;
        switch (kind_) {
            case FieldSeparator::Kind::one_per_row: done_ = true; return rest_;
            case FieldSeparator::Kind::character: {
                const std::size_t at = rest_.find(delimiter_);
                if (at == std::string_view::npos) {
                    done_ = true;
                    return rest_;
                }
                const std::string_view field = rest_.substr(0, at);
                rest_.remove_prefix(at + delimiter_.size());
                return field;
            }
            case FieldSeparator::Kind::whitespace: {
                while (!rest_.empty()) {
                    const std::size_t n = white_space_at(rest_);
                    if (n == 0) break;
                    rest_.remove_prefix(n);
                }
                if (rest_.empty()) {
                    done_ = true;
                    return std::nullopt;
                }
                std::size_t end = 0;
                while (end < rest_.size() && white_space_at(rest_.substr(end)) == 0) {
                    end += decode(rest_.substr(end)).length;
                }
                const std::string_view field = rest_.substr(0, end);
                rest_.remove_prefix(end);
                return field;
            }
        }
        return std::nullopt;
    }

private:
    std::string_view rest_;
    FieldSeparator::Kind kind_;
    std::string_view delimiter_;
    bool done_ = false;
};

bool equals_ignoring_case(std::string_view text, std::string_view lower_word) {
    if (text.size() != lower_word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_word[i]) return false;
    }
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool prints(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    return !(c == 0xAD || (c >= 0x600 && c <= 0x605) || c == 0x61C || c == 0x6DD || c == 0x70F ||
             c == 0x180E || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
             (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF ||
             (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000);
}

void append_hex(std::string& out, std::uint32_t value) {
    static constexpr char hex[] = "0123456789abcdef";
    char buf[8];
    int n = 0;
    do {
        buf[n++] = hex[value & 0xF];
        value >>= 4;
    } while (value != 0);
    while (n > 0) out.push_back(buf[--n]);
}

}  // namespace

std::optional<double> parse_number(std::string_view s) {
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    const std::string_view body = s.substr(i);
    if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
        const double inf = std::numeric_limits<double>::infinity();
        return negative ? -inf : inf;
    }
    if (equals_ignoring_case(body, "nan")) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        return negative ? -nan : nan;
    }
    std::size_t j = 0;
    std::size_t int_digits = 0;
    std::size_t first_significant = std::string_view::npos;  // among all mantissa digits
    std::size_t mantissa_digits = 0;
    while (j < body.size() && is_digit(body[j])) {
        if (body[j] != '0' && first_significant == std::string_view::npos) {
            first_significant = mantissa_digits;
        }
        ++j, ++int_digits, ++mantissa_digits;
    }
    if (j < body.size() && body[j] == '.') {
        ++j;
        while (j < body.size() && is_digit(body[j])) {
            if (body[j] != '0' && first_significant == std::string_view::npos) {
                first_significant = mantissa_digits;
            }
            ++j, ++mantissa_digits;
        }
    }
    if (mantissa_digits == 0) return std::nullopt;
    long long exponent = 0;
    if (j < body.size() && (body[j] == 'e' || body[j] == 'E')) {
        ++j;
        bool exponent_negative = false;
        if (j < body.size() && (body[j] == '+' || body[j] == '-')) {
            exponent_negative = body[j] == '-';
            ++j;
        }
        if (j >= body.size() || !is_digit(body[j])) return std::nullopt;
        while (j < body.size() && is_digit(body[j])) {
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (body[j] - '0');
            ++j;
        }
        if (exponent_negative) exponent = -exponent;
    }
    if (j != body.size()) return std::nullopt;

    double value = 0.0;
    const auto result = std::from_chars(body.data(), body.data() + body.size(), value,
                                        std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // Only magnitudes above the largest double or below half the smallest
        // subnormal land here; the decimal order of the first significant digit
        // tells which side.
        const long long order =
            static_cast<long long>(int_digits) - static_cast<long long>(first_significant) + exponent;
        value = order > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (result.ec != std::errc() || result.ptr != body.data() + body.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::string FieldSeparator::label() const {
    switch (kind) {
        case Kind::character: return utf8(character);
        case Kind::whitespace: return "whitespace";
        case Kind::one_per_row: return "one value per row";
    }
    return {};
}

std::vector<std::string_view> FieldSeparator::split(std::string_view line) const {
    std::vector<std::string_view> fields;
    const std::string delimiter = kind == Kind::character ? utf8(character) : std::string();
    Fields walk(line, kind, delimiter);
    while (auto field = walk.next()) fields.push_back(*field);
    return fields;
}

std::string quoted_text(std::string_view text) {
    std::string out = "\"";
    while (!text.empty()) {
        const Decoded d = decode(text);
        const std::string_view raw = text.substr(0, d.length);
        text.remove_prefix(d.length);
        switch (d.code_point) {
            case U'"': out += "\\\""; continue;
            case U'\\': out += "\\\\"; continue;
            case U'\t': out += "\\t"; continue;
            case U'\r': out += "\\r"; continue;
            case U'\n': out += "\\n"; continue;
            case U'\0': out += "\\0"; continue;
            default: break;
        }
        if (d.code_point == not_utf8) {
            out += "\\x{";
            append_hex(out, static_cast<unsigned char>(raw[0]));
            out += "}";
        } else if (!prints(d.code_point)) {
            out += "\\u{";
            append_hex(out, d.code_point);
            out += "}";
        } else {
            out += raw;
        }
    }
    out += "\"";
    return out;
}

std::string message(const ReadError& error) {
    struct Render {
        std::string operator()(const ReadColumnOutOfRange& e) const {
            return "line " + std::to_string(e.line) + " has " + std::to_string(e.columns) +
                   " columns, so column index " + std::to_string(e.column_index) +
                   " does not exist";
        }
        std::string operator()(const ReadNotANumber& e) const {
            return "line " + std::to_string(e.line) + " column " + std::to_string(e.column_index) +
                   " is not a number: " + quoted_text(e.text);
        }
        std::string operator()(const ReadNoDataRows& e) const {
            return "no data rows found for column index " + std::to_string(e.column_index);
        }
        std::string operator()(const ReadTrial& e) const { return message(e.error); }
        std::string operator()(const ReadIo& e) const {
            return "reading " + e.path + ": " + e.error;
        }
    };
    return std::visit(Render{}, error);
}

std::variant<ReadColumn, ReadError> read_delimited_column(std::string_view text,
                                                          FieldSeparator separator,
                                                          std::size_t column_index) {
    ReadColumn out;
    out.column_index = column_index;
    const std::string delimiter =
        separator.kind == FieldSeparator::Kind::character ? utf8(separator.character) : std::string();
    std::size_t line_number = 0;
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", position);
        std::string_view line;
        if (end == std::string_view::npos) {
            line = text.substr(position);
            position = text.size();
        } else {
            line = text.substr(position, end - position);
            position = end + 1;
            if (text[end] == '\r' && position < text.size() && text[position] == '\n') ++position;
        }
        ++line_number;
        line = trim(line);
        if (line.empty()) {
            ++out.blank_lines_skipped;
            continue;
        }
        Fields fields(line, separator.kind, delimiter);
        std::size_t count = 0;
        std::string_view chosen;
        while (auto field = fields.next()) {
            if (count == column_index) chosen = *field;
            ++count;
        }
        out.columns_per_row = count;
        if (column_index >= count) return ReadColumnOutOfRange{line_number, column_index, count};
        chosen = trim(chosen);
        const std::optional<double> number = parse_number(chosen);
        if (!number) return ReadNotANumber{std::string(chosen), line_number, column_index};
        out.values.push_back(*number);
    }
    if (out.values.empty()) return ReadNoDataRows{column_index};
    out.rows_read = out.values.size();
    return out;
}

}  // namespace tavrolin::core
