/*
 * Implements the text forms that the module's reprs and messages share: Python-style truth words,
 * optional single quoting, a double-quoted name list, a float repr built from the shortest
 * round-trip digits of std::to_chars, and a display escape. debug_quoted calls the Python C API
 * for each character. It asks the running interpreter's str.isprintable and unicodedata.category,
 * so it needs the interpreter held, while the other helpers are plain string work.
 */
#include "python/text_forms.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "python/ref.hpp"

namespace tavrolin::python {

const char* truth(bool value) { return value ? "True" : "False"; }

std::string quoted_or_none(const std::optional<std::string>& text) {
    // The text goes between the single quotes as it stands, without escaping.
    return text ? "'" + *text + "'" : std::string("None");
}

std::string name_list(const std::vector<std::string>& names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += '"';
        for (char c : names[i]) {
            // Only the double quote and the backslash get a backslash; control characters pass
            // through unchanged.
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "]";
}

std::string float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
    // The shortest round-trip digits and their decimal exponent.
    char buffer[64];
    // Scientific format with no precision gives the shortest digits that read back to the same
    // double, for example 0.25 gives "2.5e-01" and 100 gives "1e+02".
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value,
                                       std::chars_format::scientific);
    const std::string_view scientific(buffer, static_cast<std::size_t>(written.ptr - buffer));
    const auto e = scientific.find('e');
    std::string_view mantissa = scientific.substr(0, e);
    int exponent = 0;
    const std::string_view exponent_text = scientific.substr(e + 1);
    // std::from_chars does not accept a leading plus sign, which to_chars writes for exponents
    // such as e+02, so that sign is skipped before parsing.
    std::from_chars(exponent_text.data() + (exponent_text.front() == '+' ? 1 : 0),
                    exponent_text.data() + exponent_text.size(), exponent);
    std::string sign;
    if (mantissa.front() == '-') {
        sign = "-";
        mantissa.remove_prefix(1);
    }
    const double magnitude = std::fabs(value);
    // Exponent form keeps the shortest mantissa, so 1e-5 ("1e-05") becomes "1e-5" and 2.5e16
    // becomes "2.5e16".
    if (magnitude < 1e-4 || magnitude >= 1e16) {
        return sign + std::string(mantissa) + "e" + std::to_string(exponent);
    }
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') digits += c;
    }
    std::string out;
    // Here the decimal point sits before the digits: 0.00025 has digits "25" and exponent -4,
    // which gives "0." + "000" + "25" = "0.00025".
    if (exponent < 0) {
        out = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else {
        // whole counts the digits in front of the point. For 1234.5 the digits are "12345" with
        // exponent 3, so whole is 4 and the result is "1234.5"; for 100 the digits are "1" with
        // exponent 2, so the result is "100.0".
        const auto whole = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= whole) {
            out = digits + std::string(whole - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, whole) + "." + digits.substr(whole);
        }
    }
    return sign + out;
}

std::string float_list(const std::vector<double>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ", ";
        out += float_text(values[i]);
    }
    return out + "]";
}

namespace text_forms_cpp {
namespace {

// Whether a character is shown as itself: printable, and not one that
// joins the character before it. The interpreter's Unicode tables answer.
bool shown_as_itself(PyObject* character, PyObject* unicodedata) {
    Ref printable = Ref::steal(PyObject_CallMethod(character, "isprintable", nullptr));
    if (!printable) {
        PyErr_Clear();
        return false;
    }
    if (printable.get() != Py_True) return false;
    // Without the unicodedata module, printability alone decides.
    if (unicodedata == nullptr) return true;
    Ref category = Ref::steal(PyObject_CallMethod(unicodedata, "category", "O", character));
    const char* text = category ? PyUnicode_AsUTF8AndSize(category.get(), nullptr) : nullptr;
    // If the category cannot be read, the character is shown as itself, since it already passed
    // the printability test.
    if (text == nullptr) {
        PyErr_Clear();
        return true;
    }
    return std::strcmp(text, "Mn") != 0 && std::strcmp(text, "Me") != 0;
}

}  // namespace
}  // namespace text_forms_cpp

std::string debug_quoted(std::string_view text) {
    Ref decoded = Ref::steal(
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
    Ref unicodedata = Ref::steal(PyImport_ImportModule("unicodedata"));
    // A failed import only turns off the category test, not the escaping.
    if (!unicodedata) PyErr_Clear();
    std::string out = "\"";
    if (!decoded) {
        PyErr_Clear();
        return out + "\"";
    }
    const Py_ssize_t length = PyUnicode_GetLength(decoded.get());
    for (Py_ssize_t i = 0; i < length; ++i) {
        const Py_UCS4 c = PyUnicode_ReadChar(decoded.get(), i);
        switch (c) {
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            case '\n': out += "\\n"; continue;
            case '\\': out += "\\\\"; continue;
            case '"': out += "\\\""; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        Ref character = Ref::steal(PyUnicode_Substring(decoded.get(), i, i + 1));
        if (character && text_forms_cpp::shown_as_itself(character.get(), unicodedata.get())) {
            Py_ssize_t size = 0;
            const char* utf8 = PyUnicode_AsUTF8AndSize(character.get(), &size);
            if (utf8 != nullptr) {
                out.append(utf8, static_cast<std::size_t>(size));
                continue;
            }
        }
        // This clears any error left by PyUnicode_Substring or PyUnicode_AsUTF8AndSize before the
        // fallback; with no error set, the call does nothing.
        PyErr_Clear();
        char hex[16];
        std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(c));
        out += hex;
    }
    return out + "\"";
}

}  // namespace tavrolin::python
