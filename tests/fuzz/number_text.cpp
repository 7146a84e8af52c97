// Number text both ways: the force-file grammar read from text, and every
// text form of a 64-bit float read back by that grammar and by the JSON
// parser.

#include <cmath>
#include <cstring>

#include "core/json.hpp"
#include "core/json_value.hpp"
#include "core/number_text.hpp"
#include "core/read.hpp"
#include "input.hpp"

namespace {

using namespace tavrolin;

// Checks each text form the core writes for one double: the message form, the JSON form, the
// formatted form, and the fixed forms at 1, 3 and 4 decimals. Each form must read back through the
// force-file grammar, and the JSON form must also read back through the JSON parser. Only the
// message and JSON forms must give back exactly the same number.
void expect_forms_read_back(double x) {
    const std::string message = core::message_number(x);
    fuzz::expect_sentence(message, "a message number");
    // A finite value must be written in plain positional digits, so any 'e' or 'E' in its text
    // fails. The check is skipped for NaN and infinities.
    FUZZ_EXPECT(message.find_first_of("eE") == std::string::npos || std::isnan(x) || std::isinf(x),
                "a message number in exponent form: " + message);
    const auto back = core::parse_number(message);
    FUZZ_EXPECT(back && fuzz::same_number(*back, x), "a message number reads back otherwise: " + message);

    const std::string json = core::json_number(x);
    if (std::isfinite(x)) {
        const auto parsed = core::parse_as_written(json);
        // A finite value must come back as a float even when it is whole, for example 3.0, and
        // never as an integer.
        FUZZ_EXPECT(parsed && parsed->is_number_float(), "a JSON number that is no float: " + json);
        FUZZ_EXPECT(fuzz::same_number(parsed->get<double>(), x), "a JSON number reads back otherwise: " + json);
        FUZZ_EXPECT(core::parse_number(json) && fuzz::same_number(*core::parse_number(json), x),
                    "a JSON number the force-file grammar reads otherwise: " + json);
    } else {
        // JSON has no literal for NaN or infinity, so every such value must be written as null.
        FUZZ_EXPECT(json == "null", "a number that is not finite written as " + json);
    }

    const std::string formatted = core::format_number(x);
    fuzz::expect_sentence(formatted, "a formatted number");
    // The formatted form must only be readable, not equal to x.
    FUZZ_EXPECT(core::parse_number(formatted).has_value(), "a formatted number does not read: " + formatted);

    for (const int decimals : {1, 3, 4}) {
        const std::string fixed = core::fixed_number(x, decimals);
        const auto read = core::parse_number(fixed);
        FUZZ_EXPECT(read.has_value(), "a fixed number does not read: " + fixed);
        if (std::isfinite(x)) {
            // Gap from |x| to the next double toward infinity. For x = 1.0 this is 2^-52, about
            // 2.2e-16.
            const double ulp = std::nextafter(std::fabs(x), INFINITY) - std::fabs(x);
            // Allows half a unit in the last written decimal, widened by 1e-12 relative, plus two
            // gaps for the parse's own rounding. For example, 3 decimals and x = 2.0 give 0.0005 *
            // (1 + 1e-12) + 2 * 4.4e-16, about 0.0005.
            const double tolerance = 0.5 * std::pow(10.0, -decimals) * (1 + 1e-12) + 2 * ulp;
            FUZZ_EXPECT(std::fabs(*read - x) <= tolerance, "a fixed number strays: " + fixed);
        } else {
            // Fixed text for a non-finite x must read back as the same value, and any NaN is
            // accepted for a NaN.
            FUZZ_EXPECT(fuzz::same_number(*read, x) || (std::isnan(x) && std::isnan(*read)),
                        "a fixed number that is not finite reads otherwise: " + fixed);
        }
    }
}

}  // namespace

// First tests a number drawn straight from the input. Then it tests whatever the grammar reads
// from the rest of the input, so values that come from parsed text are round-tripped too.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    expect_forms_read_back(in.number());
    const std::string_view text = in.rest();
    if (const auto number = core::parse_number(text)) expect_forms_read_back(*number);
    return 0;
}
