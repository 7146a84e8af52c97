#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "registry/read_error.hpp"
#include "registry/schema.hpp"
#include "registry/toml_reader.hpp"

namespace tavrolin::registry {
namespace {

// The rendering of the first fault of a methods source ("" when it reads).
std::string method_file_error(const std::string& text) {
    auto read = read_method_file(text);
    if (const auto* error = std::get_if<ReadError>(&read)) return render(*error);
    return "";
}

std::string parse_error(const std::string& text) {
    auto parsed = parse_toml(text);
    if (const auto* error = std::get_if<ReadError>(&parsed)) return error->message;
    return "";
}

TEST(ReadErrorRendering, UndeclaredKeyOnLineTwelveByteForByte) {
    std::string text = "[[method]]\n";
    const char* members[] = {"id = \"onset.x\"", "construct = \"movement_onset\"", "group = \"O\"",
                             "title = \"t\"", "rule = \"r\"", "status = \"accepted\"",
                             "confidence = \"high\"", "debate = \"genuine\"", "", ""};
    for (const char* line : members) text += std::string(line) + "\n";
    text += "unit = \"seconds\"\n";  // line 12
    EXPECT_EQ(method_file_error(text),
              "TOML parse error at line 12, column 1\n"
              "   |\n"
              "12 | unit = \"seconds\"\n"
              "   | ^^^^\n"
              "unknown field `unit`, expected one of `id`, `construct`, `group`, `title`, `rule`, "
              "`status`, `confidence`, `debate`, `parameter`, `citation`, `bias`, `failure`, "
              "`disagrees_with`, `gui`, `reach`\n");
}

TEST(ReadErrorRendering, CaretsCoverTheValueAndStopAtTheLineEnd) {
    const std::string head =
        "[[method]]\nid = \"a.b\"\nconstruct = \"c\"\ntitle = \"t\"\nrule = \"r\"\nconfidence = \"high\"\n";
    // A one-line value: one caret per character, quotes included.
    EXPECT_EQ(method_file_error(head + "status = \"Accepted\"\n"),
              "TOML parse error at line 7, column 10\n"
              "  |\n"
              "7 | status = \"Accepted\"\n"
              "  |          ^^^^^^^^^^\n"
              "unknown variant `Accepted`, expected one of `recommended`, `accepted`, `contested`, "
              "`legacy`, `deprecated`\n");
    // A value running over several lines is underlined to the end of its first line.
    EXPECT_EQ(method_file_error(head + "status = \"accepted\"\ngroup = [\n  1,\n]\n"),
              "TOML parse error at line 8, column 9\n"
              "  |\n"
              "8 | group = [\n"
              "  |         ^\n"
              "invalid type: sequence, expected a string\n");
    // Carriage returns are not part of the quoted line.
    EXPECT_EQ(method_file_error("[[method]]\r\nid = 5\r\n"),
              "TOML parse error at line 2, column 6\n"
              "  |\n"
              "2 | id = 5\n"
              "  |      ^\n"
              "invalid type: integer `5`, expected a string\n");
}

TEST(ReadErrorRendering, WithheldTextKeepsTheMessageWithoutValues) {
    auto read = read_method_file("secret = \"hunter2\"\n");
    ASSERT_TRUE(std::holds_alternative<ReadError>(read));
    EXPECT_EQ(render(withhold_text(std::get<ReadError>(read))),
              "TOML parse error at line 1, column 1\n"
              "the file lies outside the registry root, so its text is not quoted\n"
              "unknown field `secret`, expected `method`\n");
}

TEST(TomlReader, KeyDefinedTwiceIsADuplicateKey) {
    const char* cases[] = {
        "id = \"a\"\nid = \"b\"\n",
        "[a]\nx = 1\n[a]\n",
        "a = {x = 1, x = 2}\n",
        "a = 1\na.b = 2\n",
        "[[method]]\nfailure = {rate = 1}\n[method.failure]\n",
    };
    for (const char* text : cases) EXPECT_EQ(parse_error(text), "duplicate key") << text;
}

TEST(TomlReader, TomlOneOneFormsRead) {
    const char* cases[] = {
        "a = {x = 1,\n  y = 2,\n}\n",  // newlines and a trailing comma in an inline table
        "s = \"\\e\\x41\"\n",          // escape and \xHH escapes
        "t = 07:32\n",                 // a time without seconds
        "\"é\" = 1\n",                 // a quoted key may hold any character
        "x = 0x1F\ny = -1.5e3\nz = inf\n",
    };
    for (const char* text : cases) EXPECT_EQ(parse_error(text), "") << text;
    auto parsed = parse_toml("s = \"\\e\\x41\"\n");
    EXPECT_EQ(std::get<toml::table>(parsed)["s"].value<std::string>(), std::string("\x1b" "A"));
}

TEST(TomlReader, FormsBeyondTomlOneOneAreRefusedWhereTheyStand) {
    struct Case {
        const char* text;
        const char* message;
        std::size_t line, column;
    };
    const Case cases[] = {
        {"x = 1\ny = 0x1.8p1\n", "invalid float: a float is written in decimal", 2, 5},
        {"y = -0x1p3\n", "invalid float: a float is written in decimal", 1, 5},
        {"a+b = 1\n", "invalid bare key: a bare key holds only ASCII letters, digits, '-' and '_'", 1, 1},
        {"[t]\n\xe4\xb8\xad = 1\n",
         "invalid bare key: a bare key holds only ASCII letters, digits, '-' and '_'", 2, 1},
        {"[a.b+c]\n", "invalid bare key: a bare key holds only ASCII letters, digits, '-' and '_'", 1, 4},
    };
    for (const auto& c : cases) {
        auto parsed = parse_toml(c.text);
        ASSERT_TRUE(std::holds_alternative<ReadError>(parsed)) << c.text;
        const auto& error = std::get<ReadError>(parsed);
        EXPECT_EQ(error.message, c.message) << c.text;
        EXPECT_EQ(error.span.begin, (TextPosition{c.line, c.column})) << c.text;
    }
}

}  // namespace
}  // namespace tavrolin::registry

