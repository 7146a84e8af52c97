/*
 * Parses a function's text signature out of its docstring into an ordered parameter list, then
 * matches each call's positional and keyword arguments to it, for both the vectorcall form and the
 * tuple-and-dict form. The constructor must run first, since `match` reads `name_`, `parameters_`,
 * `positional_` and `collects_keywords_`. `match` fills `out` slot by slot, and then `place` and
 * `check` raise TypeErrors worded the way the interpreter words them. The free functions after it
 * decide whether a pending exception is a conversion's refusal of a value, and raise the caller's
 * own sentence about an argument in its place.
 */
#include "python/signature.hpp"

#include <optional>

#include "core/assert.hpp"
#include "python/convert.hpp"

namespace tavrolin::python {

// The name runs up to the first '(' and the list ends at the ")\n--\n\n" marker. For example "f(a,
// b=None, *, c)\n--\n\n" gives name "f", a required, b optional, c keyword-only and required, and
// positional_ of 2.
Signature::Signature(const char* doc) {
    const std::string_view text(doc);
    const auto open = text.find('(');
    const auto close = text.find(")\n--\n\n");
    TAVROLIN_ASSERT(open != std::string_view::npos && close != std::string_view::npos && open < close,
                    "a docstring lacks its text signature");
    name_ = std::string(text.substr(0, open));
    std::string_view list = text.substr(open + 1, close - open - 1);
    bool keyword_only = false;
    while (!list.empty()) {
        const auto comma = list.find(", ");
        std::string_view item = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 2);
        // Items starting with '$' take no parameter slot, so they never shift the index of the
        // parameters after them.
        if (item.empty() || item.front() == '$') continue;
        if (item.starts_with("**")) {
            collects_keywords_ = true;
            continue;
        }
        if (item == "*") {
            keyword_only = true;
            continue;
        }
        const auto equals = item.find('=');
        Parameter parameter;
        parameter.name = std::string(item.substr(0, equals));
        parameter.keyword_only = keyword_only;
        // Only whether a default exists is kept; the default's text is dropped, so a parameter
        // left out stays nullptr in `out`.
        parameter.required = equals == std::string_view::npos;
        // Keyword-only parameters come after the '*', so the first positional_ entries of
        // parameters_ are exactly the ones that can be filled by position.
        if (!keyword_only) ++positional_;
        parameters_.push_back(std::move(parameter));
    }
}

namespace signature_cpp {
namespace {

// A TypeError whose text is kept whole, a NUL inside a keyword included.
void raise_type_error(const std::string& message) {
    // The message is built from the whole std::string, so text past a NUL survives; a printf-style
    // format would stop there. If the text object cannot be made, no TypeError is set here.
    Ref text = Ref::steal(text_object(message));
    if (text) PyErr_SetObject(PyExc_TypeError, text.get());
}

}  // namespace
}  // namespace signature_cpp

// A linear search by name. A keyword that names a parameter already filled, by position or by an
// earlier keyword, raises "multiple values" instead of overwriting it.
bool Signature::place(std::string_view keyword, PyObject* value, std::vector<PyObject*>& out,
                      Keywords& rest) const {
    for (std::size_t i = 0; i < parameters_.size(); ++i) {
        if (parameters_[i].name != keyword) continue;
        if (out[i] != nullptr) {
            signature_cpp::raise_type_error(name_ + "() got multiple values for argument '" +
                             std::string(keyword) + "'");
            return false;
        }
        out[i] = value;
        return true;
    }
    // Only a trailing "**name" lets an unknown keyword through; it is appended, so `rest` keeps
    // the caller's order.
    if (collects_keywords_) {
        rest.emplace_back(keyword, value);
        return true;
    }
    signature_cpp::raise_type_error(name_ + "() got an unexpected keyword argument '" + std::string(keyword) +
                     "'");
    return false;
}

// Walks the parameters in declared order and reports only the first missing required one, even
// when several are missing.
bool Signature::check(const std::vector<PyObject*>& out) const {
    for (std::size_t i = 0; i < parameters_.size(); ++i) {
        if (!parameters_[i].required || out[i] != nullptr) continue;
        PyErr_Format(PyExc_TypeError, "%s() missing 1 required %sargument: '%s'", name_.c_str(),
                     parameters_[i].keyword_only ? "keyword-only " : "positional ",
                     parameters_[i].name.c_str());
        return false;
    }
    return true;
}

