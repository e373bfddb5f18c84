/*
 * Checks the least-squares functions against hand-worked numbers and against each other. Small
 * tables fix the line, its r2 and the flat flag, and the failure cases. A randomized comparison
 * then holds coefficients_positions() to the results of coefficients() over the same windows. The
 * last tests call the sums and r2_metric() on their own, so a wrong fit can be traced to the step
 * that caused it.
 */
#include "qzstrat_base/least_squares.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using V = std::vector<double>;

// The noisy row by hand: the deviations of x are -1.5, -0.5, 0.5, 1.5 and those of y -1.5, 0.5,
// -0.5, 1.5, so cov is 4 and both spreads are 5. That gives slope 4 / 5 = 0.8 and r2 16 / 25 =
// 0.64.
TEST(Coefficients, TableOfWindows) {
  struct Case {
    const char* name;
    V y;
    double b0, b1, cor;
    bool flat;
    double y_mean;
  } cases[] = {
      {"rising line", {1.0, 2.0, 3.0, 4.0}, 1.0, 1.0, 1.0, false, 2.5},
      {"falling line: r2 carries no sign", {4.0, 3.0, 2.0, 1.0}, 4.0, -1.0, 1.0, false, 2.5},
      {"noisy", {1.0, 3.0, 2.0, 4.0}, 2.5 - 0.8 * 1.5, 0.8, 0.64, false, 2.5},
      {"symmetric hump", {2.0, 4.0, 4.0, 2.0}, 3.0, 0.0, 0.0, false, 3.0},
      {"flat window", {2.0, 2.0, 2.0, 2.0}, 2.0, 0.0, 1.0, true, 2.0},
      {"missing-candle markers", {-1.0, -1.0, -1.0, -1.0}, -1.0, 0.0, 1.0, true, -1.0},
  };
  const V x{0, 1, 2, 3};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qz::LineFit f = qz::coefficients(x, c.y);
    EXPECT_EQ(f.b0, c.b0);
    EXPECT_EQ(f.b1, c.b1);
    EXPECT_DOUBLE_EQ(f.cor.value, c.cor);
    EXPECT_EQ(f.cor.flat, c.flat);
    EXPECT_EQ(f.y_mean, c.y_mean);
  }
  // The intercept's rounding is fixed too: 0.8 * 1.5 comes out just above 1.2, so b0 ends just
  // below 1.3.
  EXPECT_EQ(qz::coefficients(x, V{1.0, 3.0, 2.0, 4.0}).b0, 1.2999999999999998);
}

// The in-order mean of 0.1 three times is not 0.1, so the window is not flat.
TEST(Coefficients, RoundedMeanIsNotFlat) {
  const qz::LineFit f = qz::coefficients(V{0, 1, 2}, V{0.1, 0.1, 0.1});
  EXPECT_EQ(f.y_mean, 0.10000000000000002);
  EXPECT_EQ(f.b0, 0.10000000000000002);
  // All three y deviations are the same tiny number, so the products for dx -1, 0 and 1 cancel to
  // a covariance of 0, while var_y stays above 0.
  EXPECT_EQ(f.b1, 0.0);
  EXPECT_EQ(f.cor.value, 0.0);
  EXPECT_FALSE(f.cor.flat);
}

TEST(Coefficients, FailuresAndEqualPositions) {
  EXPECT_THROW(qz::coefficients(V{}, V{}), std::domain_error);
  EXPECT_THROW(qz::coefficients(V{0, 1, 2}, V{1.0, 2.0}), std::out_of_range);
  // One point: no slope, reported as nan rather than a trap.
  EXPECT_TRUE(std::isnan(qz::coefficients(V{0}, V{5.0}).b1));
}

// The searches' fit over positions must give coefficients()'s very bits:
// cached windows, ties between windows and printed trends depend on them.
TEST(Coefficients, OverPositionsBitForBit) {
  std::mt19937_64 gen(11);
  for (double level : {0.00002137, 1.7, 43000.0}) {
    std::normal_distribution<double> step(0.0, level * 0.004);
    V y;
    double p = level;
    for (int i = 0; i < 500; ++i) y.push_back(p += step(gen));
    // Gives both answers for the flat flag: a window of one value is flat, one of three is not,
    // because its mean is rounded.
    const V flat(40, 0.1);
    for (const V* series : std::vector<const V*>{&y, &flat}) {
      for (std::size_t n = 1; n <= series->size(); ++n) {
        // The last n values: windows share their end and grow towards older values.
        const std::span<const double> win(series->data() + series->size() - n, n);
        V x(n);
        for (std::size_t k = 0; k < n; ++k) x[k] = static_cast<double>(k);
        const qz::LineFit want = qz::coefficients(x, win);
        const qz::LineFit got = qz::coefficients_positions(win);
        SCOPED_TRACE("level " + std::to_string(level) + ", n " + std::to_string(n));
        // Same bits, nan included (one point has no slope).
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got.b1), std::bit_cast<std::uint64_t>(want.b1));
        // With one point b0 takes over the nan of b1, and nan never equals itself, so only a
        // comparison of bits can pass.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got.b0), std::bit_cast<std::uint64_t>(want.b0));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got.cor.value), std::bit_cast<std::uint64_t>(want.cor.value));
        EXPECT_EQ(got.cor.flat, want.cor.flat);
        EXPECT_EQ(got.y_mean, want.y_mean);
      }
    }
  }
  EXPECT_THROW(qz::coefficients_positions(V{}), std::domain_error);
}

TEST(LeastSquaresSums, SumsAreNotDividedAndReadOnlyWhatXCovers) {
  EXPECT_EQ(qz::variance(V{1.0, 3.0}, 2.0), 2.0);
  EXPECT_EQ(qz::variance(V{}, 0.0), 0.0);
  EXPECT_EQ(qz::covariance(V{}, 0.0, V{}, 0.0), 0.0);
  // The deviations -1, 0, 1 on both sides sum to 2; the 100 and 200 lie past the end of x and must
  // not count.
  EXPECT_EQ(qz::covariance(V{0, 1, 2}, 1.0, V{5.0, 6.0, 7.0, 100.0, 200.0}, 6.0), 2.0);
}

TEST(R2Metric, FlatOnlyOnZeroVarianceOfY) {
  EXPECT_TRUE(qz::r2_metric(2.0, 4.0, 0.0).flat);
  EXPECT_EQ(qz::r2_metric(2.0, 4.0, 0.0).value, 1.0);
  EXPECT_EQ(qz::r2_metric(0.0, 5.0, 5.0).value, 0.0);
  EXPECT_DOUBLE_EQ(qz::r2_metric(3.0, 5.0, 2.0).value, 0.9);
  EXPECT_FALSE(qz::r2_metric(3.0, 5.0, 2.0).flat);
}

}  // namespace
