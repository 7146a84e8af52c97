#include <charconv>
#include <cstddef>
#include <optional>
#include <system_error>
#include <string>

#include "python/column/parts.hpp"
#include "python/ref.hpp"

namespace tavrolin::python::column {

namespace library_cpp {
namespace {

// A dictionary (Arrow's) or a category (pandas') whose values are numbers:
// the type its values have, asked of the element type's own description.
std::optional<std::string> encoded_values(PyObject* dtype, const std::string& text) {
    Probe values;
    if (text.starts_with("dictionary<")) {
        values = probe(dtype, "value_type");
    } else if (text == "category") {
        Probe categories = probe(dtype, "categories");
        if (!categories || categories.value.get() == Py_None) return std::nullopt;
        values = probe(categories.value.get(), "dtype");
    }
    if (!values) return std::nullopt;
    return text_of(values.value.get());
}

// Whether an element of `itemsize` bytes (as its dtype gives the count) is
// wider than `bytes`.
bool wider(const std::optional<std::string>& itemsize, int bytes) {
    if (!itemsize) return false;
    int size = 0;
    const char* end = itemsize->data() + itemsize->size();
    const auto [stop, fault] = std::from_chars(itemsize->data(), end, size);
    return fault == std::errc() && stop == end && size > bytes;
}

}  // namespace
}  // namespace library_cpp

std::optional<int> dimensions_of(PyObject* object) {
    Probe shape = probe(object, "shape");
    if (!shape || !PyTuple_Check(shape.value.get())) return std::nullopt;
    return static_cast<int>(PyTuple_Size(shape.value.get()));
}

std::optional<Column> library_column(PyObject* object, std::optional<std::size_t> masked) {
    Column out;
    Probe dtype = probe(object, "dtype");
    if (dtype.raised) return std::nullopt;
    if (!dtype) {
        // An Arrow array or chunked array: no dtype, its element type as
        // `type` and its nulls counted as data.
        Probe type = probe(object, "type");
        if (!type) return std::nullopt;
        Probe nulls = probe(object, "null_count");
        if (!nulls || PyCallable_Check(nulls.value.get())) return std::nullopt;
        out.word = "type";
        out.dimensions = 1;
        dtype = std::move(type);
    }
    const auto text = text_of(dtype.value.get());
    if (!text) return std::nullopt;
    out.text = *text;
    const auto kind = attribute_text(dtype.value.get(), "kind");
    const auto itemsize = kind ? attribute_text(dtype.value.get(), "itemsize") : std::nullopt;
    if (PyErr_Occurred() != nullptr) return std::nullopt;
    if (kind && kind->size() == 1) out.kind = *kind;
    out.float64 = float64_spelling(out.text) || (out.kind == "f" && itemsize == "8");
    out.wide = (out.kind == "f" && library_cpp::wider(itemsize, 8)) ||
               (out.kind == "c" && library_cpp::wider(itemsize, 16));
    Probe names = probe(dtype.value.get(), "names");
    if (names.raised) return std::nullopt;
    out.fields = names && !PyCallable_Check(names.value.get()) && names.value.get() != Py_None;
    if (!out.float64 && !numeric(out)) {
        const auto values = library_cpp::encoded_values(dtype.value.get(), out.text);
        if (PyErr_Occurred() != nullptr) return std::nullopt;
        Column inner;
        if (values) inner.text = *values;
        out.encoded = values && (float64_spelling(*values) || numeric(inner));
        // A dictionary of numbers keeps them as they are only once decoded.
        if (out.encoded) out.kind.clear();
    }
    if (!out.dimensions) out.dimensions = dimensions_of(object);
    if (PyErr_Occurred() != nullptr) return std::nullopt;
    if (masked) {
        out.missing = *masked;
        out.masked = true;
    } else if (out.text != "float64" && out.text != "<f8" && out.text != ">f8") {
        // numpy's float64 has no null: a NaN among its samples is one without a number.
        out.missing = nulls_in(object);
        if (PyErr_Occurred() != nullptr) return std::nullopt;
    }
    return out;
}

}  // namespace tavrolin::python::column
