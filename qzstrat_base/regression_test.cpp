#include "qzstrat_base/regression.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "qzstrat_base/price_view.h"
#include "testsupport/pair_builder.h"

namespace qz {
namespace {

TEST(Mean, AddsInOrderWithoutCompensation) {
  const std::vector<double> a{1.0, 2.0, 4.0};
  EXPECT_EQ(mean(a), 2.3333333333333335);
  // 1.0 is lost against 1e16 before -1e16 cancels it.
  const std::vector<double> b{1e16, 1.0, -1e16};
  EXPECT_EQ(mean(b), 0.0);
  EXPECT_THROW(mean(std::vector<double>{}), std::domain_error);
}

struct R2Case {
  const char* what;
  std::vector<std::int64_t> x;
  std::vector<double> y;
  std::vector<double> coeffs;
  bool quad;
  double cor;
};

TEST(R2Metric, Table) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<R2Case> cases{
      {"perfect parabola", {0, 1, 2, 3, 4}, {5, 4, 7, 14, 25}, {2.0, -3.0, 5.0}, true, 1.0},
      {"straight line", {0, 1, 2}, {1, 2, 4}, {1.5, 0.8333333333333334}, false, 0.9642857142857143},
      {"equal prices ignore the coefficients", {0, 1, 2}, {5, 5, 5}, {1.0, 2.0, 3.0}, true, 1.0},
      {"not clamped", {0, 1, 2}, {0, 1, 2}, {0.0, 0.0, 10.0}, true, -121.5},
      {"mean over all of y, sums over x", {0, 1}, {1, 3, 5}, {0.0, 0.0, 2.0}, true, 0.5},
      {"no positions", {}, {1, 2}, {0.0, 0.0, 0.0}, true, 1.0},
      {"a price that is not a number", {0, 1, 2}, {1, nan, 2}, {0.0, 1.0}, false, 1.0},
  };
  for (const auto& c : cases) {
    const double got = c.quad ? r2_metric_quad(c.x, c.y, c.coeffs) : r2_metric_lin(c.x, c.y, c.coeffs);
    EXPECT_DOUBLE_EQ(got, c.cor) << c.what;
  }
}

TEST(R2Metric, TinyButPositiveSpreadIsDividedNotTreatedAsFlat) {
  // Three prices of 0.1 have a mean of 0.10000000000000002, so sst > 0.
  const std::vector<std::int64_t> x{0, 1, 2};
  const std::vector<double> y{0.1, 0.1, 0.1};
  const std::vector<double> c{0.0, 0.0, 0.2};
  EXPECT_LT(r2_metric_quad(x, y, c), -1e30);
}

TEST(R2Metric, BadArgumentsFail) {
  const std::vector<std::int64_t> x{0, 3};
  const std::vector<double> y{1, 2, 3};
  EXPECT_THROW(r2_metric_quad(std::vector<std::int64_t>{0}, y, std::vector<double>{1.0, 2.0}),
               std::out_of_range);
  EXPECT_THROW(r2_metric_lin(std::vector<std::int64_t>{0}, y, std::vector<double>{1.0}), std::out_of_range);
  EXPECT_THROW(r2_metric_lin(x, y, std::vector<double>{1.0, 0.0}), std::out_of_range);
  EXPECT_THROW(
      r2_metric_lin(std::vector<std::int64_t>{}, std::vector<double>{}, std::vector<double>{1.0, 0.0}),
      std::domain_error);
}

TEST(Qtrend, SlopeOfTheParabola) {
  EXPECT_EQ(qtrend(0.5, -1.0, 10), 9.0);
  EXPECT_EQ(qtrend(0.0, 2.5, 7), 2.5);
  EXPECT_EQ(qtrend(0.0, 2.5, 0), 2.5);
}

void expect_coeffs(const std::vector<double>& got, const std::vector<double>& want, double tol) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << "coefficient " << i;
}

TEST(Polyfit, ClosedFormsHighestPowerFirst) {
  expect_coeffs(polyfit_positions(std::vector<double>{1, 2, 4, 7}, 2), {0.5, 0.5, 1.0}, 1e-12);
  expect_coeffs(polyfit_positions(std::vector<double>{1, 2, 5, 10}, 2), {1.0, 0.0, 1.0}, 1e-12);
  expect_coeffs(polyfit_positions(std::vector<double>{1, 2, 3, 4}, 1), {1.0, 1.0}, 1e-12);
  expect_coeffs(polyfit(std::vector<double>{2, 4, 6}, std::vector<double>{1, 2, 3}, 1), {0.5, 0.0}, 1e-12);
}

TEST(Polyfit, StaysAccurateAtHighPricesOverLongWindows) {
  std::vector<double> y(400);
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double x = static_cast<double>(i);
    y[i] = 61234.5 + 0.37 * x - 0.00125 * x * x;
  }
  expect_coeffs(polyfit_positions(y, 2), {-0.00125, 0.37, 61234.5}, 1e-8);
}

