#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "python/column/foreign.hpp"
#include "python/column/parts.hpp"
#include "python/convert.hpp"
#include "python/ref.hpp"

namespace tavrolin::python::column {

namespace array_interface_cpp {
namespace {

// The interface's dictionary, or an empty Ref where the object has none
// (or with what it raised left set).
Ref interface_of(PyObject* object) {
    Probe found = probe(object, "__array_interface__");
    if (!found || !PyDict_Check(found.value.get())) return Ref();
    return std::move(found.value);
}

// A borrowed item of the dictionary, or nullptr.
PyObject* item(PyObject* interface, const char* key) {
    return PyDict_GetItemString(interface, key);
}

// The text of the interface's typestr, or nullptr where it is no text
// UTF-8 can hold (a lone surrogate): a malformed interface, whose error is
// the interpreter's encoding of it, no error of the column's. What else
// encoding raised (no memory) stays set.
const char* text_of_typestr(PyObject* typestr) {
    if (typestr == nullptr || !PyUnicode_Check(typestr)) return nullptr;
    const char* text = PyUnicode_AsUTF8AndSize(typestr, nullptr);
    if (text == nullptr && PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) PyErr_Clear();
    return text;
}

// The entries every reader of a one-dimensional interface looks at first,
// each nullptr where the interface lacks it (the typestr also where it is
// no text).
struct Entries {
    PyObject* shape;
    PyObject* data;
    PyObject* strides;
    const char* typestr;
};

Entries entries_of(PyObject* interface) {
    return {item(interface, "shape"), item(interface, "data"), item(interface, "strides"),
            text_of_typestr(item(interface, "typestr"))};
}

// The whole number an entry of a tuple gives (a length, an address, a
// stride), or nullopt where it gives none a 64-bit count holds: read
// without converting, so a malformed entry is told the module's sentence
// rather than the interpreter's, and no code of the column's runs.
std::optional<std::int64_t> whole(PyObject* tuple, Py_ssize_t i) {
    PyObject* entry = PyTuple_GetItem(tuple, i);
    if (entry == nullptr || !PyLong_Check(entry)) return std::nullopt;
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(entry, &overflow);
    if (overflow != 0 || (n == -1 && PyErr_Occurred() != nullptr)) return std::nullopt;
    return n;
}

// The stride of a one-dimensional interface: the one it names, else its
// items' own size (packed); nullopt where `strides` is no one whole number.
std::optional<std::int64_t> stride_of(PyObject* strides, std::int64_t item_size) {
    if (strides == nullptr || strides == Py_None) return item_size;
    if (!PyTuple_Check(strides) || PyTuple_Size(strides) != 1) return std::nullopt;
    return whole(strides, 0);
}

// The offset into a buffer lent as data, as numpy takes it: a whole number
// (a bool among them), zero where none is given. nullopt with `why` said
// where it is none a buffer can have, or with what naming it raised left set.
std::optional<std::int64_t> offset_of(PyObject* interface, std::string& why) {
    Ref given = Ref::borrow(item(interface, "offset"));
    if (!given) return std::int64_t{0};
    if (!PyLong_Check(given.get())) {
        const auto name = type_name(given.get());
        if (name) {
            why = ": its array interface's offset is of type " + *name + ", which is not a whole number";
        }
        return std::nullopt;
    }
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(given.get(), &overflow);
    if (overflow != 0) {
        why = ": its array interface's offset reaches past any buffer";
        return std::nullopt;
    }
    if (n == -1 && PyErr_Occurred() != nullptr) return std::nullopt;
    return n;
}

// Where the samples lie in a buffer lent as data.
struct Layout {
    std::int64_t offset;
    std::int64_t count;
    std::int64_t stride;
    bool swapped;
};

// The words for data of `lender`'s type, where the column itself (`own`,
// where its data is None) is what lends.
std::optional<std::string> data_words(PyObject* lender, PyObject* own) {
    const auto name = type_name(lender);
    if (!name) return std::nullopt;
    if (own != nullptr) {
        return ": its array interface's data is None, which names the column's own buffer, and the "
               "column, of type " + *name;
    }
    return ": its array interface's data is of type " + *name;
}

// The samples of a buffer `lender` lends, read as numpy reads an interface
// over it: its bytes in one piece, from the offset by the count and stride.
// numpy reads on past either end of the buffer; here no byte outside it is
// read, and the bytes the interface reaches are told instead. The buffer is
// held, and `lender` with it, only while it is read. false with `why` said,
// or with what the exporter raised left set.
bool lent(Ref lender, PyObject* own, const Layout& layout, std::vector<double>& out,
          std::string& why) {
    if (!PyObject_CheckBuffer(lender.get())) {
        const auto words = data_words(lender.get(), own);
        if (words) why = *words + (own != nullptr ? ", lends none" : ", which lends no buffer");
        return false;
    }
    HeldBuffer held;
    // Read-only is all a read needs; a buffer that is not in one piece numpy refuses too.
    if (PyObject_GetBuffer(lender.get(), &held.view, PyBUF_SIMPLE) < 0) {
        if (!buffer_refused()) return false;
        const auto words = data_words(lender.get(), own);
        if (words) {
            why = *words + (own != nullptr ? ", refused to lend its bytes in one piece"
                                           : ", which refused to lend its bytes in one piece");
        }
        return false;
    }
    held.held = true;
    const auto reached = foreign::reach_from(layout.offset, layout.count, layout.stride, 8);
    if (!reached) {
        why = ": its array interface's offset reaches past any buffer";
        return false;
    }
    const std::int64_t length = held.view.len;
    if (!foreign::within(*reached, length)) {
        why = ": its array interface reaches from byte " + std::to_string(reached->low) +
              " to byte " + std::to_string(reached->high) + " of its data, which holds " +
              std::to_string(length) + " bytes";
        return false;
    }
    if (layout.count == 0) return true;
    if (!reserve_items(out, static_cast<Py_ssize_t>(layout.count))) return false;
    foreign::copy_float64(static_cast<const char*>(held.view.buf) + layout.offset, layout.count,
                          layout.stride, layout.swapped, out);
    return true;
}

}  // namespace
}  // namespace array_interface_cpp

std::optional<PlainObjects> plain_objects(PyObject* object) {
    namespace a = array_interface_cpp;
    // numpy's own class, whose interface is numpy's and whose items no code of a subclass hands out.
    if (!numpy_array(object, false)) return std::nullopt;
    Ref interface = a::interface_of(object);
    if (!interface) return std::nullopt;
    const auto [shape, data, strides, text] = a::entries_of(interface.get());
    if (text == nullptr || std::string_view(text) != "|O" || shape == nullptr || !PyTuple_Check(shape) ||
        PyTuple_Size(shape) != 1 || data == nullptr || !PyTuple_Check(data) || PyTuple_Size(data) < 1) {
        return std::nullopt;
    }
    const auto count = a::whole(shape, 0);
    const auto at = a::whole(data, 0);
    if (!count || *count < 0 || !at) return std::nullopt;
    const auto stride = a::stride_of(strides, sizeof(PyObject*));
    if (!stride || !foreign::reach(*count, *stride, sizeof(PyObject*)) || *at < 0 || (*at == 0 && *count > 0)) {
        return std::nullopt;
    }
    const char* first = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(*at));
    std::int64_t i = 0;
    for (; i < *count; ++i) {
        PyObject* held = nullptr;
        std::memcpy(&held, first + i * *stride, sizeof(held));
        // numpy reads a place holding nothing as None.
        if (held != nullptr && held != Py_None && !PyFloat_Check(held)) break;
    }
    return PlainObjects{static_cast<std::size_t>(i), static_cast<std::size_t>(*count)};
}

