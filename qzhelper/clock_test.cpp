/*
 * Checks that two generators with one seed stay in step while whole and fractional draws
 * alternate, that both bounds of randint are reached, and that an empty range throws.
 */
#include "qzhelper/clock.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <vector>

namespace {

TEST(MersenneRandom, SeededRunsRepeatAndBoundsAreInclusive) {
  qz::MersenneRandom a(42), b(42);
  std::set<std::int64_t> seen;
  for (int i = 0; i < 200; ++i) {
    std::int64_t x = a.randint(1, 3);
    EXPECT_EQ(x, b.randint(1, 3));
    seen.insert(x);
    double r = a.random();
    EXPECT_EQ(r, b.random());
    EXPECT_GE(r, 0.0);
    EXPECT_LT(r, 1.0);
  }
  EXPECT_EQ(seen, (std::set<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(a.randint(5, 5), 5);
  EXPECT_THROW(a.randint(3, 1), std::invalid_argument);
}

}  // namespace
