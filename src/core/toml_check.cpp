#include "core/toml_check.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/text.hpp"

namespace tavrolin::core {
namespace toml_check_cpp {
namespace {

constexpr std::string_view bare_key_message =
    "invalid bare key: a bare key holds only ASCII letters, digits, '-' and '_'";
constexpr std::string_view foreign_message =
    "invalid character: outside strings and comments a source holds only ASCII characters";
constexpr std::string_view hex_float_message = "invalid float: a float is written in decimal";
constexpr std::string_view date_time_message =
    "invalid date-time: a date is written YYYY-MM-DD, a time HH:MM, HH:MM:SS or HH:MM:SS.fraction, "
    "an offset Z, +HH:MM or -HH:MM";
constexpr std::string_view header_message = "invalid table header: a key stands between its brackets";
constexpr std::string_view array_message = "invalid array: an array is closed by ']'";
constexpr std::string_view escape_message =
    "invalid escape: a line-ending backslash is followed only by spaces or tabs before the line ends";
constexpr std::string_view utf8_message = "invalid UTF-8: a source is UTF-8 text";

std::string deep_message(std::string_view what) {
    return std::string(what) + " nested deeper than " + std::to_string(max_nesting_levels) + " levels";
}

constexpr int end_of_text = -1;

bool is_bare(int c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}
bool is_foreign(int c) { return c >= 0x80; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_control(int c) { return (c >= 0 && c < 0x20 && c != '\t') || c == 0x7F; }
// What ends a value written without quotes, as the parser scans it (its
// vertical tab and form feed included).
bool ends_value(int c) {
    return c == end_of_text || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
           c == '\f' || c == ',' || c == ']' || c == '}' || c == '#';
}

// ---- values written without quotes, by the TOML 1.1 grammar ----

// digit, then digits each optionally preceded by one underscore.
template <class Digit>
bool digit_run(std::string_view s, Digit digit) {
    if (s.empty() || !digit(s[0])) return false;
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i] == '_') {
            if (i + 1 == s.size() || !digit(s[i + 1])) return false;
            ++i;
        } else if (!digit(s[i])) {
            return false;
        }
    }
    return true;
}

std::string_view unsigned_part(std::string_view t) {
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
    return t;
}

bool decimal_integer(std::string_view t) {
    t = unsigned_part(t);
    if (t == "0") return true;
    return !t.empty() && t[0] != '0' && digit_run(t, is_digit);
}

bool is_integer(std::string_view t) {
    if (t.starts_with("0x")) return digit_run(t.substr(2), is_hex);
    if (t.starts_with("0o")) return digit_run(t.substr(2), [](int c) { return c >= '0' && c <= '7'; });
    if (t.starts_with("0b")) return digit_run(t.substr(2), [](int c) { return c == '0' || c == '1'; });
    return decimal_integer(t);
}

bool is_float(std::string_view t) {
    const std::string_view u = unsigned_part(t);
    if (u == "inf" || u == "nan") return true;
    const std::size_t cut = t.find_first_of(".eE");
    if (cut == std::string_view::npos || !decimal_integer(t.substr(0, cut))) return false;
    std::string_view rest = t.substr(cut);
    if (rest[0] == '.') {
        const std::size_t e = rest.find_first_of("eE");
        if (!digit_run(rest.substr(1, e == std::string_view::npos ? std::string_view::npos : e - 1), is_digit)) {
            return false;
        }
        if (e == std::string_view::npos) return true;
        rest = rest.substr(e);
    }
    return digit_run(unsigned_part(rest.substr(1)), is_digit);
}

bool fixed_digits(std::string_view s, std::size_t at, std::size_t n) {
    if (at + n > s.size()) return false;
    for (std::size_t i = at; i < at + n; ++i)
        if (!is_digit(s[i])) return false;
    return true;
}

bool is_date(std::string_view t) {
    return t.size() == 10 && fixed_digits(t, 0, 4) && t[4] == '-' && fixed_digits(t, 5, 2) && t[7] == '-' &&
           fixed_digits(t, 8, 2);
}

// HH:MM, HH:MM:SS or HH:MM:SS.fraction at the start of `t`; the length taken,
// or 0.
std::size_t time_length(std::string_view t) {
    if (!fixed_digits(t, 0, 2) || t.size() < 5 || t[2] != ':' || !fixed_digits(t, 3, 2)) return 0;
    std::size_t n = 5;
    if (n < t.size() && t[n] == ':') {
        if (!fixed_digits(t, n + 1, 2)) return 0;
        n += 3;
        if (n < t.size() && t[n] == '.') {
            std::size_t k = n + 1;
            while (k < t.size() && is_digit(t[k])) ++k;
            if (k == n + 1) return 0;
            n = k;
        }
    }
    return n;
}

bool is_offset(std::string_view t) {
    if (t == "Z" || t == "z") return true;
    return t.size() == 6 && (t[0] == '+' || t[0] == '-') && fixed_digits(t, 1, 2) && t[3] == ':' &&
           fixed_digits(t, 4, 2);
}

bool is_date_time(std::string_view t) {
    if (is_date(t)) return true;
    if (const std::size_t n = time_length(t); n != 0 && n == t.size()) return true;
    if (t.size() < 11 || !is_date(t.substr(0, 10)) || (t[10] != 'T' && t[10] != 't' && t[10] != ' ')) {
        return false;
    }
    const std::string_view time = t.substr(11);
    const std::size_t n = time_length(time);
    return n != 0 && (n == time.size() || is_offset(time.substr(n)));
}

bool is_hex_float(std::string_view t) {
    const std::string_view u = unsigned_part(t);
    return (u.starts_with("0x") || u.starts_with("0X")) && u.find_first_of(".pP") != std::string_view::npos;
}

// A value the parser would read through its date and time routines: a colon,
// or a minus sign after a leading digit that no exponent explains.
bool looks_like_date_time(std::string_view t) {
    if (t.find(':') != std::string_view::npos) return true;
    if (t.empty() || !is_digit(t[0])) return false;
    for (std::size_t i = 1; i < t.size(); ++i)
        if (t[i] == '-' && t[i - 1] != 'e' && t[i - 1] != 'E') return true;
    return false;
}

// The parser reads on past a blank after ten characters of digits and minus
// signs shaped as YYYY-MM-DD (underscores not counted) when a digit follows.
bool parser_reads_on_past_blank(std::string_view token) {
    std::string chars;
    for (char c : token)
        if (c != '_') chars += c;
    if (chars.size() != 10 || !is_digit(chars[0]) || chars[4] != '-' || chars[7] != '-') return false;
    for (char c : chars)
        if (!is_digit(c) && c != '-') return false;
    return true;
}

// ---- the multi-line basic strings whose value is restored ----

void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::uint32_t hex_value(std::string_view digits) {
    std::uint32_t value = 0;
    for (char c : digits) {
        const int d = is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
        value = value * 16 + static_cast<std::uint32_t>(d);
    }
    return value;
}

// The value TOML gives the multi-line basic string that opens at the start
// of `s`, which the pass has read as well formed.
std::string multi_line_basic_value(std::string_view s) {
    std::size_t i = 3;
    if (s.substr(i, 2) == "\r\n") {
        i += 2;
    } else if (i < s.size() && s[i] == '\n') {
        ++i;
    }
    std::string out;
    const auto blank = [&](std::size_t k) { return k < s.size() && (s[k] == ' ' || s[k] == '\t'); };
    const auto line_end = [&](std::size_t k) {
        return k < s.size() && (s[k] == '\n' || (s[k] == '\r' && k + 1 < s.size() && s[k + 1] == '\n'));
    };
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"') {
            std::size_t n = 1;
            while (n < 5 && i + n < s.size() && s[i + n] == '"') ++n;
            if (n >= 3) {
                out.append(n - 3, '"');
                return out;
            }
            out.append(n, '"');
            i += n;
        } else if (c == '\\') {
            const char e = s[i + 1];
            if (e == ' ' || e == '\t' || e == '\n' || e == '\r') {
                i += 1;
                while (blank(i) || line_end(i)) i += s[i] == '\r' ? 2 : 1;
                continue;
            }
            i += 2;
            switch (e) {
                case 'b': out += '\b'; break;
                case 't': out += '\t'; break;
                case 'n': out += '\n'; break;
                case 'f': out += '\f'; break;
                case 'r': out += '\r'; break;
                case 'e': out += '\x1B'; break;
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                default: {
                    const std::size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
                    append_utf8(out, hex_value(s.substr(i, n)));
                    i += n;
                }
            }
        } else if (c == '\r') {
            out += '\n';
            i += 2;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// ---- the pass ----

enum class Flow { go, stop, refused };

#define TAVROLIN_GO_ON(expression)                  \
    do {                                            \
        if (const Flow f = (expression); f != Flow::go) return f; \
    } while (false)

class Pass {
public:
    explicit Pass(std::string_view text) : text_(text) {}

    TomlCheck run() {
        if (const std::size_t valid = utf8_valid_prefix(text_); valid != text_.size()) {
            while (at_ < valid) step();
            refuse(utf8_message, here(), here());
            return std::move(out_);
        }
        if (document() == Flow::stop) out_.left_to_parser = here();
        if (!out_.refusal && !patches_.empty()) {
            std::string text;
            std::size_t from = 0;
            for (const std::size_t at : patches_) {
                text.append(text_.substr(from, at - from));
                text += '?';
                from = at + utf8_length(static_cast<unsigned char>(text_[at]));
            }
            text.append(text_.substr(from));
            out_.for_parser = std::move(text);
        }
        return std::move(out_);
    }

private:
    // ---- position ----

    int peek(std::size_t ahead = 0) const {
        return at_ + ahead < text_.size() ? static_cast<unsigned char>(text_[at_ + ahead]) : end_of_text;
    }

    // Columns count characters: a continuation byte adds none.
    void step() {
        const unsigned char b = static_cast<unsigned char>(text_[at_++]);
        if (b == '\n') {
            ++line_;
            column_ = 1;
        } else if ((b & 0xC0) != 0x80) {
            ++column_;
        }
    }

    void step_character() {
        const std::size_t n = utf8_length(static_cast<unsigned char>(text_[at_]));
        for (std::size_t k = 0; k < n && at_ < text_.size(); ++k) step();
    }

    static std::size_t utf8_length(unsigned char lead) {
        return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    }

    TextPosition here() const { return {line_, column_}; }

    // Steps over a run of ASCII bare-key characters: one byte, one column.
    void bare_run() {
        std::size_t at = at_;
        while (at < text_.size() && is_bare(static_cast<unsigned char>(text_[at]))) ++at;
        column_ += at - at_;
        at_ = at;
    }

    // Steps over a run of characters that nothing in a string or a comment
    // stops at: no quote, backslash, line end or other control character. No
    // line ends inside it, so only the column moves. Most of a source is such
    // runs; the loops below decide each character it stops at as before.
    void plain_run() {
        const std::size_t size = text_.size();
        std::size_t at = at_;
        std::size_t column = column_;
        // Eight bytes at a time while a word holds none of them and only
        // ASCII. A byte is marked only when it, or a byte below it in the
        // word, is one, so an unmarked word is free of them whatever the byte
        // order.
        constexpr std::uint64_t ones = 0x0101010101010101ULL;
        constexpr std::uint64_t highs = 0x8080808080808080ULL;
        const auto zero_bytes = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
        for (;;) {
            while (size - at >= 8) {
                std::uint64_t w;
                std::memcpy(&w, text_.data() + at, sizeof w);
                const std::uint64_t stops = ((w - ones * 0x20) & ~w & highs) |
                                            zero_bytes(w ^ (ones * 0x7F)) | zero_bytes(w ^ (ones * '"')) |
                                            zero_bytes(w ^ (ones * '\'')) | zero_bytes(w ^ (ones * '\\'));
                if ((stops | (w & highs)) != 0) break;
                column += 8;
                at += 8;
            }
            // Then a byte at a time through the next word, or to the run's end.
            const std::size_t word_end = std::min(size, at + 8);
            while (at < word_end) {
                const unsigned char b = static_cast<unsigned char>(text_[at]);
                if (b < 0x20 || b == 0x7F || b == '"' || b == '\'' || b == '\\') {
                    at_ = at;
                    column_ = column;
                    return;
                }
                // A continuation byte (10xxxxxx) adds no column.
                column += (b & 0xC0) != 0x80;
                ++at;
            }
            if (at == size) break;
        }
        at_ = at;
        column_ = column;
    }

    bool skip_blanks() {
        bool any = false;
        while (peek() == ' ' || peek() == '\t') {
            step();
            any = true;
        }
        return any;
    }

    // ---- outcomes ----

    Flow refuse(std::string_view message, TextPosition begin, TextPosition end) {
        if (end.line == begin.line && end.column <= begin.column) end = {begin.line, begin.column + 1};
        out_.refusal.emplace(std::string(message), TextSpan{begin, end});
        return Flow::refused;
    }

    Flow refuse_here(std::string_view message) {
        const TextPosition begin = here();
        return refuse(message, begin, {begin.line, begin.column + 1});
    }

    // The parser refuses what stands here on its own, unless it is a
    // character outside ASCII, on which its white-space test is not to be
    // trusted.
    Flow stop() { return is_foreign(peek()) ? refuse_here(foreign_message) : Flow::stop; }

    // ---- layout ----

    Flow line_end() {
        if (peek() == '\n') {
            step();
            return Flow::go;
        }
        if (peek() == '\r' && peek(1) == '\n') {
            step();
            step();
            return Flow::go;
        }
        return stop();
    }

    Flow comment() {
        step();
        for (;;) {
            plain_run();
            const int c = peek();
            if (c == end_of_text) return Flow::go;
            if (c == '\n' || c == '\r') return line_end();
            if (is_control(c)) return stop();
            step();
        }
    }

    // Blanks, line ends and comments, as arrays and inline tables allow them.
    Flow layout() {
        for (;;) {
            const int c = peek();
            if (c == ' ' || c == '\t') {
                step();
            } else if (c == '\n' || c == '\r') {
                TAVROLIN_GO_ON(line_end());
            } else if (c == '#') {
                TAVROLIN_GO_ON(comment());
            } else {
                return Flow::go;
            }
        }
    }

    Flow rest_of_line() {
        skip_blanks();
        const int c = peek();
        if (c == end_of_text) return Flow::go;
        if (c == '#') return comment();
        return line_end();
    }

    // ---- the document ----

    Flow document() {
        for (;;) {
            skip_blanks();
            const int c = peek();
            if (c == end_of_text) return Flow::go;
            if (c == '#') {
                TAVROLIN_GO_ON(comment());
                continue;
            }
            if (c == '\n' || c == '\r') {
                TAVROLIN_GO_ON(line_end());
                continue;
            }
            if (c == '[') {
                TAVROLIN_GO_ON(header());
            } else if (starts_key(c)) {
                TAVROLIN_GO_ON(key_value(table_depth_));
            } else {
                return stop();
            }
            TAVROLIN_GO_ON(rest_of_line());
        }
    }

    // Where the parser starts a key: its bare-key characters include '+' and
    // letters outside ASCII, which TOML 1.1 does not allow and the key's own
    // reading refuses.
    static bool starts_key(int c) { return is_bare(c) || c == '"' || c == '\'' || c == '+' || is_foreign(c); }

    Flow header() {
        step();
        bool array = false;
        const bool blank = skip_blanks();
        if (peek() == '[') {
            if (blank) return Flow::stop;
            step();
            array = true;
            skip_blanks();
        }
        const int c = peek();
        if (c == end_of_text || c == ']') return Flow::stop;
        // The parser reads a key here without first testing that one starts.
        if (!starts_key(c)) return refuse_here(header_message);
        std::size_t segments = 0;
        TAVROLIN_GO_ON(key(0, segments));
        if (array && segments + 1 > max_nesting_levels) {
            return refuse(deep_message("keys"), last_segment_.begin, last_segment_.end);
        }
        if (peek() != ']') return stop();
        step();
        if (array) {
            if (peek() != ']') return stop();
            step();
        }
        table_depth_ = segments + (array ? 1 : 0);
        return Flow::go;
    }

    // A dotted key whose first segment starts here, `depth` levels below the
    // root; `segments` counts its segments. Ends after the blanks behind it.
    Flow key(std::size_t depth, std::size_t& segments) {
        for (;;) {
            const TextPosition begin = here();
            const int c = peek();
            if (c == '"' || c == '\'') {
                const bool multi_line = peek(1) == c && peek(2) == c;
                TAVROLIN_GO_ON(string());
                if (multi_line) return Flow::stop;
            } else if (is_bare(c) || c == '+' || is_foreign(c)) {
                bool ascii_bare = true;
                for (;;) {
                    bare_run();
                    const int d = peek();
                    if (d != '+' && !is_foreign(d)) break;
                    ascii_bare = false;
                    step_character();
                }
                if (!ascii_bare) return refuse(bare_key_message, begin, here());
            } else {
                return stop();
            }
            last_segment_ = {begin, here()};
            if (depth + ++segments > max_nesting_levels) {
                return refuse(deep_message("keys"), begin, here());
            }
            skip_blanks();
            if (peek() != '.') return Flow::go;
            step();
            skip_blanks();
        }
    }

    Flow key_value(std::size_t depth) {
        std::size_t segments = 0;
        TAVROLIN_GO_ON(key(depth, segments));
        if (peek() != '=') return stop();
        step();
        skip_blanks();
        return value(depth + segments);
    }

    // A value `depth` levels below the root.
    Flow value(std::size_t depth) {
        const int c = peek();
        if (c == '"' || c == '\'') return string();
        if (c == '[') return array(depth);
        if (c == '{') return inline_table(depth);
        if (ends_value(c)) return Flow::stop;
        return bare_value();
    }

    // The items of an array or an inline table, up to `close`: blanks, line
    // ends and comments between them, a comma after each, the last one's
    // optional.
    template <class Item>
    Flow items(int close, Item item) {
        step();
        bool after_item = false;
        for (;;) {
            TAVROLIN_GO_ON(layout());
            const int c = peek();
            if (c == close) {
                step();
                return Flow::go;
            }
            if (c == ',') {
                if (!after_item) return Flow::stop;
                after_item = false;
                step();
                continue;
            }
            if (c == end_of_text || after_item) return stop();
            TAVROLIN_GO_ON(item(c));
            after_item = true;
        }
    }

    Flow array(std::size_t depth) {
        if (depth + 1 > max_nesting_levels) return refuse_here(deep_message("arrays"));
        return items(']', [&](int c) {
            // The parser takes this brace for the start of a value.
            if (c == '}') return refuse_here(array_message);
            return value(depth + 1);
        });
    }

    Flow inline_table(std::size_t depth) {
        return items('}', [&](int c) { return starts_key(c) ? key_value(depth) : stop(); });
    }

    Flow bare_value() {
        const TextPosition begin = here();
        const std::size_t from = at_;
        const auto scan = [&]() -> Flow {
            while (!ends_value(peek())) {
                if (is_foreign(peek())) return refuse_here(foreign_message);
                step();
            }
            return Flow::go;
        };
        TAVROLIN_GO_ON(scan());
        std::string_view token = text_.substr(from, at_ - from);
        if (parser_reads_on_past_blank(token) && peek() == ' ' && is_digit(peek(1))) {
            step();
            TAVROLIN_GO_ON(scan());
            token = text_.substr(from, at_ - from);
            if (!is_date_time(token)) return refuse(date_time_message, begin, here());
            return Flow::go;
        }
        if (token == "true" || token == "false" || is_integer(token) || is_float(token) || is_date_time(token)) {
            return Flow::go;
        }
        if (is_hex_float(token)) return refuse(hex_float_message, begin, here());
        if (looks_like_date_time(token)) return refuse(date_time_message, begin, here());
        return Flow::stop;
    }

    // ---- strings ----

    Flow string() {
        const int quote = peek();
        return peek(1) == quote && peek(2) == quote ? multi_line_string(quote) : one_line_string(quote);
    }

    // A basic string (quote '"') reads escapes, a literal one none.
    Flow one_line_string(int quote) {
        step();
        for (;;) {
            plain_run();
            const int c = peek();
            if (c == quote) {
                step();
                return Flow::go;
            }
            if (c == '\\' && quote == '"') {
                TAVROLIN_GO_ON(escape(false));
            } else if (c == end_of_text || is_control(c)) {
                return Flow::stop;
            } else {
                step();
            }
        }
    }

    // Quotes inside a multi-line string: fewer than three are text; three to
    // five close it, the ones beyond three being text.
    bool closes(int quote) {
        std::size_t n = 0;
        while (n < 5 && peek(n) == quote) ++n;
        for (std::size_t k = 0; k < n; ++k) step();
        return n >= 3;
    }

    Flow multi_line_string(int quote) {
        const TextPosition begin = here();
        const std::size_t from = at_;
        const std::size_t patched_before = patches_.size();
        for (int k = 0; k < 3; ++k) step();
        // The line end right after the opening quotes belongs to no value.
        if (peek() == '\n' || peek() == '\r') TAVROLIN_GO_ON(line_end());
        for (;;) {
            plain_run();
            const int c = peek();
            if (c == quote) {
                if (closes(c)) break;
            } else if (c == '\\' && quote == '"') {
                TAVROLIN_GO_ON(escape(true));
            } else if (c == '\n' || c == '\r') {
                TAVROLIN_GO_ON(line_end());
            } else if (c == end_of_text || is_control(c)) {
                return Flow::stop;
            } else {
                step();
            }
        }
        if (patches_.size() != patched_before) {
            out_.repairs.push_back({begin, multi_line_basic_value(text_.substr(from, at_ - from))});
        }
        return Flow::go;
    }

    Flow escape(bool multi_line) {
        step();
        const int c = peek();
        switch (c) {
            case 'b': case 't': case 'n': case 'f': case 'r': case 'e': case '"': case '\\':
                step();
                return Flow::go;
            case 'x': return hex_digits(2);
            case 'u': return hex_digits(4);
            case 'U': return hex_digits(8);
            default: break;
        }
        if (!multi_line) return Flow::stop;
        // The parser asks whether the character after a backslash is white
        // space, by a test not to be trusted outside ASCII.
        if (is_foreign(c)) return refuse_here(escape_message);
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return Flow::stop;
        skip_blanks();
        if (is_foreign(peek())) return refuse_here(escape_message);
        if (peek() != '\n' && peek() != '\r') return Flow::stop;
        // A line-ending backslash: the white space and line ends after it
        // belong to no value. The parser would test the first character after
        // them for white space beyond ASCII, and trim what TOML keeps.
        for (;;) {
            const int d = peek();
            if (d == ' ' || d == '\t') {
                step();
            } else if (d == '\n' || d == '\r') {
                TAVROLIN_GO_ON(line_end());
            } else {
                break;
            }
        }
        if (is_foreign(peek())) {
            patches_.push_back(at_);
            step_character();
        }
        return Flow::go;
    }

    Flow hex_digits(std::size_t n) {
        step();
        for (std::size_t k = 0; k < n; ++k) {
            if (!is_hex(peek())) return Flow::stop;
            step();
        }
        return Flow::go;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::size_t line_ = 1;
    std::size_t column_ = 1;
    // Levels below the root of the table the last header opened.
    std::size_t table_depth_ = 0;
    TextSpan last_segment_;
    std::vector<std::size_t> patches_;
    TomlCheck out_;
};

#undef TAVROLIN_GO_ON

}  // namespace
}  // namespace toml_check_cpp

TomlCheck check_toml(std::string_view text) { return toml_check_cpp::Pass(text).run(); }

}  // namespace tavrolin::core
