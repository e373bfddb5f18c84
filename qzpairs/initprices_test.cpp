/*
 * Checks how initprices() turns a pair's candles and the BTC/USDT candles of the same times into
 * matrix rows, and what is left behind when it can't. Both lists are passed by reference and
 * changed: missing prices become 0.0 in the caller's rows too, so the tests look at the lists as
 * well as at the matrix. The newest index is set only after the last row, which is why it stays -1
 * after each exception here, even with rows already written.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "qzpairs/qzpair.h"
#include "testsupport/capture.h"

namespace qz {
namespace {

constexpr std::nullopt_t none = std::nullopt;

// Time and volume are plain doubles here, so a row lacking either is written out in braces
// instead.
OptCandleValues row(double t, std::optional<double> o, std::optional<double> h, std::optional<double> l,
                    std::optional<double> c, double v) {
  return {t, o, h, l, c, v};
}

TEST(InitPrices, FillsEveryColumnOfACoinPair) {
  QZPair p("ETH/BTC", 3);
  OptCandleList own{row(1200, 0.1, 0.3, 0.05, 0.2, 7), row(1260, none, none, none, none, 8),
                    row(1320, 0.2, 0.2, 0.2, 0.2, 9)};
  OptCandleList btc{row(1200, 1, 1, 1, 10000, 1), row(1260, 1, 1, 1, 10100, 1), row(1320, 1, 1, 1, none, 1)};
  EXPECT_EQ(testing::stdout_of([&] { p.initprices(own, btc); }), "");
  // Column 1 is the close in BTC and column 2 that close times the BTC/USDT close, 0.2 * 10000;
  // columns 4 to 7 hold open, high, low and close.
  EXPECT_EQ(p.coinarray().row(0),
            (Eigen::Matrix<double, 1, 8>() << 1200, 0.2, 0.2 * 10000, 7, 0.1, 0.3, 0.05, 0.2).finished());
  // A close without a value is 0.0: in the matrix and in the caller's row.
  EXPECT_EQ(p.coinarray().row(1), (Eigen::Matrix<double, 1, 8>() << 1260, 0, 0, 8, 0, 0, 0, 0).finished());
  EXPECT_EQ(own[1][4], std::optional<double>(0.0));
  // A BTC/USDT close without a value gives a price in USDT of 0.0.
  EXPECT_EQ(p.coinarray()(2, 1), 0.2);
  EXPECT_EQ(p.coinarray()(2, 2), 0.0);
  EXPECT_EQ(btc[2][4], std::optional<double>(0.0));
  EXPECT_EQ(p.newestindex(), 2);
  EXPECT_EQ(p.period(), -1);  // the layout is not touched
}

TEST(InitPrices, ReferencePairReadsOnlyTheBtcList) {
  QZPair p("BTC/USDT", 1);
  // Values found nowhere in the BTC/USDT row, so one that leaked into the matrix would show; only
  // the length of this list counts.
  OptCandleList own{row(999, 5, 5, 5, 5, 5)};
  OptCandleList btc{row(1200, 9900, 10100, 9800, none, 3)};
  p.initprices(own, btc);
  EXPECT_EQ(p.coinarray().row(0),
            (Eigen::Matrix<double, 1, 8>() << 1200, 1.0, 0, 3, 9900, 10100, 9800, 0).finished());
}

TEST(InitPrices, DifferingTimesAreReportedAndKeptFromThePair) {
  QZPair p("ETH/BTC", 1);
  OptCandleList own{row(1260, 1, 1, 1, 0.5, 1)};
  OptCandleList btc{row(1200, 1, 1, 1, 10000, 1)};
  EXPECT_EQ(testing::stdout_of([&] { p.initprices(own, btc); }),
            "- ALERT - ETH - differing timestamp at candle 0: alt 1260, btc 1200\n");
  EXPECT_EQ(p.coinarray()(0, 0), 1260.0);
  // The pair's close times the BTC/USDT close, 0.5 * 10000, although the two times differ.
  EXPECT_EQ(p.coinarray()(0, 2), 5000.0);
}

TEST(InitPrices, TooFewCandlesClearThePair) {
  QZPair p("ETH/BTC", 3);
  OptCandleList own{row(1200, 1, 1, 1, 1, 1), row(1260, 1, 1, 1, 1, 1)};
  // A copy, so the BTC/USDT list is just as long; the pair's own 2 candles against 3 needed
  // decide.
  OptCandleList btc = own;
  EXPECT_EQ(testing::stdout_of([&] { p.initprices(own, btc); }),
            "\nError - QZPairs - initprices()\n"
            "ETH/BTC - got only 2 data candles instead of needed 3 ...\n");
  EXPECT_FALSE(p.has_coinarray());
  EXPECT_FALSE(p.allowbuy);
  EXPECT_EQ(p.newestindex(), -1);
}

TEST(InitPrices, Failures) {
  QZPair empty("ETH/BTC", 0);
  OptCandleList none_rows;
  // No candles for a pair of size 0 is not too few: the loop runs over nothing and the newest
  // index becomes 0 - 1.
  empty.initprices(none_rows, none_rows);
  EXPECT_EQ(empty.newestindex(), -1);

  // More candles than rows: the rows that fit are written, then an error.
  QZPair p("ETH/BTC", 1);
  OptCandleList own{row(1200, 1, 1, 1, 2, 1), row(1260, 1, 1, 1, 3, 1)};
  OptCandleList btc = own;
  // Candle 0 fits the single matrix row and is written with its close of 2.0; candle 1 finds no
  // row and throws.
  EXPECT_THROW(p.initprices(own, btc), std::out_of_range);
  EXPECT_EQ(p.coinarray()(0, 1), 2.0);
  EXPECT_EQ(p.newestindex(), -1);

  QZPair q("ETH/BTC", 2);
  OptCandleList shortbtc{row(1200, 1, 1, 1, 2, 1)};
  // The pair has two candles and two matrix rows, but there is no BTC/USDT candle for index 1.
  EXPECT_THROW(q.initprices(own, shortbtc), std::out_of_range);
  OptCandleList novolume{row(1200, 1, 1, 1, 2, 1), {1260.0, 1.0, 1.0, 1.0, 1.0, none}};
  // Both lists have two rows this time, so the missing volume in row 1 is what fails, with the
  // other exception type.
  EXPECT_THROW(q.initprices(novolume, btc), std::invalid_argument);
}

TEST(InitPrices, FailingRowIsReportedAndKeepsItsReplacements) {
  // The row that fails still gets its ALERT line and its 0.0 replacements,
  // in the caller's rows of both lists; the rows before stay written.
  struct Case {
    const char* what;
    std::int64_t matrix_rows;
    OptCandleValues failing;
    const char* error;
    const char* alert;
  } cases[] = {
      {"more candles than matrix rows", 1, row(1260, none, 1, 1, none, 1), "index",
       "- ALERT - ETH - differing timestamp at candle 1: alt 1260, btc 1230\n"},
      {"a candle without volume",
       2,
       {1260.0, none, 1.0, 1.0, none, none},
       "value",
       "- ALERT - ETH - differing timestamp at candle 1: alt 1260, btc 1230\n"},
      {"a candle without time",
       2,
       {none, none, 1.0, 1.0, none, 1.0},
       "value",
       "- ALERT - ETH - differing timestamp at candle 1: alt None, btc 1230\n"},
  };
  for (const auto& c : cases) {
    QZPair p("ETH/BTC", c.matrix_rows);
    OptCandleList own{row(1200, 1, 1, 1, 2, 1), c.failing};
    // Row 1 differs in time from each failing candle and has no open, so the ALERT line and the
    // replacement in this list can both be seen.
    OptCandleList btc{row(1200, 1, 1, 1, 10000, 1), row(1230, none, 1, 1, 10000, 1)};
    std::string error = "none";
    const std::string text = testing::stdout_of([&] {
      // The exception is caught inside the captured call, so the text printed before the throw can
      // still be compared.
      try {
        p.initprices(own, btc);
      } catch (const std::out_of_range&) {
        error = "index";
      } catch (const std::invalid_argument&) {
        error = "value";
      }
    });
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_EQ(text, c.alert) << c.what;
    // Open and close were missing in the failing candle; they are replaced before time, volume and
    // matrix row are checked.
    EXPECT_EQ(own[1][1], std::optional<double>(0.0)) << c.what;
    EXPECT_EQ(own[1][4], std::optional<double>(0.0)) << c.what;
    EXPECT_EQ(btc[1][1], std::optional<double>(0.0)) << c.what;
    EXPECT_EQ(p.coinarray()(0, 1), 2.0) << c.what;
    EXPECT_EQ(p.newestindex(), -1) << c.what;
  }
}

}  // namespace
}  // namespace qz
