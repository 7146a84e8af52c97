#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/assert.hpp"
#include "core/json.hpp"
#include "core/json_value.hpp"
#include "core/numeric.hpp"

namespace tavrolin::core {
namespace {

// The writer's escaping spelled out a character at a time, to hold the
// word-at-a-time scans to.
std::string escaped_one_at_a_time(const std::string& text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
            out += '\\';
            out += "btnfr"[std::string_view("\b\t\n\f\r").find(ch)];
        } else if (c < 0x20) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

TEST(JsonWriter, ObjectsListKeysInByteOrder) {
    Json doc;
    doc["b"] = 1.0;
    doc["a"] = Json::array({1u, -2, 0.5, nullptr, true});
    doc["Z"] = "x";
    doc["\xc3\xa9"] = Json::object();  // non-ASCII keys sort after ASCII
    EXPECT_EQ(write_json(doc), R"({"Z":"x","a":[1,-2,0.5,null,true],"b":1.0,"é":{}})");
}

TEST(JsonWriter, RecordsKeepDeclarationOrderIndented) {
    OrderedJson record;
    record["version"] = "0.1.2";
    record["count"] = 3u;
    record["empty"] = OrderedJson::array();
    record["levels"] = OrderedJson::array({800.0, std::numeric_limits<double>::infinity()});
    EXPECT_EQ(write_json(record, JsonLayout::indented),
              "{\n  \"version\": \"0.1.2\",\n  \"count\": 3,\n  \"empty\": [],\n"
              "  \"levels\": [\n    800.0,\n    null\n  ]\n}");
}

TEST(JsonWriter, StringEscapesOnlyQuotesBackslashAndControls) {
    const std::string text = std::string("q\"b\\/\x7f\xc3\xa9\b\t\n\f\r") + '\0' + "\x1f";
    EXPECT_EQ(json_string(text), "\"q\\\"b\\\\/\x7f\xc3\xa9\\b\\t\\n\\f\\r\\u0000\\u001f\"");
}

// The escaping reads eight characters at a time; each character that needs
// an escape, at every offset of a text and beside bytes above 0x7f, is found.
TEST(JsonWriter, StringEscapesEveryPositionOfLongTexts) {
    const std::string fillers[] = {"a", "\xc3\xa9", "\x7f", " ", "~"};
    const char specials[] = {'"', '\\', '\n', '\x01', '\x1f'};
    for (const std::string& filler : fillers) {
        for (const char special : specials) {
            for (std::size_t length = 0; length < 20; ++length) {
                for (std::size_t at = 0; at <= length; ++at) {
                    std::string text;
                    while (text.size() < length) text += filler;
                    text.resize(length);
                    text.insert(at, 1, special);
                    EXPECT_EQ(json_string(text), escaped_one_at_a_time(text))
                        << "filler " << filler << ", length " << length << ", at " << at;
                }
            }
        }
    }
}

// The escaping reads sixteen characters at a time where it can: in texts
// spanning several such blocks, every byte value is escaped exactly where it
// needs to be, at every offset, and a text needing none is written as it is.
TEST(JsonWriter, StringEscapesEveryByteAcrossBlocks) {
    for (int byte = 0; byte < 256; ++byte) {
        for (const std::size_t length : {15, 16, 17, 31, 32, 33, 47}) {
            for (std::size_t at = 0; at < length; ++at) {
                std::string text(length, byte % 2 == 0 ? 'x' : '\xe9');
                text[at] = static_cast<char>(byte);
                EXPECT_EQ(json_string(text), escaped_one_at_a_time(text))
                    << "byte " << byte << ", at " << at;
            }
        }
    }
}

// A text escaped in two pieces, split anywhere, is the text escaped whole,
// and an escaped text written between quotes is the string the writer writes.
TEST(JsonWriter, EscapedPiecesJoinIntoTheEscapedText) {
    for (int byte = 0; byte < 256; ++byte) {
        for (const std::size_t length : {1, 16, 33}) {
            for (std::size_t at = 0; at < length; ++at) {
                std::string text(length, byte % 2 == 0 ? 'x' : '"');
                text[at] = static_cast<char>(byte);
                const std::string whole = json_string(text);
                std::string escaped;
                append_escaped(escaped, std::string_view(text).substr(0, at));
                append_escaped(escaped, std::string_view(text).substr(at));
                EXPECT_EQ('"' + escaped + '"', whole) << "byte " << byte << ", at " << at;

                std::string written;
                JsonWriter out(written);
                out.begin_array();
                out.escaped_string(escaped);
                out.string(text);
                out.end_array();
                EXPECT_EQ(written, '[' + whole + ',' + whole + ']');
            }
        }
    }
}

// A document written as it is walked reads as the same document written
// from a JSON value.
TEST(JsonWriter, StreamedTextIsTheValuesText) {
    std::string text;
    JsonWriter out(text);
    out.begin_object();
    out.key("a");
    out.begin_array();
    out.number(std::size_t{1});
    out.number(-2.5);
    out.number(std::numeric_limits<double>::quiet_NaN());
    out.null();
    out.boolean(true);
    out.optional_string(std::optional<std::string>());
    out.strings(std::vector<std::string>{"x", "y\n"});
    out.end_array();
    out.key("b");
    out.value(Json::parse(R"({"z":1.0,"y":[]})"));
    out.key("c");
    out.begin_object();
    out.end_object();
    out.end_object();
    EXPECT_EQ(text, R"({"a":[1,-2.5,null,null,true,null,["x","y\n"]],"b":{"y":[],"z":1.0},"c":{}})");
    EXPECT_EQ(write_json(Json::parse(text)), text);
}

// Keys and strings of every length up to several blocks, clean or with an
// escape at the start, the middle or the end, written as a document that
// outgrows the string's first capacity, or into a kept room, read as the
// same text as the JSON value holding them.
TEST(JsonWriter, GrowingDocumentIsTheValuesText) {
    Json value = Json::object();
    std::vector<std::pair<std::string, std::string>> members;
    for (std::size_t length = 0; length < 70; ++length) {
        for (const int place : {-1, 0, 1, 2}) {
            std::string text(length, 'k');
            if (place >= 0 && length > 0) {
                text[place == 0 ? 0 : place == 1 ? length / 2 : length - 1] = place == 2 ? '\n' : '"';
            }
            std::string key = std::to_string(100000 + members.size()) + text;
            value[key] = text;
            members.emplace_back(std::move(key), std::move(text));
        }
    }
    for (const std::size_t reserved : {std::size_t{0}, std::size_t{100}, std::size_t{5000}}) {
        std::string written = "prefix ";
        written.reserve(reserved);
        {
            JsonWriter out(written);
            out.begin_object();
            for (const auto& [key, text] : members) {
                out.key(key);
                out.string(text);
            }
            out.end_object();
            EXPECT_EQ(written, "prefix " + write_json(value)) << reserved;
        }
        EXPECT_EQ(written, "prefix " + write_json(value)) << reserved;
    }
    // Written into a kept room, from its start over whatever it held, twice.
    for (const std::size_t held : {std::size_t{0}, std::size_t{100}, std::size_t{50000}}) {
        std::string room(held, '#');
        for (int round = 0; round < 2; ++round) {
            JsonWriter out(room, JsonWriter::InRoom{});
            out.begin_object();
            for (const auto& [key, text] : members) {
                out.key(key);
                out.string(text);
            }
            out.end_object();
            ASSERT_LE(out.size(), room.size()) << held;
            EXPECT_EQ(room.substr(0, out.size()), write_json(value)) << held;
        }
    }
}

// A writer left with an object open, by a fault thrown through it, leaves
// the string holding what was written and nothing after it.
TEST(JsonWriter, OpenDocumentLeavesItsTextAlone) {
    std::string text;
    {
        JsonWriter out(text);
        out.begin_object();
        out.key("b");
        out.begin_array();
        out.number(std::size_t{7});
        out.string("x");
        out.end_array();
        EXPECT_THROW(out.key("a"), InternalAssertion);
    }
    EXPECT_EQ(text, R"({"b":[7,"x"])");
}

TEST(JsonWriter, KeysOutOfByteOrderAreAFault) {
    std::string text;
    JsonWriter out(text);
    out.begin_object();
    out.key("Z");
    out.null();
    out.key("a");
    out.null();
    out.key("\xc3\xa9");  // non-ASCII keys sort after ASCII
    out.null();
    EXPECT_THROW(out.key("b"), InternalAssertion);
    std::string other;
    JsonWriter again(other);
    again.begin_object();
    again.key("ab");
    again.null();
    EXPECT_THROW(again.key("aa"), InternalAssertion);
}

// A key's text may be gone or rewritten before the next key is checked
// against it: the check reads the key as written. Each case writes `first`
// from a string that is then overwritten with `rewritten`, then `next`;
// a check that read the caller's string would see `rewritten` instead.
TEST(JsonWriter, KeysAreCheckedAgainstTheKeyAsWritten) {
    struct Case {
        const char* first;
        const char* rewritten;
        const char* next;
        bool in_order;
    };
    const Case cases[] = {
        {"m", "a", "b", false},          // a check of "a" < "b" would pass
        {"m", "z", "n", true},           // a check of "z" < "n" would fail
        {"q\"", "a", "p", false},       // escaped in the text, kept as given
        {"q\n", "z", "q\x7f", true},     // the same, in order
        {"long_key_of_a_record_that_grows", "a", "long_key", false},
    };
    for (const Case& c : cases) {
        for (const bool in_room : {false, true}) {
            std::string text;
            std::optional<JsonWriter> made;
            if (in_room) {
                made.emplace(text, JsonWriter::InRoom{});
            } else {
                made.emplace(text);
            }
            JsonWriter& out = *made;
            out.begin_object();
            out.key("");
            out.begin_object();
            std::string held = c.first;
            out.key(held);
            // Enough text after the key that the string moves.
            out.string(std::string(4096, 'x'));
            held = c.rewritten;
            if (c.in_order) {
                out.key(c.next);
                out.null();
                out.end_object();
                out.end_object();
                EXPECT_EQ(Json::parse(text.substr(0, out.size())).at("").size(), 2u) << c.first;
            } else {
                EXPECT_THROW(out.key(c.next), InternalAssertion) << c.first << " " << in_room;
            }
        }
    }
    // Keys made and gone inside a loop, as a writer of a map of built names does.
    std::string text;
    {
        JsonWriter out(text);
        out.begin_object();
        for (int i = 0; i < 12; ++i) {
            const std::string name = "key_" + std::string(1, static_cast<char>('a' + i)) + "_seconds";
            out.key(name);
            out.number(static_cast<std::size_t>(i));
        }
        out.end_object();
    }
    EXPECT_EQ(Json::parse(text).size(), 12u);
}

// Keys spelled out as literals write the text keys of any text write, mixed
// with them in one object, and keep the byte-order check.
TEST(JsonWriter, LiteralKeysAreKeys) {
    std::string literal;
    std::string plain;
    {
        JsonWriter out(literal);
        out.begin_object();
        out.literal_key("");
        out.null();
        out.literal_key("a");
        out.begin_object();
        out.literal_key("carried_no_number");
        out.boolean(false);
        out.key("computed_by");
        out.null();
        out.literal_key("contributing_method_ids");
        out.strings(std::vector<std::string>{"x"});
        out.end_object();
        out.key("ab");
        out.number(1.5);
        out.literal_key("superseded_parameters_of_a_long_name");
        out.null();
        out.end_object();
    }
    {
        JsonWriter out(plain);
        out.begin_object();
        for (const char* key : {"", "a"}) {
            out.key(key);
            if (*key == '\0') {
                out.null();
                continue;
            }
            out.begin_object();
            out.key("carried_no_number");
            out.boolean(false);
            out.key("computed_by");
            out.null();
            out.key("contributing_method_ids");
            out.strings(std::vector<std::string>{"x"});
            out.end_object();
        }
        out.key("ab");
        out.number(1.5);
        out.key("superseded_parameters_of_a_long_name");
        out.null();
        out.end_object();
    }
    EXPECT_EQ(literal, plain);
    EXPECT_EQ(write_json(Json::parse(literal)), literal);

    std::string text;
    JsonWriter out(text);
    out.begin_object();
    out.literal_key("ab");
    out.null();
    EXPECT_THROW(out.literal_key("aa"), InternalAssertion);
}

TEST(Neumaier, KeepsSmallTermsAgainstALargeSum) {
    const double terms[] = {1e16, 1.0, -1e16, 1.0};
    EXPECT_EQ(neumaier_sum(terms), 2.0);
    const double plain = ((1e16 + 1.0) - 1e16) + 1.0;
    EXPECT_NE(plain, 2.0);
}

TEST(TotalOrder, NegativeNanFirstPositiveNanLast) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double ordered[] = {-nan, -inf, -1.0, -0.0, 0.0, 1e-300, inf, nan};
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
        EXPECT_TRUE(total_order_less(ordered[i], ordered[i + 1])) << i;
        EXPECT_FALSE(total_order_less(ordered[i + 1], ordered[i])) << i;
    }
}

}  // namespace
}  // namespace tavrolin::core
