#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>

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

// The draws of one index at a seed: the same at every replay of that seed,
// whatever the draws of the other indices, so that a failure names the one
// index to draw again.
class SeededDraws {
public:
    SeededDraws(std::uint64_t seed, int index) {
        std::seed_seq sequence{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                               static_cast<std::uint32_t>(index)};
        random_.seed(sequence);
    }
    bool coin(int percent) { return static_cast<int>(random_() % 100) < percent; }
    unsigned below(std::size_t n) { return static_cast<unsigned>(random_() % n); }

protected:
    std::mt19937_64 random_;
};

}  // namespace tavrolin::test_support
