#include "core/wide_pass.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace tavrolin::core {
namespace wide_pass_cpp {
namespace {

std::size_t narrow_count_of_no_number(const double* samples, std::size_t n) {
    return static_cast<std::size_t>(
        std::count_if(samples, samples + n, [](double x) { return !std::isfinite(x); }));
}

#if TAVROLIN_WIDE_PASS
// A sample carries no number when its exponent bits are all set (NaN or
// infinite), so the count compares four samples' bits at a time.
__attribute__((target("avx2"))) std::size_t wide_count_of_no_number(const double* samples,
                                                                     std::size_t n) {
    const __m256i exponent = _mm256_set1_epi64x(0x7ff0000000000000LL);
    __m256i even = _mm256_setzero_si256();
    __m256i odd = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const auto* at = reinterpret_cast<const __m256i*>(samples + i);
        const __m256i a = _mm256_and_si256(_mm256_loadu_si256(at), exponent);
        const __m256i b = _mm256_and_si256(_mm256_loadu_si256(at + 1), exponent);
        const __m256i c = _mm256_and_si256(_mm256_loadu_si256(at + 2), exponent);
        const __m256i d = _mm256_and_si256(_mm256_loadu_si256(at + 3), exponent);
        // A set lane of a compare reads as -1: subtracting it counts one.
        even = _mm256_sub_epi64(even, _mm256_cmpeq_epi64(a, exponent));
        odd = _mm256_sub_epi64(odd, _mm256_cmpeq_epi64(b, exponent));
        even = _mm256_sub_epi64(even, _mm256_cmpeq_epi64(c, exponent));
        odd = _mm256_sub_epi64(odd, _mm256_cmpeq_epi64(d, exponent));
    }
    alignas(32) std::uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), _mm256_add_epi64(even, odd));
    return static_cast<std::size_t>(lanes[0] + lanes[1] + lanes[2] + lanes[3]) +
           narrow_count_of_no_number(samples + i, n - i);
}

// Whether every sample carries a number, on a sum: a sample without one
// leaves its lane's sum without one, and a sum of numbers without one (too
// large) only sends the samples to be counted. Eight sums, so each add waits
// on none of the others and the samples are read as fast as they load.
__attribute__((target("avx2"))) bool wide_all_carry_numbers(const double* samples,
                                                             std::size_t n) {
    __m256d s0 = _mm256_setzero_pd();
    __m256d s1 = s0;
    __m256d s2 = s0;
    __m256d s3 = s0;
    __m256d s4 = s0;
    __m256d s5 = s0;
    __m256d s6 = s0;
    __m256d s7 = s0;
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const double* at = samples + i;
        s0 = _mm256_add_pd(s0, _mm256_loadu_pd(at));
        s1 = _mm256_add_pd(s1, _mm256_loadu_pd(at + 4));
        s2 = _mm256_add_pd(s2, _mm256_loadu_pd(at + 8));
        s3 = _mm256_add_pd(s3, _mm256_loadu_pd(at + 12));
        s4 = _mm256_add_pd(s4, _mm256_loadu_pd(at + 16));
        s5 = _mm256_add_pd(s5, _mm256_loadu_pd(at + 20));
        s6 = _mm256_add_pd(s6, _mm256_loadu_pd(at + 24));
        s7 = _mm256_add_pd(s7, _mm256_loadu_pd(at + 28));
    }
    const __m256d all =
        _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(s0, s1), _mm256_add_pd(s2, s3)),
                      _mm256_add_pd(_mm256_add_pd(s4, s5), _mm256_add_pd(s6, s7)));
    const __m256i exponent = _mm256_set1_epi64x(0x7ff0000000000000LL);
    const __m256i bits = _mm256_and_si256(_mm256_castpd_si256(all), exponent);
    return _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(bits, exponent))) == 0 &&
           narrow_count_of_no_number(samples + i, n - i) == 0;
}
#endif

#ifndef NDEBUG
std::atomic<std::size_t> choices_made{0};
#endif

}  // namespace
}  // namespace wide_pass_cpp

#ifndef NDEBUG
void note_wide_pass_choice() { wide_pass_cpp::choices_made.fetch_add(1, std::memory_order_relaxed); }

std::size_t wide_pass_choices_made() {
    return wide_pass_cpp::choices_made.load(std::memory_order_relaxed);
}
#endif

bool wide_pass_chosen() {
    const char* plain = std::getenv("TAVROLIN_PLAIN_PASSES");
    if (plain != nullptr && *plain != '\0') return false;
#if TAVROLIN_WIDE_PASS
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

std::size_t count_of_no_number(const double* samples, std::size_t n) {
#if TAVROLIN_WIDE_PASS
    // Most recordings carry a number in every sample: counting is left to
    // those that do not.
    if (wide_pass_available()) {
        return wide_pass_cpp::wide_all_carry_numbers(samples, n) ? 0 : wide_pass_cpp::wide_count_of_no_number(samples, n);
    }
#endif
    return wide_pass_cpp::narrow_count_of_no_number(samples, n);
}

}  // namespace tavrolin::core
