#pragma once

#include <nlohmann/json_fwd.hpp>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/assert.hpp"

namespace tavrolin::core {

// The JSON library's value types are named here and defined by
// core/json_value.hpp, which only the files that make or read a value include:
// the library is most of what a file including it compiles.
//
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
// Appends a text in that escape form without its quotes. Every character is
// escaped on its own, so the escaped pieces of a text joined are the escaped
// text.
void append_escaped(std::string& out, std::string_view text);
// Whether append_escaped changes any character of the text.
bool has_escapes(std::string_view text);

// A JSON text as it was written: the members of every object in the order of
// the text, and a key given twice kept twice, so that the readers of stored
// records see it and refuse it rather than keep one value silently. Nothing
// when the text is not one JSON value of UTF-8 text.
std::optional<OrderedJson> parse_as_written(std::string_view text);

// A JSON key spelled out in the caller's code: a string literal (or a
// constant array holding exactly one) none of whose characters JSON escapes
// (a double quote, a backslash, a control character) and that holds no NUL
// before its end, so it is written as it stands. Checked when the caller is
// compiled, as a kept text's literal is: a key table of padded arrays, a text
// on the stack or a literal needing an escape does not compile.
class LiteralKey {
public:
    template <std::size_t N>
    consteval LiteralKey(const char (&literal)[N])  // NOLINT: literals read as keys
        : view_(literal, N - 1) {
        if (literal[N - 1] != '\0') a_literal_key_holds_no_nul_before_its_end();
        for (std::size_t i = 0; i + 1 < N; ++i) {
            const auto c = static_cast<unsigned char>(literal[i]);
            if (c == '\0') a_literal_key_holds_no_nul_before_its_end();
            if (c == '"' || c == '\\' || c <= 0x1F) a_literal_key_needs_no_escape();
        }
    }
    constexpr std::string_view view() const { return view_; }

private:
    // Never defined nor constant: reached while a key is checked, they stop
    // the compiler with their names in its error.
    static void a_literal_key_holds_no_nul_before_its_end();
    static void a_literal_key_needs_no_escape();

    std::string_view view_;
};

// The same writer for a document written as it is walked, without a JSON
// value in between: compact text in the forms of write_json, appended to the
// caller's string. The caller writes each object's keys in byte order, as
// every document of the module lists them; a key out of that order is an
// internal fault. While an object or an array is open the string may hold
// room beyond the text; it holds the text alone whenever every object and
// array written is closed, and once the writer is gone.
class JsonWriter {
public:
    explicit JsonWriter(std::string& out) : out_(out), length_(out.size()) {}
    // Writes from the start of `room`, all of whose length is room: a string
    // kept from one document to the next has its room filled once rather
    // than for every document. The string keeps that length; the text is
    // its first `size()` characters.
    struct InRoom {};
    JsonWriter(std::string& room, InRoom) : out_(room), length_(0), in_room_(true) {}
    ~JsonWriter();
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    // Written in place, as every value of a document opens, closes or holds
    // some of them.
    void begin_object() { open(true, '{'); }
    void end_object() {
        TAVROLIN_ASSERT(level().object && !after_key_, "a JSON object ends after a value");
        close('}');
    }
    void begin_array() { open(false, '['); }
    void end_array() {
        TAVROLIN_ASSERT(!level().object, "a JSON array ends where it began");
        close(']');
    }
    // The key is checked against the object's key before it, which the
    // writer finds in its own text: a key need not outlive its call.
    void key(std::string_view name) {
        Level& current = level();
        TAVROLIN_ASSERT(current.object && !after_key_, "a JSON key is written inside an object");
        // Keys nearly always differ in their first character, so that is
        // compared here and the whole keys only when it does not decide.
        if (!current.empty) {
            const std::string_view last = last_key(current);
            if (!(!name.empty() && !last.empty() &&
                  static_cast<unsigned char>(last.front()) <
                      static_cast<unsigned char>(name.front()))) {
                expect_after(last, name);
            }
        }
        const char comma = current.empty ? '\0' : ',';
        current.empty = false;
        const std::size_t before = length_;
        put_string(comma, name, ':');
        // An escape lengthens the text, so a key written as long as it is
        // stands in the text as it is.
        const std::size_t opening = before + (comma != '\0' ? 2 : 1);
        if (length_ - opening == name.size() + 2) {
            current.key_at = opening;
            current.key_copied = false;
        } else {
            current.key_at = copied_key(name);
            current.key_copied = true;
        }
        current.key_size = name.size();
        after_key_ = true;
    }

