#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "python/column/parts.hpp"
#include "python/ref.hpp"

namespace tavrolin::python::column {

Probe probe(PyObject* object, const char* name) {
    Probe out;
    out.value = Ref::steal(PyObject_GetAttrString(object, name));
    if (!out.value) {
        // Only "there is no such attribute" says it is absent: anything else
        // (Ctrl-C, no memory, a property's own error) is the column's, and
        // the read passes it on.
        if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
            PyErr_Clear();
        } else {
            out.raised = true;
        }
    }
    return out;
}

std::optional<std::string> text_of(PyObject* value) {
    Ref text = Ref::steal(PyObject_Str(value));
    if (!text) return std::nullopt;
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size);
    if (utf8 == nullptr) return std::nullopt;
    return std::string(utf8, static_cast<std::size_t>(size));
}

std::optional<std::string> attribute_text(PyObject* object, const char* name) {
    Probe found = probe(object, name);
    if (!found) return std::nullopt;
    return text_of(found.value.get());
}

bool from_module(PyObject* object, std::string_view name) {
    Ref module = Ref::steal(
        PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__module__"));
    const char* text = module && PyUnicode_Check(module.get())
                           ? PyUnicode_AsUTF8AndSize(module.get(), nullptr)
                           : nullptr;
    // A type's module is the interpreter's to give: one it cannot give is no package's.
    if (text == nullptr) {
        PyErr_Clear();
        return false;
    }
    const std::string_view m(text);
    return m.starts_with(name) && (m.size() == name.size() || m[name.size()] == '.');
}

bool numpy_array(PyObject* object, bool subclasses) {
    auto* type = reinterpret_cast<PyObject*>(Py_TYPE(object));
    Ref mro = Ref::steal(PyObject_GetAttrString(type, "__mro__"));
    // A type's ancestry is the interpreter's to give: one it cannot give is no array's.
    if (!mro || !PyTuple_Check(mro.get())) {
        PyErr_Clear();
        return false;
    }
    const Py_ssize_t looked = subclasses ? PyTuple_Size(mro.get()) : 1;
    for (Py_ssize_t i = 0; i < looked; ++i) {
        PyObject* ancestor = PyTuple_GetItem(mro.get(), i);
        Ref module = Ref::steal(PyObject_GetAttrString(ancestor, "__module__"));
        Ref name = Ref::steal(PyObject_GetAttrString(ancestor, "__qualname__"));
        if (!module || !name) {
            PyErr_Clear();
            continue;
        }
        if (PyUnicode_Check(module.get()) && PyUnicode_Check(name.get()) &&
            PyUnicode_CompareWithASCIIString(module.get(), "numpy") == 0 &&
            PyUnicode_CompareWithASCIIString(name.get(), "ndarray") == 0) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> type_name(PyObject* object) {
    auto* type = reinterpret_cast<PyObject*>(Py_TYPE(object));
    Ref qualname = Ref::steal(PyType_GetQualName(Py_TYPE(object)));
    if (!qualname) return std::nullopt;
    const auto name = text_of(qualname.get());
    const auto module = attribute_text(type, "__module__");
    if (!name || PyErr_Occurred() != nullptr) return std::nullopt;
    if (!module || *module == "builtins") return name;
    return *module + "." + *name;
}

namespace probe_cpp {
namespace {

// A count the object gave, or 0 (what is no whole number is no count; what
// raised stays set).
std::size_t count_of(const Ref& count) {
    if (!count || !PyIndex_Check(count.get())) return 0;
    Ref index = Ref::steal(PyNumber_Index(count.get()));
    const Py_ssize_t n = index ? PyLong_AsSsize_t(index.get()) : 0;
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

}  // namespace
}  // namespace probe_cpp

std::optional<std::size_t> masked_samples(PyObject* object) {
    // numpy.ma's `mask` is data; pandas' and Polars' of that name are methods.
    Probe mask = probe(object, "mask");
    if (!mask || PyCallable_Check(mask.value.get())) return std::nullopt;
    Probe filled = probe(object, "filled");
    if (!filled) return std::nullopt;
    return probe_cpp::count_of(Ref::steal(PyObject_CallMethod(mask.value.get(), "sum", nullptr)));
}

std::size_t nulls_in(PyObject* object) {
    // The count the column keeps (Polars' null_count(), Arrow's null_count),
    // else what pandas' isna() marks.
    Probe count = probe(object, "null_count");
    if (count.raised) return 0;
    if (count) {
        if (PyCallable_Check(count.value.get())) {
            count.value = Ref::steal(PyObject_CallNoArgs(count.value.get()));
        }
        return probe_cpp::count_of(count.value);
    }
    Probe isna = probe(object, "isna");
    if (!isna) return 0;
    Ref marks = Ref::steal(PyObject_CallNoArgs(isna.value.get()));
    return probe_cpp::count_of(
        marks ? Ref::steal(PyObject_CallMethod(marks.get(), "sum", nullptr)) : Ref());
}

}  // namespace tavrolin::python::column
