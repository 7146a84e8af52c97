#pragma once

// Text forms the module's reprs and messages share.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrolin::python {

// "True" / "False".
const char* truth(bool value);
// 'text' or None.
std::string quoted_or_none(const std::optional<std::string>& text);
// ["a", "b"]: each name in double quotes, a double quote or backslash
// inside preceded by a backslash.
std::string name_list(const std::vector<std::string>& names);
// A text between double quotes with its characters escaped for display: \t
// \r \n \\ \" \0, and \u{hex} for what is not printable or extends the
// grapheme before it.
std::string debug_quoted(std::string_view text);
// Numbers in the repr form of a float list: shortest round trip, always with a
// fractional part ("1.0", "0.25"), in exponent form ("1e-5", "2.5e16") below
// 1e-4 in magnitude (zero aside) and from 1e16 up; "NaN", "inf", "-inf".
std::string float_text(double value);
// "[1.0, 0.25]" of such numbers; "[]" when empty.
std::string float_list(const std::vector<double>& values);

}  // namespace tavrolin::python
