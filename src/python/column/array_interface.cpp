#include <bit>
#include <cstdint>
#include <optional>
#include <string>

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

}  // namespace
}  // namespace array_interface_cpp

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

std::optional<Float64Buffer> interface_float64(PyObject* object) {
    namespace a = array_interface_cpp;
    Ref interface = a::interface_of(object);
    if (!interface) return std::nullopt;
    PyObject* shape = a::item(interface.get(), "shape");
    PyObject* data = a::item(interface.get(), "data");
    PyObject* strides = a::item(interface.get(), "strides");
    const char* text = a::text_of_typestr(a::item(interface.get(), "typestr"));
    if (text == nullptr || shape == nullptr || !PyTuple_Check(shape) || PyTuple_Size(shape) != 1 ||
        data == nullptr || !PyTuple_Check(data) || PyTuple_Size(data) < 1) {
        return std::nullopt;
    }
    const auto said = foreign::typestr(text);
    if (!said || (!said->little && !said->big)) return std::nullopt;
    const bool swapped = said->little != (std::endian::native == std::endian::little);
    const auto count = a::whole(shape, 0);
    // An address is no count below zero.
    const auto at = a::whole(data, 0);
    if (!count || *count < 0 || !at || *at < 0) return std::nullopt;
    std::int64_t stride = 8;
    if (strides != nullptr && strides != Py_None) {
        if (!PyTuple_Check(strides) || PyTuple_Size(strides) != 1) return std::nullopt;
        const auto given = a::whole(strides, 0);
        if (!given) return std::nullopt;
        stride = *given;
    }
    const void* address = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(*at));
    if (address == nullptr && *count > 0) return std::nullopt;
    // Strides no memory could span are no array's.
    if (!foreign::reach(*count, stride, 8)) return std::nullopt;
    Float64Buffer out;
    if (!reserve_items(out.values, static_cast<Py_ssize_t>(*count))) return std::nullopt;
    foreign::copy_float64(static_cast<const char*>(address), *count, stride, swapped, out.values);
    return out;
}

}  // namespace tavrolin::python::column
