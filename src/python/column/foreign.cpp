#include "python/column/foreign.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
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

bool has_buffer(const ArrowArray& array, std::int64_t i) {
    return array.n_buffers > i && array.buffers != nullptr && array.buffers[i] != nullptr;
}

// What the buffers of a format hold per item: whether its first buffer is a
// validity bitmap, the bits of each item of its second (one more item where
// it holds offsets), and of its third where it has one of fixed width.
// Formats of no data buffer of their own (structs, fixed-size lists, run-end
// encoded) and formats this reader does not know have widths of zero.
struct Widths {
    bool bitmap = true;
    std::uint64_t data_bits = 0;
    bool offsets = false;
    std::uint64_t second_bits = 0;
};

// The whole number at the start of `text` (0 where there is none), or
// nullopt where it has more than nine digits.
std::optional<std::uint64_t> leading_number(std::string_view text) {
    std::uint64_t n = 0;
    std::size_t digits = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') break;
        if (++digits > 9) return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

Widths widths_of(std::string_view format) {
    static constexpr std::pair<std::string_view, std::uint64_t> FIXED[] = {
        {"b", 1},    {"c", 8},    {"C", 8},    {"s", 16},   {"S", 16},   {"e", 16},
        {"i", 32},   {"I", 32},   {"f", 32},   {"l", 64},   {"L", 64},   {"g", 64},
        {"tdD", 32}, {"tdm", 64}, {"tts", 32}, {"ttm", 32}, {"ttu", 64}, {"ttn", 64},
        {"tiM", 32}, {"tiD", 64}, {"tin", 128}, {"vu", 128}, {"vz", 128}};
    Widths out;
    if (format == "n" || format == "+r" || format.starts_with("+u")) {
        out.bitmap = false;
        // A union's type ids, one byte each, and a dense one's offsets.
        if (format.starts_with("+u")) out.data_bits = 8;
        if (format.starts_with("+ud")) out.second_bits = 32;
        return out;
    }
    for (const auto& [code, bits] : FIXED) {
        if (format == code) {
            out.data_bits = bits;
            return out;
        }
    }
    if (format.starts_with("ts") || format.starts_with("tD")) {
        out.data_bits = 64;
    } else if (format == "u" || format == "z" || format == "+l" || format == "+m") {
        out.data_bits = 32;
        out.offsets = true;
    } else if (format == "U" || format == "Z" || format == "+L") {
        out.data_bits = 64;
        out.offsets = true;
    } else if (format == "+vl" || format == "+vL") {
        // Offsets and sizes, one of each per item.
        out.data_bits = format == "+vl" ? 32 : 64;
        out.second_bits = out.data_bits;
    } else if (format.starts_with("w:")) {
        // A width past any this reader can judge is judged the widest it can.
        out.data_bits = leading_number(format.substr(2)).value_or(1'000'000'000) * 8;
    } else if (format.starts_with("d:")) {
        // decimal128 unless a third number names another width; one Arrow
        // has no width for is judged as the widest it has.
        const std::size_t comma = format.find(',', format.find(',') + 1);
        out.data_bits = 128;
        if (format.find(',') != std::string_view::npos && comma != std::string_view::npos) {
            const auto bits = leading_number(format.substr(comma + 1)).value_or(0);
            out.data_bits = bits == 32 || bits == 64 || bits == 128 ? bits : 256;
        }
    }
    return out;
}

// The samples a validity bitmap marks null from `offset` for `length`.
std::uint64_t unset_bits(const std::uint8_t* bits, std::int64_t offset, std::int64_t length) {
    std::uint64_t set = 0;
    std::int64_t i = offset;
    const std::int64_t end = offset + length;
    for (; i < end && i % 8 != 0; ++i) set += (bits[i / 8] >> (i % 8)) & 1;
    for (; i + 8 <= end; i += 8) set += static_cast<std::uint64_t>(std::popcount(bits[i / 8]));
    for (; i < end; ++i) set += (bits[i / 8] >> (i % 8)) & 1;
    return static_cast<std::uint64_t>(length) - set;
}

// Whether the long double at `item` is below 2**1023 in magnitude, told by
// its exponent's bits where this machine lays long doubles out as x86's
// 80-bit extended or IEEE's 128-bit floats (little-endian): no 64-bit float
// rounds such a number to an infinity. false where it may not be, or where
// the layout is another, for the number itself to be asked.
bool below_any_double_limit(const char* item) {
    using limits = std::numeric_limits<long double>;
    constexpr bool extended = limits::digits == 64 && limits::max_exponent == 16384;
    constexpr bool quadruple = limits::digits == 113 && limits::max_exponent == 16384;
    if constexpr (std::endian::native == std::endian::little && (extended || quadruple)) {
        std::uint16_t sign_and_exponent = 0;
        std::memcpy(&sign_and_exponent, item + (extended ? 8 : 14), sizeof(sign_and_exponent));
        constexpr std::uint16_t bias = 16383;
        return (sign_and_exponent & 0x7fff) < bias + 1023;
    } else {
        return false;
    }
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

ArrowLayout layout(const ArrowType&, const ArrowSchema& schema, const ArrowArray& array) {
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
    if (array.null_count < -1) {
        out.fault.reason = "an Arrow array gave a null count below -1";
        return out;
    }
    const std::string_view format = f::format_of(schema);
    if (format != "n" && array.null_count > array.length) {
        out.fault.reason = "an Arrow array counted more nulls than it has samples";
        return out;
    }
    // Every buffer the format keeps, judged by the items it must hold up to
    // the array's end, whether or not this reader reads it: a length no
    // buffer of any process can hold is a producer's fault, found here.
    const auto widths = f::widths_of(format);
    const auto bytes = [&](std::uint64_t bits, bool one_more) -> std::optional<std::size_t> {
        if (array.length == 0 || bits == 0) return std::size_t{0};
        const unsigned __int128 items = static_cast<unsigned __int128>(array.offset) +
                                        static_cast<unsigned __int128>(array.length) + (one_more ? 1 : 0);
        const unsigned __int128 total = (items * bits + 7) / 8;
        if (total > MOST_BUFFER_BYTES) return std::nullopt;
        return static_cast<std::size_t>(total);
    };
    const auto validity = bytes(widths.bitmap ? 1 : 0, false);
    const auto data = bytes(widths.data_bits, widths.offsets);
    const auto second = bytes(widths.second_bits, false);
    if (!validity || !data || !second) {
        out.fault.reason = "an Arrow array gave a length and offset past the end of any buffer";
        return out;
    }
    ArrowExtent extent;
    extent.validity_bytes = *validity;
    extent.data_bytes = *data;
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
    } else if (!f::widths_of(format).bitmap) {
        nulls += static_cast<std::size_t>(std::max<std::int64_t>(array.null_count, 0));
    } else if (judged.extent->validity_bytes > 0 && f::has_buffer(array, 0)) {
        // The bitmap says which samples are null; a count the producer states
        // beside it is held against it, never trusted over it.
        const auto marked = f::unset_bits(static_cast<const std::uint8_t*>(array.buffers[0]),
                                          array.offset, array.length);
        if (array.null_count >= 0 && static_cast<std::uint64_t>(array.null_count) != marked) {
            return "an Arrow array gave a null count other than the nulls its validity bitmap marks";
        }
        nulls += static_cast<std::size_t>(marked);
    } else if (array.null_count > 0) {
        return "an Arrow array counted nulls without a validity bitmap to mark them";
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
    if (c == 'O') return "O";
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
    if (static_cast<std::uint64_t>(span + itemsize) > MOST_BUFFER_BYTES) return std::nullopt;
    return stride < 0 ? Reach{-span, itemsize} : Reach{0, span + itemsize};
}

std::optional<Reach> reach_from(std::int64_t offset, std::int64_t count, std::int64_t stride,
                                std::int64_t itemsize) {
    const auto reached = reach(count, stride, itemsize);
    if (!reached) return std::nullopt;
    // A reach spans at most MOST_BUFFER_BYTES either side of zero, so only an
    // offset near either end of 64 bits overflows.
    if (offset > 0 && reached->high > foreign_cpp::MOST - offset) return std::nullopt;
    if (offset < 0 && reached->low < std::numeric_limits<std::int64_t>::min() - offset) {
        return std::nullopt;
    }
    return Reach{reached->low + offset, reached->high + offset};
}

bool within(const Reach& reached, std::int64_t length) {
    return reached.low == reached.high || (reached.low >= 0 && reached.high <= length);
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

std::int64_t next_past_any_double(const char* first, std::int64_t from, std::int64_t to,
                                  std::int64_t stride, bool complex) {
    constexpr long double largest = std::numeric_limits<double>::max();
    for (std::int64_t i = from; i < to; ++i) {
        const char* item = first + i * stride;
        // Nearly every item is told by its exponent's bits alone.
        if (foreign_cpp::below_any_double_limit(item)) continue;
        long double parts[2] = {0.0L, 0.0L};
        std::memcpy(parts, item, complex ? sizeof(parts) : sizeof(parts[0]));
        // Only a real part beyond the largest float is rounded, as numpy
        // converts a long double to a 64-bit float. An imaginary part other
        // than zero makes the item no force, however large.
        if (!(std::fabs(parts[0]) > largest) || std::isinf(parts[0]) || parts[1] != 0.0L) continue;
        if (std::isinf(static_cast<double>(parts[0]))) return i;
    }
    return to;
}

}  // namespace tavrolin::python::column::foreign
