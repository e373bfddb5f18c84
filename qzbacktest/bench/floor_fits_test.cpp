// The floor's fits compute what the searches of qzstrat_base compute: the
// same windows, the same best r2 and trend, so the floor counts the whole of
// a search's arithmetic and no less.
#include "qzbacktest/bench/floor_fits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "qzstrat_base/regression.h"

namespace qz::bench {
namespace {

// The best window as the project's own fitter finds it.
FloorFit project_search(const std::vector<double>& closes, const Searches& s) {
  const std::int64_t longest = s.first + (s.windows - 1) * s.step;
  GrowingWindowFit fitter(std::span<const double>(closes), static_cast<std::size_t>(longest));
  FloorFit best;
  for (std::int64_t w = 0; w < s.windows; ++w) {
    const std::int64_t n = s.first + w * s.step;
    const GrowingWindowFit::Fit f =
        s.quad ? fitter.quad(static_cast<std::size_t>(n)) : fitter.lin(static_cast<std::size_t>(n));
    const double trend = qtrend(f.a, f.b, n) * (100.0 / closes.back());
    if (f.r2 >= best.r2) best = FloorFit{f.r2, trend};
  }
  return best;
}

TEST(FloorFits, FindTheSearchesBestWindowWithItsTrend) {
  // The searches of a QuadReg run: long and short parabolas and lines.
  const Searches kinds[] = {
      {true, 8, 4, 17, 1}, {true, 4, 2, 5, 1}, {false, 8, 4, 16, 1}, {false, 4, 4, 2, 1}};
  std::mt19937_64 gen(3);
  std::normal_distribution<double> step(0.0, 0.01);
  for (const double start : {0.02, 9000.0}) {
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<double> closes(72);
      double price = start;
      // Waves under the noise, so that the best window moves from trial to trial.
      for (std::size_t i = 0; i < closes.size(); ++i)
        closes[i] = price *=
            std::exp(step(gen) + 0.01 * std::sin(0.1 * (trial + 1) * static_cast<double>(i)));
      for (const Searches& s : kinds) {
        SCOPED_TRACE(std::string(s.quad ? "quad " : "lin ") + std::to_string(s.first) + " start " +
                     std::to_string(start) + " trial " + std::to_string(trial));
        const FloorFit want = project_search(closes, s);
        const FloorFit got = floor_search(&closes.back(), 1, s);
        EXPECT_NEAR(got.r2, want.r2, 1e-9);
        EXPECT_NEAR(got.trend, want.trend, 1e-9 * (1.0 + std::abs(want.trend)));
      }
    }
  }
}

TEST(FloorFits, ReadEveryStrideThClose) {
  // Closes interleaved with other columns, as in the floor's table.
  constexpr std::size_t kRows = 40, kStride = 7;
  std::vector<double> plain(kRows), table(kRows * kStride, -1.0);
  for (std::size_t i = 0; i < kRows; ++i) {
    const double x = static_cast<double>(i);
    table[i * kStride + 4] = plain[i] = 100.0 + std::sin(0.3 * x) + 0.01 * x * x;
  }
  const Searches s{true, 8, 4, 9, 1};
  const FloorFit want = floor_search(&plain.back(), 1, s);
  const FloorFit got = floor_search(&table[(kRows - 1) * kStride + 4], kStride, s);
  EXPECT_EQ(got.r2, want.r2);
  EXPECT_EQ(got.trend, want.trend);
}

}  // namespace
}  // namespace qz::bench