namespace tavrolin::registry {
namespace {

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

const ReadError* refusal_of(const std::variant<toml::table, ReadError>& parsed) {
    return std::get_if<ReadError>(&parsed);
}
const ReadError* refusal_of(std::variant<toml::table, ReadError>&&) = delete;

// Runs `work` on a thread whose stack holds only `bytes`.
void on_a_small_stack(std::size_t bytes, const std::function<void()>& work) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
    pthread_t thread;
    auto* job = new std::function<void()>(work);
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* w) -> void* {
                      auto* f = static_cast<std::function<void()>*>(w);
                      (*f)();
                      delete f;
                      return nullptr;
                  },
                  job),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

// A header or dotted key of 100,000 segments: refused at its 257th segment,
// in the usual rendering (the line clipped around the fault), also on a
// thread with a 512 KB stack.
TEST(TomlReader, KeysNestedBeyondTheBoundAreRefused) {
    // Segment k of "[a.a.a..." and of "a.a.a... = 1" starts at column 2k and
    // 2k - 1: the 257th at 514 and 513. The quoted part starts 50 characters
    // before it, behind the clip mark.
    const std::string header = "[a" + repeated(".a", 99'999) + "]\n";
    const std::string dotted = "a" + repeated(".a", 99'999) + " = 1\n";
    // Either way the quoted part reads a.a.a...: 200 characters between clip marks.
    const auto rendered_at = [](std::size_t column) {
        return "TOML parse error at line 1, column " + std::to_string(column) +
               "\n"
               "  |\n"
               "1 | \xE2\x80\xA6" + repeated("a.", 100) + "\xE2\x80\xA6\n"
               "  |" + std::string(52, ' ') + "^\n"
               "keys nested deeper than 256 levels\n";
    };
    const auto check = [&] {
        for (const auto& [text, column] : {std::pair{&header, std::size_t{514}}, {&dotted, std::size_t{513}}}) {
            auto parsed = parse_toml(*text);
            const ReadError* error = refusal_of(parsed);
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(render(*error), rendered_at(column));
        }
    };
    check();
    on_a_small_stack(512 * 1024, check);

    // The bound counts every level below the root: header segments, an array
    // of tables, dotted keys, inline tables and arrays.
    struct Case {
        std::string text;
        const char* message;  // "" when it reads
    };
    const std::string deep = "[a" + repeated(".a", 254) + "]\n";  // 255 levels
    const Case cases[] = {
        {"[a" + repeated(".a", 255) + "]\n", ""},
        {"[[a" + repeated(".a", 254) + "]]\n", ""},
        {"[[a" + repeated(".a", 255) + "]]\n", "keys nested deeper than 256 levels"},
        {deep + "b = 1\n", ""},
        {deep + "b.c = 1\n", "keys nested deeper than 256 levels"},
        {deep + "b = {c = 1}\n", "keys nested deeper than 256 levels"},
        {deep + "b = []\n", "arrays nested deeper than 256 levels"},
        {"a = " + repeated("[", 255) + repeated("]", 255) + "\n", ""},
        {"a = " + repeated("[", 256) + repeated("]", 256) + "\n", "arrays nested deeper than 256 levels"},
        {"a = " + repeated("{b = ", 255) + "1" + repeated("}", 255) + "\n", ""},
        {"a = " + repeated("{b = ", 256) + "1" + repeated("}", 256) + "\n", "keys nested deeper than 256 levels"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_toml(c.text);
        const ReadError* error = refusal_of(parsed);
        EXPECT_EQ(error ? error->message : "", c.message) << c.text.substr(0, 40);
    }
}

// The check that runs before parsing indexes each line once: a source of one
// long line reads in time linear in its size.
TEST(TomlReader, OneLongLineReads) {
    const std::string array = "a = [" + repeated("1.5e3, 0x1F, ", 80'000) + "]\n";  // about 1 MB
    ASSERT_GT(array.size(), 1'000'000u);
    auto parsed = parse_toml(array);
    ASSERT_EQ(refusal_of(parsed), nullptr);
    EXPECT_EQ(std::get<toml::table>(parsed)["a"].as_array()->size(), 160'000u);

    // A fault far along it is quoted in part, around the fault.
    const std::string faulty = "a = [" + repeated("1, ", 300'000) + "0x1p3]\n";
    auto refused = parse_toml(faulty);
    const ReadError* error = refusal_of(refused);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(render(*error), "TOML parse error at line 1, column 900006\n"
                              "  |\n"
                              "1 | \xE2\x80\xA6, " + repeated("1, ", 16) + "0x1p3]\n"
                              "  |" + std::string(52, ' ') + "^^^^^\n"
                              "invalid float: a float is written in decimal\n");
}

// The parser skips a byte-order mark; lines and columns are counted as it
// counts them, and a quoted faulty line starts after the mark.
TEST(TomlReader, AByteOrderMarkReadsAsWithout) {
    const std::string bom = "\xEF\xBB\xBF";
    for (const std::string text : {"x = 0x1p3\n", "\"\xC3\xA9\" = 1\n", "a+b = 1\n", "x = 1\ny = \"\\q\"\n", "k = 5\n"}) {
        auto with = parse_toml(bom + text);
        auto without = parse_toml(text);
        ASSERT_EQ(with.index(), without.index()) << text;
        if (const ReadError* error = refusal_of(without)) {
            EXPECT_EQ(render(std::get<ReadError>(with)), render(*error)) << text;
        }
    }
    EXPECT_EQ(render(std::get<ReadError>(parse_toml(bom + "x = 0x1p3\n"))),
              "TOML parse error at line 1, column 5\n"
              "  |\n"
              "1 | x = 0x1p3\n"
              "  |     ^^^^^\n"
              "invalid float: a float is written in decimal\n");
    auto quoted_key = parse_toml(bom + "\"\xC3\xA9\" = 1\n");
    ASSERT_EQ(refusal_of(quoted_key), nullptr);
    EXPECT_EQ(std::get<toml::table>(quoted_key)["\xC3\xA9"].value<int64_t>(), 1);
}

// After a line-ending backslash only ASCII white space and line ends are
// trimmed: what follows them is kept exactly, white space of other scripts
// and letters outside ASCII alike.
TEST(TomlReader, OnlyAsciiWhiteSpaceEndsALineEndingBackslash) {
    struct Case {
        std::string text;
        std::string value;
    };
    const Case cases[] = {
        {"s = \"\"\"a\\\n  \xC2\xA0" "b\"\"\"\n", "a\xC2\xA0" "b"},          // U+00A0
        {"s = \"\"\"a\\\n\n\t \xE3\x80\x80" "b\"\"\"\n", "a\xE3\x80\x80" "b"},  // U+3000
        {"s = \"\"\"a\\   \r\n \xE2\x80\x83\"\"\"\n", "a\xE2\x80\x83"},          // U+2003
        {"s = \"\"\"a\\\n \xC3\xA9t\xC3\xA9\"\"\"\n", "a\xC3\xA9t\xC3\xA9"},    // U+00E9
        {"s = \"\"\"\n\\\n \xD0\x96\\u0041\\\n \xE2\x80\xA8\\\n  \\n\"\"\"\n", "\xD0\x96" "A\xE2\x80\xA8\n"},
        {"s = \"\"\"a\\\n  b\\\n\xEF\xBC\xA1\"\"\"\"\"\n", "ab\xEF\xBC\xA1\"\""},
    };
    for (const Case& c : cases) {
        auto parsed = parse_toml(c.text);
        ASSERT_EQ(refusal_of(parsed), nullptr) << c.text;
        EXPECT_EQ(std::get<toml::table>(parsed)["s"].value<std::string>(), c.value) << c.text;
    }
    // The value keeps its position: a fault after it is found where it stands.
    auto later = parse_toml("s = \"\"\"a\\\n \xC2\xA0\"\"\"\nt = 0x1p3\n");
    ASSERT_NE(refusal_of(later), nullptr);
    EXPECT_EQ(std::get<ReadError>(later).span.begin, (TextPosition{3, 5}));
}

// Short inputs on which the parser reaches its own assertions, or undefined
// behaviour in its white-space test for characters outside ASCII, are
// refused before it reads them. With the parser's assertions compiled in (a
// debug build), reaching one would end the test run.
TEST(TomlReader, InputsTheParserCannotBeTrustedWithAreRefusedFirst) {
    struct Case {
        std::string text;
        const char* message;
        std::size_t line, column;
    };
    const char* header = "invalid table header: a key stands between its brackets";
    const char* foreign = "invalid character: outside strings and comments a source holds only ASCII characters";
    const char* date_time = "invalid date-time: a date is written YYYY-MM-DD, a time HH:MM, HH:MM:SS or "
                            "HH:MM:SS.fraction, an offset Z, +HH:MM or -HH:MM";
    const char* escape = "invalid escape: a line-ending backslash is followed only by spaces or tabs before "
                         "the line ends";
    const char* bare = "invalid bare key: a bare key holds only ASCII letters, digits, '-' and '_'";
    const Case cases[] = {
        {"[\n", header, 1, 2},
        {"[=", header, 1, 2},
        {"x = 1\n[[ {\n", header, 2, 4},
        {"[ #\n", header, 1, 3},
        {"[\r\n", header, 1, 2},
        {"a = [}", "invalid array: an array is closed by ']'", 1, 6},
        {"a = [1,\n  }", "invalid array: an array is closed by ']'", 2, 3},
        {"a = 1979-05-27 1\n", date_time, 1, 5},
        {"a = 1979-05-27T:\n", date_time, 1, 5},
        {"a = 07:3\n", date_time, 1, 5},
        {"\xC3\xA9", bare, 1, 1},
        {"a \xC3\xA9 = 1", foreign, 1, 3},
        {"a = 1\xC3\xA9\n", foreign, 1, 6},
        {"a = \xC2\xA0" "1\n", foreign, 1, 5},
        {"a = \"x\"\xD0\x96\n", foreign, 1, 8},
        {"a.\xC3\xA9 = 1\n", bare, 1, 3},
        {"a = [1, \xE3\x80\x80]\n", foreign, 1, 9},
        {"s = \"\"\"x\\\xC3\xA9\"\"\"\n", escape, 1, 10},
        {"s = \"\"\"x\\  \xC2\xA0\n\"\"\"\n", escape, 1, 12},
        {"\"\"\"k\\\xC3\xA9\"\"\" = 1\n", escape, 1, 6},
    };
    for (const Case& c : cases) {
        auto parsed = parse_toml(c.text);
        const ReadError* error = refusal_of(parsed);
        ASSERT_NE(error, nullptr) << c.text;
        EXPECT_EQ(error->message, c.message) << c.text;
        EXPECT_EQ(error->span.begin, (TextPosition{c.line, c.column})) << c.text;
    }
}

}  // namespace
}  // namespace tavrolin::registry
