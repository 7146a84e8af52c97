// The force-file reader's outcomes on awkward texts, against those of commit
// 3bf4a8b: every value (as its bits), every report and every error text. The
// expected lines and digests below were written by that commit's reader; a
// faster reader has to give each of them back unchanged.

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/digest.hpp"
#include "core/read.hpp"

namespace tavrolin::core {
namespace {

struct Separator {
    const char* name;
    FieldSeparator separator;
};

const Separator separators[] = {
    {"whitespace", FieldSeparator::of_whitespace()},
    {"comma", FieldSeparator::of_character(U',')},
    {"tab", FieldSeparator::of_character(U'\t')},
    {"space", FieldSeparator::of_character(U' ')},
    {"semicolon", FieldSeparator::of_character(U';')},
    {"section sign", FieldSeparator::of_character(U'\u00A7')},
    {"no-break space", FieldSeparator::of_character(U'\u00A0')},
    {"one per row", FieldSeparator::of_one_per_row()},
};

// One line per read: the report and every value's bits, or the error's text.
std::string outcome(std::string_view text, FieldSeparator separator, std::size_t column) {
    auto result = read_delimited_column(text, separator, column);
    if (const auto* error = std::get_if<ReadError>(&result)) {
        return "error " + std::to_string(error->index()) + " " + message(*error);
    }
    const ReadColumn& read = std::get<ReadColumn>(result);
    std::string line = "rows " + std::to_string(read.rows_read) + " columns " +
                       std::to_string(read.columns_per_row) + " blank " +
                       std::to_string(read.blank_lines_skipped) + " column " +
                       std::to_string(read.column_index) + ":";
    for (const double value : read.values) {
        char bits[20];
        std::snprintf(bits, sizeof bits, " %016llx",
                      static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(value)));
        line += bits;
    }
    return line;
}

std::string digest_of(const std::string& text) {
    const registry::NamedText pair{"reader", text};
    return registry::content_digest(std::span<const registry::NamedText>(&pair, 1));
}

// Texts no export should hold and a reader still has to read the same way.
const std::vector<std::string>& awkward_texts() {
    static const std::vector<std::string> texts{
        "",
        "\n",
        "\r\n\r\n",
        "\r",
        "1\n2\n3",
        "1\r\n2\r\n3\r\n",
        "1\r2\r3",
        "1\r\r\n2\n\r3",
        "1\n\n\n2\n",
        " \t 1 \t \n  2\t\n",
        "1,2,3\n4,5,6\n",
        "1,,3\n",
        ",\n",
        "1;2;3\r\n4;5\r\n",
        "1\t2\t\n3\t4\t\n",
        "1 2  3\n4 5 6\n",
        "1\xC2\xA7" "2\xC2\xA7" "3\n",
        "\xC2\xA0" "1\xC2\xA0" "2\xE3\x80\x80\n",
        "\xE2\x80\xA8" "5\xE2\x80\xA9\n",
        "\xC2\x85" "7\xC2\x85\n",
        "1\xE2\x80\x8B\n",
        "+5\n-5\n.5\n5.\n-.5e-3\n+5.E+3\n",
        ".\n",
        "e5\n",
        "1e\n",
        "1e+\n",
        "1.2.3\n",
        "--1\n",
        "+-1\n",
        "1,5\n",
        "0x10\n",
        "1_000\n",
        "1 000\n",
        "inf\n-inf\n+INF\nInfinity\n-infinity\nnan\nNaN\n-nan\n+NaN\n",
        "infinit\n",
        "nan(1)\n",
        "1e400\n-1e400\n1e-400\n-1e-400\n",
        "4.9406564584124654e-324\n2.4703282292062328e-324\n2.4703282292062327e-324\n",
        "2.2250738585072011e-308\n1.7976931348623157e308\n1.7976931348623159e308\n",
        "0.000000000000000000000000000000000000000000000000000000000001e60\n",
        "123456789012345678901234567890\n",
        "1e999999999999999999999\n1e-999999999999999999999\n0e999999999999999999999\n",
        "00012.5000\n-0\n+0\n-0.0e0\n",
        "1\n\xFF\n",
        "\xFF\n",
        "1\xC3\n",
        "\xC3" "1\n",
        "1,\xFF,3\n",
        "1\t\"2\"\n",
        "1\x00" "2\n",
        "1\n\x0B\x0C\n2\n",
        "x\n1\n",
        "661.156\r\n661.144\r\n661.144",
    };
    return texts;
}

// Generated texts: numbers, separators, white space, line ends and odd bytes
// in every order a small generator reaches, so that no edge between two pieces
// is left untried. Numbers come most often, so that most texts read some rows
// before they fail, if they fail. The plain corpus keeps to ASCII and to line
// ends a line feed closes, the texts exports mostly are.
enum class Corpus { any, plain };

std::vector<std::string> generated_texts(std::size_t count, Corpus corpus) {
    using Pieces = std::vector<std::string>;
    static const Pieces numbers{"1", "-2.5", "+3", ".5", "5.", "6e2", "7E-1", "1e400", "4.9e-324",
                                "nan", "-inf", "Infinity", "0", "00", "123456789", "-0",
                                "1.7976931348623159e308", "2.4703282292062328e-324"};
    static const Pieces gaps{" ", "  ", "\t", ",", ";", "\xC2\xA0", "\xE3\x80\x80", "\xC2\xA7", "\x0B"};
    static const Pieces ends{"\n", "\r\n", "\r", "\n\n"};
    static const Pieces odd{".", "e", "x", "1,5", "\xFF", "\xC3", std::string(1, '\0'), "-", "+",
                            "\xE2\x80\xA8"};
    static const Pieces plain_gaps{" ", "  ", "\t", ",", ";", "\x0B", "\x0C", " \t"};
    static const Pieces plain_ends{"\n", "\r\n", "\n\n", " \r\n", "\r\n\r\n"};
    static const Pieces plain_odd{".", "e", "x", "1,5", std::string(1, '\0'), "-", "+", "E", "1e",
                                  "0x1", "--1", "\"", "nan(2)"};
    const bool plain = corpus == Corpus::plain;
    std::uint64_t state = plain ? 0x2545F4914F6CDD1Dull : 0x9E3779B97F4A7C15ull;
    const auto next = [&]() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return state >> 33;
    };
    const auto pick = [&](const Pieces& pieces) -> const std::string& {
        return pieces[next() % pieces.size()];
    };
    std::vector<std::string> texts;
    texts.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string text;
        const std::size_t length = next() % 16;
        for (std::size_t k = 0; k < length; ++k) {
            const std::uint64_t kind = next() % 100;
            text += kind < 45   ? pick(numbers)
                    : kind < 70 ? pick(plain ? plain_gaps : gaps)
                    : kind < 94 ? pick(plain ? plain_ends : ends)
                                : pick(plain ? plain_odd : odd);
        }
        texts.push_back(std::move(text));
    }
    return texts;
}

