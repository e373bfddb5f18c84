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
//   qz::GrowingWindowFit fit(usdt, newest_row, 400);   // the same, in place in a PriceView
//
// Abscissae are positions 0, 1, ..., n - 1 of a window, oldest first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "qzstrat_base/is_price.h"

namespace qz {

class PriceView;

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
inline double qtrend(double a, double b, std::int64_t x) { return ((2.0 * a) * static_cast<double>(x)) + b; }

// Least-squares polynomial of degree `deg` through (x, y), coefficients highest
// power first. Solved on centred and scaled abscissae with a complete
// orthogonal decomposition, so too few points give the minimum-norm solution
// instead of failing. Throws std::invalid_argument for no points or sizes
// that differ.
std::vector<double> polyfit(std::span<const double> x, std::span<const double> y, int deg);
// The same over the positions 0, 1, ..., y.size() - 1.
std::vector<double> polyfit_positions(std::span<const double> y, int deg);

// What the fit of a window of n = `count` elements needs of its length
// alone: the positions' centre m, q = (n^2 - 1) / 12, the sums suu of u^2 and
// spp of (u^2 - q)^2 (u = k - m), and the normalisers of the quadratic fit
// (or the line's: inv_spp 0.0) taken from one division. n = 0 gives values
// that are not numbers; no window has that length.
struct WindowTerms {
  double m, q, suu, spp, inv_n, inv_suu, inv_spp;
};
WindowTerms window_terms(std::size_t count, bool quadratic);
// window_terms() of the lengths below kTabledWindows, the same values worked
// out once per process: a search asks for the same few dozen lengths for
// every pair at every candle, and the division is most of their cost.
inline constexpr std::size_t kTabledWindows = 1024;
const WindowTerms* window_terms_table(bool quadratic);
// The same tables, without a call per window.
inline const WindowTerms* tabled_window_terms(bool quadratic) {
  static const WindowTerms* const quad = window_terms_table(true);
  static const WindowTerms* const line = window_terms_table(false);
  return quadratic ? quad : line;
}

// Least-squares fits over the windows that end with the last element of a
// series and reach back n elements, for growing n. Extending a window costs
// O(1), so a whole search costs about one pass over its longest window.
//
// The sums are taken relative to a reference price (the midpoint of the
// oldest and the newest price of the longest window, given up front) and the
// fit is solved in discrete orthogonal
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
  // ends give the reference price); 0 means the whole series.
  explicit GrowingWindowFit(std::span<const double> series, std::size_t longest = 0);
  // The same over the prices of `view` up to `last_row`, read in place as the
  // view gives them (a missing candle counts as an unchanged one), without a
  // copy. The windows reach back `longest` rows at most; the view must have
  // that window (PriceView::has_window, std::out_of_range otherwise) and must
  // outlive the fitter.
  GrowingWindowFit(const PriceView& view, std::int64_t last_row, std::size_t longest);

  // The fit over the newest n elements. n must not shrink between calls and
  // must be between 1 and the series length (std::out_of_range otherwise).
  // Inline, into the search's loop: a search calls them about a hundred
  // times, a few new prices each.
  [[gnu::always_inline]] Fit quad(std::size_t n) {
    extend_to(n);
    return solve(true);
  }
  [[gnu::always_inline]] Fit lin(std::size_t n) {
    extend_to(n);
    return solve(false);
  }

 private:
  [[noreturn]] void bad_window(std::size_t n) const;
  [[gnu::always_inline]] void extend_to(std::size_t n);
  [[gnu::always_inline]] Fit solve(bool quadratic) const;
  // The price k rows before the newest one.
  double price(std::size_t k) {
    const double y = newest_[-static_cast<std::ptrdiff_t>(k) * stride_];
    return is_price(y) ? y : carried_price(k);
  }
  // A row of the view without a price of its own: the last price before it.
  double carried_price(std::size_t k);

