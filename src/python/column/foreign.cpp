#include "python/column/foreign.hpp"

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text.hpp"

namespace tavrolin::python::column::foreign {

namespace foreign_cpp {
namespace {

constexpr std::int64_t MOST = std::numeric_limits<std::int64_t>::max();

// Arrow's names of the formats that are numbers, as pyarrow prints them.
std::optional<std::string_view> number_name(std::string_view format) {
    static constexpr std::pair<std::string_view, std::string_view> NAMES[] = {
        {"g", "double"}, {"f", "float"},   {"e", "halffloat"}, {"c", "int8"},   {"C", "uint8"},
        {"s", "int16"},  {"S", "uint16"},  {"i", "int32"},     {"I", "uint32"}, {"l", "int64"},
        {"L", "uint64"}, {"b", "bool"},    {"n", "null"}};
    for (const auto& [code, name] : NAMES) {
        if (format == code) return name;
    }
    if (format.starts_with("d:")) return "decimal";
    return std::nullopt;
}

// A format's text as Arrow names its type, where it is one of the few a
// refusal names (numbers, texts, bytes, lists, structs); else the format.
std::string type_text(std::string_view format) {
    if (const auto name = number_name(format)) {
        return *name == "decimal" ? "decimal(" + std::string(format.substr(2)) + ")"
                                  : std::string(*name);
    }
    if (format.starts_with("+l") || format.starts_with("+L") || format.starts_with("+w") ||
        format.starts_with("+vl")) {
        return "list";
    }
    if (format.starts_with("+s")) return "struct";
    if (format == "u" || format == "U" || format == "vu") return "string";
    if (format == "z" || format == "Z" || format == "vz") return "binary";
    // Dates and times by their kind, their unit left to the format.
    static constexpr std::pair<std::string_view, std::string_view> TIMES[] = {
        {"td", "date"}, {"tt", "time"}, {"ts", "timestamp"}, {"tD", "duration"},
        {"ti", "interval"}};
    for (const auto& [head, name] : TIMES) {
        if (format.starts_with(head)) return std::string(name) + "[" + std::string(format) + "]";
    }
    return std::string(format);
}

std::string_view format_of(const ArrowSchema& schema) {
    return schema.format != nullptr ? std::string_view(schema.format) : std::string_view();
}

// A format is named in a sentence as text: bytes a producer sent that are
// not UTF-8 are replaced, never passed on.
std::string named(std::string_view format) { return type_text(core::lossy_utf8(format)); }

// Whether the array counts its nulls itself (or has none by its type).
bool counted(const ArrowArray& array, std::string_view format) {
    return format == "n" || array.null_count >= 0;
}

bool has_buffer(const ArrowArray& array, std::int64_t i) {
    return array.n_buffers > i && array.buffers != nullptr && array.buffers[i] != nullptr;
}

}  // namespace
}  // namespace foreign_cpp

bool usable(const ArrowArrayStream& stream) {
    return stream.get_schema != nullptr && stream.get_next != nullptr;
}

ArrowType describe(const ArrowSchema& schema) {
    namespace f = foreign_cpp;
    ArrowType out;
    if (schema.dictionary != nullptr) {
        const std::string_view values = f::format_of(*schema.dictionary);
        out.text = "dictionary<values=" + f::named(values) + ">";
        out.encoded = f::number_name(values).has_value();
        return out;
    }
    const std::string_view format = f::format_of(schema);
    out.text = f::named(format);
    out.float64 = format == "g";
    out.dates = format.starts_with("t");
    return out;
}

ArrowLayout layout(const ArrowType& type, const ArrowSchema& schema, const ArrowArray& array) {
    namespace f = foreign_cpp;
    ArrowLayout out;
    if (array.length < 0 || array.offset < 0) {
        out.fault.reason = "an Arrow array gave a negative length or offset";
        return out;
    }
    if (array.length > f::MOST - array.offset) {
        out.fault.reason = "an Arrow array gave a length and offset past the end of any buffer";
        return out;
    }
    const std::int64_t end = array.offset + array.length;
    const std::string_view format = f::format_of(schema);
    if (format != "n" && array.null_count > array.length) {
        out.fault.reason = "an Arrow array counted more nulls than it has samples";
        return out;
    }
    ArrowExtent extent;
    if (!f::counted(array, format) && array.length > 0) {
        extent.validity_bytes = static_cast<std::size_t>(end / 8 + (end % 8 != 0));
    }
    if (type.float64 && array.length > 0) {
        if (end > f::MOST / 8) {
            out.fault.reason = "an Arrow array gave a length and offset past the end of any buffer";
            return out;
        }
        extent.data_bytes = static_cast<std::size_t>(end) * 8;
    }
    out.extent = extent;
    return out;
}

const char* take(const ArrowType& type, const ArrowSchema& schema, const ArrowArray& array,
                 std::size_t& nulls, std::vector<double>& values) {
    namespace f = foreign_cpp;
    const ArrowLayout judged = layout(type, schema, array);
    if (!judged.extent) return judged.fault.reason;
    const std::string_view format = f::format_of(schema);
    if (format == "n") {
        nulls += static_cast<std::size_t>(array.length);
    } else if (array.null_count >= 0) {
        nulls += static_cast<std::size_t>(array.null_count);
    } else if (judged.extent->validity_bytes > 0 && f::has_buffer(array, 0)) {
        const auto* bits = static_cast<const std::uint8_t*>(array.buffers[0]);
        for (std::int64_t i = array.offset; i < array.offset + array.length; ++i) {
            nulls += ((bits[i / 8] >> (i % 8)) & 1) == 0;
        }
    }
    if (!type.float64 || array.length == 0) return nullptr;
    // No sample is made up for a data buffer the array lacks.
    if (array.n_buffers != 2 || !f::has_buffer(array, 1)) {
        return "an Arrow array of doubles came without its data buffer";
    }
    const char* data = static_cast<const char*>(array.buffers[1]);
    for (std::int64_t i = 0; i < array.length; ++i) {
        double x = 0.0;
        std::memcpy(&x, data + (array.offset + i) * 8, sizeof(x));
        values.push_back(x);
    }
    return nullptr;
}

std::optional<Typestr> typestr(std::string_view text) {
    if (text.size() < 3) return std::nullopt;
    Typestr out;
    out.kind = std::string(text.substr(1, 1));
    // Digits past any size an item has read as none.
    for (char c : text.substr(2)) {
        if (c < '0' || c > '9') break;
        out.itemsize = out.itemsize * 10 + static_cast<std::size_t>(c - '0');
        if (out.itemsize > 1'000'000) {
            out.itemsize = 0;
            break;
        }
    }
    out.float64 = out.kind == "f" && out.itemsize == 8;
    out.little = text == "<f8";
    out.big = text == ">f8";
    return out;
}

std::string format_kind(std::string_view format) {
    if (!format.empty() && std::string_view("@=<>!").find(format[0]) != std::string_view::npos) {
        format.remove_prefix(1);
    }
    if (format.size() != 1) return format.starts_with("Z") ? "c" : "V";
    const char c = format[0];
    if (std::string_view("efd").find(c) != std::string_view::npos) return "f";
    if (std::string_view("bhilqn").find(c) != std::string_view::npos) return "i";
    if (std::string_view("BHILQN").find(c) != std::string_view::npos) return "u";
    if (c == '?') return "b";
    return "V";
}

bool indexable_format(std::string_view format) {
    return (format.size() == 1 || (format.size() == 2 && format[0] == '@')) &&
           std::string_view("bBhHiIlLqQnN?fd").find(format.back()) != std::string_view::npos;
}

std::optional<Reach> reach(std::int64_t count, std::int64_t stride, std::int64_t itemsize) {
    if (count < 0 || itemsize < 0) return std::nullopt;
    if (count == 0) return Reach{};
    // One item is where it starts, whatever stride would lead past it.
    if (count == 1) return Reach{0, itemsize};
    const std::int64_t steps = count - 1;
    // |stride| * steps + itemsize, without overflow.
    if (stride == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    const std::int64_t step = stride < 0 ? -stride : stride;
    if (step != 0 && steps > (foreign_cpp::MOST - itemsize) / step) return std::nullopt;
    const std::int64_t span = step * steps;
    return stride < 0 ? Reach{-span, itemsize} : Reach{0, span + itemsize};
}

void copy_float64(const char* first, std::int64_t count, std::int64_t stride, bool swapped,
                  std::vector<double>& out) {
    for (std::int64_t i = 0; i < count; ++i) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, first + i * stride, sizeof(bits));
        if (swapped) bits = __builtin_bswap64(bits);
        double x = 0.0;
        std::memcpy(&x, &bits, sizeof(x));
        out.push_back(x);
    }
}

}  // namespace tavrolin::python::column::foreign
