#include "core/json.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/assert.hpp"
#include "core/json_value.hpp"
#include "core/number_text.hpp"

namespace tavrolin::core {
namespace json_cpp {
namespace {

bool needs_escape(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// The bytes of a word, in memory order, that are a control character, a
// double quote or a backslash, each marked by its top bit. The lowest marked
// byte is always one of them (a borrow only marks bytes above a true one).
std::uint64_t escape_marks(std::uint64_t w) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const auto zero_bytes = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    const std::uint64_t below_space = (w - ones * 0x20) & ~w & highs;
    return below_space | zero_bytes(w ^ (ones * '"')) | zero_bytes(w ^ (ones * '\\'));
}

// The first character from `p` on that needs an escape, or `end`.
const char* next_escape(const char* p, const char* end) {
#if defined(__SSE2__)
    // Sixteen characters at a time: a byte is marked when it is a double
    // quote, a backslash, or at most 0x1F (its unsigned maximum with 0x1F is
    // 0x1F exactly then).
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i control = _mm_set1_epi8(0x1F);
    while (end - p >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i marked =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)),
                         _mm_cmpeq_epi8(_mm_max_epu8(chunk, control), control));
        if (const int mask = _mm_movemask_epi8(marked)) {
            return p + std::countr_zero(static_cast<unsigned>(mask));
        }
        p += 16;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, sizeof word);
            if (const std::uint64_t marks = escape_marks(word)) {
                return p + std::countr_zero(marks) / 8;
            }
            p += 8;
        }
    }
    while (p < end && !needs_escape(static_cast<unsigned char>(*p))) ++p;
    return p;
}

// Appends the characters from `run` to `end` escaped, `at` being the first
// that needs an escape.
void append_escapes(std::string& out, const char* run, const char* at, const char* end) {
    static constexpr char hex[] = "0123456789abcdef";
    for (; at != end; at = next_escape(run, end)) {
        out.append(run, static_cast<std::size_t>(at - run));
        run = at + 1;
        const auto c = static_cast<unsigned char>(*at);
        switch (c) {
            case '"': out.append("\\\"", 2); break;
            case '\\': out.append("\\\\", 2); break;
            case '\b': out.append("\\b", 2); break;
            case '\t': out.append("\\t", 2); break;
            case '\n': out.append("\\n", 2); break;
            case '\f': out.append("\\f", 2); break;
            case '\r': out.append("\\r", 2); break;
            default:
                out.append("\\u00", 4);
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xF]);
        }
    }
    out.append(run, static_cast<std::size_t>(end - run));
}

void append_string(std::string& out, std::string_view text) {
    const char* const end = text.data() + text.size();
    const char* at = next_escape(text.data(), end);
    // Most texts need no escape: quotes and text are then written in one step.
    if (at == end) {
        const std::size_t size = out.size();
        out.resize(size + text.size() + 2);
        char* to = out.data() + size;
        to[0] = '"';
        if (!text.empty()) std::memcpy(to + 1, text.data(), text.size());
        to[text.size() + 1] = '"';
        return;
    }
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    append_escapes(out, text.data(), at, end);
    out.push_back('"');
}

template <class J>
void write(std::string& out, const J& v, JsonLayout layout, int depth) {
    const bool indented = layout == JsonLayout::indented;
    auto newline = [&](int level) {
        if (!indented) return;
        out.push_back('\n');
        out.append(static_cast<std::size_t>(2 * level), ' ');
    };
    switch (v.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded: out += "null"; break;
        case nlohmann::json::value_t::boolean: out += v.template get<bool>() ? "true" : "false"; break;
        case nlohmann::json::value_t::number_integer:
            out += std::to_string(v.template get<std::int64_t>());
            break;
        case nlohmann::json::value_t::number_unsigned:
            out += std::to_string(v.template get<std::uint64_t>());
            break;
        case nlohmann::json::value_t::number_float: append_json_number(out, v.template get<double>()); break;
        case nlohmann::json::value_t::string:
            append_string(out, v.template get_ref<const std::string&>());
            break;
        case nlohmann::json::value_t::binary: out += "null"; break;
        case nlohmann::json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& element : v) {
                if (!first) out.push_back(',');
                first = false;
                newline(depth + 1);
                write(out, element, layout, depth + 1);
            }
            if (!first) newline(depth);
            out.push_back(']');
            break;
        }
        case nlohmann::json::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out.push_back(',');
                first = false;
                newline(depth + 1);
                append_string(out, it.key());
                out += indented ? ": " : ":";
                write(out, it.value(), layout, depth + 1);
            }
            if (!first) newline(depth);
            out.push_back('}');
            break;
        }
    }
}

}  // namespace
}  // namespace json_cpp

std::string write_json(const Json& value, JsonLayout layout) {
    std::string out;
    json_cpp::write(out, value, layout, 0);
    return out;
}

std::string write_json(const OrderedJson& value, JsonLayout layout) {
    std::string out;
    json_cpp::write(out, value, layout, 0);
    return out;
}

std::string json_string(std::string_view text) {
    std::string out;
    json_cpp::append_string(out, text);
    return out;
}

void append_escaped(std::string& out, std::string_view text) {
    const char* const end = text.data() + text.size();
    json_cpp::append_escapes(out, text.data(), json_cpp::next_escape(text.data(), end), end);
}

