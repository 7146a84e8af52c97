#pragma once

// What a column lent by another library says of its layout, read without
// the interpreter: the Arrow C data interface's records, numpy's typestr and
// the struct-module formats of a buffer, and the extent of memory each
// length, offset and stride reaches. Each is outside input: every count is
// judged before any buffer is touched, so that no length makes a read stray
// or its arithmetic overflow. Free of the interpreter's API, so that its
// fuzz target builds these records from bytes alone.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrolin::python::column::foreign {

// The Arrow C data interface's records, as its specification lays them out.
struct ArrowSchema {
    const char* format;
    const char* name;
    const char* metadata;
    std::int64_t flags;
    std::int64_t n_children;
    ArrowSchema** children;
    ArrowSchema* dictionary;
    void (*release)(ArrowSchema*);
    void* private_data;
};

struct ArrowArray {
    std::int64_t length;
    std::int64_t null_count;
    std::int64_t offset;
    std::int64_t n_buffers;
    std::int64_t n_children;
    const void** buffers;
    ArrowArray** children;
    ArrowArray* dictionary;
    void (*release)(ArrowArray*);
    void* private_data;
};

struct ArrowArrayStream {
    int (*get_schema)(ArrowArrayStream*, ArrowSchema* out);
    int (*get_next)(ArrowArrayStream*, ArrowArray* out);
    const char* (*get_last_error)(ArrowArrayStream*);
    void (*release)(ArrowArrayStream*);
    void* private_data;
};

// Whether a stream has the calls a reader makes of it.
bool usable(const ArrowArrayStream& stream);

// What a schema says of its column before any array of it is read: its
// type as Arrow names it (the format itself where it is none of the few a
// refusal names), and what kind of samples that is.
struct ArrowType {
    std::string text;
    bool float64 = false;
    bool encoded = false;  // a dictionary whose values are numbers
    bool dates = false;    // dates, times, timestamps, durations, intervals
};
ArrowType describe(const ArrowSchema& schema);

// No buffer of a 64-bit Linux process spans more bytes than its address
// space: 2^56 with five levels of page tables, fewer with four or on Arm.
// A length or offset whose buffers would need more is no array's.
inline constexpr std::uint64_t MOST_BUFFER_BYTES = std::uint64_t{1} << 56;

// The bytes of an array's first two buffers its items reach, from each
// buffer's start to the array's end: its validity bitmap (none for the
// formats that keep none) and its data (the values of a fixed width, the
// offsets of texts and lists). Every buffer its format keeps, the third
// included, is judged against MOST_BUFFER_BYTES before any is read; a read
// touches only the bitmap and, where the type is float64, the data.
struct ArrowExtent {
    std::size_t validity_bytes = 0;
    std::size_t data_bytes = 0;
};
struct ArrowFault {
    const char* reason;
};
struct ArrowLayout {
    std::optional<ArrowExtent> extent;
    ArrowFault fault{nullptr};
};
ArrowLayout layout(const ArrowType& type, const ArrowSchema& schema, const ArrowArray& array);

// One array of a column into its read: its nulls counted from its validity
// bitmap (a count it states must agree with it) and, where its type is
// float64, its samples appended. The reason where it cannot be read (a
// count out of range or at odds with its bitmap, a data buffer it lacks),
// else nullptr.
const char* take(const ArrowType& type, const ArrowSchema& schema, const ArrowArray& array,
                 std::size_t& nulls, std::vector<double>& values);

// numpy's typestr ("<f8"): its kind letter, its item size and whether it is
// a 64-bit float in either byte order. nullopt where it is too short to say.
struct Typestr {
    std::string kind;
    std::size_t itemsize = 0;
    bool float64 = false;
    bool little = false;  // "<f8"
    bool big = false;     // ">f8"
};
std::optional<Typestr> typestr(std::string_view text);

// numpy's kind of a struct-module format ("d": "f", "O": Python objects),
// and whether a memoryview indexes items of that format one by one.
std::string format_kind(std::string_view format);
bool indexable_format(std::string_view format);

// The bytes `count` items of `itemsize` bytes, `stride` apart, reach on
// either side of the first item's address: the lowest offset (zero or
// below) and one past the highest byte. nullopt where a count or stride is
// out of range, or the reach overflows or passes MOST_BUFFER_BYTES.
struct Reach {
    std::int64_t low = 0;
    std::int64_t high = 0;
};
std::optional<Reach> reach(std::int64_t count, std::int64_t stride, std::int64_t itemsize);

// The same reach from byte `offset` of a buffer, counted from the buffer's
// start (numpy's array interface over a buffer lent as its data); nullopt
// where there is none or the offset moves it past a 64-bit count. Whether
// it lies within a buffer of `length` bytes: one of no bytes touches none,
// and lies within any.
std::optional<Reach> reach_from(std::int64_t offset, std::int64_t count, std::int64_t stride,
                                std::int64_t itemsize);
bool within(const Reach& reached, std::int64_t length);

// 64-bit floats `stride` bytes apart from `first`, byte-swapped where asked;
// `count` and `stride` must have a reach.
void copy_float64(const char* first, std::int64_t count, std::int64_t stride, bool swapped,
                  std::vector<double>& out);

// The index of the first of the long doubles (real, or complex as a pair
// of them) at `first` + i * `stride`, for i from `from` up to `to`, lying
// past the largest 64-bit float: a real part that is finite and rounds to
// an infinity, and an imaginary part of zero; `to` where none does. Read
// as this machine lays long doubles out; `to` and `stride` must have a
// reach of items of that size.
std::int64_t next_past_any_double(const char* first, std::int64_t from, std::int64_t to,
                                  std::int64_t stride, bool complex);

}  // namespace tavrolin::python::column::foreign
