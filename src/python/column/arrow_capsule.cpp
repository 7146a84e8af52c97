#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "python/column/foreign.hpp"
#include "python/column/parts.hpp"
#include "python/ref.hpp"

namespace tavrolin::python::column {

namespace arrow_capsule_cpp {
namespace {

using foreign::ArrowArray;
using foreign::ArrowArrayStream;
using foreign::ArrowSchema;

// Runs a producer's release with what the read raised set aside, and sets
// it again after: a release may run Python code (one written with ctypes),
// which must not meet a pending error, nor clear or replace the refusal. An
// error a release itself leaves is reported as unraisable, as a finaliser's is.
// A thread CPython ends while it finalizes leaves the records to the
// process's end, as it leaves its references.
template <class Release>
void released_keeping_error(Release&& release) {
    if (!may_touch_interpreter()) return;
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    release();
    if (PyErr_Occurred() != nullptr) PyErr_WriteUnraisable(nullptr);
    PyErr_Restore(type, value, traceback);
}

// A schema or an array this reader took from a stream, released when done.
struct OwnedSchema {
    ArrowSchema schema{};
    OwnedSchema() = default;
    OwnedSchema(const OwnedSchema&) = delete;
    OwnedSchema& operator=(const OwnedSchema&) = delete;
    ~OwnedSchema() {
        if (schema.release != nullptr) released_keeping_error([&] { schema.release(&schema); });
    }
};
struct OwnedArray {
    ArrowArray array{};
    OwnedArray() = default;
    OwnedArray(const OwnedArray&) = delete;
    OwnedArray& operator=(const OwnedArray&) = delete;
    ~OwnedArray() {
        if (array.release != nullptr) released_keeping_error([&] { array.release(&array); });
    }
};

// A capsule the producer lent: dropped, and so its records released by the
// capsule's destructor, with what the read raised kept.
struct LentCapsule {
    Ref capsule;
    explicit LentCapsule(Ref&& lent) : capsule(std::move(lent)) {}
    LentCapsule(const LentCapsule&) = delete;
    LentCapsule& operator=(const LentCapsule&) = delete;
    ~LentCapsule() noexcept(false) {
        if (capsule) released_keeping_error([&] { capsule = Ref(); });
    }
};

Column column_of(const ArrowSchema& schema) {
    foreign::ArrowType type = foreign::describe(schema);
    Column out;
    out.word = "type";
    out.dimensions = 1;
    out.text = std::move(type.text);
    out.float64 = type.float64;
    out.encoded = type.encoded;
    if (type.dates) out.kind.push_back('M');  // numpy's kind of dates
    return out;
}

// One array of a schema into the read: nulls counted, samples kept where
// the schema says float64; an array whose layout cannot be read is refused
// before any of it is touched.
bool take(ArrowRead& read, const ArrowSchema& schema, const ArrowArray& array,
          std::vector<double>& values) {
    const foreign::ArrowType type = foreign::describe(schema);
    if (const char* fault = foreign::take(type, schema, array, read.column.missing, values)) {
        PyErr_SetString(PyExc_ValueError, fault);
        return false;
    }
    return true;
}

void capsule_error(const char* what) {
    if (PyErr_Occurred() == nullptr) PyErr_SetString(PyExc_ValueError, what);
}

std::optional<ArrowRead> from_array(PyObject* object) {
    const LentCapsule lent(Ref::steal(PyObject_CallMethod(object, "__arrow_c_array__", nullptr)));
    const Ref& pair = lent.capsule;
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
    const LentCapsule lent(Ref::steal(PyObject_CallMethod(object, "__arrow_c_stream__", nullptr)));
    const Ref& capsule = lent.capsule;
    if (!capsule) return std::nullopt;
    auto* stream =
        static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(capsule.get(), "arrow_array_stream"));
    if (stream == nullptr) return std::nullopt;
    if (!foreign::usable(*stream)) {
        capsule_error("__arrow_c_stream__ gave a stream without the calls that read it");
        return std::nullopt;
    }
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
