#include "qzstrat_base/oscillator.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(IndRSI, Table) {
  struct Case {
    std::vector<double> values;
    double rsi;
  } cases[] = {
      {{1.0, 2.0, 3.0}, 1.0},
      {{3.0, 2.0, 1.0}, 0.0},
      {{1.0, 2.0, 1.0}, 0.5},
      {{1.0, 3.0, 2.0}, 2.0 / 3.0},
      {{2.0, 2.0, 2.0}, 0.5},
      {{}, 0.5},
      // A single value has no step: neutral, like a window of 0.
      {{7.0}, 0.5},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(qz::ind_RSI(c.values), c.rsi) << ::testing::PrintToString(c.values);
}

}  // namespace