  // The series, newest element first: newest_[-k * stride_] for k < size_.
  const double* newest_ = nullptr;
  std::ptrdiff_t stride_ = 1;
  std::size_t size_ = 0;
  // Elements are read as they stand: always in a series, in a view until a
  // row without a price of its own is met; from then on through price().
  bool as_read_ = true;
  // Reading a view: its row of newest_, and the last gap filled (rows after
  // gap_row_ up to gap_end_ carry gap_row_'s price).
  const PriceView* view_ = nullptr;
  std::int64_t last_row_ = 0;
  std::int64_t gap_row_ = 0, gap_end_ = -1;
  double ref_ = 0.0;
  std::size_t count_ = 0;
  // Sums over k = 0 (newest) .. count_-1 of y', k*y', k^2*y' and y'^2 with y' = y - ref_.
  double sy_ = 0.0, sky_ = 0.0, skky_ = 0.0, syy_ = 0.0;
};

[[gnu::always_inline]] inline void GrowingWindowFit::extend_to(std::size_t n) {
  if (n == 0 || n > size_ || n < count_) bad_window(n);
  // The sums in locals: the rare call for a gap could otherwise make the
  // compiler keep them in memory across every step.
  double sy = sy_, sky = sky_, skky = skky_, syy = syy_;
  const double ref = ref_;
  // One loop for both ways of reading, so both add the same terms in the
  // same order.
  const auto add = [&](auto read) {
    for (std::size_t k = count_; k < n; ++k) {
      // A signed count converts in one instruction; the value is the same.
      const double kd = static_cast<double>(static_cast<std::ptrdiff_t>(k));
      const double y = read(k) - ref;
      sy += y;
      sky += kd * y;
      skky += (kd * kd) * y;
      syy += y * y;
    }
  };
  if (as_read_) {
    // Straight from memory, no call per element; whether every element was
    // a price is noted on the side, off the sums' path. Gaps are rare: a
    // step that met one is done again the carrying way, from the sums before it.
    const double* newest = newest_;
    const std::ptrdiff_t stride = stride_;
    const double sy0 = sy, sky0 = sky, skky0 = skky, syy0 = syy;
    bool all_prices = true;
    add([&](std::size_t k) {
      const double v = newest[-static_cast<std::ptrdiff_t>(k) * stride];
      all_prices &= is_price(v);
      return v;
    });
    if (!all_prices && view_ != nullptr) {
      sy = sy0, sky = sky0, skky = skky0, syy = syy0;
      as_read_ = false;
    }
  }
  if (!as_read_) add([this](std::size_t k) { return price(k); });
  count_ = n;
  sy_ = sy, sky_ = sky, skky_ = skky, syy_ = syy;
}

// Solves the fit about the window centre in the discrete orthogonal
// polynomials 1, u, u^2 - q (u = k - m, k counted back from the newest row) and
// converts it to powers of x = n - 1 - k.
[[gnu::always_inline]] inline GrowingWindowFit::Fit GrowingWindowFit::solve(bool quadratic) const {
  const WindowTerms t =
      count_ < kTabledWindows ? tabled_window_terms(quadratic)[count_] : window_terms(count_, quadratic);
  const double m = t.m, q = t.q, suu = t.suu, spp = t.spp;
  const double inv_n = t.inv_n, inv_suu = t.inv_suu, inv_spp = t.inv_spp;
  const double suy = sky_ - m * sy_;
  const double suuy = skky_ - 2.0 * m * sky_ + m * m * sy_;
  const double c0 = sy_ * inv_n;
  const double c1 = suy * inv_suu;
  const double c2 = quadratic ? (suuy - q * sy_) * inv_spp : 0.0;

  // y' = c2 (u^2 - q) + c1 u + c0 with u = m - x.
  Fit f;
  f.a = c2;
  f.b = -c1 - 2.0 * c2 * m;
  f.c = ((c2 * m * m + c1 * m) + (c0 - c2 * q)) + ref_;

  const double sst = syy_ - c0 * sy_;
  const double explained = c1 * c1 * suu + c2 * c2 * spp;
  double ssr = sst - explained;
  // Residuals below what the sums can resolve are a perfect fit.
  const double noise = 1e-12 * syy_;
  if (ssr <= noise) ssr = 0.0;
  f.r2 = sst > 0.0 ? 1.0 - (ssr / sst) : 1.0;
  return f;
}

}  // namespace qz