std::string all_outcomes(const std::vector<std::string>& texts) {
    std::string lines;
    for (const std::string& text : texts) {
        for (const Separator& s : separators) {
            for (std::size_t column = 0; column < 3; ++column) {
                lines += outcome(text, s.separator, column);
                lines += '\n';
            }
        }
    }
    return lines;
}

// Taken at commit 3bf4a8b: one digest per awkward text, in table order.
const std::vector<std::string> awkward_digests{
    "content-07cb0455d48f68f6",
    "content-07cb0455d48f68f6",
    "content-07cb0455d48f68f6",
    "content-07cb0455d48f68f6",
    "content-60d2e0d3a24b5e56",
    "content-60d2e0d3a24b5e56",
    "content-60d2e0d3a24b5e56",
    "content-426ba833e8b1b8b6",
    "content-141fa3d92318bd1e",
    "content-a99014dc2527cd7e",
    "content-90581101f318d1fe",
    "content-f5c0ba4ff2c28783",
    "content-191a560917d1d8da",
    "content-92af4ebc0e0418b6",
    "content-816baa931008a720",
    "content-7565c6f7bb38bc87",
    "content-e27fcedd5a200616",
    "content-b6aac840a05b3696",
    "content-37b68950be700f16",
    "content-8448dffd6c22b1b6",
    "content-1552db45d5319356",
    "content-3cc8143e0cb2d7ce",
    "content-ab79c098f97518f6",
    "content-9b578c980cfc6b56",
    "content-af638a3746693f36",
    "content-d49e12fbbaacfb4e",
    "content-2de4f0fad3312cb6",
    "content-c24e32da27926a9e",
    "content-cf2d7d6d126fd39e",
    "content-4b7e48ad1eccf3c4",
    "content-1fc80c79bdbad096",
    "content-3499380cec247ed6",
    "content-82bc3e9d8d217532",
    "content-0550f95bd8c64896",
    "content-b9d8edad38e5794e",
    "content-82334e9fdcd52776",
    "content-7efabe08d03cb2fe",
    "content-b6c5b667668fe2e6",
    "content-c59683a82b966756",
    "content-381f05fd31373af6",
    "content-abab04e34b7f8656",
    "content-e3572ddf77ea9ab6",
    "content-2cb5ed8e89df2a1e",
    "content-7c67b11339cc02f6",
    "content-ba0e02ef98415ce6",
    "content-2766098e688280ce",
    "content-d06d842cb89d334e",
    "content-be549f795765b373",
    "content-bb0f405a9d5bab96",
    "content-381f05fd31373af6",
    "content-349d0fb1259e6976",
    "content-ecbbee28792d7376",
    "content-ad7dbae42d14eb36",
};

