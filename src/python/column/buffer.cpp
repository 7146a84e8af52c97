#include <algorithm>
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
#include "python/signature.hpp"

namespace tavrolin::python::column {

namespace buffer_cpp {
namespace {

// Whether a buffer's format is of 8-byte floats in this machine's byte order
// (`native`), or in the other (numpy's ">f8" here).
bool double_format(const std::string_view f, bool& native) {
    constexpr bool little = std::endian::native == std::endian::little;
    if (f == "d" || f == "@d" || f == "=d" || f == (little ? "<d" : ">d") || (!little && f == "!d")) {
        native = true;
        return true;
    }
    native = false;
    return little ? (f == ">d" || f == "!d") : f == "<d";
}

// A buffer of 8-byte floats in either byte order, asked of the column once:
// the same numbers in C order whatever its strides, each turned around where
// the byte order is the other. Each item is copied out byte for byte, so a
// buffer whose items are not 8-byte aligned (a view at an odd offset) reads
// as well as any other.
std::optional<Float64Buffer> float64_buffer(PyObject* object) {
    if (!PyObject_CheckBuffer(object)) return std::nullopt;
    HeldBuffer held;
    if (PyObject_GetBuffer(object, &held.view, PyBUF_RECORDS_RO) < 0) {
        buffer_refused();
        return std::nullopt;
    }
    held.held = true;
    const Py_buffer& view = held.view;
    bool native = false;
    if (view.format == nullptr || view.itemsize != 8 || !double_format(view.format, native)) return std::nullopt;
    Float64Buffer out;
    out.dimensions = view.ndim;
    if (view.ndim != 1) return out;
    const Py_ssize_t count = view.shape[0];
    const Py_ssize_t stride = view.strides != nullptr ? view.strides[0] : 8;
    // An exporter's count and stride are judged as an array interface's are.
    if (!foreign::reach(count, stride, 8)) return std::nullopt;
    out.values.resize(static_cast<std::size_t>(count));
    const char* base = static_cast<const char*>(view.buf);
    for (Py_ssize_t i = 0; i < count; ++i) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, base + i * stride, sizeof(bits));
        if (!native) bits = __builtin_bswap64(bits);
        std::memcpy(&out.values[static_cast<std::size_t>(i)], &bits, sizeof(bits));
    }
    return out;
}

}  // namespace
}  // namespace buffer_cpp

HeldBuffer::~HeldBuffer() {
    if (held && may_touch_interpreter()) PyBuffer_Release(&view);
}

bool buffer_refused() {
    if (PyErr_Occurred() == PyExc_BufferError) {
        PyErr_Clear();
        return true;
    }
    return conversion_refused();
}

std::optional<Float64Buffer> any_float64_buffer(PyObject* object) {
    return buffer_cpp::float64_buffer(object);
}

bool buffer_item_past_any_float(PyObject* object, const std::string& subject) {
    if (!PyObject_CheckBuffer(object)) return false;
    HeldBuffer held;
    if (PyObject_GetBuffer(object, &held.view, PyBUF_RECORDS_RO) < 0) return !buffer_refused();
    held.held = true;
    const Py_buffer& view = held.view;
    if (view.format == nullptr || foreign::format_kind(view.format) != "O" ||
        view.itemsize != static_cast<Py_ssize_t>(sizeof(PyObject*)) || view.ndim != 1) {
        return false;
    }
    const Py_ssize_t count = view.shape[0];
    const Py_ssize_t stride = view.strides != nullptr ? view.strides[0] : view.itemsize;
    if (!foreign::reach(count, stride, view.itemsize)) return false;
    // Each item is held while its code runs, which may put another in its
    // place; the buffer, held throughout, keeps the places themselves.
    const char* base = static_cast<const char*>(view.buf);
    Interruptible scan;
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (scan.pressed()) return true;
        PyObject* item = nullptr;
        std::memcpy(&item, base + i * stride, sizeof(item));
        if (item == nullptr) continue;
        const Look look = item_past_any_float(Ref::borrow(item), static_cast<std::size_t>(i), subject);
        if (look == Look::past) return true;
        if (look == Look::text) return false;
    }
    return false;
}

std::optional<bool> wide_item_past_any_float(PyObject* object, const std::string& subject) {
    // Its items by their index are those its iteration hands out, in its buffer's order.
    if (!numpy_array(object, true) || !PyObject_CheckBuffer(object)) return std::nullopt;
    HeldBuffer held;
    if (PyObject_GetBuffer(object, &held.view, PyBUF_RECORDS_RO) < 0) {
        if (!buffer_refused()) return true;
        return std::nullopt;
    }
    held.held = true;
    const Py_buffer& view = held.view;
    const std::string_view format = view.format != nullptr ? view.format : "";
    const bool real = format == "g" || format == "@g";
    const bool complex = format == "Zg" || format == "@Zg";
    const auto width = static_cast<Py_ssize_t>(sizeof(long double));
    if ((!real && !complex) || view.itemsize != (real ? width : 2 * width) || view.ndim != 1) {
        return std::nullopt;
    }
    const Py_ssize_t count = view.shape[0];
    const Py_ssize_t stride = view.strides != nullptr ? view.strides[0] : view.itemsize;
    if (!foreign::reach(count, stride, view.itemsize)) return std::nullopt;
    const char* base = static_cast<const char*>(view.buf);
    // In stretches, with Ctrl-C looked for between them.
    constexpr Py_ssize_t STRETCH = 1 << 16;
    for (Py_ssize_t from = 0; from < count;) {
        const Py_ssize_t to = std::min(count, from + STRETCH);
        const Py_ssize_t i = foreign::next_past_any_double(base, from, to, stride, complex);
        if (i == to) {
            if (PyErr_CheckSignals() != 0) return true;
            from = to;
            continue;
        }
        // The array's own item, as its iteration hands it: a masked array's
        // is its mask's where it hides one.
        Ref item = Ref::steal(PySequence_GetItem(object, i));
        if (!item) return true;
        if (item_past_any_float(item, static_cast<std::size_t>(i), subject) == Look::past) return true;
        from = i + 1;
    }
    return false;
}

std::optional<Column> buffer_column(PyObject* object) {
    if (!PyObject_CheckBuffer(object)) return std::nullopt;
    HeldBuffer held;
    if (PyObject_GetBuffer(object, &held.view, PyBUF_RECORDS_RO) < 0) {
        buffer_refused();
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
