#include "core/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace tavrolin::core {
namespace number_text_cpp {
namespace {

// The shortest decimal digits that read back to |x| (x finite and non-zero),
// with kk such that |x| = 0.digits * 10^kk.
struct Shortest {
    char digits[24];
    int count = 0;
    int kk = 0;

    std::string_view all() const { return {digits, static_cast<std::size_t>(count)}; }
};

Shortest shortest(double x) {
    // to_chars writes "d[.ddd]e[+-]XX"; the digits and exponent are read off
    // in place, since this runs for every number a document holds.
    char buf[64];
    const char* const end =
        std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific).ptr;
    Shortest s;
    const char* at = buf;
    for (; at != end && *at != 'e'; ++at) {
        if (*at != '.') s.digits[s.count++] = *at;
    }
    ++at;  // past 'e'
    const bool negative = at != end && *at == '-';
    if (at != end && (*at == '-' || *at == '+')) ++at;
    int exponent = 0;
    for (; at != end; ++at) exponent = exponent * 10 + (*at - '0');
    s.kk = (negative ? -exponent : exponent) + 1;
    return s;
}

// The digits of |x| when x is integral and |x| < 2^53, written at `to`
// (room for 16); none otherwise. They are its shortest digits with the
// trailing zeros in place: every integer there is a double, and the doubles
// there lie at most 1 apart, so no text of fewer digits (another integer, at
// least 1 away) reads back to x.
char* write_small_integral(char* to, double x) {
    const double magnitude = std::fabs(x);
    if (!(magnitude < 9007199254740992.0)) return nullptr;
    const auto whole = static_cast<std::int64_t>(magnitude);
    if (static_cast<double>(whole) != magnitude) return nullptr;
    return std::to_chars(to, to + 16, whole).ptr;
}

std::string non_finite_word(double x) {
    if (std::isnan(x)) return "NaN";
    return x > 0 ? "inf" : "-inf";
}

// Plain positional decimal of the shortest digits, no exponent, no ".0".
void append_plain_decimal(std::string& out, double x) {
    if (std::signbit(x)) out += '-';
    if (x == 0.0) {
        out += '0';
        return;
    }
    // Most numbers of a message are small counts and whole parameters.
    char whole[16];
    if (const char* end = write_small_integral(whole, x)) {
        out.append(whole, static_cast<std::size_t>(end - whole));
        return;
    }
    const Shortest s = shortest(x);
    const std::string_view digits = s.all();
    const int n = s.count;
    if (s.kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-s.kk), '0');
        out += digits;
    } else if (s.kk >= n) {
        out += digits;
        out.append(static_cast<std::size_t>(s.kk - n), '0');
    } else {
        out += digits.substr(0, static_cast<std::size_t>(s.kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(s.kk));
    }
}

}  // namespace
}  // namespace number_text_cpp

char* write_json_number(char* to, double x) {
    if (!std::isfinite(x)) {
        std::memcpy(to, "null", 4);
        return to + 4;
    }
    if (std::signbit(x)) *to++ = '-';
    if (x == 0.0) {
        std::memcpy(to, "0.0", 3);
        return to + 3;
    }
    if (char* end = number_text_cpp::write_small_integral(to, x)) {
        std::memcpy(end, ".0", 2);
        return end + 2;
    }
    const number_text_cpp::Shortest s = number_text_cpp::shortest(x);
    const char* const digits = s.digits;
    const int n = s.count;
    const int kk = s.kk;
    const int k = kk - n;
    const auto copy = [&to](const char* from, int count) {
        std::memcpy(to, from, static_cast<std::size_t>(count));
        to += count;
    };
    const auto zeros = [&to](int count) {
        std::memset(to, '0', static_cast<std::size_t>(count));
        to += count;
    };
    if (k >= 0 && kk <= 16) {
        copy(digits, n);
        zeros(k);
        *to++ = '.';
        *to++ = '0';
    } else if (kk > 0 && kk <= 16) {
        copy(digits, kk);
        *to++ = '.';
        copy(digits + kk, n - kk);
    } else if (kk > -5 && kk <= 0) {
        *to++ = '0';
        *to++ = '.';
        zeros(-kk);
        copy(digits, n);
    } else {
        *to++ = digits[0];
        if (n > 1) {
            *to++ = '.';
            copy(digits + 1, n - 1);
        }
        *to++ = 'e';
        to = std::to_chars(to, to + 8, kk - 1).ptr;
    }
    return to;
}

void append_json_number(std::string& out, double x) {
    char text[json_number_room];
    out.append(text, write_json_number(text, x));
}

std::string json_number(double x) {
    std::string out;
    append_json_number(out, x);
    return out;
}

void append_message_number(std::string& out, double x) {
    if (!std::isfinite(x)) {
        out += number_text_cpp::non_finite_word(x);
        return;
    }
    number_text_cpp::append_plain_decimal(out, x);
}

std::string message_number(double x) {
    std::string out;
    append_message_number(out, x);
    return out;
}

std::string fixed_number(double x, int decimals) {
    if (!std::isfinite(x)) return number_text_cpp::non_finite_word(x);
    char buf[512];
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
    return std::string(buf, res.ptr);
}

std::string format_number(double x) {
    // Rounded to no decimals, every digit of the double's integral value and
    // the sign kept, so a value just below zero reads "-0", never as positive.
    if (std::isfinite(x) && std::fabs(x - std::trunc(x)) < 1e-9) {
        // Within 1e-9 of its truncation, x rounds to it, so below 2^53 the
        // text is that integer's digits behind the sign bit's '-' -- what the
        // general rounding writes, without its cost on most bound parameters.
        char text[24];
        char* to = text;
        if (std::signbit(x)) *to++ = '-';
        if (char* end = number_text_cpp::write_small_integral(to, std::trunc(x))) return std::string(text, end);
        return fixed_number(x, 0);
    }
    return message_number(x);
}

#ifndef NDEBUG
bool shows_no_number(std::string_view text) {
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    for (const std::string_view word : {std::string_view("NaN"), std::string_view("inf")}) {
        for (std::size_t at = text.find(word); at != std::string_view::npos;
             at = text.find(word, at + 1)) {
            const std::size_t end = at + word.size();
            if ((at == 0 || !letter(text[at - 1])) && (end == text.size() || !letter(text[end]))) {
                return true;
            }
        }
    }
    return false;
}
#endif

}  // namespace tavrolin::core