TEST(ReaderUnchanged, AwkwardTexts) {
    const std::vector<std::string>& texts = awkward_texts();
    ASSERT_EQ(texts.size(), awkward_digests.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string lines = all_outcomes({texts[i]});
        EXPECT_EQ(digest_of(lines), awkward_digests[i]) << "text " << i << ":\n" << lines;
    }
}

// Taken at commit 3bf4a8b: one digest per block of 2,000 generated texts.
const std::vector<std::string> generated_digests{
    "content-51439890a77f0585",
    "content-0c960f9bd318a3c7",
    "content-79ec85133555eff8",
    "content-737a2d66732fd9c5",
    "content-9e28ef80fd0e2f2d",
    "content-8c9d479641c34373",
    "content-3fdff5873216a1a8",
    "content-9b633e31fcfa2bb4",
    "content-67291167c5845529",
    "content-c442f1a50afc94b2",
};
const std::vector<std::string> plain_digests{
    "content-4ebfbb65987f0294",
    "content-5f2cd3dd502bae2c",
    "content-9a6e1ab023aea805",
    "content-f0625e735d7b9040",
    "content-839189f5fa5df111",
    "content-5eb15a2e1cd56f0b",
    "content-b8b91c7b52cbb0bb",
    "content-22657d8ada085f24",
    "content-9d7ea5eb5836eee3",
    "content-88d54454b7a03e86",
};

void expect_blocks_unchanged(Corpus corpus, const std::vector<std::string>& digests) {
    // In blocks, so that a difference points at the texts it lies in.
    constexpr std::size_t block = 2000;
    const std::vector<std::string> texts = generated_texts(block * digests.size(), corpus);
    for (std::size_t b = 0; b < digests.size(); ++b) {
        const std::vector<std::string> part(texts.begin() + b * block,
                                            texts.begin() + (b + 1) * block);
        EXPECT_EQ(digest_of(all_outcomes(part)), digests[b]) << "block " << b;
    }
}

TEST(ReaderUnchanged, GeneratedTexts) { expect_blocks_unchanged(Corpus::any, generated_digests); }

TEST(ReaderUnchanged, GeneratedPlainTexts) { expect_blocks_unchanged(Corpus::plain, plain_digests); }

// Decimals of every length and scale, read as a column, against the correctly
// rounded value std::from_chars gives each: a reader that takes a shortcut
// for short decimals has to land on the same double, bit for bit.
TEST(ReaderUnchanged, DecimalsReadToTheCorrectlyRoundedDouble) {
    std::uint64_t state = 0xD1B54A32D192ED03ull;
    const auto next = [&](std::uint64_t below) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (state >> 33) % below;
    };
    std::string text;
    std::vector<std::string> fields;
    for (int i = 0; i < 200000; ++i) {
        std::string field = next(4) == 0 ? "-" : "";
        const std::uint64_t digits = 1 + next(21);
        const std::uint64_t point = next(digits + 2);  // past the end: no point
        for (std::uint64_t k = 0; k < digits; ++k) {
            if (k == point) field += '.';
            field += static_cast<char>('0' + next(10));
        }
        if (point == digits) field += '.';
        if (next(3) == 0) {
            field += next(2) == 0 ? 'e' : 'E';
            if (next(2) == 0) field += next(2) == 0 ? '-' : '+';
            field += std::to_string(next(40));
        }
        text += field;
        text += '\n';
        fields.push_back(std::move(field));
    }
    auto read = read_delimited_column(text, FieldSeparator::of_one_per_row(), 0);
    ASSERT_TRUE(std::holds_alternative<ReadColumn>(read));
    const std::vector<double>& values = std::get<ReadColumn>(read).values;
    ASSERT_EQ(values.size(), fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        double expected = 0.0;
        const std::string& field = fields[i];
        const auto result = std::from_chars(field.data(), field.data() + field.size(), expected);
        ASSERT_EQ(result.ec, std::errc()) << field;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(values[i]), std::bit_cast<std::uint64_t>(expected))
            << field;
    }
}

}  // namespace
}  // namespace tavrolin::core