bool has_escapes(std::string_view text) {
    // Most texts asked about are short names: read in whole words, the last
    // one overlapping the one before, rather than a character at a time.
    const char* const p = text.data();
    const std::size_t n = text.size();
#if defined(__SSE2__)
    if (n >= 16) {
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i control = _mm_set1_epi8(0x1F);
        const auto marked = [&](const char* at) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            return _mm_movemask_epi8(_mm_or_si128(
                       _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)),
                       _mm_cmpeq_epi8(_mm_max_epu8(chunk, control), control))) != 0;
        };
        for (std::size_t i = 0; i + 16 <= n; i += 16) {
            if (marked(p + i)) return true;
        }
        return marked(p + n - 16);
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        if (n >= 8) {
            std::uint64_t word;
            for (std::size_t i = 0; i + 8 <= n; i += 8) {
                std::memcpy(&word, p + i, sizeof word);
                if (json_cpp::escape_marks(word) != 0) return true;
            }
            std::memcpy(&word, p + n - 8, sizeof word);
            return json_cpp::escape_marks(word) != 0;
        }
    }
    return json_cpp::next_escape(p, p + n) != p + n;
}

namespace json_cpp {
namespace {

class AsWritten final : public nlohmann::json_sax<OrderedJson> {
public:
    OrderedJson root;

    bool null() override { return add(OrderedJson(nullptr)) != nullptr; }
    bool boolean(bool value) override { return add(OrderedJson(value)) != nullptr; }
    bool number_integer(number_integer_t value) override { return add(OrderedJson(value)) != nullptr; }
    bool number_unsigned(number_unsigned_t value) override {
        return add(OrderedJson(value)) != nullptr;
    }
    bool number_float(number_float_t value, const string_t&) override {
        return add(OrderedJson(value)) != nullptr;
    }
    bool string(string_t& value) override { return add(OrderedJson(std::move(value))) != nullptr; }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        open_.push_back(add(OrderedJson::object()));
        return true;
    }
    bool key(string_t& key) override {
        key_ = std::move(key);
        return true;
    }
    bool end_object() override {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        open_.push_back(add(OrderedJson::array()));
        return true;
    }
    bool end_array() override {
        open_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    // Only the open containers are held, and a value is only ever added to
    // the innermost one, so no pointer held here moves.
    std::vector<OrderedJson*> open_;
    std::string key_;

    OrderedJson* add(OrderedJson value) {
        if (open_.empty()) {
            root = std::move(value);
            return &root;
        }
        OrderedJson& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        // Appended to the members as they stand, never merged into an earlier
        // member of the same key.
        auto& members = static_cast<OrderedJson::object_t::Container&>(
            parent.get_ref<OrderedJson::object_t&>());
        members.emplace_back(std::move(key_), std::move(value));
        return &members.back().second;
    }
};

}  // namespace
}  // namespace json_cpp

std::optional<OrderedJson> parse_as_written(std::string_view text) {
    json_cpp::AsWritten built;
    if (!OrderedJson::sax_parse(text.begin(), text.end(), &built)) return std::nullopt;
    return std::move(built.root);
}

JsonWriter::~JsonWriter() {
    // Cut to the text when a document was left open (a fault thrown through
    // the writer); a string already taken away is left as it is.
    if (!in_room_ && out_.size() > length_) out_.resize(length_);
}

void JsonWriter::grow(std::size_t size) {
    // The string is lengthened a few kilobytes at a time within the capacity
    // it has (what it gains is filled once, so a document fills about its
    // own length), and doubles beyond it.
    constexpr std::size_t step = 4096;
    const std::size_t wanted = length_ + size;
    std::size_t target = std::max(wanted, length_ + step);
    if (target > out_.capacity()) {
        target = wanted <= out_.capacity() ? out_.capacity() : std::max(wanted, 2 * out_.capacity());
    }
    out_.resize(target);
}

void JsonWriter::put(char comma, std::string_view text) {
    char* to = room(text.size() + 1);
    if (comma != '\0') *to++ = comma;
    if (!text.empty()) std::memcpy(to, text.data(), text.size());
    written_to(to + text.size());
}

void JsonWriter::cut() { out_.resize(length_); }

#if !defined(__SSE2__)
bool JsonWriter::needs_escape_slowly(const char* p, std::size_t n) { return json_cpp::next_escape(p, p + n) != p + n; }
#endif

void JsonWriter::put_escaped(char comma, std::string_view text, char trail) {
    scratch_.clear();
    if (comma != '\0') scratch_.push_back(comma);
    json_cpp::append_string(scratch_, text);
    if (trail != '\0') scratch_.push_back(trail);
    put('\0', scratch_);
}

std::size_t JsonWriter::copied_key(std::string_view name) {
    const std::size_t at = key_copies_.size();
    key_copies_.append(name);
    return at;
}

void JsonWriter::expect_after(std::string_view last, std::string_view name) {
    TAVROLIN_ASSERT(last < name, "the keys of a JSON object are written in byte order, and " +
                                     std::string(name) + " came after " + std::string(last));
}

void JsonWriter::escaped_string(std::string_view escaped) {
    const char comma = separator();
    char* to = room(escaped.size() + 3);
    if (comma != '\0') *to++ = comma;
    *to++ = '"';
    if (!escaped.empty()) std::memcpy(to, escaped.data(), escaped.size());
    to += escaped.size();
    *to++ = '"';
    written_to(to);
}

void JsonWriter::number(double value) {
    const char comma = separator();
    char* to = room(json_number_room + 1);
    if (comma != '\0') *to++ = comma;
    written_to(write_json_number(to, value));
}

void JsonWriter::number(std::size_t value) {
    const char comma = separator();
    char* to = room(24);
    if (comma != '\0') *to++ = comma;
    written_to(std::to_chars(to, to + 23, value).ptr);
}


void JsonWriter::value(const Json& value) {
    const char comma = separator();
    scratch_.clear();
    json_cpp::write(scratch_, value, JsonLayout::compact, 0);
    put(comma, scratch_);
}

}  // namespace tavrolin::core
