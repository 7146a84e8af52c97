#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace tavrolin::core {

// Why a smoothing cannot be done. The alternatives' order is the error's identity.
struct SmoothingDegreeNotBelowWindow {
    std::size_t window = 0;
    std::size_t degree = 0;
};
struct SmoothingWindowLongerThanTrace {
    std::size_t window = 0;
    std::size_t samples = 0;
};
struct SmoothingSingularFit {  // the least-squares basis lost rank
    std::size_t window = 0;
    std::size_t degree = 0;
};
using SmoothingError = std::variant<SmoothingDegreeNotBelowWindow, SmoothingWindowLongerThanTrace,
                                    SmoothingSingularFit>;

// Matrices are lists of columns; R is k rows of k values.
using Columns = std::vector<std::vector<double>>;

struct ThinQr {
    Columns q;
    std::vector<std::vector<double>> r;
};

// Gram-Schmidt with every projection applied twice. None when a column is
// numerically dependent on the earlier ones (its remainder has no positive,
// finite norm).
std::optional<ThinQr> thin_qr(const Columns& columns);

// Column j holds x_i to the integer power j (x^0 = 1, also for x = 0).
Columns vandermonde_columns(std::span<const double> x, std::size_t degree);

// Least-squares polynomial coefficients, highest power first (ready for
// Horner's rule); none when the factorisation fails.
std::optional<std::vector<double>> fit_polynomial(std::span<const double> x,
                                                  std::span<const double> y, std::size_t degree);

// The m weights that give the fitted polynomial's value at the window centre,
// normalised to sum to 1.
std::variant<std::vector<double>, SmoothingError> savitzky_golay_coefficients(std::size_t window,
                                                                              std::size_t degree);

// The interior convolved with the weights; the first and last window / 2
// outputs replaced by the polynomial fitted to the first and last window.
// Degree 0 is the moving average with end means.
std::variant<std::vector<double>, SmoothingError> savitzky_golay_interpolated_edges(
    std::span<const double> samples, std::size_t window, std::size_t degree);

// The first of the samples that output t of the smoothing above, over n
// samples and a window that fits them, is made from: the window's first
// sample for an output of the first edge, the last window's first sample for
// one of the last edge, else the first sample convolved into it.
std::size_t interpolated_edges_first_read(std::size_t n, std::size_t window, std::size_t t);

}  // namespace tavrolin::core
