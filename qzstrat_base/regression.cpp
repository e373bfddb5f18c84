#include "qzstrat_base/regression.h"

#include "qzstrat_base/price_view.h"

#include <Eigen/Dense>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace qz {

double mean(std::span<const double> values) {
  if (values.empty()) throw std::domain_error("mean(): division by zero (no values)");
  double sum = 0.0;
  for (double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

namespace {

double coeff_at(std::span<const double> coeffs, std::size_t i, const char* who) {
  if (i >= coeffs.size())
    throw std::out_of_range(std::string(who) + ": needs " + std::to_string(i + 1) + " coefficients, got " +
                            std::to_string(coeffs.size()));
  return coeffs[i];
}

double price_at(std::span<const double> y, std::int64_t i, const char* who) {
  if (i < 0 || static_cast<std::size_t>(i) >= y.size())
    throw std::out_of_range(std::string(who) + ": position " + std::to_string(i) + " outside " +
                            std::to_string(y.size()) + " prices");
  return y[static_cast<std::size_t>(i)];
}

// Shared tail of both metrics: `fitted` gives the fitted value at a position.
template <class Fitted>
double r2_metric(std::span<const std::int64_t> x, std::span<const double> y, const char* who, Fitted fitted) {
  const double y_mean = mean(y);
  double sst = 0.0;
  for (std::int64_t i : x) {
    const double d = price_at(y, i, who) - y_mean;
    sst += d * d;
  }
  double ssr = 0.0;
  for (std::int64_t i : x) {
    const double d = price_at(y, i, who) - fitted(static_cast<double>(i));
    ssr += d * d;
  }
  if (sst > 0.0) return 1.0 - (ssr / sst);
  return 1.0;
}

}  // namespace

double r2_metric_quad(std::span<const std::int64_t> x, std::span<const double> y,
                      std::span<const double> coeffs) {
  const double a = coeff_at(coeffs, 0, "r2_metric_quad");
  const double b = coeff_at(coeffs, 1, "r2_metric_quad");
  const double c = coeff_at(coeffs, 2, "r2_metric_quad");
  return r2_metric(x, y, "r2_metric_quad", [&](double i) { return ((a * i) * i + b * i) + c; });
}

double r2_metric_lin(std::span<const std::int64_t> x, std::span<const double> y,
                     std::span<const double> coeffs) {
  const double a = coeff_at(coeffs, 0, "r2_metric_lin");
  const double b = coeff_at(coeffs, 1, "r2_metric_lin");
  return r2_metric(x, y, "r2_metric_lin", [&](double i) { return (a * i) + b; });
}

namespace {

void check_fit_input(std::size_t xs, std::size_t ys, int deg) {
  if (deg < 0) throw std::invalid_argument("polyfit(): negative degree");
  if (xs != ys)
    throw std::invalid_argument("polyfit(): " + std::to_string(xs) + " abscissae for " + std::to_string(ys) +
                                " values");
  if (ys == 0) throw std::invalid_argument("polyfit(): no points to fit");
}

// What a fit takes from its abscissae and degree alone: the Vandermonde
// matrix of t = (x - centre) / half-width (which keeps its columns of
// similar size), its columns scaled to unit length, and its decomposition.
// Each thread keeps its last ones, so a fit of the same size allocates none
// of the matrices again, and a fit over the same positions decomposes nothing
// again: the stop-loss check fits the same positions at every candle.
struct PolyDesign {
  double centre = 0.0, half = 1.0;
  int deg = -1;
  Eigen::MatrixXd v;
  Eigen::VectorXd scale;
  Eigen::CompleteOrthogonalDecomposition<Eigen::MatrixXd> cod;
  Eigen::VectorXd rhs;

  void prepare(std::span<const double> x, int degree);
  std::vector<double> solve(std::span<const double> y);
};

void PolyDesign::prepare(std::span<const double> x, int degree) {
  deg = degree;
  const Eigen::Index n = static_cast<Eigen::Index>(x.size());
  const int cols = deg + 1;
  double xmin = x[0], xmax = x[0];
  for (double v : x) xmin = std::min(xmin, v), xmax = std::max(xmax, v);
  centre = 0.5 * (xmin + xmax);
  half = 0.5 * (xmax - xmin);
  if (!(half > 0.0)) half = 1.0;
  v.resize(n, cols);
  for (Eigen::Index i = 0; i < n; ++i) {
    const double t = (x[static_cast<std::size_t>(i)] - centre) / half;
    double p = 1.0;
    for (int j = cols - 1; j >= 0; --j) {
      v(i, j) = p;
      p *= t;
    }
  }
  scale = v.colwise().norm().transpose();
  for (int j = 0; j < cols; ++j) {
    if (!(scale(j) > 0.0)) scale(j) = 1.0;
    v.col(j) /= scale(j);
  }
  cod.compute(v);
}

std::vector<double> PolyDesign::solve(std::span<const double> y) {
  // Fitting y less its mean leaves the solver only the variation.
  double ymean = 0.0;
  for (double w : y) ymean += w;
  ymean /= static_cast<double>(y.size());
  if (!std::isfinite(ymean)) ymean = 0.0;
  const Eigen::Index n = static_cast<Eigen::Index>(y.size());
  rhs.resize(n);
  for (Eigen::Index i = 0; i < n; ++i) rhs(i) = y[static_cast<std::size_t>(i)] - ymean;
  Eigen::VectorXd d = cod.solve(rhs);
  d = d.cwiseQuotient(scale);  // coefficients of t^deg .. t^0
  d(deg) += ymean;

  // Back to powers of x: p(x) = sum d_j ((x - centre) / half)^j, by Horner on
  // coefficient vectors (highest power first).
  std::vector<double> out{d(0)};
  const double s1 = 1.0 / half, s0 = -centre / half;  // t = s1 * x + s0
  for (int j = 1; j <= deg; ++j) {
    std::vector<double> next(out.size() + 1, 0.0);
    for (std::size_t k = 0; k < out.size(); ++k) {
      next[k] += out[k] * s1;
      next[k + 1] += out[k] * s0;
    }
    next.back() += d(j);
    out = std::move(next);
  }
  return out;
}

}  // namespace

std::vector<double> polyfit(std::span<const double> x, std::span<const double> y, int deg) {
  check_fit_input(x.size(), y.size(), deg);
  thread_local PolyDesign design;
  design.prepare(x, deg);
  return design.solve(y);
}

std::vector<double> polyfit_positions(std::span<const double> y, int deg) {
  check_fit_input(y.size(), y.size(), deg);
  // The design of the positions 0 .. n-1, one kept per degree (the stop-loss
  // check fits BTC's parabola and the coins' lines over windows of one size),
  // while the size stays: the same matrix decomposes the same way.
  struct Kept {
    PolyDesign design;
    std::size_t points = 0;  // 0: none kept
  };
  thread_local std::array<Kept, 3> kept;
  Kept& k = kept[static_cast<std::size_t>(std::min(deg, 2))];
  if (k.points != y.size() || k.design.deg != deg) {
    k.points = 0;  // none kept, should prepare() throw
    std::vector<double> x(y.size());
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<double>(i);
    k.design.prepare(x, deg);
    k.points = y.size();
  }
  return k.design.solve(y);
}

namespace {

// Any price of the window's level conditions the sums; the midpoint of its
// ends costs no pass over the window.
double reference_price(double oldest, double newest) {
  const double m = 0.5 * (oldest + newest);
  return std::isfinite(m) ? m : 0.0;
}

}  // namespace

WindowTerms window_terms(std::size_t count, bool quadratic) {
  WindowTerms t{};
  const double n = static_cast<double>(static_cast<std::ptrdiff_t>(count));
  t.m = 0.5 * (n - 1.0);
  t.q = (n * n - 1.0) * (1.0 / 12.0);
  t.suu = n * t.q;
  t.spp = n * (n * n - 1.0) * (n * n - 4.0) * (1.0 / 180.0);
  // One division for the three normalisers.
  if (quadratic && t.spp > 0.0) {
    const double inv = 1.0 / ((n * t.suu) * t.spp);
    t.inv_n = (t.suu * t.spp) * inv;
    t.inv_suu = (n * t.spp) * inv;
    t.inv_spp = (n * t.suu) * inv;
  } else if (t.suu > 0.0) {
    const double inv = 1.0 / (n * t.suu);
    t.inv_n = t.suu * inv;
    t.inv_suu = n * inv;
  } else {
    t.inv_n = 1.0 / n;
  }
  return t;
}

namespace {

std::array<WindowTerms, kTabledWindows> window_terms_of_each_length(bool quadratic) {
  std::array<WindowTerms, kTabledWindows> table;
  for (std::size_t count = 0; count < kTabledWindows; ++count) table[count] = window_terms(count, quadratic);
  return table;
}

}  // namespace

const WindowTerms* window_terms_table(bool quadratic) {
  static const std::array<WindowTerms, kTabledWindows> quad = window_terms_of_each_length(true);
  static const std::array<WindowTerms, kTabledWindows> line = window_terms_of_each_length(false);
  return quadratic ? quad.data() : line.data();
}

GrowingWindowFit::GrowingWindowFit(std::span<const double> series, std::size_t longest)
    : size_(series.size()) {
  if (longest == 0 || longest > series.size()) longest = series.size();
  if (longest > 0) {
    newest_ = &series.back();
    ref_ = reference_price(series[series.size() - longest], series.back());
  }
}

GrowingWindowFit::GrowingWindowFit(const PriceView& view, std::int64_t last_row, std::size_t longest)
    : size_(longest), view_(&view), last_row_(last_row) {
  if (!view.has_window(last_row, static_cast<std::int64_t>(longest)))
    throw std::out_of_range("GrowingWindowFit: the " + std::to_string(longest) + " rows ending with row " +
                            std::to_string(last_row) + " do not all carry a price");
  if (longest > 0) {
    newest_ = view.raw_data(last_row);
    stride_ = view.raw_stride();
    ref_ = reference_price(price(longest - 1), price(0));
  }
}

double GrowingWindowFit::carried_price(std::size_t k) {
  const std::int64_t row = last_row_ - static_cast<std::int64_t>(k);
  // Windows grow towards older rows: a gap's rows are met newest first, and
  // all of them carry the price of the row before the gap.
  if (row > gap_end_ || row <= gap_row_) {
    gap_end_ = row;
    gap_row_ = row;
    while (!is_price(*view_->raw_data(gap_row_))) --gap_row_;
  }
  return *view_->raw_data(gap_row_);
}

void GrowingWindowFit::bad_window(std::size_t n) const {
  if (n == 0 || n > size_)
    throw std::out_of_range("GrowingWindowFit: window of " + std::to_string(n) + " rows over a series of " +
                            std::to_string(size_));
  throw std::out_of_range("GrowingWindowFit: windows must not shrink (" + std::to_string(n) + " after " +
                          std::to_string(count_) + ")");
}

}  // namespace qz
