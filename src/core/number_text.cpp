#include "core/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace tavrolin::core {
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
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
    std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
    const auto e = text.find('e');
    Shortest s;
    for (char c : text.substr(0, e)) {
        if (c != '.') s.digits[s.count++] = c;
    }
    int exponent = 0;
    auto exp_text = text.substr(e + 1);
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    s.kk = exponent + 1;
    return s;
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

void append_json_number(std::string& out, double x) {
    if (!std::isfinite(x)) {
        out += "null";
        return;
    }
    if (std::signbit(x)) out += '-';
    if (x == 0.0) {
        out += "0.0";
        return;
    }
    const Shortest s = shortest(x);
    const std::string_view digits = s.all();
    const int n = s.count;
    const int kk = s.kk;
    const int k = kk - n;
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out += digits.front();
        if (n > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        char exponent[8];
        const auto end = std::to_chars(exponent, exponent + sizeof exponent, kk - 1).ptr;
        out.append(exponent, end);
    }
}

std::string json_number(double x) {
    std::string out;
    append_json_number(out, x);
    return out;
}

void append_message_number(std::string& out, double x) {
    if (!std::isfinite(x)) {
        out += non_finite_word(x);
        return;
    }
    append_plain_decimal(out, x);
}

std::string message_number(double x) {
    std::string out;
    append_message_number(out, x);
    return out;
}

std::string fixed_number(double x, int decimals) {
    if (!std::isfinite(x)) return non_finite_word(x);
    char buf[512];
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
    return std::string(buf, res.ptr);
}

std::string format_number(double x) {
    // Rounded to no decimals, every digit of the double's integral value and
    // the sign kept, so a value just below zero reads "-0", never as positive.
    if (std::isfinite(x) && std::fabs(x - std::trunc(x)) < 1e-9) return fixed_number(x, 0);
    return message_number(x);
}

}  // namespace tavrolin::core
