#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "core/number_text.hpp"

namespace tavrolin::analysis::slots {

// `core::fixed_number(x, 4)`, the text every landmark time a rule binds is
// given. Times are laid out from the nearest whole number of ten-thousandths
// when that rounding cannot be in doubt: for x below 1e7, x * 10000 is off
// from the exact product by at most 2^-16 (one unit in its last place, in
// any rounding mode), so a scaled value within 0.4999 of a whole number puts
// the exact value nearest that whole number too. A near half, a negative or
// a huge value, and one without a number go to the general formatter.
inline std::string four_decimals(double x) {
    if (x >= 0.0 && x < 1e7 && !std::signbit(x)) {
        const double scaled = x * 10000.0;
        const double whole = std::nearbyint(scaled);
        const double off = scaled - whole;
        if (off < 0.4999 && off > -0.4999) {
            auto n = static_cast<std::uint64_t>(whole);
            char text[24];
            char* const end = text + sizeof text;
            char* at = end;
            for (int i = 0; i < 4; ++i) {
                *--at = static_cast<char>('0' + n % 10);
                n /= 10;
            }
            *--at = '.';
            do {
                *--at = static_cast<char>('0' + n % 10);
                n /= 10;
            } while (n != 0);
            return std::string(at, end);
        }
    }
    return core::fixed_number(x, 4);
}

}  // namespace tavrolin::analysis::slots
