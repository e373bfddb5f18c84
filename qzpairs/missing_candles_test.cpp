/*
 * Checks which time ranges are reported as missing, both as returned values and as debug text.
 * Nearly all cases use ten rows from 1000 to 1600 with a period of 60, so row r starts at 1000 +
 * 60 * r, and a set of row numbers says where the gaps are. Expected ranges include their start
 * and exclude their end.
 */
#include <gtest/gtest.h>

#include <set>

#include "qzhelper/exceptions.h"
#include "qzpairs/qzpair.h"
#include "testsupport/capture.h"

namespace qz {
namespace {

// Rows at 1000, 1060, ..., 1540; every row filled except the listed ones.
// (1000 is no multiple of 60, so exchange candles would not be taken: the
// rows are filled in one pass instead, a close of -1.0 marking a gap.)
QZPair pair_with_missing(const std::set<int>& missing, bool all_missing = false) {
  QZPair p("ETH/BTC", 10);
  p.createpricesarray(1000, 1600, 60);
  OptCandleList own;
  OptCandleList btc;
  for (int r = 0; r < 10; ++r) {
    const double t = 1000.0 + 60.0 * r;
    // A missing row gets -1.0 for all of its prices; the scan itself looks at column 1 alone.
    const double close = (all_missing || missing.count(r)) ? -1.0 : 0.5;
    own.push_back({t, close, close, close, close, 1.0});
    // A BTC price of 1.0 makes the USDT price equal to the pair's own, which is why the debug
    // lines further down show 0.5 twice.
    btc.push_back({t, 1.0, 1.0, 1.0, 1.0, 1.0});
  }
  p.initprices(own, btc);
  return p;
}

// Rows 3 and 4 missing give 1180 to 1300, the start of row 3 to the start of row 5. When the gap
// reaches the last row, the range runs on to the end of the window, so rows 8 and 9 with a window
// up to 1660 give one range and not two.
TEST(CheckMissingCandles, RangesTable) {
  struct Case {
    const char* what;
    std::set<int> missing;
    bool all_missing;
    std::int64_t from, to;
    std::vector<TimeRange> want;
  } cases[] = {
      {"fresh matrix: open end from row 0", {}, true, 1000, 1600, {{1000, 1600}}},
      {"all filled", {}, false, 1000, 1600, {}},
      {"bigger end", {}, false, 1060, 1660, {{1600, 1660}}},
      {"one run", {3, 4}, false, 1000, 1600, {{1180, 1300}}},
      {"two runs", {3, 4, 7}, false, 1000, 1600, {{1180, 1300}, {1420, 1480}}},
      {"run and bigger end", {3, 4}, false, 1060, 1660, {{1180, 1300}, {1600, 1660}}},
      {"open end", {8, 9}, false, 1000, 1600, {{1480, 1600}}},
      {"open end covers the bigger end", {8, 9}, false, 1000, 1660, {{1480, 1660}}},
      {"window ends inside the matrix", {3, 4}, false, 1000, 1300, {{1180, 1300}}},
      {"window starts before ts_start", {0}, false, 880, 1600, {{1000, 1060}}},
      {"window after the matrix", {}, false, 1700, 1800, {{1600, 1800}}},
      {"window before the matrix", {}, false, 700, 1000, {}},
      {"start between two rows scans the earlier row", {2}, false, 1150, 1600, {{1120, 1180}}},
  };
  for (const auto& c : cases) {
    const QZPair p = pair_with_missing(c.missing, c.all_missing);
    // Compares whole vectors, so the number and the order of the ranges count as well.
    EXPECT_EQ(p.checkmissingcandles(60, c.from, c.to), c.want) << c.what;
  }
}

// The period is set although there are no rows, so the period check passes and the window comes
// back exactly as asked.
TEST(CheckMissingCandles, MatrixWithoutRowsAsksForTheWholeWindow) {
  QZPair p("ETH/BTC", 0);
  p.createpricesarray(1000, 1000, 60);
  EXPECT_EQ(p.checkmissingcandles(60, 1000, 1600), (std::vector<TimeRange>{{1000, 1600}}));
}

// The candle count in the text uses the period asked for, 600 / 300 = 2, since these lines are
// printed before the periods are compared.
TEST(CheckMissingCandles, OtherPeriodThrowsAfterItsDebugLines) {
  const QZPair p = pair_with_missing({});
  EXPECT_THROW(p.checkmissingcandles(300, 1000, 1600), DiffPeriodsException);
  EXPECT_THROW(QZPair("ETH/BTC", 5).checkmissingcandles(60, 1000, 1600), DiffPeriodsException);

  QZPair::setdebug(Value(4));
  bool thrown = false;
  const std::string text = testing::stdout_of([&] {
    // Caught inside the lambda, so that it returns normally and the text printed before the throw
    // can be compared.
    try {
      p.checkmissingcandles(300, 1000, 1600);
    } catch (const DiffPeriodsException&) {
      thrown = true;
    }
  });
  // The level is shared by all pairs, so it goes back to 0 before the checks.
  QZPair::setdebug(Value(0));
  EXPECT_TRUE(thrown);
  EXPECT_EQ(text,
            "checkmissingcandles() for ETH/BTC: search from 1000 to 1600 (2 candles)\n"
            "                      coin array from 1000 to 1600\n");
}

// Level 5 prints each range as it is found, and level 7 adds a line for each scanned row. In the
// second case the scan starts at row (1420 - 1000) / 60 = 7, so only rows 7 to 9 are listed.
TEST(CheckMissingCandles, DebugLinesName) {
  // Laid out with equal bounds, which gives the period a value but no rows, and so leads to the
  // branch for an empty matrix.
  QZPair no_rows("ETH/BTC", 0);
  no_rows.createpricesarray(1000, 1000, 60);
  struct Case {
    const char* what;
    QZPair pair;
    int level;
    std::int64_t from, to;
    const char* out;
  } cases[] = {
      {"run and bigger end", pair_with_missing({3, 4}), 5, 1060, 1660,
       "checkmissingcandles() for ETH/BTC: search from 1060 to 1660 (10 candles)\n"
       "                      coin array from 1000 to 1600\n"
       "- adding between range from 1180 to 1300\n"
       "- adding bigger end range from 1600 to 1660\n"
       "checkmissingcandles() for ETH/BTC: found 2 missing ranges\n"
       "- missing range from ts 1180 to ts 1300 (2 candles)\n"
       "- missing range from ts 1600 to ts 1660 (1 candles)\n"},
      {"scanned rows and open end", pair_with_missing({8, 9}), 7, 1420, 1600,
       "checkmissingcandles() for ETH/BTC: search from 1420 to 1600 (3 candles)\n"
       "                      coin array from 1000 to 1600\n"
       "- idx 7: ts 1420, btc price 0.5, usdt price 0.5\n"
       "- idx 8: ts 1480, btc price -1.0, usdt price -1.0\n"
       "- idx 9: ts 1540, btc price -1.0, usdt price -1.0\n"
       "- adding open end range from 1480 to 1600\n"
       "checkmissingcandles() for ETH/BTC: found 1 missing ranges\n"
       "- missing range from ts 1480 to ts 1600 (2 candles)\n"},
      {"no rows", no_rows, 5, 1000, 1600,
       "checkmissingcandles() for ETH/BTC: search from 1000 to 1600 (10 candles)\n"
       "                      coin array from 1000 to 1000\n"
       "checkmissingcandles() for ETH/BTC: currently no candles - appending whole interval\n"
       "checkmissingcandles() for ETH/BTC: found 1 missing ranges\n"
       "- missing range from ts 1000 to ts 1600 (10 candles)\n"},
  };
  for (const auto& c : cases) {
    // Raised only around the call, after the table has built its pairs, and reset before the
    // comparison.
    QZPair::setdebug(Value(c.level));
    const std::string text = testing::stdout_of([&] { c.pair.checkmissingcandles(60, c.from, c.to); });
    QZPair::setdebug(Value(0));
    EXPECT_EQ(text, c.out) << c.what;
  }
}

}  // namespace
}  // namespace qz
