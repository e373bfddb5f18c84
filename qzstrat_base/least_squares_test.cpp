#include "qzstrat_base/least_squares.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace {

using V = std::vector<double>;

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
  EXPECT_EQ(qz::coefficients(x, V{1.0, 3.0, 2.0, 4.0}).b0, 1.2999999999999998);
}

// The in-order mean of 0.1 three times is not 0.1, so the window is not flat.
TEST(Coefficients, RoundedMeanIsNotFlat) {
  const qz::LineFit f = qz::coefficients(V{0, 1, 2}, V{0.1, 0.1, 0.1});
  EXPECT_EQ(f.y_mean, 0.10000000000000002);
  EXPECT_EQ(f.b0, 0.10000000000000002);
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

TEST(LeastSquaresSums, SumsAreNotDividedAndReadOnlyWhatXCovers) {
  EXPECT_EQ(qz::variance(V{1.0, 3.0}, 2.0), 2.0);
  EXPECT_EQ(qz::variance(V{}, 0.0), 0.0);
  EXPECT_EQ(qz::covariance(V{}, 0.0, V{}, 0.0), 0.0);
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
