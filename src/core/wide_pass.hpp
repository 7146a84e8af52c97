#pragma once

// Passes over a trace that stop at the first block of four samples holding one
// a test picks out. Their result is an index, not a sum, so where the processor
// has the wider registers they may test sixteen samples a step: only
// comparisons are widened.

#include <cstddef>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TAVROLIN_WIDE_PASS 1
#else
#define TAVROLIN_WIDE_PASS 0
#endif

namespace tavrolin::core {

// From i, steps over blocks of four samples while `picks` (a sample in,
// whether it is picked out) picks none of them. Returns the start of the first
// block of four holding a picked sample, or where fewer than four remain.
template <class Picks>
std::size_t narrow_pass(const double* x, std::size_t i, std::size_t n, const Picks& picks) {
    const auto picked = [&](std::size_t at) { return static_cast<unsigned>(picks(x[at])); };
    while (i + 4 <= n && (picked(i) | picked(i + 1) | picked(i + 2) | picked(i + 3)) == 0) i += 4;
    return i;
}

#if TAVROLIN_WIDE_PASS
// Asked of the processor once.
inline bool wide_pass_available() {
    static const bool wide = __builtin_cpu_supports("avx2");
    return wide;
}

// From i, steps over blocks of sixteen samples while `picks` (four samples in,
// a lane mask out) picks none of them. Returns the start of the first block of
// four holding a picked sample, or where fewer than sixteen remain; a narrow
// pass with the same test, started there, finishes the search.
template <class Picks>
__attribute__((target("avx2"))) std::size_t wide_pass(const double* x, std::size_t i,
                                                      std::size_t n, const Picks& picks) {
    while (i + 16 <= n) {
        const __m256d a = picks(_mm256_loadu_pd(x + i));
        const __m256d b = picks(_mm256_loadu_pd(x + i + 4));
        const __m256d c = picks(_mm256_loadu_pd(x + i + 8));
        const __m256d d = picks(_mm256_loadu_pd(x + i + 12));
        if (_mm256_movemask_pd(_mm256_or_pd(_mm256_or_pd(a, b), _mm256_or_pd(c, d))) != 0) {
            if (_mm256_movemask_pd(a) != 0) return i;
            if (_mm256_movemask_pd(b) != 0) return i + 4;
            if (_mm256_movemask_pd(c) != 0) return i + 8;
            return i + 12;
        }
        i += 16;
    }
    return i;
}
#endif

}  // namespace tavrolin::core