std::optional<Column> interface_column(PyObject* object) {
    namespace a = array_interface_cpp;
    Ref interface = a::interface_of(object);
    if (!interface) return std::nullopt;
    // A mask beside the samples hides some, and this interface does not say
    // which: no description is taken from it.
    PyObject* mask = a::item(interface.get(), "mask");
    if (mask != nullptr && mask != Py_None) return std::nullopt;
    PyObject* shape = a::item(interface.get(), "shape");
    if (shape == nullptr || !PyTuple_Check(shape)) return std::nullopt;
    const char* text = a::text_of_typestr(a::item(interface.get(), "typestr"));
    if (text == nullptr) return std::nullopt;
    const auto said = foreign::typestr(text);
    if (!said) return std::nullopt;
    Column out;
    out.text = text;
    out.kind = said->kind;
    out.float64 = said->float64;
    out.dimensions = static_cast<int>(PyTuple_Size(shape));
    // Named fields: a description of more than one, or of one with a name.
    PyObject* descr = a::item(interface.get(), "descr");
    if (descr != nullptr && PyList_Check(descr) && PyList_Size(descr) > 0) {
        PyObject* first = PyList_GetItem(descr, 0);
        PyObject* name = first != nullptr && PyTuple_Check(first) && PyTuple_Size(first) > 0
                             ? PyTuple_GetItem(first, 0)
                             : nullptr;
        out.fields = PyList_Size(descr) > 1 ||
                     (name != nullptr && PyUnicode_Check(name) && PyUnicode_GetLength(name) > 0);
    }
    if (out.fields) out.kind = "V";
    return out;
}

std::optional<Float64Buffer> interface_float64(PyObject* object, std::string& why) {
    namespace a = array_interface_cpp;
    Ref interface = a::interface_of(object);
    if (!interface) return std::nullopt;
    const auto [shape, data, strides, text] = a::entries_of(interface.get());
    if (text == nullptr || shape == nullptr || !PyTuple_Check(shape) || PyTuple_Size(shape) != 1 ||
        data == nullptr || (PyTuple_Check(data) && PyTuple_Size(data) < 1)) {
        return std::nullopt;
    }
    const auto said = foreign::typestr(text);
    if (!said || (!said->little && !said->big)) return std::nullopt;
    const bool swapped = said->little != (std::endian::native == std::endian::little);
    const auto count = a::whole(shape, 0);
    if (!count || *count < 0) return std::nullopt;
    // Strides no memory could span are no array's.
    const auto stride = a::stride_of(strides, 8);
    if (!stride || !foreign::reach(*count, *stride, 8)) return std::nullopt;
    Float64Buffer out;
    if (!PyTuple_Check(data)) {
        // Every field is read before the exporter's code runs, which may change them.
        const auto offset = a::offset_of(interface.get(), why);
        if (!offset) return std::nullopt;
        const a::Layout layout{*offset, *count, *stride, swapped};
        PyObject* own = data == Py_None ? object : nullptr;
        if (!a::lent(Ref::borrow(own != nullptr ? own : data), own, layout, out.values, why)) {
            return std::nullopt;
        }
        return out;
    }
    // An address is no count below zero.
    const auto at = a::whole(data, 0);
    if (!at || *at < 0) return std::nullopt;
    const void* address = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(*at));
    if (address == nullptr && *count > 0) return std::nullopt;
    if (!reserve_items(out.values, static_cast<Py_ssize_t>(*count))) return std::nullopt;
    foreign::copy_float64(static_cast<const char*>(address), *count, *stride, swapped, out.values);
    return out;
}

}  // namespace tavrolin::python::column
