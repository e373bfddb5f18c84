// The arithmetic of one trend search as the floor program (floor.cpp) does
// it: what fitting a search's windows costs at least, written out plainly
// so that the project's own fits never move the floor. For every window (its
// lengths first, first + step, ...; each ends with the newest close) four
// running sums over its closes, the least-squares solution in orthogonal
// polynomials about the window's centre, its r2 and the slope one candle
// past the newest in percent of the newest close; the window with the best
// r2 wins (ties go to the longer one), as in the searches of qzstrat_base.
//
//   const qz::bench::Searches s{.quad = true, .first = 8, .step = 4, .windows = 17, .count = 1};
//   qz::bench::FloorFit best = qz::bench::floor_search(&closes.back(), 1, s);
#pragma once

#include <cstddef>
#include <cstdint>

namespace qz::bench {

// `count` searches of one kind, as the census counted them (fit_census.cpp).
struct Searches {
  bool quad = true;  // parabolas, else straight lines
  std::int64_t first = 0, step = 0, windows = 0, count = 0;
};

struct FloorFit {
  double r2 = -1.0;
  double trend = 0.0;
};

// One search over the closes newest[0], newest[-stride], newest[-2 * stride],
// ... (newest first); the longest window must lie within them.
inline FloorFit floor_search(const double* newest, std::ptrdiff_t stride, const Searches& s) {
  const std::int64_t longest = s.first + (s.windows - 1) * s.step;
  const auto close = [&](std::int64_t back) { return newest[-back * stride]; };
  // Sums relative to a price of the window's level keep them accurate.
  const double ref = 0.5 * (close(longest - 1) + close(0));
  const double per_cent = 100.0 / close(0);
  double sy = 0.0, sky = 0.0, skky = 0.0, syy = 0.0;
  FloorFit best;
  std::int64_t k = 0;
  for (std::int64_t w = 0; w < s.windows; ++w) {
    const std::int64_t n = s.first + w * s.step;
    for (; k < n; ++k) {
      const double y = close(k) - ref;
      const double kd = static_cast<double>(k);
      sy += y;
      sky += kd * y;
      skky += kd * kd * y;
      syy += y * y;
    }
    // y = c0 + c1 u + c2 (u^2 - q) with u = k - m; one division for the three.
    const double nd = static_cast<double>(n);
    const double m = 0.5 * (nd - 1.0);
    const double q = (nd * nd - 1.0) / 12.0;
    const double suu = nd * q;
    const double spp = s.quad ? suu * (nd * nd - 4.0) / 15.0 : 0.0;
    double c0, c1 = 0.0, c2 = 0.0;
    if (spp > 0.0) {
      const double inv = 1.0 / (nd * suu * spp);
      c0 = sy * (suu * spp) * inv;
      c1 = (sky - m * sy) * (nd * spp) * inv;
      c2 = (skky - 2.0 * m * sky + (m * m - q) * sy) * (nd * suu) * inv;
    } else if (suu > 0.0) {
      const double inv = 1.0 / (nd * suu);
      c0 = sy * suu * inv;
      c1 = (sky - m * sy) * nd * inv;
    } else {
      c0 = sy / nd;
    }
    const double sst = syy - c0 * sy;
    const double ssr = sst - c1 * c1 * suu - c2 * c2 * spp;
    const double r2 = sst > 0.0 ? 1.0 - ssr / sst : 1.0;
    // In x = n - 1 - k, counted from the window's oldest close, the slope at x = n.
    const double trend = (2.0 * c2 * (nd - m) - c1) * per_cent;
    if (r2 >= best.r2) best = FloorFit{r2, trend};
  }
  return best;
}

}  // namespace qz::bench
