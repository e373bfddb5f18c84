/*
 * Compares price and percent texts with literal strings, one table of cases per test. Prices go
 * straight to coin_price_text(), while change_text() joins the percent and its sign, so that sign
 * and rounding are tested together.
 */
#include "qzstrat_base/price_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "qzhelper/pyformat.h"

namespace {

// The limits themselves are listed because the comparison is strict: 10.01 keeps two decimals,
// 10.0 already gets three.
TEST(CoinPriceText, DecimalsFollowThePriceSizeWithStrictLimits) {
  struct Case {
    double price;
    const char* text;
  } cases[] = {
      {32450.0, "32450.00"},
      {10.01, "10.01"},
      {10.0, "10.000"},
      {1.5, "1.500"},
      {1.0, "1.0000"},
      {0.5, "0.5000"},
      {0.1, "0.10000"},
      {0.0321, "0.03210"},
      {0.01, "0.010000"},
      {0.001, "0.0010000"},
      {0.0001, "0.00010000"},
      {0.00001, "0.000010000"},
      {0.0000015, "0.000001500"},
      {0.000001, "0.00000100"},
      {0.0000005, "0.00000050"},
      {0.0, "0.00000000"},
      {-1.0, "-1.00000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(qz::coin_price_text(c.price), c.text) << c.price;
}

// The change as the report writes it: sign text, one decimal, percent.
std::string change_text(double now, double older) {
  const double c = qz::price_change_percent(now, older);
  return qz::pyfmt("{0:s}{1:3.1f}%", qz::change_sign(c), c);
}

// 99.96 against 100.0 is -0.04, which prints as "-0.0%": the minus comes from the number, as
// change_sign() returns an empty text.
TEST(PriceChange, SignAndSpecialValues) {
  struct Case {
    double now, older;
    const char* text;
  } cases[] = {
      {101.0, 100.0, "+1.0%"}, {100.0, 100.0, "+0.0%"}, {99.96, 100.0, "-0.0%"}, {97.3, 100.0, "-2.7%"},
      {1.0, 0.0, "+inf%"},     {-1.0, 0.0, "-inf%"},    {0.0, 0.0, "nan%"},      {0.5, -1.0, "-150.0%"},
  };
  for (const auto& c : cases) EXPECT_EQ(change_text(c.now, c.older), c.text) << c.now << " " << c.older;
}

}  // namespace
