#include "qzexchange/client/decimal.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using qz::StepRounding;

TEST(Decimal, RoundsToStepsInDecimalNotBinary) {
  struct Case {
    double value;
    const char* step;
    StepRounding mode;
    const char* expected;
  };
  const Case cases[] = {
      {0.3, "0.001", StepRounding::down, "0.3"},           // 0.3 is no binary multiple of 0.001
      {1.001, "0.00100000", StepRounding::down, "1.001"},  // 1.001 / 0.001 floors to 1000 in binary
      {1.0019, "0.001", StepRounding::down, "1.001"},
      {0.0312345, "0.000001", StepRounding::nearest, "0.031235"},  // half away from zero
      {0.0312344, "0.000001", StepRounding::nearest, "0.031234"},
      {12.7, "1", StepRounding::down, "12"},
      {12.5, "1", StepRounding::nearest, "13"},
      {1e-05, "0.00000001", StepRounding::down, "0.00001"},
      {0.0004, "0.001", StepRounding::down, "0"},
      {25.0, "5", StepRounding::down, "25"},
      {27.0, "5", StepRounding::down, "25"},
      {0.1, "", StepRounding::down, "0.1"},
      {0.1, "0", StepRounding::down, "0.1"},
      {123456789.123, "0.01", StepRounding::down, "123456789.12"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qz::round_to_step(c.value, c.step, c.mode), c.expected) << c.value << " step " << c.step;
  }
}

TEST(Decimal, TextsAndComparisons) {
  EXPECT_EQ(qz::decimal_text(1e-05), "0.00001");
  EXPECT_EQ(qz::decimal_text(1e16), "10000000000000000");
  EXPECT_EQ(qz::decimal_text(-2.5), "-2.5");
  EXPECT_EQ(qz::compare_decimal("0.0010", "0.001"), 0);
  EXPECT_EQ(qz::compare_decimal("1e-3", "0.002"), -1);
  EXPECT_EQ(qz::compare_decimal("-1", "0"), -1);
  EXPECT_THROW(qz::decimal_text(1.0 / 0.0), std::invalid_argument);
  EXPECT_THROW(qz::round_to_step(1.0, "abc", StepRounding::down), std::invalid_argument);
  EXPECT_THROW(qz::round_to_step(1.0, "-0.1", StepRounding::down), std::invalid_argument);
  EXPECT_THROW(qz::compare_decimal("1e999999", "1"), std::invalid_argument);
}

}  // namespace
