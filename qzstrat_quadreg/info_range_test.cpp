/*
 * Checks the guessed range at and just beside each limit, the settings each row needs, and the
 * choice between long and short trend that feeds the guess. The expected limits are those of the
 * shared test configuration, so a change there must be repeated here.
 */
#include "qzstrat_quadreg/info_range.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "testsupport/quadreg_config.h"

namespace {

using qz::InfoRange;

// bull_trend 0.2, side_trend 0.0, market_bear_trend -0.5, drop limit -1.0.
InfoRange guess(const qz::StratConfig& config, double trend_all, double trend_all_short) {
  return qz::guess_info_range(config, trend_all, trend_all_short, 0.2, 0.0, -0.5, -1.0);
}

TEST(InfoRangeGuess, FirstRowThatHoldsDecides) {
  const qz::StratConfig config = qz::testing::quadreg_config();
  const InfoRange bull{"bull", 0.3, 0.05, 0.81};
  const InfoRange side{"side", 0.4, 0.1, 0.85};
  const InfoRange bear{"bear", 0.4, 0.1, 0.85};  // borrows the side limits
  const InfoRange deep{"bear", 99.9, -0.2, 1.0};
  struct Case {
    double trend_all, trend_all_short;
    InfoRange expected;
  } cases[] = {
      {0.2, -1.0, bull},  // at the limits
      {0.1999, 0.0, side},  {0.0, 0.0, side},     {-0.0001, 0.0, bear}, {-0.5, 0.0, bear},
      {-0.5001, 0.0, deep}, {1.0, -1.0001, deep},  // a dropping short trend fails every row
  };
  for (const auto& c : cases)
    EXPECT_EQ(guess(config, c.trend_all, c.trend_all_short), c.expected) << c.trend_all;
}

TEST(InfoRangeGuess, ReadsOnlyTheChosenRowsSettings) {
  qz::StratConfig config = qz::testing::quadreg_config();
  // Leaves the last row intact, as it needs only bear_trend_sell, while the bull and side rows
  // each lose at least one key.
  for (const char* key : {"bull_trend_buy", "bull_trend_sell", "bull_trend_min_r2", "side_trend_buy"})
    config.erase(key);
  EXPECT_EQ(guess(config, -0.6, 0.0).name, "bear");
  // A trend of 0.0 selects side, whose buy limit is gone; 0.3 below selects bull. The missing key
  // throws and does not fall through to another row.
  EXPECT_THROW(guess(config, 0.0, 0.0), std::out_of_range);
  EXPECT_THROW(guess(config, 0.3, 0.0), std::out_of_range);
}

// Each row gives the long trend and its r2, then the short trend and its r2.
TEST(InfoMarketTrend, ShortTrendWhenDroppingOrFittingBetter) {
  struct Case {
    qz::RangeTrends trends;
    double expected;
  } cases[] = {
      {{0.5, 0.9, -1.5, 0.1}, -1.5},  // below the drop limit
      {{0.5, 0.8, 0.2, 0.9}, 0.2},    // better fit
      {{0.5, 0.8, 0.2, 0.8}, 0.5},    // equal fit: long
      {{0.5, 0.8, -1.0, 0.1}, 0.5},   // at the drop limit: not dropping
  };
  for (const auto& c : cases) EXPECT_EQ(qz::info_market_trend(c.trends, -1.0), c.expected);
}

}  // namespace
