// The straight-line least-squares fit built from sums of deviations, as the
// MA3 and rebalancing strategies fit their linear trends (the quadratic
// searches use polyfit instead, see regression.h).
//
//   std::vector<double> x{0, 1, 2, 3}, y{1.0, 3.0, 2.0, 4.0};
//   qz::LineFit f = qz::coefficients(x, y);   // b0 1.3, b1 0.8, cor 0.64, y_mean 2.5
//
// The spreads are plain sums (never divided by a count); every sum adds its
// terms in sequence order onto 0.
#pragma once

#include <span>

namespace qz {

// Sum of (v - mean)^2 over `values`; 0.0 for none.
double variance(std::span<const double> values, double mean);

// Sum of (x[k] - x_mean) * (y[k] - y_mean) over k < x.size(). Throws
// std::out_of_range when `y` is shorter than `x`.
double covariance(std::span<const double> x, double x_mean, std::span<const double> y, double y_mean);

// r2 of a line fit: cov^2 / (var_x * var_y). A flat series (var_y exactly 0.0)
// is a perfect fit: `flat` is set and the value is 1.0; its text form in a
// trend cache is the single digit "1".
struct R2 {
  double value = 0.0;
  bool flat = false;
};
R2 r2_metric(double cov, double var_x, double var_y);

struct LineFit {
  double b0 = 0.0;      // intercept, the line at x = 0
  double b1 = 0.0;      // slope per unit of x
  R2 cor;               // r2 of the fit
  double y_mean = 0.0;  // mean of y
};

// Least-squares line through (x, y). Throws std::domain_error for no points
// (mean of nothing) and std::out_of_range when `y` is shorter than `x`. All x
// equal gives a slope and r2 that are not numbers (nan), never an exception.
LineFit coefficients(std::span<const double> x, std::span<const double> y);

// coefficients() over the positions 0, 1, ..., y.size() - 1, to the last bit,
// in two passes over `y` and without the positions as values: the window
// searches fit hundreds of windows a check. Throws std::domain_error for no
// points.
LineFit coefficients_positions(std::span<const double> y);

}  // namespace qz
