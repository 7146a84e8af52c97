#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "python/column/foreign.hpp"
#include "python/column/parts.hpp"
#include "python/convert.hpp"
#include "python/ref.hpp"

namespace tavrolin::python::column {

namespace buffer_cpp {
namespace {

// A buffer the object cannot give is no buffer (the buffer protocol's own
// complaints); Ctrl-C and running out of memory are not that.
void drop_buffer_complaint() {
    if (!PyErr_ExceptionMatches(PyExc_KeyboardInterrupt) &&
        !PyErr_ExceptionMatches(PyExc_MemoryError)) {
        PyErr_Clear();
    }
}

struct View {
    Py_buffer view{};
    bool held = false;
    View() = default;
    View(const View&) = delete;
    View& operator=(const View&) = delete;
    ~View() {
        if (held && may_touch_interpreter()) PyBuffer_Release(&view);
    }
};

// A buffer of 8-byte floats in the byte order this machine does not use (a
// numpy ">f8" array here): the same numbers, each turned around as it is
// copied, in C order whatever its strides.
std::optional<Float64Buffer> swapped_float64_buffer(PyObject* object) {
    if (!PyObject_CheckBuffer(object)) return std::nullopt;
    View held;
    if (PyObject_GetBuffer(object, &held.view, PyBUF_RECORDS_RO) < 0) {
        drop_buffer_complaint();
        return std::nullopt;
    }
    held.held = true;
    const Py_buffer& view = held.view;
    const std::string_view f(view.format != nullptr ? view.format : "B");
    const bool swapped = std::endian::native == std::endian::little ? (f == ">d" || f == "!d")
                                                                    : f == "<d";
    if (!swapped || view.itemsize != 8) return std::nullopt;
    Float64Buffer out;
    out.dimensions = view.ndim;
    if (view.ndim != 1) return out;
    const Py_ssize_t count = view.shape[0];
    const Py_ssize_t stride = view.strides != nullptr ? view.strides[0] : 8;
    out.values.resize(static_cast<std::size_t>(count));
    const char* base = static_cast<const char*>(view.buf);
    for (Py_ssize_t i = 0; i < count; ++i) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, base + i * stride, sizeof(bits));
        bits = __builtin_bswap64(bits);
        std::memcpy(&out.values[static_cast<std::size_t>(i)], &bits, sizeof(bits));
    }
    return out;
}

}  // namespace
}  // namespace buffer_cpp

std::optional<Float64Buffer> any_float64_buffer(PyObject* object) {
    if (auto buffer = float64_buffer(object)) return buffer;
    if (PyErr_Occurred() != nullptr) return std::nullopt;
    return buffer_cpp::swapped_float64_buffer(object);
}

std::optional<Column> buffer_column(PyObject* object) {
    if (!PyObject_CheckBuffer(object)) return std::nullopt;
    buffer_cpp::View held;
    if (PyObject_GetBuffer(object, &held.view, PyBUF_RECORDS_RO) < 0) {
        buffer_cpp::drop_buffer_complaint();
        return std::nullopt;
    }
    held.held = true;
    Column out;
    out.word = "format";
    out.text = held.view.format != nullptr ? held.view.format : "B";
    out.kind = foreign::format_kind(out.text);
    out.float64 = out.kind == "f" && held.view.itemsize == 8;
    out.dimensions = held.view.ndim;
    return out;
}

}  // namespace tavrolin::python::column