    // A key spelled out in the caller's code (see LiteralKey): copied as it
    // stands, without the scan a key of any text takes.
    void literal_key(LiteralKey name) {
        const std::string_view text = name.view();
        Level& current = level();
        TAVROLIN_ASSERT(current.object && !after_key_, "a JSON key is written inside an object");
        if (!current.empty) {
            const std::string_view last = last_key(current);
            if (!(!text.empty() && !last.empty() &&
                  static_cast<unsigned char>(last.front()) <
                      static_cast<unsigned char>(text.front()))) {
                expect_after(last, text);
            }
        }
        const bool first = current.empty;
        current.empty = false;
        char* to = room(text.size() + 4);
        if (!first) *to++ = ',';
        *to++ = '"';
        current.key_at = static_cast<std::size_t>(to - out_.data());
        current.key_size = text.size();
        current.key_copied = false;
        std::memcpy(to, text.data(), text.size());
        to += text.size();
        *to++ = '"';
        *to++ = ':';
        written_to(to);
        after_key_ = true;
    }

    void string(std::string_view text) { put_string(separator(), text, '\0'); }
    // A text already in the escape form (append_escaped), put between quotes.
    void escaped_string(std::string_view escaped);
    void number(double value);  // null when not finite
    void number(std::size_t value);
    void boolean(bool value) {
        if (value) {
            word(",true");
        } else {
            word(",false");
        }
    }
    void null() { word(",null"); }
    // A JSON value, written as write_json writes it.
    void value(const Json& value);
    // The length of the text written.
    std::size_t size() const { return length_; }