namespace signature_cpp {
namespace {

// For example name "f", required 1, positional 3, given 4 gives "f() takes from 1 to 3 positional
// arguments but 4 were given"; with required equal to positional it reads "takes 2 positional
// arguments".
bool too_many_positional(const std::string& name, std::size_t required, std::size_t positional,
                         std::size_t given) {
    const std::string takes =
        required == positional
            ? std::to_string(positional) + " positional argument" + (positional == 1 ? "" : "s")
            : "from " + std::to_string(required) + " to " + std::to_string(positional) +
                  " positional arguments";
    PyErr_Format(PyExc_TypeError, "%s() takes %s but %zu %s given", name.c_str(), takes.c_str(),
                 given, given == 1 ? "was" : "were");
    return false;
}

// The keyword's whole text: read only up to a NUL inside it, a keyword such
// as "force_newtons\0x" would be taken for the parameter its first part names.
std::optional<std::string_view> keyword_text(PyObject* keyword) {
    // Only str keywords are accepted; anything else is refused before any name comparison.
    if (!PyUnicode_Check(keyword)) {
        PyErr_SetString(PyExc_TypeError, "keywords must be strings");
        return std::nullopt;
    }
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(keyword, &size);
    // On a UTF-8 failure the codec's error stays pending and nullopt is returned.
    if (data == nullptr) return std::nullopt;
    return std::string_view(data, static_cast<std::size_t>(size));
}

}  // namespace
}  // namespace signature_cpp

// In the vectorcall form the keyword values follow the positional ones in `args`, so keyword k's
// value sits at args[nargs + k].
bool Signature::match(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                      std::vector<PyObject*>& out, Keywords& rest) const {
    // Resetting `out` first matters: `place` treats any non-null slot as already given, so entries
    // left from an earlier call would raise false duplicates.
    out.assign(parameters_.size(), nullptr);
    rest.clear();
    const auto given = static_cast<std::size_t>(nargs);
    if (given > positional_) {
        std::size_t required = 0;
        while (required < positional_ && parameters_[required].required) ++required;
        return signature_cpp::too_many_positional(name_, required, positional_, given);
    }
    // Positional arguments fill the leading slots first, so a keyword that repeats one of them
    // fails in `place`.
    for (std::size_t i = 0; i < given; ++i) out[i] = args[i];
    if (kwnames != nullptr) {
        const Py_ssize_t count = PyTuple_Size(kwnames);
        for (Py_ssize_t k = 0; k < count; ++k) {
            const auto keyword = signature_cpp::keyword_text(PyTuple_GetItem(kwnames, k));
            if (!keyword || !place(*keyword, args[nargs + k], out, rest)) return false;
        }
    }
    return check(out);
}

// The tuple-and-dict form; PyTuple_GetItem returns borrowed references, which matches the borrowed
// slots of the vectorcall form.
bool Signature::match(PyObject* args, PyObject* kwargs, std::vector<PyObject*>& out,
                      Keywords& rest) const {
    out.assign(parameters_.size(), nullptr);
    rest.clear();
    const auto given = static_cast<std::size_t>(PyTuple_Size(args));
    if (given > positional_) {
        std::size_t required = 0;
        while (required < positional_ && parameters_[required].required) ++required;
        return signature_cpp::too_many_positional(name_, required, positional_, given);
    }
    for (std::size_t i = 0; i < given; ++i) {
        out[i] = PyTuple_GetItem(args, static_cast<Py_ssize_t>(i));
    }
    if (kwargs != nullptr) {
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        Py_ssize_t position = 0;
        // PyDict_Next walks insertion order, so what "**name" collects still follows the order the
        // caller wrote the keywords in.
        while (PyDict_Next(kwargs, &position, &key, &value)) {
            const auto keyword = signature_cpp::keyword_text(key);
            if (!keyword || !place(*keyword, value, out, rest)) return false;
        }
    }
    return check(out);
}

// The exception is fetched and normalized so that `value` is an instance that can take add_note.
// If adding the note fails, that failure is cleared and the original exception is restored
// unchanged.
void note_argument(const char* name) {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (value != nullptr) {
        const std::string note = std::string("while processing '") + name + "'";
        Ref added = Ref::steal(PyObject_CallMethod(value, "add_note", "s", note.c_str()));
        if (!added) PyErr_Clear();
    }
    PyErr_Restore(type, value, traceback);
}

bool conversion_refused() {
    PyObject* pending = PyErr_Occurred();  // borrowed
    if (pending == nullptr) return false;
    // Compares class identity rather than using a match test, so subclasses of the three classes
    // stay pending.
    for (PyObject* kind : {PyExc_TypeError, PyExc_OverflowError, PyExc_ValueError}) {
        if (pending != kind) continue;
        PyErr_Clear();
        return true;
    }
    return false;
}

// The class is borrowed into `kind` before `conversion_refused` clears the error; otherwise the
// only reference the error held would be dropped with it.
PyObject* take_conversion_error() {
    PyObject* pending = PyErr_Occurred();  // borrowed
    if (pending == nullptr) return nullptr;
    Ref kind = Ref::borrow(pending);
    if (!conversion_refused()) return nullptr;
    return kind.release();
}

// `owned` takes over `kind`'s reference even where the message cannot be made. For example "f()
// argument 'x' takes a number, not str".
void raise_argument_error(PyObject* kind, const Arguments& arguments, std::size_t i,
                          const std::string& takes, const std::string& given) {
    Ref owned = Ref::steal(kind);
    std::string text = arguments.function();
    text += "() argument '";
    text += arguments.name(i);
    text += "' takes ";
    text += takes;
    text += ", not ";
    text += given;
    Ref message = Ref::steal(text_object(text));
    if (message) PyErr_SetObject(owned.get(), message.get());
}

}  // namespace tavrolin::python
