/*
 * Checks the state a backtest run works on: the size and column layout of the price matrix, the
 * debug level, and what a new run takes over from its settings. The objects are filled by hand,
 * without candle files; only the debug level is shared between tests.
 */
#include "qzbacktest/backtest_state.h"

#include <gtest/gtest.h>

#include "qzhelper/convert.h"

namespace qz::backtest {
namespace {

TEST(BacktestStateTest, ArraySizeCoversTheLookBackAndBothEnds) {
  // 10 candles of look-back before a 24-hour span: 10 + 24 + 1 rows.
  EXPECT_EQ(compute_arraysize(100 * 3600.0, 124 * 3600.0, 10, 3600), 35);
  // A span that ends off the grid is cut toward zero.
  EXPECT_EQ(compute_arraysize(0.0, 3599.0, 0, 3600), 1);
}

TEST(BacktestStateTest, TheMatrixHasThreeColumnsPerPairAndStartsAtZero) {
  PriceData d;
  d.list_coinnames = {"BTC/USDT", "ETH/BTC", "XRP/BTC"};
  d.create_matrix(5, 3600);
  EXPECT_EQ(d.coinprices.rows(), 5);
  // One leading column, then three for each pair: 1 + 3 * 3 = 10. The triple of pair 2 therefore
  // starts at column 1 + 3 * 2 = 7.
  EXPECT_EQ(d.coinprices.cols(), 10);
  EXPECT_TRUE((d.coinprices.array() == 0.0).all());
  EXPECT_EQ(col_btc(2), 7);
  EXPECT_EQ(col_usdt(2), 8);
  EXPECT_EQ(col_volume(2), 9);
  EXPECT_EQ(d.index_of("XRP/BTC"), 2u);
  EXPECT_EQ(d.index_of("LTC/BTC"), std::nullopt);
  EXPECT_THROW(d.create_matrix(-1, 3600), std::invalid_argument);
  EXPECT_THROW(d.create_matrix(1, 0), std::invalid_argument);
}

TEST(BacktestStateTest, DebugLevelTakesWholeNumbersOnly) {
  qz_setdebug("2");
  EXPECT_EQ(qz_getdebug(), 2);
  qz_setdebug(4.7);
  EXPECT_EQ(qz_getdebug(), 4);
  EXPECT_THROW(qz_setdebug("2.5"), ConversionError);
  // The refused "2.5" must leave the earlier level in place.
  EXPECT_EQ(qz_getdebug(), 4);
  // The level outlives this test, so it is set to 0 for whatever runs next.
  qz_setdebug(0);
}

TEST(BacktestStateTest, ARunStartsFromTheStartBalanceAndFreshCounters) {
  BacktestSettings s;
  s.startbalance_usdt = 2500.0;
  s.fees = 0.001;
  PriceData d;
  RunState run(s, d);
  EXPECT_EQ(run.equity, 2500.0);
  EXPECT_EQ(run.fees(), 0.001);
  run.stats.no_alltrades = 3;
  run.reset_stats();
  EXPECT_EQ(run.stats.no_alltrades, 0);
  auto results = make_coin_results({"BTC/USDT", "ETH/BTC"});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results.begin()->second.pairname, "BTC/USDT");
}

}  // namespace
}  // namespace qz::backtest
