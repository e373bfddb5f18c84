#include "qzstrat_base/least_squares.h"

#include <stdexcept>
#include <string>

#include "qzstrat_base/regression.h"

namespace qz {

double variance(std::span<const double> values, double mean) {
  double sum = 0.0;
  for (double v : values) {
    const double d = v - mean;
    sum += d * d;
  }
  return sum;
}

double covariance(std::span<const double> x, double x_mean, std::span<const double> y, double y_mean) {
  if (y.size() < x.size())
    throw std::out_of_range("covariance(): " + std::to_string(x.size()) + " x values but only " +
                            std::to_string(y.size()) + " y values");
  double sum = 0.0;
  for (std::size_t k = 0; k < x.size(); ++k) sum += (x[k] - x_mean) * (y[k] - y_mean);
  return sum;
}

R2 r2_metric(double cov, double var_x, double var_y) {
  if (var_y == 0.0) return R2{1.0, true};
  return R2{(cov * cov) / (var_x * var_y), false};
}

namespace {

LineFit line_from_sums(double x_mean, double y_mean, double cov, double var_x, double var_y) {
  LineFit f;
  // A zero var_x (all x equal) gives nan or inf here, never a trap: the
  // callers' windows always hold distinct positions.
  f.b1 = cov / var_x;
  f.b0 = y_mean - f.b1 * x_mean;
  f.cor = r2_metric(cov, var_x, var_y);
  f.y_mean = y_mean;
  return f;
}

}  // namespace

LineFit coefficients(std::span<const double> x, std::span<const double> y) {
  const double x_mean = mean(x);
  const double y_mean = mean(y);
  const double cov = covariance(x, x_mean, y, y_mean);
  const double var_x = variance(x, x_mean);
  const double var_y = variance(y, y_mean);
  return line_from_sums(x_mean, y_mean, cov, var_x, var_y);
}

LineFit coefficients_positions(std::span<const double> y) {
  const double y_mean = mean(y);
  const std::size_t count = y.size();
  // The positions' sum, 0 + 1 + ... + (count - 1), is a whole number that a
  // double holds exactly at every step: adding them up gives this very value.
  // The product of two neighbouring whole numbers is even, so the integer
  // division is exact.
  // NOLINTNEXTLINE(bugprone-integer-division): exact, see above
  const double x_mean = static_cast<double>(count * (count - 1) / 2) / static_cast<double>(count);
  // The three sums of coefficients(), each in its own order, in one pass.
  double cov = 0.0, var_x = 0.0, var_y = 0.0;
  for (std::size_t k = 0; k < count; ++k) {
    const double dx = static_cast<double>(k) - x_mean;
    const double dy = y[k] - y_mean;
    cov += dx * dy;
    var_x += dx * dx;
    var_y += dy * dy;
  }
  return line_from_sums(x_mean, y_mean, cov, var_x, var_y);
}

}  // namespace qz