TEST(Polyfit, TooFewPointsGiveAnExactCurveAndNoPointsFail) {
  const std::vector<double> y{3.0, 5.0};
  const auto c = polyfit_positions(y, 2);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_NEAR(c[2], 3.0, 1e-12);
  EXPECT_NEAR(c[0] + c[1] + c[2], 5.0, 1e-12);
  EXPECT_THROW(polyfit_positions(std::vector<double>{}, 1), std::invalid_argument);
  EXPECT_THROW(polyfit(std::vector<double>{1.0}, std::vector<double>{1.0, 2.0}, 1), std::invalid_argument);
}

// A thread's fits share their working storage, and a fit over positions
// keeps the decomposition of its last size and degree: a fit gives the same
// bits whatever size and degree the fits before it had, NaN included, and
// the same bits as over the positions written out.
TEST(Polyfit, AFitDoesNotDependOnTheFitsBeforeIt) {
  const std::vector<double> a{61000.5, 61010.25, 60990.0, 61050.75, 61100.0, 61080.5};
  const std::vector<double> a2{0.5, 0.25, 9.0, -1.75, 3.0, 0.5};
  const std::vector<double> b{0.031, 0.0312, 0.0309, std::nan(""), 0.0315, 0.0318, 0.0316, 0.032, 0.0321};
  const auto same_bits = [](const std::vector<double>& x, const std::vector<double>& y) {
    ASSERT_EQ(x.size(), y.size());
    for (std::size_t i = 0; i < x.size(); ++i)
      EXPECT_EQ(std::bit_cast<std::uint64_t>(x[i]), std::bit_cast<std::uint64_t>(y[i]))
          << "coefficient " << i;
  };
  const auto positions_fit = [&](const std::vector<double>& y, int deg) {
    std::vector<double> x(y.size());
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<double>(i);
    std::vector<double> fitted = polyfit_positions(y, deg);
    same_bits(fitted, polyfit(x, y, deg));
    return fitted;
  };
  const std::vector<double> first2 = positions_fit(a, 2);
  const std::vector<double> first1 = positions_fit(a, 1);
  (void)positions_fit(b, 2);
  (void)positions_fit(std::vector<double>{5.0}, 1);
  (void)positions_fit(a, 3);
  const std::vector<double> again2 = positions_fit(a, 2);
  (void)positions_fit(a2, 2);
  (void)positions_fit(b, 1);
  (void)positions_fit(b, 1);
  const std::vector<double> again1 = positions_fit(a, 1);
  same_bits(first2, again2);
  same_bits(first1, again1);
}

// A random walk at a high price level, as real USDT prices are.
std::vector<double> random_walk(std::size_t n, double start, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> step(0.0, start * 0.004);
  std::vector<double> y(n);
  double p = start;
  for (auto& v : y) v = (p += step(gen));
  return y;
}

// Up to 400 rows, and around the longest length whose terms are tabled
// (kTabledWindows), where they start to be worked out per window.
TEST(GrowingWindowFit, AgreesWithAFreshFitOfEveryWindow) {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 3; n <= 400; ++n) lengths.push_back(n);
  for (std::size_t n = kTabledWindows - 3; n <= kTabledWindows + 3; ++n) lengths.push_back(n);
  for (double level : {0.00002137, 1.7, 43000.0}) {
    const std::vector<double> series = random_walk(kTabledWindows + 20, level, 7);
    GrowingWindowFit q(series, kTabledWindows + 3);
    GrowingWindowFit l(series, kTabledWindows + 3);
    for (std::size_t n : lengths) {
      const std::span<const double> win(series.data() + series.size() - n, n);
      std::vector<std::int64_t> x(n);
      for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<std::int64_t>(i);

      const auto ref_q = polyfit_positions(win, 2);
      const auto got_q = q.quad(n);
      const double scale = std::abs(ref_q[2]);
      EXPECT_NEAR(got_q.a, ref_q[0], 1e-9 * scale) << "n " << n << " level " << level;
      EXPECT_NEAR(got_q.b, ref_q[1], 1e-9 * scale) << "n " << n;
      EXPECT_NEAR(got_q.c, ref_q[2], 1e-9 * scale) << "n " << n;
      EXPECT_NEAR(got_q.r2, r2_metric_quad(x, win, ref_q), 1e-9) << "n " << n;

      const auto ref_l = polyfit_positions(win, 1);
      const auto got_l = l.lin(n);
      EXPECT_EQ(got_l.a, 0.0);
      EXPECT_NEAR(got_l.b, ref_l[0], 1e-9 * scale) << "n " << n;
      EXPECT_NEAR(got_l.c, ref_l[1], 1e-9 * scale) << "n " << n;
      EXPECT_NEAR(got_l.r2, r2_metric_lin(x, win, ref_l), 1e-9) << "n " << n;
    }
  }
}

