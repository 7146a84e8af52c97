#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>

namespace tavrolin::test_support {

// The seed a test of drawn facts runs at: the clock's, so that every run
// tries draws no run tried before, or the one `variable` gives, to replay a
// run that failed (its failure names the seed).
inline std::uint64_t drawn_seed(const char* variable) {
    if (const char* asked = std::getenv(variable); asked != nullptr && *asked != '\0') {
        return static_cast<std::uint64_t>(std::strtoull(asked, nullptr, 10));
    }
    return static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) % 1000000007ULL;
}

}  // namespace tavrolin::test_support
