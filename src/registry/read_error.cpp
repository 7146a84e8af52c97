#include "registry/read_error.hpp"

#include <algorithm>
#include <string_view>

namespace tavrolin::registry {
namespace {

std::size_t characters(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::string_view line_of(std::string_view source, std::size_t line) {
    std::size_t start = 0;
    for (std::size_t n = 1; n < line; ++n) {
        const auto feed = source.find('\n', start);
        if (feed == std::string_view::npos) return {};
        start = feed + 1;
    }
    auto text = source.substr(start);
    text = text.substr(0, text.find('\n'));
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    return text;
}

}  // namespace

std::string render(const ReadError& error) {
    const std::size_t line = std::max<std::size_t>(error.span.begin.line, 1);
    const std::size_t column = std::max<std::size_t>(error.span.begin.column, 1);
    std::string out = "TOML parse error at line " + std::to_string(line) + ", column " +
                      std::to_string(column) + "\n";
    if (!error.quoted) return out + error.message + "\n";

    const std::string number = std::to_string(line);
    const std::string gutter(number.size() + 1, ' ');
    const std::string_view text = line_of(error.source, line);

    const std::size_t room = characters(text) >= column ? characters(text) - (column - 1) : 0;
    // A fault that runs on past its line is underlined to the end of the line.
    std::size_t carets = 1;
    if (error.span.end.line > error.span.begin.line) {
        carets = room;
    } else if (error.span.end.line == error.span.begin.line &&
               error.span.end.column > error.span.begin.column) {
        carets = error.span.end.column - error.span.begin.column;
    }
    carets = std::max<std::size_t>(std::min(carets, room), 1);

    out += gutter + "|\n";
    out += number + " | ";
    out += text;
    out += "\n";
    out += gutter + "|" + std::string(column, ' ') + std::string(carets, '^') + "\n";
    out += error.message + "\n";
    return out;
}

ReadError withhold_text(const ReadError& error) {
    return ReadError{"the file lies outside the registry root, so its text is not quoted",
                     error.span, std::string(), false};
}

}  // namespace tavrolin::registry
