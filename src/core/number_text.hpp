#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrolin::core {

// The text forms of a 64-bit float. Each is shortest round-trip where it says
// so; they differ in layout because other front ends compare these texts.

// JSON: null when not finite; ".0" on integral values; exponent form below
// 1e-5 and from 1e16 up ("1e-7", "1.5e16", "800.0", "-0.0").
std::string json_number(double x);
// The same, appended to `out`.
void append_json_number(std::string& out, double x);
// The same, written at `to`, which has room for json_number_room characters;
// returns the end of what was written.
inline constexpr std::size_t json_number_room = 32;
char* write_json_number(char* to, double x);

// Messages, warnings, descriptions, plate files: never an exponent, no ".0"
// on integral values, "-0", "NaN", "inf", "-inf".
std::string message_number(double x);
// The same, appended to `out`.
void append_message_number(std::string& out, double x);

// A fixed number of decimals, correctly rounded; NaN and the infinities as in
// the message form.
std::string fixed_number(double x, int decimals);

// A bound parameter's text, and every number the batch and the spread put in
// a text field: rounded to no decimals (exact digits, sign kept: "-0") when
// within 1e-9 of its value truncated toward zero, otherwise the message form.
std::string format_number(double x);

// Whether a sentence shows a number the recording does not have, as the
// number texts above spell NaN and the infinities: "NaN" or "inf" standing
// as a word of its own. The debug checks' alone.
#ifndef NDEBUG
bool shows_no_number(std::string_view text);
#endif

}  // namespace tavrolin::core
