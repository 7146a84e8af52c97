#include "core/read.hpp"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include "core/text.hpp"

namespace tavrolin::core {
namespace read_cpp {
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

// The White_Space characters below 0x80: the space and tab to carriage return.
bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length of the white space character at the start of `s`, 0 when there is none.
std::size_t white_space_at(std::string_view s) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return is_ascii_space(static_cast<char>(b0)) ? 1 : 0;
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
}  // namespace read_cpp

std::optional<double> parse_number(std::string_view s) {
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    const std::string_view body = s.substr(i);
    if (read_cpp::equals_ignoring_case(body, "inf") || read_cpp::equals_ignoring_case(body, "infinity")) {
        const double inf = std::numeric_limits<double>::infinity();
        return negative ? -inf : inf;
    }
    if (read_cpp::equals_ignoring_case(body, "nan")) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        return negative ? -nan : nan;
    }
    std::size_t j = 0;
    std::size_t int_digits = 0;
    std::size_t first_significant = std::string_view::npos;  // among all mantissa digits
    std::size_t mantissa_digits = 0;
    while (j < body.size() && read_cpp::is_digit(body[j])) {
        if (body[j] != '0' && first_significant == std::string_view::npos) {
            first_significant = mantissa_digits;
        }
        ++j, ++int_digits, ++mantissa_digits;
    }
    if (j < body.size() && body[j] == '.') {
        ++j;
        while (j < body.size() && read_cpp::is_digit(body[j])) {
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
        if (j >= body.size() || !read_cpp::is_digit(body[j])) return std::nullopt;
        while (j < body.size() && read_cpp::is_digit(body[j])) {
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
        case Kind::character: return read_cpp::utf8(character);
        case Kind::whitespace: return "whitespace";
        case Kind::one_per_row: return "one value per row";
    }
    return {};
}

std::vector<std::string_view> FieldSeparator::split(std::string_view line) const {
    std::vector<std::string_view> fields;
    const std::string delimiter = kind == Kind::character ? read_cpp::utf8(character) : std::string();
    read_cpp::Fields walk(line, kind, delimiter);
    while (auto field = walk.next()) fields.push_back(*field);
    return fields;
}

std::string quoted_text(std::string_view text) {
    std::string out = "\"";
    while (!text.empty()) {
        const read_cpp::Decoded d = read_cpp::decode(text);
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
        if (d.code_point == read_cpp::not_utf8) {
            out += "\\x{";
            read_cpp::append_hex(out, static_cast<unsigned char>(raw[0]));
            out += "}";
        } else if (!read_cpp::prints(d.code_point)) {
            out += "\\u{";
            read_cpp::append_hex(out, d.code_point);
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

namespace read_cpp {
namespace {

// A field that from_chars reads with the grammar's own meaning when it takes
// the whole of it: an optional minus, then a digit or a point. The words, a
// plus sign and anything else go to the grammar.
bool opens_a_decimal(const char* begin, const char* end) {
    const char* at = begin < end && *begin == '-' ? begin + 1 : begin;
    return at < end && (is_digit(*at) || *at == '.');
}

// The decimal of a field with at most 19 digits, an exponent of at most four
// digits and nothing after them, in parts; none for anything else.
struct Decimal {
    std::uint64_t digits = 0;  // all of them, point left out
    int exponent = 0;          // the power of ten they are scaled by
    bool negative = false;
};

// Reads an optional minus, digits, and a point with digits after it into
// `decimal`, counting the digits into `count`; returns where it stopped. More
// than 19 digits wrap `digits` around, so a count above 19 leaves them unused.
inline const char* plain_decimal(const char* at, const char* end, Decimal& decimal, int& count) {
    if (at < end && *at == '-') {
        decimal.negative = true;
        ++at;
    }
    for (; at < end && is_digit(*at); ++at, ++count) {
        decimal.digits = decimal.digits * 10 + static_cast<unsigned>(*at - '0');
    }
    if (at < end && *at == '.') {
        for (++at; at < end && is_digit(*at); ++at, ++count, --decimal.exponent) {
            decimal.digits = decimal.digits * 10 + static_cast<unsigned>(*at - '0');
        }
    }
    return at;
}

std::optional<Decimal> short_decimal(const char* at, const char* end) {
    Decimal decimal;
    int count = 0;
    at = plain_decimal(at, end, decimal, count);
    if (count == 0 || count > 19) return std::nullopt;
    if (at < end && (*at == 'e' || *at == 'E')) {
        ++at;
        bool negative = false;
        if (at < end && (*at == '+' || *at == '-')) negative = *at++ == '-';
        int exponent = 0;
        int exponent_digits = 0;
        // A fifth digit already makes it a field for from_chars: stop before
        // the exponent can overflow.
        for (; at < end && is_digit(*at); ++at, ++exponent_digits) {
            if (exponent_digits == 4) return std::nullopt;
            exponent = exponent * 10 + (*at - '0');
        }
        if (exponent_digits == 0) return std::nullopt;
        decimal.exponent += negative ? -exponent : exponent;
    }
    if (at != end) return std::nullopt;
    return decimal;
}

static_assert(FLT_EVAL_METHOD == 0, "one rounding per operation, in the type's own precision");

// The value of a decimal whose digits and power of ten are both exact
// doubles; false for any other.
inline bool exact_decimal(const Decimal& decimal, double& value) {
    static constexpr double powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    constexpr std::uint64_t exact_integers = std::uint64_t{1} << 53;
    if (decimal.digits > exact_integers || decimal.exponent < -22 || decimal.exponent > 22) return false;
    const double digits = static_cast<double>(decimal.digits);
    const double magnitude = decimal.exponent < 0 ? digits / powers_of_ten[-decimal.exponent]
                                                  : digits * powers_of_ten[decimal.exponent];
    value = decimal.negative ? -magnitude : magnitude;
    return true;
}

// Whether the whole field reads as a decimal, to the value the grammar gives it:
// where its digits and its power of ten are both exact doubles, the one
// correctly rounded product or quotient of the two is the correctly rounded
// value (Clinger's fast path); other decimals go to from_chars, which rounds
// correctly too. Words, a plus sign and anything from_chars does not take
// whole are left to the grammar.
inline bool read_decimal(const char* begin, const char* end, double& value) {
    if (!opens_a_decimal(begin, end)) return false;
    if (const auto decimal = short_decimal(begin, end)) {
        if (exact_decimal(*decimal, value)) return true;
    }
    const auto result = std::from_chars(begin, end, value);
    return result.ec == std::errc() && result.ptr == end;
}

// A field's number: from_chars where it takes the whole field, the grammar
// wherever it stops early, refuses or would read another meaning.
std::optional<double> field_number(std::string_view field) {
    double value = 0.0;
    if (read_decimal(field.data(), field.data() + field.size(), value)) return value;
    return parse_number(field);
}

// What one pass over the whole text tells before a line is read.
struct TextShape {
    bool ascii = true;             // no byte above 0x7F, so white space is ASCII only
    bool lone_carriage = false;    // a carriage return not followed by a line feed
    std::size_t line_feeds = 0;
};

TextShape shape_of(std::string_view text) {
    // Sixteen bytes a step in vector registers; the lanes' counts are taken
    // out before they can wrap.
    using Bytes = unsigned char __attribute__((vector_size(16)));
    constexpr std::size_t width = sizeof(Bytes);
    constexpr std::size_t steps_per_tally = 255;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    Bytes high{};
    Bytes lone{};
    std::size_t feeds = 0;
    std::size_t i = 0;
    while (i + width < n) {
        Bytes tally{};
        for (std::size_t step = 0; step < steps_per_tally && i + width < n; ++step, i += width) {
            Bytes here;
            Bytes after;  // the bytes one further on
            std::memcpy(&here, bytes + i, width);
            std::memcpy(&after, bytes + i + 1, width);
            high |= here;
            tally -= here == '\n';  // a true lane is all ones: minus one
            lone |= (here == '\r') & (after != '\n');
        }
        for (std::size_t lane = 0; lane < width; ++lane) feeds += tally[lane];
    }
    unsigned char any_high = 0;
    bool any_lone = false;
    for (std::size_t lane = 0; lane < width; ++lane) {
        any_high |= high[lane];
        any_lone |= lone[lane] != 0;
    }
    for (; i < n; ++i) {
        any_high |= bytes[i];
        feeds += bytes[i] == '\n';
        any_lone |= bytes[i] == '\r' && (i + 1 == n || bytes[i + 1] != '\n');
    }
    return {any_high < 0x80, any_lone, feeds};
}

// A text in ASCII whose every carriage return ends a line with the line feed
// after it: lines end at line feeds, the carriage return before one is white
// space that trimming takes off, and white space is the six ASCII characters.
// Read this way, such a text gives what the general reader gives it. Only the
// fields up to the one asked for are looked at on each line; the last data
// line, whose width is reported, is counted whole at the end.
// The blank lines since the last sample: those a later sample follows lie
// between two samples. Settled at the next blank line and at the end, so a
// sample read costs nothing more.
struct BlankLines {
    std::size_t pending = 0;
    std::size_t first_pending = 0;
    std::size_t samples_before = 0;

    void blank(ReadColumn& out, std::size_t line_number) {
        settle(out);
        if (pending++ == 0) {
            first_pending = line_number;
            samples_before = out.values.size();
        }
    }
    void settle(ReadColumn& out) {
        if (pending == 0 || out.values.size() == samples_before) return;
        if (samples_before > 0) {
            out.blank_lines_between_samples += pending;
            ++out.places_between_samples;
            if (!out.first_blank_line_between_samples) {
                out.first_blank_line_between_samples = first_pending;
            }
        }
        pending = 0;
    }
};

template <FieldSeparator::Kind kind>
std::variant<ReadColumn, ReadError> read_plain_as(std::string_view text, char delimiter,
                                                  std::size_t column_index, ReadColumn out) {
    using Kind = FieldSeparator::Kind;
    // A line that from_chars takes whole holds no white space, and no
    // delimiter unless a number can hold one: it is one field.
    const bool whole_line_first =
        column_index == 0 &&
        (kind != Kind::character ||
         std::string_view("0123456789+-.eE").find(delimiter) == std::string_view::npos);
    const auto spaces_end = [](const char* at, const char* end) {
        while (at < end && is_ascii_space(*at)) ++at;
        return at;
    };
    const auto word_end = [](const char* at, const char* end) {
        while (at < end && !is_ascii_space(*at)) ++at;
        return at;
    };
    const auto next = [&](const char* at, const char* end) {
        return static_cast<const char*>(std::memchr(at, delimiter, static_cast<std::size_t>(end - at)));
    };

    const char* last_begin = nullptr;
    const char* last_end = nullptr;
    const char* at = text.data();
    const char* const text_end = at + text.size();
    std::size_t line_number = 0;
    BlankLines blanks;
    while (at < text_end) {
        if (whole_line_first) {
            // The common line: a short decimal from its first byte to its
            // line feed (or carriage return and line feed), read in the one
            // pass that finds its end. Any other line is read below.
            Decimal decimal;
            int count = 0;
            const char* stop = plain_decimal(at, text_end, decimal, count);
            const char* feed = stop;
            if (text_end - stop > 1 && *stop == '\r') ++feed;
            double value = 0.0;
            if (feed < text_end && *feed == '\n' && count > 0 && count <= 19 && exact_decimal(decimal, value)) {
                out.values.push_back(value);
                ++line_number;
                last_begin = at;
                last_end = stop;
                at = feed + 1;
                continue;
            }
        }
        const auto* feed = static_cast<const char*>(
            std::memchr(at, '\n', static_cast<std::size_t>(text_end - at)));
        const char* begin = spaces_end(at, feed ? feed : text_end);
        const char* end = feed ? feed : text_end;
        at = feed ? feed + 1 : text_end;
        ++line_number;
        while (end > begin && is_ascii_space(end[-1])) --end;
        if (begin == end) {
            ++out.blank_lines_skipped;
            blanks.blank(out, line_number);
            continue;
        }
        last_begin = begin;
        last_end = end;
        double value = 0.0;
        if (whole_line_first && read_decimal(begin, end, value)) {
            out.values.push_back(value);
            continue;
        }
        const char* field = begin;
        const char* field_end = end;
        if constexpr (kind == Kind::one_per_row) {
            if (column_index != 0) return ReadColumnOutOfRange{line_number, column_index, 1};
        } else if constexpr (kind == Kind::character) {
            std::size_t separators = 0;
            for (; separators < column_index; ++separators) {
                const char* hit = next(field, end);
                if (!hit) break;
                field = hit + 1;
            }
            if (separators < column_index) {
                return ReadColumnOutOfRange{line_number, column_index, separators + 1};
            }
            if (const char* hit = next(field, end)) field_end = hit;
            field = spaces_end(field, field_end);
            while (field_end > field && is_ascii_space(field_end[-1])) --field_end;
        } else {
            std::size_t count = 0;
            for (; count < column_index && field < end; ++count) {
                field = spaces_end(word_end(field, end), end);
            }
            if (field == end) return ReadColumnOutOfRange{line_number, column_index, count};
            field_end = word_end(field, end);
        }
        if (!read_decimal(field, field_end, value)) {
            const std::string_view chosen(field, static_cast<std::size_t>(field_end - field));
            const std::optional<double> number = parse_number(chosen);
            if (!number) return ReadNotANumber{std::string(chosen), line_number, column_index};
            value = *number;
        }
        out.values.push_back(value);
    }
    blanks.settle(out);
    if (last_begin != nullptr) {
        std::size_t count = 1;
        if constexpr (kind == Kind::character) {
            count += static_cast<std::size_t>(std::count(last_begin, last_end, delimiter));
        } else if constexpr (kind == Kind::whitespace) {
            for (const char* field = spaces_end(word_end(last_begin, last_end), last_end);
                 field < last_end; field = spaces_end(word_end(field, last_end), last_end)) {
                ++count;
            }
        }
        out.columns_per_row = count;
    }
    return out;
}

std::variant<ReadColumn, ReadError> read_plain(std::string_view text, FieldSeparator separator,
                                               std::size_t column_index, ReadColumn out) {
    using Kind = FieldSeparator::Kind;
    switch (separator.kind) {
        case Kind::whitespace:
            return read_plain_as<Kind::whitespace>(text, ' ', column_index, std::move(out));
        case Kind::character:
            // A separator beyond ASCII never occurs in such a text: one field a line.
            if (separator.character <= 0x7F) {
                return read_plain_as<Kind::character>(text, static_cast<char>(separator.character),
                                                      column_index, std::move(out));
            }
            break;
        case Kind::one_per_row: break;
    }
    return read_plain_as<Kind::one_per_row>(text, '\0', column_index, std::move(out));
}

// Any text: lines end at a line feed, a carriage return and line feed, or a
// lone carriage return, and white space is Unicode's.
std::variant<ReadColumn, ReadError> read_general(std::string_view text, FieldSeparator separator,
                                                 std::size_t column_index, ReadColumn out) {
    const std::string delimiter =
        separator.kind == FieldSeparator::Kind::character ? utf8(separator.character) : std::string();
    std::size_t line_number = 0;
    std::size_t position = 0;
    BlankLines blanks;
    while (position < text.size()) {
        std::size_t end = position;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
        const std::string_view line_text = text.substr(position, end - position);
        position = end + 1;
        if (end < text.size() && text[end] == '\r' && position < text.size() && text[position] == '\n') {
            ++position;
        }
        ++line_number;
        const std::string_view line = trim(line_text);
        if (line.empty()) {
            ++out.blank_lines_skipped;
            blanks.blank(out, line_number);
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
        const std::optional<double> number = field_number(chosen);
        if (!number) return ReadNotANumber{std::string(chosen), line_number, column_index};
        out.values.push_back(*number);
    }
    blanks.settle(out);
    return out;
}

}  // namespace
}  // namespace read_cpp

std::optional<std::string> blank_lines_moved_samples(const ReadColumn& read) {
    const std::size_t n = read.blank_lines_between_samples;
    if (n == 0 || !read.first_blank_line_between_samples) return std::nullopt;
    const std::string count = std::to_string(n);
    const std::string line = std::to_string(*read.first_blank_line_between_samples);
    // One empty line after every sample is how a doubled line ending writes a
    // column, every sample where it was: that is the file's own shape, said as
    // found. Elsewhere the reader cannot know whether a sample was left out,
    // so the shift is said as what follows if one was.
    if (read.rows_read >= 2 && read.places_between_samples == read.rows_read - 1 &&
        n == read.places_between_samples) {
        return "every other line is empty (" + count +
               " empty lines between samples, the first on line " + line +
               "), as a doubled line ending writes a column, and the samples were read as one "
               "series";
    }
    if (n == 1) {
        return "1 empty line between samples was skipped, on line " + line +
               ", and the samples were read as one series: if a sample was not written there, "
               "every later sample lies one sample interval earlier than it was taken";
    }
    return count + " empty lines between samples were skipped, the first on line " + line +
           ", and the samples were read as one series: where a sample was not written at one, "
           "every later sample lies one sample interval earlier than it was taken";
}

std::variant<ReadColumn, ReadError> read_delimited_column(std::string_view text,
                                                          FieldSeparator separator,
                                                          std::size_t column_index) {
    text = without_byte_order_mark(text);
    const read_cpp::TextShape shape = read_cpp::shape_of(text);
    ReadColumn out;
    out.column_index = column_index;
    // At most one value per line: a line feed ends every line but the last
    // (only lone carriage returns add lines, and then the list grows).
    out.values.reserve(shape.line_feeds + 1);
    auto read = shape.ascii && !shape.lone_carriage
                    ? read_cpp::read_plain(text, separator, column_index, std::move(out))
                    : read_cpp::read_general(text, separator, column_index, std::move(out));
    if (auto* column = std::get_if<ReadColumn>(&read)) {
        if (column->values.empty()) return ReadNoDataRows{column_index};
        column->rows_read = column->values.size();
    }
    return read;
}

}  // namespace tavrolin::core
