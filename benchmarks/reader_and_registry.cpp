// The native half of benchmarks/batch_targets.py: the force-file reader side
// by side with a raw memchr + std::from_chars loop over the same text, and
// registry assembly side by side with the TOML library's own parse of the
// same sources. Built only on request (`make bench`, which then runs the
// script); prints one "name value" line per figure and asserts nothing.
//
//   reader_and_registry <one-column recording> [bytes of text, default 76 MB]

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "core/read.hpp"
#include "registry/assembly.hpp"
#include "registry/compiled_in.hpp"
#include "registry/toml_reader.hpp"

namespace core = tavrolin::core;
namespace registry = tavrolin::registry;

namespace {

// best_seconds keeps the fastest of these rounds, so a round slowed by something else running on
// the machine does not count.
constexpr int rounds = 5;

template <class Work>
double best_seconds(Work work) {
    // Starting this high means the first round always replaces it.
    double best = 1e300;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

// The recording's numbers, in file order.
std::vector<std::string> numbers_of(const char* path) {
    // The file is read in binary mode, so any CR before each LF is still there and is stripped
    // below.
    std::ifstream file(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> numbers;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (!line.empty()) numbers.push_back(line);
        // A last line without a newline sets end to the text's size, so at passes the size and the
        // loop ends.
        at = end + 1;
    }
    return numbers;
}

// The recording over and over, CRLF line ends as it has them, to `bytes`.
std::string one_column_text(const std::vector<std::string>& numbers, std::size_t bytes) {
    std::string text;
    text.reserve(bytes + 64);
    // Whole lines are appended until the text reaches at least the requested bytes, so it runs
    // past that figure by at most one line, which the extra 64 reserved bytes cover.
    for (std::size_t i = 0; text.size() < bytes; ++i) {
        text += numbers[i % numbers.size()];
        text += "\r\n";
    }
    return text;
}

// Eight comma-separated columns, each the recording from another offset.
std::string eight_column_text(const std::vector<std::string>& numbers, std::size_t bytes) {
    std::string text;
    text.reserve(bytes + 256);
    for (std::size_t i = 0; text.size() < bytes; ++i) {
        for (std::size_t k = 0; k < 8; ++k) {
            if (k > 0) text += ',';
            text += numbers[(i + 613 * k) % numbers.size()];
        }
        text += "\r\n";
    }
    return text;
}

// The least a loop does to read column `column` of such a text: memchr to
// each line end and field, from_chars on the field, the value kept.
std::vector<double> raw_column(std::string_view text, std::size_t column) {
    std::vector<double> values;
    // In these texts a line with one value takes at least two bytes, so size / 2 + 1 is enough for
    // every value, and push_back never reallocates.
    values.reserve(text.size() / 2 + 1);
    const char* at = text.data();
    const char* const end = at + text.size();
    while (at < end) {
        const auto* feed = static_cast<const char*>(std::memchr(at, '\n', end - at));
        const char* line_end = feed ? feed : end;
        // The CR is dropped so that the last field of a line ends before it.
        if (line_end > at && line_end[-1] == '\r') --line_end;
        const char* field = at;
        // This skips past `column` commas; a line with fewer commas leaves field null and gives no
        // value.
        for (std::size_t k = 0; k < column && field; ++k) {
            field = static_cast<const char*>(std::memchr(field, ',', line_end - field));
            if (field) ++field;
        }
        if (field) {
            const auto* comma = static_cast<const char*>(std::memchr(field, ',', line_end - field));
            double value = 0.0;
            // A field that from_chars cannot read is skipped, so the count can be checked against
            // the reader's count.
            if (std::from_chars(field, comma ? comma : line_end, value).ec == std::errc()) {
                values.push_back(value);
            }
        }
        // A missing newline means this was the last line, so the loop ends.
        at = feed ? feed + 1 : end;
    }
    return values;
}

std::size_t read_values(std::string_view text, core::FieldSeparator separator, std::size_t column) {
    // A refused text has no throughput worth printing, so the program stops with status 1.
    auto read = core::read_delimited_column(text, separator, column);
    if (const auto* error = std::get_if<core::ReadError>(&read)) {
        std::fprintf(stderr, "the reader refused the text: %s\n", core::message(*error).c_str());
        std::exit(1);
    }
    return std::get<core::ReadColumn>(read).values.size();
}

void reader_figures(const char* name, std::string_view text, core::FieldSeparator separator,
                    std::size_t column) {
    const double megabytes = static_cast<double>(text.size()) / 1e6;
    std::size_t raw_count = 0;
    std::size_t read_count = 0;
    const double raw = best_seconds([&] { raw_count = raw_column(text, column).size(); });
    const double reader = best_seconds([&] { read_count = read_values(text, separator, column); });
    // Unequal counts mean the two loops read different values, and their speeds would not be
    // comparable.
    if (raw_count != read_count) {
        std::fprintf(stderr, "%s: the raw loop read %zu values and the reader %zu\n", name,
                     raw_count, read_count);
        std::exit(1);
    }
    std::printf("%s_bytes %zu\n", name, text.size());
    // Throughput is millions of bytes over the best round: 76 MB read in 0.2 s prints 380.0.
    std::printf("%s_raw_megabytes_per_second %.1f\n", name, megabytes / raw);
    std::printf("%s_reader_megabytes_per_second %.1f\n", name, megabytes / reader);
}

void registry_figures() {
    const auto sources = registry::compiled_in_sources();
    std::size_t bytes = 0;
    for (const auto& source : sources) bytes += source.text.size();
    // Three figures over the same sources: the TOML library's parse alone, the registry's own
    // checked parse, and full assembly. index() != 0 means the result is not the first
    // alternative, which stops the program.
    const double library = best_seconds([&] {
        for (const auto& source : sources) {
            toml::parse_result parsed = toml::parse(source.text);
            if (!parsed) std::exit(1);
        }
    });
    const double checked = best_seconds([&] {
        for (const auto& source : sources) {
            if (registry::parse_toml(source.text).index() != 0) std::exit(1);
        }
    });
    const double assembly = best_seconds([&] {
        if (registry::assemble(sources).index() != 0) std::exit(1);
    });
    std::printf("registry_sources %zu\n", sources.size());
    std::printf("registry_bytes %zu\n", bytes);
    std::printf("registry_toml_library_milliseconds %.3f\n", library * 1e3);
    std::printf("registry_checked_parse_milliseconds %.3f\n", checked * 1e3);
    std::printf("registry_assembly_milliseconds %.3f\n", assembly * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <one-column recording> [bytes]\n", argv[0]);
        return 2;
    }
    // strtoull gives 0 for text that is not a number.
    const std::size_t bytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 76'000'000;
    const std::vector<std::string> numbers = numbers_of(argv[1]);
    const std::string one = one_column_text(numbers, bytes);
    // The one-column text is split on whitespace and read at column 0. The eight-column text is
    // split on commas and read at column 3, the fourth.
    reader_figures("one_column", one, core::FieldSeparator::of_whitespace(), 0);
    const std::string eight = eight_column_text(numbers, bytes);
    reader_figures("eight_columns", eight, core::FieldSeparator::of_character(U','), 3);
    // The UTF-8 check runs over the one-column text, and its rate is in the same megabytes as the
    // reader figures.
    const double utf8 = best_seconds([&] {
        if (!core::is_utf8(one)) std::exit(1);
    });
    std::printf("utf8_check_megabytes_per_second %.1f\n", static_cast<double>(one.size()) / 1e6 / utf8);
    registry_figures();
    return 0;
}
