#include "core/exponential_rise.hpp"

#include <cmath>
#include <limits>
#include <vector>

namespace tavrolin::core {

namespace exponential_rise_cpp {
namespace {

// 2^-52: below it the normal equations are taken as degenerate and a sample
// as too close to zero to weigh a relative error.
constexpr double epsilon = 2.220446049250313e-16;

// Written as this decimal literal on purpose: it is not the same double as
// (sqrt(5) - 1) / 2 computed at run time, and the search steps depend on it.
constexpr double phi = 0.618033988749895;

struct LinearFit {
    double a = 0.0;
    double b = 0.0;
    bool degenerate = false;
};

// The basis g_j = 1 - exp((-dt * j) / tau) for every j, into `g`.
void fill_basis(std::vector<double>& g, double dt, double tau) {
    for (std::size_t j = 0; j < g.size(); ++j) {
        g[j] = 1.0 - std::exp(((-dt) * static_cast<double>(j)) / tau);
    }
}

// a and b by least squares at the basis in `g`; plain sums in sample order.
LinearFit linear_fit(std::span<const double> y, const std::vector<double>& g) {
    double s_gy = 0.0, s_g = 0.0, s_y = 0.0, s_gg = 0.0;
    for (std::size_t j = 0; j < y.size(); ++j) {
        s_gy += g[j] * y[j];
        s_g += g[j];
        s_y += y[j];
        s_gg += g[j] * g[j];
    }
    const double n = static_cast<double>(y.size());
    const double d = s_gg * n - s_g * s_g;
    if (std::fabs(d) < epsilon) return LinearFit{0.0, 0.0, true};
    return LinearFit{(s_gg * s_y - s_g * s_gy) / d, (s_gy * n - s_y * s_g) / d, false};
}

// The residual sum of squares at tau, or +inf when the fit is degenerate.
// `g` is scratch space of the span's length, so the search allocates once.
double cost(std::span<const double> y, std::vector<double>& g, double dt, double tau) {
    fill_basis(g, dt, tau);
    const LinearFit fit = linear_fit(y, g);
    if (fit.degenerate) return std::numeric_limits<double>::infinity();
    double sum = 0.0;
    for (std::size_t j = 0; j < y.size(); ++j) {
        const double residual = (g[j] * fit.b + fit.a) - y[j];
        sum += residual * residual;
    }
    return sum;
}

}  // namespace
}  // namespace exponential_rise_cpp

std::variant<ExponentialRise, ExponentialRiseError> fit_exponential_rise(
    std::span<const double> samples, std::size_t start, std::size_t end, double dt) {
    const std::size_t stop = end < samples.size() ? end : samples.size();
    if (start >= stop || stop - start <= 2) return ExponentialRiseSpanTooShort{start, stop};
    const auto y = samples.subspan(start, stop - start);
    const std::size_t n = y.size();
    for (double x : y) {
        if (!std::isfinite(x)) return ExponentialRiseNoFit{};
    }
    const double last_time = static_cast<double>(n - 1) * dt;
    if (dt <= 0.0 || last_time <= 0.0) return ExponentialRiseNoFit{};

    std::vector<double> g(n);
    double lo = std::log(dt);
    double hi = std::log(last_time);
    const double reach = (hi - lo) * exponential_rise_cpp::phi;
    double x1 = hi - reach;
    double x2 = lo + reach;
    double f1 = exponential_rise_cpp::cost(y, g, dt, std::exp(x1));
    double f2 = exponential_rise_cpp::cost(y, g, dt, std::exp(x2));
    for (int step = 0; step < 200; ++step) {
        if (f1 <= f2) {
            const double p = (x2 - lo) * (-exponential_rise_cpp::phi) + x2;
            hi = x2;
            x2 = x1;
            f2 = f1;
            x1 = p;
            f1 = exponential_rise_cpp::cost(y, g, dt, std::exp(p));
        } else {
            const double p = (hi - x1) * exponential_rise_cpp::phi + x1;
            lo = x1;
            x1 = x2;
            f1 = f2;
            x2 = p;
            f2 = exponential_rise_cpp::cost(y, g, dt, std::exp(p));
        }
    }
    const double tau = std::exp((hi + lo) * 0.5);

    exponential_rise_cpp::fill_basis(g, dt, tau);
    const exponential_rise_cpp::LinearFit fit = exponential_rise_cpp::linear_fit(y, g);
    if (fit.degenerate || !std::isfinite(fit.a) || !std::isfinite(fit.b)) {
        return ExponentialRiseNoFit{};
    }
    double error_sum = 0.0;
    std::size_t weighed = 0;
    for (std::size_t j = 0; j < n; ++j) {
        if (std::fabs(y[j]) < exponential_rise_cpp::epsilon) continue;
        error_sum += std::fabs(((g[j] * fit.b + fit.a) - y[j]) / y[j]);
        ++weighed;
    }
    if (weighed == 0) return ExponentialRiseNoFit{};
    return ExponentialRise{fit.a, fit.b, tau,
                           (error_sum / static_cast<double>(weighed)) * 100.0};
}

}  // namespace tavrolin::core
