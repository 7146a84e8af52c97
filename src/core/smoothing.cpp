/*
 * Fits least-squares polynomials through a Gram-Schmidt QR of Vandermonde columns and builds
 * Savitzky-Golay smoothing on that fit. The coefficient routine factors the window's columns and
 * solves R^T y = e0, so that the weights Q y give the fitted value at abscissa zero. The
 * edge-interpolating smoother convolves the interior with those weights and replaces each edge
 * with a polynomial fitted to the first or last window, evaluated by Horner's rule. A failed
 * factorisation comes back as an empty optional or as SmoothingSingularFit.
 */
#include "core/smoothing.hpp"

#include <algorithm>
#include <cmath>

#include "core/numeric.hpp"

namespace tavrolin::core {

namespace smoothing_cpp {
namespace {

// x to the integer power j by binary powering, the runtime's integer-power
// routine; x^0 = 1 whatever x is.
double integer_power(double x, std::size_t j) {
    double result = 1.0;
    while (true) {
        if (j & 1) result *= x;
        j /= 2;
        // Breaking before the squaring skips a square that would go unused. For j = 5 (binary
        // 101): result = x, then x^4 is formed, and result becomes x * x^4.
        if (j == 0) break;
        x *= x;
    }
    return result;
}

double dot(std::span<const double> a, std::span<const double> b) {
    // A length mismatch is not an error: only the shorter span's length is summed.
    const std::size_t m = std::min(a.size(), b.size());
    NeumaierSum sum;
    for (std::size_t i = 0; i < m; ++i) sum.add(a[i] * b[i]);
    return sum.total();
}

double horner(std::span<const double> coefficients, double z) {
    double value = 0.0;
    // Coefficients run from the highest power down. For {2, 0, 1} at z = 3, this gives (2*3 + 0)*3
    // + 1 = 19.
    for (double c : coefficients) value = value * z + c;
    return value;
}

}  // namespace
}  // namespace smoothing_cpp

std::optional<ThinQr> thin_qr(const Columns& columns) {
    const std::size_t k = columns.size();
    ThinQr qr;
    qr.q = columns;
    qr.r.assign(k, std::vector<double>(k, 0.0));
    for (std::size_t c = 0; c < k; ++c) {
        std::vector<double>& v = qr.q[c];
        // The second pass removes what rounding left of the earlier directions. Both passes add
        // into r[e][c], so R still reproduces the original column.
        for (int pass = 0; pass < 2; ++pass) {
            for (std::size_t e = 0; e < c; ++e) {
                const std::vector<double>& q = qr.q[e];
                const double d = smoothing_cpp::dot(q, v);
                qr.r[e][c] += d;
                // Each projection comes off before the next dot product is taken.
                const std::size_t m = std::min(q.size(), v.size());
                for (std::size_t i = 0; i < m; ++i) v[i] -= q[i] * d;
            }
        }
        const double s = smoothing_cpp::dot(v, v);
        // Written as a negation so that a NaN norm also fails, as a zero norm does.
        if (!(s > 0.0)) return std::nullopt;
        const double norm = std::sqrt(s);
        if (!std::isfinite(norm)) return std::nullopt;
        qr.r[c][c] = norm;
        for (double& x : v) x /= norm;
    }
    return qr;
}

Columns vandermonde_columns(std::span<const double> x, std::size_t degree) {
    Columns columns(degree + 1, std::vector<double>(x.size()));
    for (std::size_t j = 0; j <= degree; ++j) {
        for (std::size_t i = 0; i < x.size(); ++i) columns[j][i] = smoothing_cpp::integer_power(x[i], j);
    }
    return columns;
}

std::optional<std::vector<double>> fit_polynomial(std::span<const double> x,
                                                  std::span<const double> y, std::size_t degree) {
    const auto qr = thin_qr(vandermonde_columns(x, degree));
    if (!qr) return std::nullopt;
    const std::size_t k = degree + 1;
    std::vector<double> qty(k);
    for (std::size_t j = 0; j < k; ++j) qty[j] = smoothing_cpp::dot(qr->q[j], y);
    // Back substitution, constant term first.
    std::vector<double> beta(k, 0.0);
    // Visits l = k-1 down to 0, so each beta[o] with o > l is already solved.
    for (std::size_t l = k; l-- > 0;) {
        double acc = qty[l];
        for (std::size_t o = l + 1; o < k; ++o) acc -= qr->r[l][o] * beta[o];
        beta[l] = acc / qr->r[l][l];
    }
    // The solve yields the constant first, and Horner's rule needs the highest power first.
    std::reverse(beta.begin(), beta.end());
    return beta;
}

std::variant<std::vector<double>, SmoothingError> savitzky_golay_coefficients(std::size_t window,
                                                                              std::size_t degree) {
    const std::size_t m = window;
    // A window of 5 allows degrees 0 to 4.
    if (degree >= m) return SmoothingDegreeNotBelowWindow{m, degree};
    // For m = 5 the abscissae are 2, 1, 0, -1, -2; for m = 4 they are 1.5, 0.5, -0.5, -1.5.
    const double centre = m % 2 == 1 ? static_cast<double>(m / 2) : static_cast<double>(m / 2) - 0.5;
    // Abscissae run downwards, from +centre to -centre.
    std::vector<double> x(m);
    for (std::size_t i = 0; i < m; ++i) x[i] = static_cast<double>(m - 1 - i) - centre;
    const auto qr = thin_qr(vandermonde_columns(x, degree));
    if (!qr) return SmoothingSingularFit{m, degree};

    // Forward substitution for R^T y = e0.
    const std::size_t k = degree + 1;
    std::vector<double> y(k, 0.0);
    for (std::size_t row = 0; row < k; ++row) {
        double acc = row == 0 ? 1.0 : 0.0;
        for (std::size_t l = 0; l < row; ++l) acc -= qr->r[l][row] * y[l];
        y[row] = acc / qr->r[row][row];
    }
    std::vector<double> h(m, 0.0);
    for (std::size_t col = 0; col < k; ++col) {
        for (std::size_t i = 0; i < m; ++i) h[i] += qr->q[col][i] * y[col];
    }
    const double total = neumaier_sum(h);
    // A NaN total divides too, so a broken fit shows in every weight.
    if (total != 0.0) {
        for (double& weight : h) weight /= total;
    }
    return h;
}

std::variant<std::vector<double>, SmoothingError> savitzky_golay_interpolated_edges(
    std::span<const double> samples, std::size_t window, std::size_t degree) {
    const std::size_t n = samples.size();
    const std::size_t m = window;
    if (n < m) return SmoothingWindowLongerThanTrace{m, n};
    auto coefficients = savitzky_golay_coefficients(m, degree);
    if (auto* error = std::get_if<SmoothingError>(&coefficients)) return *error;
    const auto& h = std::get<std::vector<double>>(coefficients);
    const std::size_t half = m / 2;

    std::vector<double> out(n, 0.0);
    // Outputs before `half` and from n - half on are replaced by the edge fits
    // below, so only the interior is convolved; for it every index
    // t + half - k lies inside the trace.
    for (std::size_t t = half; t + half < n; ++t) {
        NeumaierSum sum;
        for (std::size_t k = 0; k < m; ++k) sum.add(samples[t + half - k] * h[k]);
        out[t] = sum.total();
    }

    // Both edge fits share these abscissae. For m = 5 they are -2 to 2.
    const double middle = static_cast<double>(m - 1) * 0.5;
    std::vector<double> x(m);
    for (std::size_t i = 0; i < m; ++i) x[i] = static_cast<double>(i) - middle;
    const auto left = fit_polynomial(x, samples.first(m), degree);
    if (!left) return SmoothingSingularFit{m, degree};
    for (std::size_t t = 0; t < half; ++t) out[t] = smoothing_cpp::horner(*left, static_cast<double>(t) - middle);
    const auto right = fit_polynomial(x, samples.last(m), degree);
    if (!right) return SmoothingSingularFit{m, degree};
    for (std::size_t t = n - half; t < n; ++t) {
        // t - (n - m) is t's position inside the last window. For n = 10 and m = 5, outputs 8 and
        // 9 sit at positions 3 and 4, which are x = 1 and 2.
        out[t] = smoothing_cpp::horner(*right, static_cast<double>(t - (n - m)) - middle);
    }
    return out;
}

std::size_t interpolated_edges_first_read(std::size_t n, std::size_t window, std::size_t t) {
    if (window <= 1) return t;
    const std::size_t half = window / 2;
    if (t < half) return 0;
    // Every last-edge output was fitted from the last window, which starts at n - window.
    if (t + half >= n) return n - window;
    // For an interior output this equals t - half when window is odd, and t - half + 1 when it is
    // even. For example, window 4 at t = 5 reads samples 4 to 7.
    return t + half + 1 - window;
}

}  // namespace tavrolin::core
