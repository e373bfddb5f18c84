/*
 * Checks laying out, shifting and filling the live candle matrix by comparing cells, window bounds
 * and exact debug text. Most tests start from ten ETH/BTC rows between 1200 and 1800 with a period
 * of 60, so row r starts at 1200 + 60 * r. Input candles carry their time first, the close at
 * index 4 and the volume at index 5, and the matrix stores them in another column order. Tests
 * that need debug output raise a level shared by all pairs, and put it back to 0 when they end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "qzpairs/qzpair.h"
#include "testsupport/capture.h"

namespace qz {
namespace {

// The level is static, so one left raised would make later tests print as well. The destructor
// runs on an early return from a failed ASSERT too. It sets 0 and not the earlier level, so guards
// do not nest.
struct DebugLevelGuard {
  explicit DebugLevelGuard(int level) { QZPair::setdebug(Value(level)); }
  ~DebugLevelGuard() { QZPair::setdebug(0); }
};

// Starts at column 1 because a missing row still has its start time in column 0. Comparing exactly
// works since the mark is stored as -1.0 and not computed.
bool row_missing(const QZPair& p, Eigen::Index r) {
  for (int c = 1; c < 8; ++c) {
    if (p.coinarray()(r, c) != -1.0) return false;
  }
  return true;
}

// ETH/BTC laid out over (1200, 1800, 60): rows at 1200 ... 1740.
QZPair fresh_eth() {
  QZPair p("ETH/BTC", 10);
  p.createpricesarray(1200, 1800, 60);
  return p;
}

// The cases are an interval on the grid, an empty one, which gives 0 rows and a newest index of
// -1, and one with a remainder: 650 / 60 = 10 rows, with the end still 1850.
TEST(CreatePricesArray, LaysOutMissingRowsWithTheirTimes) {
  struct Case {
    std::int64_t from, to, rows, ts_end;
  } cases[] = {{1200, 1800, 10, 1800}, {1200, 1200, 0, 1200}, {1200, 1850, 10, 1850}};
  for (const auto& c : cases) {
    // Three rows at first, a count none of the cases ends with, so a layout that left the old
    // matrix in place would fail.
    QZPair p("ETH/BTC", 3);
    p.createpricesarray(c.from, c.to, 60);
    EXPECT_EQ(p.coinarraysize, c.rows);
    // ASSERT and not EXPECT, because the loop below reads c.rows rows and would run past a smaller
    // matrix.
    ASSERT_EQ(p.coinarray().rows(), c.rows);
    EXPECT_EQ(p.newestindex(), c.rows - 1);
    EXPECT_EQ(p.ts_start(), c.from);
    EXPECT_EQ(p.ts_end(), c.ts_end);
    EXPECT_EQ(p.period(), 60);
    for (Eigen::Index r = 0; r < c.rows; ++r) {
      EXPECT_EQ(p.coinarray()(r, 0), static_cast<double>(c.from + r * 60));
      EXPECT_TRUE(row_missing(p, r)) << r;
    }
  }
}

// Both calls throw before new_matrix is reached, so the ten rows laid out first are still there.
TEST(CreatePricesArray, BadIntervalKeepsTheOldMatrix) {
  QZPair p = fresh_eth();
  EXPECT_THROW(p.createpricesarray(1200, 1800, 0), std::invalid_argument);
  EXPECT_EQ(p.coinarray().rows(), 10);
  EXPECT_THROW(p.createpricesarray(1800, 1200, 60), std::invalid_argument);
  EXPECT_EQ(p.coinarray().rows(), 10);
  EXPECT_EQ(p.ts_start(), 1800);  // the bounds were stored before the failure
}

TEST(CreatePricesArray, DebugLines) {
  QZPair p("ETH/BTC", 0);
  DebugLevelGuard level(4);
  // The count in the second line is (1380 - 1200) / 60 = 3.
  EXPECT_EQ(testing::stdout_of([&] { p.createpricesarray(1200, 1380, 60); }),
            "\ncreatepricesarray() for ETH/BTC from 1200 to 1380\n"
            "createpricesarray() - finished creating array for 3 candles\n");
}

// The closes 100 to 109 serve as row tags: after a shift by diff, row r must hold 100 + r + diff.
// For 1920 diff is 2, so row 0 holds 102, row 7 holds 109, and rows 8 and 9 are missing.
TEST(ShiftCoinArray, MovesByWholeCandlesAndResetsWhatIsNew) {
  struct Case {
    double requested;
    std::int64_t diff;
  } cases[] = {
      {1700, 0},  {1800, 0},                           // not later than ts_end: nothing moves
      {1850, 0},                                       // less than one period
      {1860, 1},  {1919.9, 1}, {1920, 2}, {2400, 10},  // the matrix's size: every row is new
      {2460, 11}, {3000, 20},                          // more than the matrix holds: reset, no fault
  };
  for (const auto& c : cases) {
    QZPair p = fresh_eth();
    // Filling must not shift the window itself. The last candle starts at 1740 and ends at 1800,
    // which is not later than ts_end.
    for (Eigen::Index r = 0; r < 10; ++r) {
      p.addcandledata(
          CandleList{{1200.0 + 60.0 * static_cast<double>(r), 1, 2, 0.5, 100.0 + static_cast<double>(r), 9}});
    }
    p.shiftcoinarray(c.requested);
    SCOPED_TRACE(c.requested);
    EXPECT_EQ(p.ts_start(), 1200 + c.diff * 60);
    EXPECT_EQ(p.ts_end(), 1800 + c.diff * 60);
    EXPECT_EQ(p.coinarraysize, 10);
    EXPECT_EQ(p.newestindex(), 9);
    ASSERT_EQ(p.coinarray().rows(), 10);
    for (Eigen::Index r = 0; r < 10; ++r) {
      // Start times must rise without a break over the seam between kept and reset rows.
      EXPECT_EQ(p.coinarray()(r, 0), static_cast<double>(p.ts_start() + r * 60)) << r;
      if (r + c.diff < 10) {
        EXPECT_EQ(p.coinarray()(r, 1), 100.0 + static_cast<double>(r + c.diff)) << r;
      } else {
        EXPECT_TRUE(row_missing(p, r)) << r;
      }
    }
  }
}

// The line with the old and new end is printed before the early return, so level 4 shows it even
// when nothing moves. The reason follows from level 6 on.
TEST(ShiftCoinArray, NoShiftPrintsByLevel) {
  struct Case {
    int level;
    const char* out;
  } cases[] = {
      {3, ""},
      {4, "    shiftcoinarray(): old 1800, new 1800\n"},
      {6, "    shiftcoinarray(): old 1800, new 1800\n    -> no shift neccessary.\n"},
  };
  for (const auto& c : cases) {
    QZPair p = fresh_eth();
    DebugLevelGuard level(c.level);
    EXPECT_EQ(testing::stdout_of([&] { p.shiftcoinarray(1800); }), c.out) << c.level;
  }
}

// (1440 - 1380) / 60 = 1, so one row moves. Level 4 output appears twice, once before the early
// return and once with the diff. The row of 1200 is rotated to the end and gets the time 1380.
TEST(ShiftCoinArray, LevelSevenShowsTheRowsAroundTheShift) {
  QZPair p("ETH/BTC", 3);
  p.createpricesarray(1200, 1380, 60);
  DebugLevelGuard level(7);
  EXPECT_EQ(testing::stdout_of([&] { p.shiftcoinarray(1440); }),
            "    shiftcoinarray(): old 1380, new 1440\n"
            "    shiftcoinarray(): old 1380, new 1440 - diff 1\n"
            "    before shifting:\n"
            "[[1200.0, -1.0, -1.0]\n [1260.0, -1.0, -1.0]\n [1320.0, -1.0, -1.0]]\n"
            "    after shifting:\n"
            "[[1260.0, -1.0, -1.0]\n [1320.0, -1.0, -1.0]\n [1380.0, -1.0, -1.0]]\n");
}

// The constructor makes rows but sets no layout. The request has to be later than the pair's end,
// or shiftcoinarray would return before it looks at the period.
TEST(ShiftCoinArray, NeedsALiveLayout) {
  QZPair p("ETH/BTC", 5);
  EXPECT_THROW(p.shiftcoinarray(1000), std::logic_error);
}

TEST(AddCandleData, WritesRowsOfTheirOwnStartTime) {
  QZPair p = fresh_eth();
  DebugLevelGuard level(4);
  // The shift line shows 1380, the newest start 1320 plus one period. That is below 1800, so the
  // window stays.
  const std::string text = testing::stdout_of([&] {
    p.addcandledata(CandleList{{1260, 2, 4, 1, 3, 50}, {1320, 3, 5, 2, 4, 60}});
  });
  EXPECT_EQ(text,
            "addcandledata() for ETH/BTC\n"
            "  array range from 1200 to 1740\n"
            "    shiftcoinarray(): old 1800, new 1380\n"
            "addcandledata() - finished with 2 added candles and 0 discarded candles\n");
  const auto m = p.coinarray();
  // {1260, 2, 4, 1, 3, 50} is stored with its close 3 in columns 1 and 7, the volume 50 in column
  // 3 and the other prices in columns 4 to 6. Column 2 stays -1 because addcandledata does not
  // write it.
  EXPECT_EQ(m.row(1), (Eigen::Matrix<double, 1, 8>() << 1260, 3, -1, 50, 2, 4, 1, 3).finished());
  EXPECT_EQ(m.row(2), (Eigen::Matrix<double, 1, 8>() << 1320, 4, -1, 60, 3, 5, 2, 4).finished());
  EXPECT_EQ(p.ts_start(), 1200);

  // A candle past the end moves the matrix so that it takes the last row.
  p.addcandledata(CandleList{{1800, 7, 7, 7, 7, 1}});
  // 1800 + 60 = 1860 is one period past the old end, so the row of 1260 with its close of 3 moves
  // from index 1 to index 0.
  EXPECT_EQ(p.ts_start(), 1260);
  EXPECT_EQ(p.ts_end(), 1860);
  EXPECT_EQ(p.coinarray()(9, 0), 1800.0);
  EXPECT_EQ(p.coinarray()(9, 1), 7.0);
  EXPECT_EQ(p.coinarray()(0, 0), 1260.0);
  EXPECT_EQ(p.coinarray()(0, 1), 3.0);
  EXPECT_EQ(p.newestindex(), 9);
}

// 1260 + 60 equals the end of 1320, so nothing shifts and the matrix is printed just once, after
// the write.
TEST(AddCandleData, LevelSevenShowsEveryRowAndTheMatrix) {
  QZPair p("ETH/BTC", 2);
  p.createpricesarray(1200, 1320, 60);
  DebugLevelGuard level(7);
  EXPECT_EQ(testing::stdout_of([&] {
              p.addcandledata(CandleList{{1260, 2, 4, 1, 3, 50}});
            }),
            "addcandledata() for ETH/BTC\n"
            "  array range from 1200 to 1260\n"
            "    shiftcoinarray(): old 1320, new 1320\n"
            "    -> no shift neccessary.\n"
            "- idx 0:  ts_now 1260, self.ts_start 1200, self.ts_end 1320\n"
            "[[1200.0, -1.0, -1.0]\n [1260.0, 3.0, -1.0]]\n"
            "addcandledata() - finished with 1 added candles and 0 discarded candles\n");
}

TEST(AddCandleData, DiscardsUnalignedAndOutOfWindowRows) {
  QZPair p = fresh_eth();
  DebugLevelGuard level(4);
  // Newest last is 1320.7 (used as 1320): no shift, so 1900 lies past the end.
  const std::string text = testing::stdout_of([&] {
    p.addcandledata(CandleList{
        {1290, 1, 1, 1, 1, 1}, {1140, 1, 1, 1, 1, 1}, {1900, 1, 1, 1, 1, 1}, {1320.7, 2, 2, 2, 2, 2}});
  });
  EXPECT_NE(text.find("finished with 1 added candles and 3 discarded candles"), std::string::npos) << text;
  for (Eigen::Index r = 0; r < 10; ++r) {
    if (r == 2) {
      EXPECT_EQ(p.coinarray()(r, 1), 2.0);
    } else {
      EXPECT_TRUE(row_missing(p, r)) << r;
    }
  }
}

TEST(AddCandleData, IntervalOffTheGridHasNoRowPastTheLast) {
  // ts_end 1850 lies 50 s past the last row's end: a candle at 1800 is inside
  // the interval but has no row, and is discarded.
  QZPair p("ETH/BTC", 10);
  p.createpricesarray(1200, 1850, 60);
  // The newest end, 1860, is only 10 s past 1850, so no shift follows. The index is (1800 - 1200)
  // / 60 = 10, one more than the last row's.
  p.addcandledata(CandleList{{1800, 1, 1, 1, 1, 1}});
  EXPECT_EQ(p.ts_end(), 1850);
  for (Eigen::Index r = 0; r < 10; ++r) EXPECT_TRUE(row_missing(p, r)) << r;
}

// Rows are written in input order without a look at what is there, so the second candle replaces
// each cell the first one wrote.
TEST(AddCandleData, LaterDuplicateWins) {
  QZPair p = fresh_eth();
  p.addcandledata(CandleList{{1260, 1, 1, 1, 1, 1}, {1260, 2, 3, 4, 5, 6}});
  EXPECT_EQ(p.coinarray().row(1), (Eigen::Matrix<double, 1, 8>() << 1260, 5, -1, 6, 2, 3, 4, 5).finished());
}

TEST(AddCandleData, BadInput) {
  QZPair p = fresh_eth();
  EXPECT_THROW(p.addcandledata(CandleList{}), std::invalid_argument);
  // A row without volume: the cells before it are written, then a clear error.
  EXPECT_THROW(p.addcandledata(CandleList{{1260, 2, 4, 1, 3}}), std::out_of_range);
  // The volume is read last, after the close has gone into column 1, and this order decides what
  // remains after the throw.
  EXPECT_EQ(p.coinarray()(1, 1), 3.0);
  EXPECT_EQ(p.coinarray()(1, 3), -1.0);
  QZPair unlaid("ETH/BTC", 5);
  EXPECT_THROW(unlaid.addcandledata(CandleList{{1260, 2, 4, 1, 3, 5}}), std::logic_error);
}

TEST(AddBtcCandleData, DerivesUsdtPriceWhereBothPricesAreKnown) {
  QZPair p = fresh_eth();
  p.addcandledata(CandleList{{1260, 2, 4, 1, 3, 50}, {1320, 3, 5, 2, 4, 60}});
  DebugLevelGuard level(4);
  // 1320: BTC close missing; 1380: the pair's price missing; the others lie
  // outside the window or off the candle grid.
  const CandleList btc{{1260, 0, 0, 0, 10000, 1}, {1320, 0, 0, 0, -1.0, 1},  {1380, 0, 0, 0, 10100, 1},
                       {1140, 0, 0, 0, 10100, 1}, {1290, 0, 0, 0, 10100, 1}, {1800, 0, 0, 0, 10100, 1}};
  EXPECT_EQ(testing::stdout_of([&] { p.addbtccandledata(btc); }),
            "addbtccandledata() for ETH/BTC\n"
            "addbtccandledata() - finished with 1 added candles and 5 discarded candles\n");
  // The pair's close of 3 times the BTC close of 10000.
  EXPECT_EQ(p.coinarray()(1, 2), 30000.0);
  EXPECT_EQ(p.coinarray()(2, 2), -1.0);
  EXPECT_EQ(p.coinarray()(3, 2), -1.0);
  EXPECT_EQ(p.ts_end(), 1800);  // never shifts
  EXPECT_EQ(p.newestindex(), 9);
}

// For BTC/USDT the second call turns column 1 from the USDT close into 1.0 and puts that close in
// column 2, while column 7 keeps it.
TEST(AddBtcCandleData, ReferencePairAndCopyToOtherPairs) {
  QZPair btc("BTC/USDT", 10);
  btc.createpricesarray(1200, 1800, 60);
  btc.addcandledata(std::vector<CandleRow>{{1260, 9900, 10100, 9800, 10000, 7}});
  EXPECT_EQ(btc.coinarray()(1, 1), 10000.0);  // until addbtccandledata: the USDT close
  btc.addbtccandledata(std::vector<CandleRow>{{1260, 9900, 10100, 9800, 10000, 7}});
  EXPECT_EQ(btc.coinarray()(1, 1), 1.0);
  EXPECT_EQ(btc.coinarray()(1, 2), 10000.0);
  EXPECT_EQ(btc.coinarray()(1, 7), 10000.0);

  // The bot reads BTC/USDT back as candle rows and hands them to every pair,
  // BTC/USDT itself included.
  const Eigen::MatrixXd rows = btc.getlastbtccandles(10);
  // Writing the pair's own rows back must change nothing: the same close returns to row 1, and row
  // 0, which had no candle, must not gain one.
  btc.addbtccandledata(rows);
  EXPECT_EQ(btc.coinarray()(1, 2), 10000.0);
  EXPECT_TRUE(row_missing(btc, 0));
  QZPair eth = fresh_eth();
  eth.addcandledata(CandleList{{1260, 2, 4, 1, 3, 50}, {1320, 3, 5, 2, 4, 60}});
  eth.addbtccandledata(rows);
  EXPECT_EQ(eth.coinarray()(1, 2), 30000.0);
  EXPECT_EQ(eth.coinarray()(2, 2), -1.0);  // no BTC/USDT candle at 1320
}

}  // namespace
}  // namespace qz
