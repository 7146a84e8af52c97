#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "python/column/parts.hpp"
#include "python/ref.hpp"

namespace tavrolin::python::column {

namespace arrow_capsule_cpp {
namespace {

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

// A schema or an array this reader took from a stream, released when done.
struct OwnedSchema {
    ArrowSchema schema{};
    OwnedSchema() = default;
    OwnedSchema(const OwnedSchema&) = delete;
    OwnedSchema& operator=(const OwnedSchema&) = delete;
    ~OwnedSchema() {
        if (schema.release != nullptr) schema.release(&schema);
    }
};
struct OwnedArray {
    ArrowArray array{};
    OwnedArray() = default;
    OwnedArray(const OwnedArray&) = delete;
    OwnedArray& operator=(const OwnedArray&) = delete;
    ~OwnedArray() {
        if (array.release != nullptr) array.release(&array);
    }
};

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

Column column_of(const ArrowSchema& schema) {
    Column out;
    out.word = "type";
    out.dimensions = 1;
    const std::string_view format(schema.format != nullptr ? schema.format : "");
    if (schema.dictionary != nullptr) {
        const std::string_view values(schema.dictionary->format != nullptr
                                          ? schema.dictionary->format
                                          : "");
        out.text = "dictionary<values=" + type_text(values) + ">";
        out.encoded = number_name(values).has_value();
        return out;
    }
    out.text = type_text(format);
    out.float64 = format == "g";
    if (format.starts_with("t")) out.kind = "M";
    return out;
}

// Nulls of one array: its own count, or its validity bits counted where it
// leaves the count to the reader.
std::size_t nulls_of(const ArrowArray& array, std::string_view format) {
    if (format == "n") return static_cast<std::size_t>(array.length);
    if (array.null_count >= 0) return static_cast<std::size_t>(array.null_count);
    if (array.n_buffers < 1 || array.buffers == nullptr || array.buffers[0] == nullptr ||
        array.offset < 0) {
        return 0;
    }
    const auto* bits = static_cast<const std::uint8_t*>(array.buffers[0]);
    std::size_t nulls = 0;
    for (std::int64_t i = array.offset; i < array.offset + array.length; ++i) {
        nulls += ((bits[i / 8] >> (i % 8)) & 1) == 0;
    }
    return nulls;
}

// False where the array lacks the data buffer its format requires: no
// sample is made up for it.
bool append_doubles(const ArrowArray& array, std::vector<double>& values) {
    if (array.length == 0) return true;
    if (array.n_buffers != 2 || array.buffers == nullptr || array.buffers[1] == nullptr ||
        array.length < 0 || array.offset < 0) {
        return false;
    }
    const char* data = static_cast<const char*>(array.buffers[1]);
    for (std::int64_t i = 0; i < array.length; ++i) {
        double x = 0.0;
        std::memcpy(&x, data + (array.offset + i) * 8, sizeof(x));
        values.push_back(x);
    }
    return true;
}

// One array of a schema into the read: nulls counted, samples kept where
// the schema says float64.
bool take(ArrowRead& read, const ArrowSchema& schema, const ArrowArray& array,
          std::vector<double>& values) {
    const std::string_view format(schema.format != nullptr ? schema.format : "");
    read.column.missing += nulls_of(array, format);
    if (read.column.float64 && !append_doubles(array, values)) {
        PyErr_SetString(PyExc_ValueError, "an Arrow array of doubles came without its data buffer");
        return false;
    }
    return true;
}

void capsule_error(const char* what) {
    if (PyErr_Occurred() == nullptr) PyErr_SetString(PyExc_ValueError, what);
}

std::optional<ArrowRead> from_array(PyObject* object) {
    Ref pair = Ref::steal(PyObject_CallMethod(object, "__arrow_c_array__", nullptr));
    if (!pair) return std::nullopt;
    if (!PyTuple_Check(pair.get()) || PyTuple_Size(pair.get()) != 2) {
        capsule_error("__arrow_c_array__ gave no pair of capsules");
        return std::nullopt;
    }
    auto* schema = static_cast<ArrowSchema*>(
        PyCapsule_GetPointer(PyTuple_GetItem(pair.get(), 0), "arrow_schema"));
    auto* array = schema != nullptr
                      ? static_cast<ArrowArray*>(
                            PyCapsule_GetPointer(PyTuple_GetItem(pair.get(), 1), "arrow_array"))
                      : nullptr;
    if (array == nullptr) return std::nullopt;
    // The capsules keep both records and release them when they go.
    ArrowRead read;
    read.column = column_of(*schema);
    std::vector<double> values;
    if (!take(read, *schema, *array, values)) return std::nullopt;
    if (read.column.float64 && read.column.missing == 0) read.values = std::move(values);
    return read;
}

std::optional<ArrowRead> from_stream(PyObject* object) {
    Ref capsule = Ref::steal(PyObject_CallMethod(object, "__arrow_c_stream__", nullptr));
    if (!capsule) return std::nullopt;
    auto* stream =
        static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(capsule.get(), "arrow_array_stream"));
    if (stream == nullptr) return std::nullopt;
    const auto failed = [&](int code) {
        const char* text = stream->get_last_error != nullptr ? stream->get_last_error(stream)
                                                             : nullptr;
        PyErr_SetString(PyExc_OSError, text != nullptr ? text : std::strerror(code));
        return std::nullopt;
    };
    OwnedSchema schema;
    if (const int code = stream->get_schema(stream, &schema.schema); code != 0) return failed(code);
    ArrowRead read;
    read.column = column_of(schema.schema);
    std::vector<double> values;
    for (;;) {
        OwnedArray chunk;
        if (const int code = stream->get_next(stream, &chunk.array); code != 0) {
            return failed(code);
        }
        if (chunk.array.release == nullptr) break;
        if (!take(read, schema.schema, chunk.array, values)) return std::nullopt;
    }
    if (read.column.float64 && read.column.missing == 0) read.values = std::move(values);
    return read;
}

}  // namespace
}  // namespace arrow_capsule_cpp

std::optional<ArrowRead> arrow_capsule(PyObject* object) {
    Probe array = probe(object, "__arrow_c_array__");
    if (array.raised) return std::nullopt;
    if (array) return arrow_capsule_cpp::from_array(object);
    Probe stream = probe(object, "__arrow_c_stream__");
    if (stream) return arrow_capsule_cpp::from_stream(object);
    return std::nullopt;
}

}  // namespace tavrolin::python::column
