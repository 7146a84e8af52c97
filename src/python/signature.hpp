#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "python/ref.hpp"

namespace tavrolin::python {

// Signatures. A text signature in a docstring ("name(a, b=None, *, c)\n--\n\n")
// is what the interpreter shows, so the argument parser reads its parameter
// names, keyword-only marker and defaults from the same text. A final
// "**name" collects every keyword no parameter takes, in the caller's order.

// Keywords collected by "**name": (keyword, borrowed value) in call order.
using Keywords = std::vector<std::pair<std::string, PyObject*>>;

class Signature {
public:
    explicit Signature(const char* doc);

    const std::string& name() const { return name_; }
    std::size_t size() const { return parameters_.size(); }
    const std::string& parameter(std::size_t i) const { return parameters_[i].name; }

    // Matches the call's arguments to the parameters: `out[i]` is the
    // borrowed object given for parameter i, or nullptr when it was left out;
    // `rest` receives what "**name" collects.
    bool match(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
               std::vector<PyObject*>& out, Keywords& rest) const;
    bool match(PyObject* args, PyObject* kwargs, std::vector<PyObject*>& out,
               Keywords& rest) const;

private:
    struct Parameter {
        std::string name;
        bool keyword_only = false;
        bool required = false;
    };
    bool place(std::string_view keyword, PyObject* value, std::vector<PyObject*>& out,
               Keywords& rest) const;
    bool check(const std::vector<PyObject*>& out) const;

    std::string name_;
    std::vector<Parameter> parameters_;
    std::size_t positional_ = 0;
    bool collects_keywords_ = false;
};

// The arguments of one call, in parameter order.
class Arguments {
public:
    Arguments(const Signature& signature, std::vector<PyObject*> values, Keywords keywords = {})
        : signature_(&signature), values_(std::move(values)), keywords_(std::move(keywords)) {}
    std::size_t size() const { return values_.size(); }
    PyObject* operator[](std::size_t i) const { return values_[i]; }
    const char* name(std::size_t i) const { return signature_->parameter(i).c_str(); }
    // The function's name, as its text signature gives it.
    const std::string& function() const { return signature_->name(); }
    // What "**name" collected, in the caller's order.
    const Keywords& keywords() const { return keywords_; }

private:
    const Signature* signature_;
    std::vector<PyObject*> values_;
    Keywords keywords_;
};

// Adds "while processing '{name}'" as a note to the pending exception.
void note_argument(const char* name);

// The one rule for every conversion of a caller's value: whether the pending
// exception is the conversion's own refusal of the value, exactly a
// TypeError, ValueError or OverflowError, which is then cleared for the
// caller's sentence. Anything else stays pending and is raised as it was:
// Ctrl-C, MemoryError, SystemExit, an error of the caller's own class (even
// one derived from those three), and the UnicodeError that says what is
// wrong with a text. False too where nothing is pending.
bool conversion_refused();
// The same, its class returned (a new reference) when it was cleared;
// nullptr with the exception left pending otherwise.
PyObject* take_conversion_error();
// "{function}() argument '{name}' takes {takes}, not {given}", raised as
// `kind` (whose reference it takes over).
void raise_argument_error(PyObject* kind, const Arguments& arguments, std::size_t i,
                          const std::string& takes, const std::string& given);

}  // namespace tavrolin::python