TEST(GrowingWindowFit, PerfectCurvesScoreExactlyOne) {
  // Exact ties matter: the searches give equal r2 to the longer window.
  std::vector<double> line(300), parabola(300), flat(300, 0.1);
  for (std::size_t i = 0; i < 300; ++i) {
    const double x = static_cast<double>(i);
    line[i] = 27000.0 + 13.25 * x;
    parabola[i] = 1.5 + 0.01 * x - 0.0002 * x * x;
  }
  GrowingWindowFit l(line), q(parabola), f(flat);
  for (std::size_t n = 4; n <= 300; n += 4) {
    EXPECT_EQ(l.lin(n).r2, 1.0) << n;
    EXPECT_EQ(q.quad(n).r2, 1.0) << n;
    EXPECT_EQ(f.quad(n).r2, 1.0) << n;
  }
}

// The same fit to the last bit, -0.0 and nan included.
void expect_same_bits(const GrowingWindowFit::Fit& got, const GrowingWindowFit::Fit& want, std::size_t n) {
  const auto bits = [](const GrowingWindowFit::Fit& f) {
    return std::array{std::bit_cast<std::uint64_t>(f.a), std::bit_cast<std::uint64_t>(f.b),
                      std::bit_cast<std::uint64_t>(f.c), std::bit_cast<std::uint64_t>(f.r2)};
  };
  EXPECT_EQ(bits(got), bits(want)) << "n " << n << ": a " << got.a << " / " << want.a << ", b " << got.b
                                   << " / " << want.b << ", c " << got.c << " / " << want.c << ", r2 "
                                   << got.r2 << " / " << want.r2;
}

// Read in place, the fitter sees what the view gives (a gap carries the price
// before it) and fits exactly what it fits over a copy of the window. A
// longest window without a gap is read straight from the matrix; one with a
// gap anywhere is read price by price, carrying over the gaps, for all its
// windows: where the gap lies only in the longer windows, the shorter ones
// (which have none) are read that way too and must come out the same.
TEST(GrowingWindowFit, InPlaceInAViewAsOverACopy) {
  std::vector<double> walk = random_walk(120, 43000.0, 5);
  struct Case {
    const char* what;
    std::vector<std::size_t> gaps;  // rows without a price
    std::int64_t last_row;
    std::size_t longest;
  } cases[] = {
      {"no gaps", {}, 119, 80},
      {"single gaps", {30, 77, 100}, 119, 80},
      {"a run of gaps, then one more", {50, 51, 52, 53, 54, 60}, 119, 80},
      {"the newest row a gap", {118, 119}, 119, 80},
      {"the oldest row of the window a gap", {20}, 99, 80},
      {"the oldest row a gap after the first price", {1}, 100, 100},
      {"ending before the newest row", {90, 95}, 110, 80},
      {"from the first row of the matrix", {}, 79, 80},
      {"from the first row, a gap in it", {40}, 79, 80},
      {"the whole matrix", {}, 119, 120},
      {"the whole matrix, a gap at its end", {119}, 119, 120},
      {"the shortest window only", {}, 119, 1},
      {"the shortest window only, a gap", {119}, 119, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> prices = walk;
    for (std::size_t g : c.gaps) prices[g] = 0.0;
    const QZPair pair = testing::PairBuilder("ETH/BTC").btc_usdt(1.0).prices(prices).build();
    const PriceView view(pair);
    const std::vector<double> copy = view.window(c.last_row, static_cast<std::int64_t>(c.longest));
    GrowingWindowFit in_place_q(view, c.last_row, c.longest), copied_q(copy);
    GrowingWindowFit in_place_l(view, c.last_row, c.longest), copied_l(copy);
    for (std::size_t n = 1; n <= c.longest; ++n) {
      expect_same_bits(in_place_q.quad(n), copied_q.quad(n), n);
      expect_same_bits(in_place_l.lin(n), copied_l.lin(n), n);
    }
    EXPECT_THROW(in_place_q.quad(c.longest + 1), std::out_of_range);
  }
  // A window reaching rows before the first price is refused up front.
  std::vector<double> late = walk;
  for (std::size_t i = 0; i < 10; ++i) late[i] = 0.0;
  const QZPair pair = testing::PairBuilder("ETH/BTC").btc_usdt(1.0).prices(late).build();
  const PriceView view(pair);
  EXPECT_NO_THROW(GrowingWindowFit(view, 119, 110));
  EXPECT_THROW(GrowingWindowFit(view, 119, 111), std::out_of_range);
}

TEST(GrowingWindowFit, WindowsMayNotShrinkOrLeaveTheSeries) {
  const std::vector<double> y{1, 2, 3, 4, 5};
  GrowingWindowFit f(y);
  EXPECT_THROW(f.quad(0), std::out_of_range);
  EXPECT_THROW(f.quad(6), std::out_of_range);
  f.quad(4);
  EXPECT_THROW(f.lin(3), std::out_of_range);
  EXPECT_NO_THROW(f.lin(4));
}

}  // namespace
}  // namespace qz
