#include <gtest/gtest.h>

#include <string>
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

TEST(ReadErrorRendering, WithheldTextShowsThePositionOnly) {
    auto read = read_method_file("secret = \"hunter2\"\n");
    ASSERT_TRUE(std::holds_alternative<ReadError>(read));
    EXPECT_EQ(render(withhold_text(std::get<ReadError>(read))),
              "TOML parse error at line 1, column 1\n"
              "the file lies outside the registry root, so its text is not quoted\n");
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
