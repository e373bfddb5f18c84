/*
 * Checks how a pair's newest rows are read back: as a candle window, as six-value candle rows, as
 * the last prices and as a price change over some candles. The ten-row pair's values follow from
 * the row number, so a read that is off by one row gives a wrong number. Other pairs have no
 * matrix, no filled row, a single row or a missing newest candle, where the reads must still
 * return defined values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "qzpairs/qzpair.h"
#include "testsupport/pair_builder.h"

namespace qz {
namespace {

using testing::PairBuilder;

// ETH/BTC, 10 rows: price in BTC 0.01 * (r + 1), BTC at 10000 USDT, volume 100 + r.
QZPair ten_rows() {
  std::vector<double> prices;
  std::vector<double> volumes;
  for (int r = 0; r < 10; ++r) {
    prices.push_back(0.01 * (r + 1));
    volumes.push_back(100.0 + r);
  }
  return PairBuilder("ETH/BTC").prices(prices).volumes(volumes).build();
}

// A count of 0, or one above the ten rows there are, gives the whole table, so 0 and 11 both
// expect 10 rows.
TEST(CandleReads, LastCandlesCounts) {
  const QZPair p = ten_rows();
  struct Case {
    std::int64_t count, rows;
  } cases[] = {{3, 3}, {1, 1}, {0, 10}, {10, 10}, {11, 10}};
  for (const auto& c : cases) {
    const CandleWindow w = p.getlastcandles(c.count);
    ASSERT_EQ(w.rows(), c.rows) << c.count;
    ASSERT_EQ(w.cols(), 4);
    EXPECT_EQ(Eigen::MatrixXd(w), Eigen::MatrixXd(p.coinarray().bottomRows(c.rows).leftCols(4))) << c.count;
  }
  const CandleWindow last3 = p.getlastcandles(3);
  // The newest three of rows 0 to 9 begin at row 7; the window's row 2 is therefore matrix row 9.
  EXPECT_EQ(last3(0, 0), static_cast<double>(PairBuilder::kStart + std::int64_t{7} * 3600));
  EXPECT_DOUBLE_EQ(last3(2, 1), 0.10);
  EXPECT_DOUBLE_EQ(last3(2, 2), 0.10 * 10000.0);
  EXPECT_EQ(last3(2, 3), 109.0);
}

TEST(CandleReads, LastBtcCandlesAreCandleRows) {
  const QZPair p = ten_rows();
  const Eigen::MatrixXd rows = p.getlastbtccandles(3);
  ASSERT_EQ(rows.rows(), 3);
  ASSERT_EQ(rows.cols(), 6);
  // Matrix columns in candle order: time, then open, high, low and close from 4 to 7, and volume
  // from 3 last.
  const int columns[6] = {0, 4, 5, 6, 7, 3};
  for (Eigen::Index r = 0; r < 3; ++r) {
    for (int k = 0; k < 6; ++k) EXPECT_EQ(rows(r, k), p.coinarray()(7 + r, columns[k]));
  }
}

TEST(CandleReads, ReturnedCopiesAreIndependent) {
  QZPair p = ten_rows();
  // Storing the window in a MatrixXd copies its values, so the write below can't reach matrix row
  // 9 and the copy outlives clear().
  Eigen::MatrixXd copy = p.getlastcandles(3);
  copy(2, 1) = 42.0;
  EXPECT_DOUBLE_EQ(p.coinarray()(9, 1), 0.10);
  Eigen::MatrixXd rows = p.getlastbtccandles(0);
  p.clear();
  EXPECT_DOUBLE_EQ(copy(1, 1), 0.09);
  EXPECT_EQ(rows.rows(), 10);
}

TEST(CandleReads, WithoutRows) {
  for (QZPair p : {QZPair("ETH/BTC", 0), ten_rows()}) {
    if (p.coinarraysize > 0) p.clear();  // no matrix, coinarraysize kept
    EXPECT_EQ(p.getlastcandles(3).rows(), 0);
    EXPECT_EQ(p.getlastcandles(0).cols(), 4);
    EXPECT_EQ(p.getlastbtccandles(0).rows(), 0);
    EXPECT_EQ(p.getlastbtccandles(0).cols(), 6);
    const LastPrices last = p.getlastprices();
    EXPECT_EQ(last.time, 0);
    EXPECT_EQ(last.price_btc, 0.0);
    EXPECT_EQ(last.price_usdt, 0.0);
  }
}

TEST(CandleReads, LastPricesOfMissingNewestCandle) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const QZPair p = PairBuilder("ETH/BTC").prices({0.01, 0.02, nan}).build_live();
  const auto [time, btc, usdt] = p.getlastprices();
  // The missing candle still gives its own time, that of row 2, with -1.0 for both prices. Nothing
  // falls back to row 1, which holds 0.02 * 10000 = 200 USDT.
  EXPECT_EQ(time, PairBuilder::kStart + std::int64_t{2} * 3600);
  EXPECT_EQ(btc, -1.0);
  EXPECT_EQ(usdt, -1.0);
  EXPECT_DOUBLE_EQ(p.coinarray()(1, 2), 200.0);
}

TEST(CandleReads, PriceDiff) {
  const QZPair p = ten_rows();
  // One candle back from row 9 is row 8; a count of 0 further down compares row 9 with itself.
  const PriceDiff d = p.getpricediff(1);
  EXPECT_EQ(d.time, static_cast<double>(PairBuilder::kStart + std::int64_t{9} * 3600));
  EXPECT_DOUBLE_EQ(d.price_btc, 0.10);
  EXPECT_DOUBLE_EQ(d.diff_btc, 0.10 - 0.09);
  EXPECT_DOUBLE_EQ(d.price_usdt, 1000.0);
  EXPECT_DOUBLE_EQ(d.diff_usdt, 1000.0 - 900.0);
  const PriceDiff same = p.getpricediff(0);
  EXPECT_EQ(same.diff_btc, 0.0);
  EXPECT_EQ(same.diff_usdt, 0.0);
  EXPECT_THROW(p.getpricediff(-1), std::invalid_argument);
  EXPECT_THROW(p.getlastcandles(-1), std::invalid_argument);
}

TEST(CandleReads, PriceDiffWithoutTheEarlierRowReadsNothingOutside) {
  // Counts reaching before the first row compare with nothing: no change.
  struct Case {
    QZPair pair;
    std::int64_t count;
    double price_btc;
  } cases[] = {
      {ten_rows(), 10, 0.10},
      {ten_rows(), 25, 0.10},
      {PairBuilder("ETH/BTC").prices({0.5}).build(), 1, 0.5},
      {QZPair("ETH/BTC", 4), 1, 0.0},  // newestindex -1: nothing at all
  };
  // With the newest row at 9, a count of 10 would need row -1: the newest price is still returned
  // and only the differences are 0.0.
  for (const auto& c : cases) {
    const PriceDiff d = c.pair.getpricediff(c.count);
    EXPECT_DOUBLE_EQ(d.price_btc, c.price_btc) << c.count;
    EXPECT_EQ(d.diff_btc, 0.0) << c.count;
    EXPECT_EQ(d.diff_usdt, 0.0) << c.count;
  }
}

}  // namespace
}  // namespace qz
