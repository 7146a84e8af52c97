#pragma once

// What every harness shares: decisions drawn from the front of the input,
// numbers chosen to be awkward, a scratch folder, and the properties every
// answer handed to a caller must have.

#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

#include "core/assert.hpp"
#include "core/read.hpp"

// A property of the engine's answer that does not hold. It goes through the
// project's one assertion, so the fuzzer and the replay both stop on it.
#define FUZZ_EXPECT(condition, what) TAVROLIN_ASSERT(condition, std::string("fuzz property: ") + (what))

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace tavrolin::fuzz {

// The input read from the front. An input that runs out answers zeros, so
// every input is a whole case and a short one is a plain one.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size)
        : bytes_(reinterpret_cast<const char*>(data), size) {}

    bool empty() const { return bytes_.empty(); }

    std::uint8_t byte() {
        if (bytes_.empty()) return 0;
        const auto b = static_cast<std::uint8_t>(bytes_.front());
        bytes_.remove_prefix(1);
        return b;
    }

    bool flag() { return (byte() & 1) != 0; }

    // 0 to n - 1; n above 0.
    std::size_t below(std::size_t n) {
        std::size_t v = byte();
        if (n > 256) v = (v << 8) | byte();
        return v % n;
    }

    // A number that tends to break arithmetic: NaN, the infinities, both
    // zeros, subnormals, the extremes, values on either side of the ordinary
    // ones of a jump, or any 64-bit pattern.
    double number() {
        static constexpr double nan = std::numeric_limits<double>::quiet_NaN();
        static constexpr double inf = std::numeric_limits<double>::infinity();
        static constexpr double awkward[] = {
            0.0,     -0.0,    1.0,     -1.0,   0.5,    2.0,     3.0,     10.0,    100.0,
            700.0,   1000.0,  9.80665, 75.0,   0.001,  0.05,    1e-9,    -700.0,  -1e-300,
            nan,     -nan,    inf,     -inf,   std::numeric_limits<double>::denorm_min(),
            -std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(),
            std::numeric_limits<double>::max(),         std::numeric_limits<double>::lowest(),
            std::numeric_limits<double>::epsilon(),     1e300,   1e-300,  4294967296.0,
            18446744073709551616.0, 9007199254740993.0, 0.1,     1e16,    1e-5,    123456.789,
        };
        constexpr std::size_t count = sizeof awkward / sizeof awkward[0];
        const std::uint8_t choice = byte();
        if (choice < count) return awkward[choice];
        if (choice < 200) return static_cast<double>(static_cast<int>(choice) - 150);
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = (bits << 8) | byte();
        double out;
        std::memcpy(&out, &bits, sizeof out);
        return out;
    }

    // An index into a trace of `length` samples, or one past it, or far past.
    std::size_t index(std::size_t length) {
        switch (byte() % 8) {
            case 0: return length;
            case 1: return length + 1;
            case 2: return std::numeric_limits<std::size_t>::max();
            case 3: return std::size_t{1} << 32;
            default: return length == 0 ? 0 : below(length);
        }
    }

    // Up to `most` bytes, the first byte telling how many.
    std::string text(std::size_t most) {
        const std::size_t wanted = below(most + 1);  // taken before the rest is measured
        const std::size_t n = std::min(wanted, bytes_.size());
        std::string out(bytes_.substr(0, n));
        bytes_.remove_prefix(n);
        return out;
    }

    // A caller's text (a name, a rule, an option): up to `most` bytes as
    // UTF-8, as every front end hands the engine its texts.
    std::string words(std::size_t most) { return core::lossy_utf8(text(most)); }

    // Everything not taken yet.
    std::string_view rest() {
        const std::string_view out = bytes_;
        bytes_ = {};
        return out;
    }

private:
    std::string_view bytes_;
};

// A sentence handed to a caller: not empty, and UTF-8, since the Python
// module makes a str of it.
inline void expect_sentence(std::string_view text, const char* what) {
    FUZZ_EXPECT(!text.empty(), std::string(what) + " is empty");
    FUZZ_EXPECT(core::is_utf8(text), std::string(what) + " is not UTF-8: " + core::lossy_utf8(text));
}

// Equal as the same 64-bit value, every NaN equal to every other.
inline bool same_number(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return a == b && std::signbit(a) == std::signbit(b);
}

// The folder of this process's own that the scratch folders are made in,
// removed as the process exits, so that runs leave nothing behind; by the
// process that made it only, never by a forked child that exits.
struct ScratchBase {
    pid_t owner = ::getpid();
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("tavrolin-fuzz-" + std::to_string(owner));
    ScratchBase() = default;
    ScratchBase(const ScratchBase&) = delete;
    ScratchBase& operator=(const ScratchBase&) = delete;
    ~ScratchBase() {
        if (::getpid() != owner) return;
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// A folder of this process's own, emptied for each input.
inline std::filesystem::path scratch_folder(std::string_view name) {
    static const ScratchBase base;
    const std::filesystem::path folder = base.path / name;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace tavrolin::fuzz
