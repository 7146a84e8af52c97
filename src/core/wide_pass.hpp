#pragma once

// Passes over a trace that stop at the first block of four samples holding one
// a test picks out, and the count of samples carrying no number. A pass's
// result is an index and the count is integer work on the samples' bits, so
// where the processor has the wider registers they may take sixteen samples a
// step: neither sums a sample into a result.
//
// One switch picks the wide or the plain path for the whole process: the
// processor is asked once, and the environment variable TAVROLIN_PLAIN_PASSES,
// set to anything but an empty text, forces the plain path, so that the tests
// run both on a machine that has the wide one.

#include <cstddef>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TAVROLIN_WIDE_PASS 1
#else
#define TAVROLIN_WIDE_PASS 0
#endif

namespace tavrolin::core {

// Whether the processor has the wide path and TAVROLIN_PLAIN_PASSES leaves it
// on; asks both each call.
bool wide_pass_chosen();

#ifndef NDEBUG
// Debug builds count the calls that took a path by the switch, so that the
// engine's tests can tell which of them the run on the plain path must cover
// (tests/engine/main.cpp).
void note_wide_pass_choice();
std::size_t wide_pass_choices_made();
#endif

// Whether the wide path runs in this process: decided on first use and the
// same from then on.
inline bool wide_pass_available() {
#ifndef NDEBUG
    note_wide_pass_choice();
#endif
    static const bool wide = wide_pass_chosen();
    return wide;
}

// How many of the n samples carry no number (NaN or infinite).
std::size_t count_of_no_number(const double* samples, std::size_t n);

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
// From i, steps over blocks of sixteen samples while `picks` (four samples in,
// a lane mask out) picks none of them. Returns the start of the first block of
// four holding a picked sample, or where fewer than sixteen remain; a narrow
// pass with the same test, started there, finishes the search. Called only
// where wide_pass_available().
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
