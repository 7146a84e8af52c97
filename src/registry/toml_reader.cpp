#include "registry/toml_reader.hpp"

#include <string>
#include <utility>

#include "core/text.hpp"

namespace tavrolin::registry {
namespace toml_reader_cpp {
namespace {

// The parser's own message names the construct it was reading before any
// text of the file it quotes.
std::string without_file_text(const std::string& message) {
    const auto colon = message.find(": ");
    return colon == std::string::npos ? std::string() : message.substr(0, colon);
}

}  // namespace
}  // namespace toml_reader_cpp

std::variant<toml::table, ReadError> parse_toml(std::string_view text) {
    // The parser skips a byte-order mark and counts lines and columns after
    // it; so does everything here, the quoting of a faulty line included.
    text = core::without_byte_order_mark(text);
    auto parsed = core::parse_checked(text);
    if (auto* fault = std::get_if<core::TomlFault>(&parsed)) {
        if (!fault->from_parser) return ReadError{std::move(fault->message), fault->span, std::string(text)};
        std::string plain = toml_reader_cpp::without_file_text(fault->message);
        if (fault->message.find("cannot redefine existing") != std::string::npos) {
            fault->message = "duplicate key";
            plain.clear();
        }
        return ReadError{std::move(fault->message), fault->span, std::string(text), true, std::move(plain)};
    }
    return std::get<toml::table>(std::move(parsed));
}

}  // namespace tavrolin::registry