    template <typename T>
    void optional_number(const std::optional<T>& value) {
        if (value) {
            number(*value);
        } else {
            null();
        }
    }
    template <typename Text>
    void optional_string(const std::optional<Text>& text) {
        if (text) {
            string(*text);
        } else {
            null();
        }
    }
    template <typename Texts>
    void strings(const Texts& texts) {
        begin_array();
        for (const auto& text : texts) string(text);
        end_array();
    }
    // An object of each name to its text, from a map ordered by name.
    template <typename Map>
    void texts_by_name(const Map& map) {
        begin_object();
        for (const auto& [name, text] : map) {
            key(name);
            string(text);
        }
        end_object();
    }

private:
    // The last key of an object is where the text holds it, or, for one
    // the text holds escaped, where `key_copies_` does.
    struct Level {
        bool object = false;
        bool empty = true;
        bool key_copied = false;
        std::size_t key_at = 0;
        std::size_t key_size = 0;
    };
    std::string_view last_key(const Level& current) const {
        const std::string& held = current.key_copied ? key_copies_ : out_;
        return std::string_view(held.data() + current.key_at, current.key_size);
    }
    // Where a copy of the key now starts in `key_copies_`.
    std::size_t copied_key(std::string_view name);
    // The comma a value is written after, or NUL for none; a value in an
    // object follows its key.
    char separator() {
        if (depth_ == 0) return '\0';
        Level& current = levels_[depth_ - 1];
        if (current.object) {
            TAVROLIN_ASSERT(after_key_, "a JSON object's value follows its key");
            after_key_ = false;
            return '\0';
        }
        const bool first = current.empty;
        current.empty = false;
        return first ? '\0' : ',';
    }
    Level& level() {
        TAVROLIN_ASSERT(depth_ > 0, "a JSON value is written inside an object or an array");
        return levels_[depth_ - 1];
    }
    void open(bool object, char bracket) {
        const char comma = separator();
        TAVROLIN_ASSERT(depth_ < levels_.size(), "a JSON document nests no deeper than 32 levels");
        levels_[depth_++] = Level{object, true, false, 0, 0};
        char* to = room(2);
        if (comma != '\0') *to++ = comma;
        *to++ = bracket;
        written_to(to);
    }
    void close(char bracket) {
        --depth_;
        char* to = room(1);
        *to++ = bracket;
        written_to(to);
    }
    // A literal value given with a leading comma (N counts it), written
    // with the comma only where the value needs one.
    template <std::size_t N>
    void word(const char (&text)[N]) {
        const char comma = separator();
        char* to = room(N);
        const std::size_t skip = comma == '\0' ? 1 : 0;
        std::memcpy(to, text + skip, N - 1 - skip);
        written_to(to + N - 1 - skip);
    }
    // A key of an object is written after the key before it in byte order.
    static void expect_after(std::string_view last, std::string_view name);
    // At least `size` writable characters after the text.
    char* room(std::size_t size) {
        if (out_.size() - length_ < size) grow(size);
        return out_.data() + length_;
    }
    void grow(std::size_t size);
    // The text now ends at `end`; with nothing left open, the string is cut
    // to it.
    void written_to(const char* end) {
        length_ = static_cast<std::size_t>(end - out_.data());
        if (depth_ == 0 && !in_room_) cut();
    }
    void cut();
    // The separator, then `text` as it stands.
    void put(char comma, std::string_view text);
    // The separator, the text as a JSON string, then `trail` (none when NUL).
    void put_string(char comma, std::string_view text, char trail) {
        const std::size_t n = text.size();
        // Copied first, then scanned in place in whole words: the word after
        // the text is filled with a character that needs no escape.
        char* to = room(n + 4 + 16);
        if (comma != '\0') *to++ = comma;
        *to++ = '"';
        if (n >= 8 && n <= 16) {
            // Most keys and names: two words that may overlap, no call.
            std::uint64_t head;
            std::uint64_t tail;
            std::memcpy(&head, text.data(), 8);
            std::memcpy(&tail, text.data() + n - 8, 8);
            std::memcpy(to, &head, 8);
            std::memcpy(to + n - 8, &tail, 8);
        } else if (n != 0) {
            std::memcpy(to, text.data(), n);
        }
        std::memset(to + n, 'x', 16);
        if (!needs_escape(to, n)) {
            to += n;
            *to++ = '"';
            if (trail != '\0') *to++ = trail;
            written_to(to);
            return;
        }
        put_escaped(comma, text, trail);
    }
    // Whether any of the n characters from `p` needs an escape; the 16 after
    // them may be read and need none.
    static bool needs_escape(const char* p, std::size_t n) {
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i control = _mm_set1_epi8(0x1F);
        for (std::size_t i = 0; i < n; i += 16) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i marked = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)),
                _mm_cmpeq_epi8(_mm_max_epu8(chunk, control), control));
            if (_mm_movemask_epi8(marked) != 0) return true;
        }
        return false;
#else
        return needs_escape_slowly(p, n);
#endif
    }
#if !defined(__SSE2__)
    static bool needs_escape_slowly(const char* p, std::size_t n);
#endif
    void put_escaped(char comma, std::string_view text, char trail);

    std::string& out_;
    std::size_t length_;  // of the text in `out_`
    std::string scratch_;  // for what is formatted by appending to a string
    std::string key_copies_;  // the keys written escaped, kept for the order check
    std::array<Level, 32> levels_{};
    std::size_t depth_ = 0;
    bool after_key_ = false;
    bool in_room_ = false;  // the string's length is room, never cut to the text
};

}  // namespace tavrolin::core
