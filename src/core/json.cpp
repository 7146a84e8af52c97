#include "core/json.hpp"

#include "core/number_text.hpp"

namespace tavrolin::core {
namespace {

void append_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 0xF]);
                } else {
                    out.push_back(ch);
                }
        }
    }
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
        case nlohmann::json::value_t::number_float: out += json_number(v.template get<double>()); break;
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

std::string write_json(const Json& value, JsonLayout layout) {
    std::string out;
    write(out, value, layout, 0);
    return out;
}

std::string write_json(const OrderedJson& value, JsonLayout layout) {
    std::string out;
    write(out, value, layout, 0);
    return out;
}

std::string json_string(std::string_view text) {
    std::string out;
    append_string(out, text);
    return out;
}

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

std::optional<OrderedJson> parse_as_written(std::string_view text) {
    AsWritten built;
    if (!OrderedJson::sax_parse(text.begin(), text.end(), &built)) return std::nullopt;
    return std::move(built.root);
}

}  // namespace tavrolin::core
