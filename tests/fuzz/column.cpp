// The readers of columns lent by other libraries, over layouts built from
// bytes: Arrow schemas and arrays with every format Arrow has (or any text),
// length, offset, null count, buffer count, dictionary and children; numpy
// typestrs and buffer formats; the counts and strides of an array interface,
// at an address or from an offset into a buffer it lends.
// Each array is given buffers of exactly the bytes its judged layout says a
// read touches, no more, so that a read past them is caught; what is read is
// checked against what was written, and the nulls counted against its
// bitmap and the count it states.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "input.hpp"
#include "python/column/foreign.hpp"

namespace {

using namespace tavrolin::python::column::foreign;
namespace fuzz = tavrolin::fuzz;

constexpr std::int64_t MOST = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t LEAST = std::numeric_limits<std::int64_t>::min();
// Beyond this many bytes a layout is judged, not read: no buffer is made for it.
constexpr std::size_t MOST_BYTES = 1 << 16;

// A count as a hostile producer gives one: small, zero, negative, at the
// edges of 64 bits and of a byte count, or any 64-bit pattern.
std::int64_t count(fuzz::Input& in) {
    switch (in.below(12)) {
        case 0: return -1;
        case 1: return LEAST;
        case 2: return MOST;
        case 3: return MOST / 8;
        case 4: return MOST / 8 + 1;
        case 5: return MOST - static_cast<std::int64_t>(in.below(16));
        case 6: {
            std::uint64_t bits = 0;
            for (int i = 0; i < 8; ++i) bits = (bits << 8) | in.byte();
            return static_cast<std::int64_t>(bits);
        }
        case 7: return -static_cast<std::int64_t>(in.below(300));
        // Powers of two and their neighbours: the lengths whose buffers overflow.
        case 8: return (std::int64_t{1} << in.below(63)) + static_cast<std::int64_t>(in.below(3)) - 1;
        default: return static_cast<std::int64_t>(in.below(300));
    }
}

const char* const FORMATS[] = {
    "g",     "f",      "e",     "c",       "C",    "s",       "S",           "i",    "I",
    "l",     "L",      "b",     "n",       "d:5,2", "d:9,2,32", "d:18,2,64", "d:40,2,256",
    "d:5,2,7", "w:16", "w:",    "w:99999999999", "u", "U",   "vu",          "z",    "Z",
    "vz",    "+l",     "+L",    "+vl",     "+vL",  "+w:3",    "+s",          "+m",   "+ud:0,1",
    "+us:0", "+r",     "tdD",   "tdm",     "tts",  "ttm",     "ttu",         "ttn",  "tss:",
    "tsn:UTC", "tDs",  "tDn",   "tiM",     "tiD",  "tin",     ""};

// A format: one Arrow gives, or any text.
std::string format(fuzz::Input& in) {
    if (in.flag()) return FORMATS[in.below(std::size(FORMATS))];
    return in.text(12);
}

// The records a producer hands over, and everything they point to.
struct Lent {
    std::string format_text, dictionary_format;
    ArrowSchema dictionary{};
    std::vector<ArrowSchema> child_schemas;
    std::vector<ArrowSchema*> child_schema_pointers;
    ArrowSchema schema{};
    std::vector<std::unique_ptr<std::uint8_t[]>> blocks;
    std::vector<const void*> buffers;
    std::vector<ArrowArray> child_arrays;
    std::vector<ArrowArray*> child_array_pointers;
    ArrowArray array{};
    std::vector<double> written;  // the doubles from the array's offset on
};

// A block of exactly `bytes`, filled from the input (zeros once it runs out).
const void* block(Lent& lent, fuzz::Input& in, std::size_t bytes) {
    lent.blocks.push_back(std::make_unique<std::uint8_t[]>(bytes == 0 ? 1 : bytes));
    std::uint8_t* out = lent.blocks.back().get();
    for (std::size_t i = 0; i < bytes; ++i) out[i] = in.byte();
    return out;
}

void build_schema(Lent& lent, fuzz::Input& in) {
    lent.format_text = format(in);
    lent.schema.format = in.below(16) == 0 ? nullptr : lent.format_text.c_str();
    if (in.below(4) == 0) {
        lent.dictionary_format = format(in);
        lent.dictionary.format = in.below(8) == 0 ? nullptr : lent.dictionary_format.c_str();
        lent.schema.dictionary = &lent.dictionary;
    }
    // Children the reader never walks: their counts may lie.
    const std::size_t children = in.below(3);
    lent.child_schemas.resize(children);
    for (auto& child : lent.child_schemas) {
        child.format = "g";
        lent.child_schema_pointers.push_back(&child);
    }
    lent.schema.n_children = in.flag() ? count(in) : static_cast<std::int64_t>(children);
    lent.schema.children = children > 0 ? lent.child_schema_pointers.data() : nullptr;
}

// The array's buffers, sized to what its judged layout says a read touches;
// false where that is more than is made for one input.
bool build_array(Lent& lent, fuzz::Input& in, const ArrowType& type) {
    ArrowArray& array = lent.array;
    array.length = count(in);
    array.offset = in.flag() ? count(in) : static_cast<std::int64_t>(in.below(20));
    array.null_count = in.flag() ? count(in) : -1;
    array.n_buffers = in.flag() ? count(in) : static_cast<std::int64_t>(in.below(4));
    const std::size_t children = in.below(3);
    lent.child_arrays.resize(children);
    for (auto& child : lent.child_arrays) lent.child_array_pointers.push_back(&child);
    array.n_children = in.flag() ? count(in) : static_cast<std::int64_t>(children);
    array.children = children > 0 ? lent.child_array_pointers.data() : nullptr;

    const ArrowLayout judged = layout(type, lent.schema, array);
    if (!judged.extent) {
        fuzz::expect_sentence(judged.fault.reason != nullptr ? judged.fault.reason : "",
                              "the reason a layout is refused");
        return true;
    }
    const ArrowExtent extent = *judged.extent;
    if (extent.validity_bytes > MOST_BYTES || extent.data_bytes > MOST_BYTES) return false;
    // As many buffer pointers as the array says, up to three; any may be absent.
    const std::int64_t made = array.n_buffers < 0 ? 0 : std::min<std::int64_t>(array.n_buffers, 3);
    lent.buffers.assign(static_cast<std::size_t>(made), nullptr);
    for (std::int64_t i = 0; i < made; ++i) {
        if (in.below(8) == 0) continue;
        const std::size_t bytes = i == 0 ? extent.validity_bytes : i == 1 ? extent.data_bytes : 0;
        lent.buffers[static_cast<std::size_t>(i)] = block(lent, in, bytes);
    }
    array.buffers = made > 0 && in.below(16) != 0 ? lent.buffers.data() : nullptr;
    if (type.float64 && extent.data_bytes > 0 && array.buffers != nullptr && made > 1 &&
        lent.buffers[1] != nullptr) {
        const auto* data = static_cast<const char*>(lent.buffers[1]);
        for (std::int64_t i = array.offset; i < array.offset + array.length; ++i) {
            double x = 0.0;
            std::memcpy(&x, data + i * 8, sizeof(x));
            lent.written.push_back(x);
        }
    }
    return true;
}

void arrow(fuzz::Input& in) {
    Lent lent;
    build_schema(lent, in);
    const ArrowType type = describe(lent.schema);
    fuzz::expect_sentence(type.text.empty() ? std::string("(empty)") : type.text, "a type's text");
    FUZZ_EXPECT(!(type.float64 && type.encoded), "a dictionary read as doubles");
    // Two arrays of one column, as the chunks of a stream.
    std::size_t nulls = 0;
    std::vector<double> values;
    for (int chunk = 0; chunk < 2; ++chunk) {
        Lent array_of;
        array_of.schema = lent.schema;
        if (!build_array(array_of, in, type)) continue;
        const std::size_t before = values.size();
        const std::size_t nulls_before = nulls;
        const char* fault = take(type, lent.schema, array_of.array, nulls, values);
        const ArrowLayout judged = layout(type, lent.schema, array_of.array);
        if (!judged.extent) {
            FUZZ_EXPECT(fault != nullptr, "a layout refused and read anyway");
            FUZZ_EXPECT(values.size() == before, "samples of a refused layout kept");
            continue;
        }
        if (fault != nullptr) {
            fuzz::expect_sentence(fault, "the reason an array is refused");
            continue;
        }
        const ArrowArray& array = array_of.array;
        if (type.float64) {
            FUZZ_EXPECT(values.size() - before == static_cast<std::size_t>(array.length),
                        "doubles read other than the array's length");
            for (std::size_t i = 0; i < array_of.written.size(); ++i) {
                FUZZ_EXPECT(fuzz::same_number(values[before + i], array_of.written[i]),
                            "a double read other than written");
            }
        } else {
            FUZZ_EXPECT(values.size() == before, "samples kept of an array that is no float64");
        }
        FUZZ_EXPECT(nulls - nulls_before <= static_cast<std::size_t>(array.length),
                    "more nulls than samples");
        // A bitmap read counts the nulls it marks, and a count stated beside
        // it is that count; a format with no bitmap is taken at its count.
        const std::string_view fmt = lent.schema.format != nullptr ? lent.schema.format : "";
        const bool bitmap = array.buffers != nullptr && array.n_buffers > 0 &&
                            array.buffers[0] != nullptr && array.length > 0;
        if (fmt == "n") {
            FUZZ_EXPECT(nulls - nulls_before == static_cast<std::size_t>(array.length),
                        "a null array's samples other than nulls");
        } else if (judged.extent->validity_bytes > 0 && bitmap) {
            const auto* bits = static_cast<const std::uint8_t*>(array.buffers[0]);
            std::size_t marked = 0;
            for (std::int64_t i = array.offset; i < array.offset + array.length; ++i) {
                marked += ((bits[i / 8] >> (i % 8)) & 1) == 0;
            }
            FUZZ_EXPECT(nulls - nulls_before == marked, "nulls other than the bitmap marks");
            FUZZ_EXPECT(array.null_count < 0 || static_cast<std::size_t>(array.null_count) == marked,
                        "a stated null count at odds with the bitmap read");
        } else if (array.null_count >= 0) {
            FUZZ_EXPECT(nulls - nulls_before == static_cast<std::size_t>(array.null_count) ||
                            (array.null_count == 0 && nulls == nulls_before),
                        "nulls other than the count stated");
        }
    }
}

void typestrs(fuzz::Input& in) {
    const std::string text = in.text(24);
    if (const auto said = typestr(text)) {
        FUZZ_EXPECT(said->kind.size() == 1, "a typestr's kind of other than one letter");
        FUZZ_EXPECT(!said->little || said->float64, "a little-endian float64 that is not float64");
        FUZZ_EXPECT(!said->big || said->float64, "a big-endian float64 that is not float64");
    } else {
        FUZZ_EXPECT(text.size() < 3, "a typestr long enough refused");
    }
    const std::string kind = format_kind(text);
    FUZZ_EXPECT(kind.size() == 1, "a format's kind of other than one letter");
    FUZZ_EXPECT(!indexable_format(text) || kind != "V", "an indexable format of no kind");
}

// An array interface's count and stride over a block of exactly their reach.
void strides(fuzz::Input& in) {
    const std::int64_t items = count(in);
    const std::int64_t stride = in.flag() ? count(in) : 8 * (static_cast<std::int64_t>(in.below(5)) - 2);
    const auto reached = reach(items, stride, 8);
    if (!reached) {
        FUZZ_EXPECT(items < 0 || items > 1, "one item or none out of reach");
        return;
    }
    FUZZ_EXPECT(reached->low <= 0 && reached->high >= reached->low, "a reach turned around");
    const std::uint64_t bytes = static_cast<std::uint64_t>(reached->high) -
                                static_cast<std::uint64_t>(reached->low);
    // A stride of zero reaches one item however many it counts (a broadcast
    // array): the count too is kept to what one input copies.
    if (bytes > MOST_BYTES || static_cast<std::uint64_t>(items) > MOST_BYTES) return;
    Lent holder;
    const auto* base = static_cast<const char*>(block(holder, in, static_cast<std::size_t>(bytes)));
    std::vector<double> out;
    copy_float64(base - reached->low, items, stride, in.flag(), out);
    FUZZ_EXPECT(out.size() == static_cast<std::size_t>(items), "items copied other than counted");
}

// An array interface over a buffer lent as its data: its offset, count and
// stride judged against a block of exactly the buffer's bytes, which no read
// judged within it passes on either side.
void lent(fuzz::Input& in) {
    const std::int64_t offset = in.flag() ? count(in) : 8 * (static_cast<std::int64_t>(in.below(7)) - 2);
    const std::int64_t items = count(in);
    const std::int64_t stride = in.flag() ? count(in) : 8 * (static_cast<std::int64_t>(in.below(5)) - 2);
    const auto length = static_cast<std::int64_t>(in.below(MOST_BYTES));
    const auto reached = reach_from(offset, items, stride, 8);
    const auto alone = reach(items, stride, 8);
    if (!reached) {
        FUZZ_EXPECT(!alone || offset != 0, "a reach lost to an offset of zero");
        return;
    }
    FUZZ_EXPECT(alone && reached->low - alone->low == offset && reached->high - alone->high == offset,
                "a reach moved other than by its offset");
    if (!within(*reached, length)) {
        FUZZ_EXPECT(items > 0, "no items judged outside a buffer");
        return;
    }
    FUZZ_EXPECT(items == 0 || (reached->low >= 0 && reached->high <= length),
                "a reach past the buffer judged within it");
    if (items == 0 || static_cast<std::uint64_t>(items) > MOST_BYTES) return;
    Lent holder;
    const auto* base = static_cast<const char*>(block(holder, in, static_cast<std::size_t>(length)));
    std::vector<double> out;
    copy_float64(base + offset, items, stride, in.flag(), out);
    FUZZ_EXPECT(out.size() == static_cast<std::size_t>(items), "items copied other than counted");
}

// Long doubles, real or complex, at a count and stride over a block of
// exactly their reach, looked over from any item on: the one found lies past
// the largest 64-bit float, and no read passes the block on either side.
void long_doubles(fuzz::Input& in) {
    const bool complex = in.flag();
    const auto size = static_cast<std::int64_t>(sizeof(long double)) * (complex ? 2 : 1);
    const std::int64_t items = count(in);
    const std::int64_t stride = in.flag() ? count(in) : size * (static_cast<std::int64_t>(in.below(5)) - 2);
    const auto reached = reach(items, stride, size);
    if (!reached || items <= 0) return;
    const std::uint64_t bytes = static_cast<std::uint64_t>(reached->high) -
                                static_cast<std::uint64_t>(reached->low);
    if (bytes > MOST_BYTES || static_cast<std::uint64_t>(items) > MOST_BYTES) return;
    Lent holder;
    const auto* base = static_cast<const char*>(block(holder, in, static_cast<std::size_t>(bytes)));
    const auto first = base - reached->low;
    const auto from = static_cast<std::int64_t>(in.below(static_cast<std::size_t>(std::min<std::int64_t>(items, 1 << 16))));
    const std::int64_t found = next_past_any_double(first, from, items, stride, complex);
    FUZZ_EXPECT(found >= from && found <= items, "an item found outside the stretch looked over");
    if (found == items) return;
    long double real = 0.0L;
    std::memcpy(&real, first + found * stride, sizeof(real));
    FUZZ_EXPECT(std::isfinite(real) && std::isinf(static_cast<double>(real)),
                "an item found that a 64-bit float holds");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    switch (in.below(3)) {
        case 0: arrow(in); break;
        case 1: typestrs(in); break;
        // The buffer an interface lends is drawn after its strides, so a seed of
        // the strides alone stays the case it was.
        default:
            strides(in);
            lent(in);
            long_doubles(in);
            break;
    }
    return 0;
}
