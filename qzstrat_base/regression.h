// Least-squares helpers shared by every strategy library: the mean, the r2 of a
// quadratic or straight-line fit, the slope of a parabola, a polynomial fit,
// and a one-pass fitter for windows that all end at the same candle.
//
//   std::vector<double> c = qz::polyfit(x, y, 2);      // a, b, c (highest power first)
//   double r2 = qz::r2_metric_quad(xi, y, c);
//   double slope = qz::qtrend(c[0], c[1], n);          // 2*a*n + b
//
//   qz::GrowingWindowFit fit(prices);                  // prices.back() ends every window
//   for (n = 4; n <= 400; n += 4) { auto w = fit.quad(n); ... }   // O(1) a step
//
// Abscissae are positions 0, 1, ..., n - 1 of a window, oldest first.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qz {

// Plain running sum in order, divided by the count. Throws std::domain_error
// for an empty sequence.
double mean(std::span<const double> values);

// 1 - ssr / sst of the fitted a*i^2 + b*i + c (coeffs highest power first) over
// the positions `x`, which also index `y`; 1.0 when sst is not above 0.0. Not
// clamped. Throws std::out_of_range for too few coefficients or a position
// outside `y`, std::domain_error for an empty `y`.
double r2_metric_quad(std::span<const std::int64_t> x, std::span<const double> y,
                      std::span<const double> coeffs);
// The same for the line a*i + b.
double r2_metric_lin(std::span<const std::int64_t> x, std::span<const double> y,
                     std::span<const double> coeffs);

// Slope 2*a*x + b of the parabola a*x^2 + b*x + c at `x`.
double qtrend(double a, double b, std::int64_t x);

// Least-squares polynomial of degree `deg` through (x, y), coefficients highest
// power first. Solved on centred and scaled abscissae with a complete
// orthogonal decomposition, so too few points give the minimum-norm solution
// instead of failing. Throws std::invalid_argument for no points or sizes
// that differ.
std::vector<double> polyfit(std::span<const double> x, std::span<const double> y, int deg);
// The same over the positions 0, 1, ..., y.size() - 1.
std::vector<double> polyfit_positions(std::span<const double> y, int deg);

// Least-squares fits over the windows that end with the last element of a
// series and reach back n elements, for growing n. Extending a window costs
// O(1), so a whole search costs about one pass over its longest window.
//
// The sums are taken relative to a reference price (the mean of the longest
// window, given up front) and the fit is solved in discrete orthogonal
// polynomials about the window's centre, which keeps it accurate for windows of
// thousands of candles at any price level. A residual below the rounding noise
// of the sums counts as zero, so a perfect fit scores exactly 1.0, as it does
// when the residuals are summed one by one.
class GrowingWindowFit {
 public:
  struct Fit {
    double a = 0.0, b = 0.0, c = 0.0;  // highest power first; a is 0.0 for a line
    double r2 = 1.0;
  };

  // `series`: the prices, oldest first; its last element is the newest price of
  // every window. `longest`: the longest window that will be asked for (its
  // mean is the reference price); 0 means the whole series.
  explicit GrowingWindowFit(std::span<const double> series, std::size_t longest = 0);

  // The fit over the newest n elements. n must not shrink between calls and
  // must be between 1 and the series length (std::out_of_range otherwise).
  Fit quad(std::size_t n);
  Fit lin(std::size_t n);

 private:
  void extend_to(std::size_t n);

  std::span<const double> series_;
  double ref_ = 0.0;
  std::size_t count_ = 0;
  // Sums over k = 0 (newest) .. count_-1 of y', k*y', k^2*y' and y'^2 with y' = y - ref_.
  double sy_ = 0.0, sky_ = 0.0, skky_ = 0.0, syy_ = 0.0;
};

}  // namespace qz
