#include <bit>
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
    PyObject* typestr = a::item(interface.get(), "typestr");
    PyObject* shape = a::item(interface.get(), "shape");
    if (typestr == nullptr || !PyUnicode_Check(typestr) || shape == nullptr ||
        !PyTuple_Check(shape)) {
        return std::nullopt;
    }
    const char* text = PyUnicode_AsUTF8AndSize(typestr, nullptr);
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
    PyObject* typestr = a::item(interface.get(), "typestr");
    PyObject* shape = a::item(interface.get(), "shape");
    PyObject* data = a::item(interface.get(), "data");
    PyObject* strides = a::item(interface.get(), "strides");
    const char* text = typestr != nullptr && PyUnicode_Check(typestr)
                           ? PyUnicode_AsUTF8AndSize(typestr, nullptr)
                           : nullptr;
    if (text == nullptr || shape == nullptr || !PyTuple_Check(shape) || PyTuple_Size(shape) != 1 ||
        data == nullptr || !PyTuple_Check(data) || PyTuple_Size(data) < 1) {
        return std::nullopt;
    }
    const auto said = foreign::typestr(text);
    if (!said || (!said->little && !said->big)) return std::nullopt;
    const bool swapped = said->little != (std::endian::native == std::endian::little);
    const Py_ssize_t count = PyLong_AsSsize_t(PyTuple_GetItem(shape, 0));
    void* address = PyLong_AsVoidPtr(PyTuple_GetItem(data, 0));
    if (PyErr_Occurred() != nullptr || count < 0) return std::nullopt;
    Py_ssize_t stride = 8;
    if (strides != nullptr && strides != Py_None) {
        if (!PyTuple_Check(strides) || PyTuple_Size(strides) != 1) return std::nullopt;
        stride = PyLong_AsSsize_t(PyTuple_GetItem(strides, 0));
        if (PyErr_Occurred() != nullptr) return std::nullopt;
    }
    if (address == nullptr && count > 0) return std::nullopt;
    // Strides no memory could span are no array's.
    if (!foreign::reach(count, stride, 8)) return std::nullopt;
    Float64Buffer out;
    if (!reserve_items(out.values, count)) return std::nullopt;
    foreign::copy_float64(static_cast<const char*>(address), count, stride, swapped, out.values);
    return out;
}

}  // namespace tavrolin::python::column
