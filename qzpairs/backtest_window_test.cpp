/*
 * Tests the two kinds of backtest window: one filled from a shared price matrix, one from candle
 * lists matched by position. Helpers build small inputs by formula and work out the row a window
 * must hold, so each test sets a window, often rolls it candle by candle, and compares rows,
 * newest index and length. Other tests pin the printed lines, the refused calls and the state left
 * when the data runs out. The debug level is shared by all pairs, so tests that raise it set it
 * back to 0.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "qzhelper/pyformat.h"
#include "qzpairs/qzpair.h"
#include "testsupport/capture.h"

namespace qz {
namespace {

using Row8 = Eigen::Matrix<double, 1, 8>;

// Price matrix of R rows: time, then groups BTC/USDT (0), ETH (1), XRP (2).
// The coin's own USDT column holds nonsense: the window derives its own.
PriceMatrix price_matrix(int rows) {
  // Time plus three columns per group: group g sits in columns 3g+1 to 3g+3. Groups 0 to 2 fit in
  // ten columns; group 3 would need column 12.
  PriceMatrix p(rows, 10);
  for (int i = 0; i < rows; ++i) {
    p.row(i) << 1000.0 + 60.0 * i,          //
        1.0, 20000.0 + i, 500.0 + i,        // BTC/USDT
        0.05 + 0.001 * i, -7.0, 30.0 + i,   // ETH/BTC
        0.00002 * (i + 1), -7.0, 90.0 + i;  // XRP/BTC
  }
  return p;
}

// What row r of an ETH window starting at price row s must hold.
Row8 eth_row(const PriceMatrix& p, Eigen::Index i) {
  // The USDT price is the coin's BTC price times the BTC/USDT price: for i = 5, 0.055 * 20005 =
  // 1100.275. This fill writes columns 0 to 3 only, so the last four stay zero.
  return (Row8() << p(i, 0), p(i, 4), p(i, 4) * p(i, 2), p(i, 6), 0, 0, 0, 0).finished();
}

// Holds a debug level for one scope. The destructor also runs when an ASSERT leaves the test
// early; it sets 0, not the level found before.
struct DebugLevelGuard {
  explicit DebugLevelGuard(int level) { QZPair::setdebug(Value(level)); }
  ~DebugLevelGuard() { QZPair::setdebug(0); }
};

TEST(BacktestWindow, SetFillsTheWindowFromThePriceMatrix) {
  const PriceMatrix prices = price_matrix(20);
  QZPair eth("ETH/BTC", 0);
  eth.clear();
  eth.setbacktestprices(0, 1, prices, 5, 12);
  EXPECT_EQ(eth.coinarraysize, 7);
  EXPECT_EQ(eth.newestindex(), 6);
  ASSERT_EQ(eth.coinarray().rows(), 7);
  for (Eigen::Index r = 0; r < 7; ++r) EXPECT_EQ(eth.coinarray().row(r), eth_row(prices, 5 + r)) << r;
  EXPECT_FALSE(eth.allowbuy);  // left as clear() set it
  EXPECT_EQ(eth.period(), -1);

  // An empty window is allowed, since only an end before the start is refused. The newest index
  // then comes out as 3 - 3 - 1 = -1.
  eth.setbacktestprices(0, 1, prices, 3, 3);
  EXPECT_EQ(eth.coinarraysize, 0);
  EXPECT_EQ(eth.newestindex(), -1);
  EXPECT_EQ(eth.coinarray().rows(), 0);
}

TEST(BacktestWindow, ReferencePairCopiesItsGroup) {
  PriceMatrix prices = price_matrix(6);
  prices(2, 1) = 0.5;  // copied, not set to 1.0
  QZPair btc("BTC/USDT", 0);
  btc.setbacktestprices(0, 99, prices, 1, 4);  // the coin group is not read
  EXPECT_EQ(btc.coinarray().row(1), (Row8() << 1120, 0.5, 20002, 502, 0, 0, 0, 0).finished());
}

TEST(BacktestWindow, RollingMatchesAFreshWindowEveryCandle) {
  const PriceMatrix prices = price_matrix(400);
  QZPair eth("ETH/BTC", 0);
  QZPair fresh("ETH/BTC", 0);
  const std::int64_t length = 5;
  // Many more rolls than the storage has spare rows, then set again and roll on.
  for (std::int64_t start : {0, 17}) {
    eth.setbacktestprices(0, 1, prices, start, start + length);
    // Runs 295 rolls per start. A window of 5 rows gets max(5, 64) = 64 spare rows, so the storage
    // runs out and the window moves back to the front several times. A row lost or misplaced in
    // that move would differ from the fresh window.
    for (std::int64_t s = start + 1; s + length <= 300 + start; ++s) {
      eth.rollbacktestprices(0, 1, prices, s, s + length);
      fresh.setbacktestprices(0, 1, prices, s, s + length);
      ASSERT_EQ(Eigen::MatrixXd(eth.coinarray()), Eigen::MatrixXd(fresh.coinarray())) << "window from " << s;
      ASSERT_EQ(eth.newestindex(), length - 1);
      ASSERT_EQ(eth.coinarraysize, length);
    }
  }
  // The reads follow the window.
  const auto [time, btc, usdt] = eth.getlastprices();
  // The last roll had s = 312, so the window covers price rows 312 to 316.
  EXPECT_EQ(time, static_cast<std::int64_t>(prices(316, 0)));
  EXPECT_EQ(btc, prices(316, 4));
  // A count of 0 asks for the whole window.
  EXPECT_EQ(eth.getlastcandles(0).rows(), length);
}

TEST(BacktestWindow, PairsOnSeveralThreadsShareOnePriceMatrix) {
  const PriceMatrix prices = price_matrix(300);
  // The matrix is shared by reference and only read; what a run changes belongs to the pair it is
  // given.
  auto run = [&prices](QZPair& pair, std::int64_t group) {
    pair.setbacktestprices(0, group, prices, 0, 50);
    for (std::int64_t s = 1; s + 50 <= 300; ++s) pair.rollbacktestprices(0, group, prices, s, s + 50);
  };
  std::vector<QZPair> alone;
  std::vector<QZPair> threaded;
  for (const char* name : {"BTC/USDT", "ETH/BTC", "XRP/BTC", "ETH/BTC"}) {
    alone.emplace_back(name, 0);
    threaded.emplace_back(name, 0);
  }
  // Same order as the names above: the column group of each pair.
  const std::int64_t groups[] = {0, 1, 2, 1};
  for (std::size_t k = 0; k < alone.size(); ++k) run(alone[k], groups[k]);
  std::vector<std::thread> threads;
  // k is captured by value because the loop goes on changing it while the threads run. The vector
  // of pairs no longer grows, so the references into it stay valid.
  for (std::size_t k = 0; k < threaded.size(); ++k)
    threads.emplace_back([&, k] { run(threaded[k], groups[k]); });
  for (auto& t : threads) t.join();
  for (std::size_t k = 0; k < alone.size(); ++k) {
    EXPECT_EQ(Eigen::MatrixXd(threaded[k].coinarray()), Eigen::MatrixXd(alone[k].coinarray())) << k;
  }
}

TEST(BacktestWindow, CallsOutsideTheContractAreRefused) {
  const PriceMatrix prices = price_matrix(10);
  QZPair eth("ETH/BTC", 3);
  eth.clear();
  EXPECT_THROW(eth.rollbacktestprices(0, 1, prices, 1, 4), std::invalid_argument);  // no window
  eth.setbacktestprices(0, 1, prices, 0, 3);
  EXPECT_THROW(eth.rollbacktestprices(0, 1, prices, 1, 5), std::invalid_argument);  // other length
  // The length of 3 is right, so this call passes the first check and fails on end 11 of 10 rows.
  EXPECT_THROW(eth.rollbacktestprices(0, 1, prices, 8, 11), std::out_of_range);     // past the rows
  EXPECT_THROW(eth.setbacktestprices(0, 1, prices, -1, 2), std::out_of_range);
  EXPECT_THROW(eth.setbacktestprices(0, 3, prices, 0, 2), std::out_of_range);  // no such group
  EXPECT_THROW(eth.setbacktestprices(0, 1, prices, 5, 4), std::invalid_argument);
  EXPECT_EQ(eth.coinarraysize, -1);                       // stored before the failure, as the window length
  EXPECT_EQ(eth.coinarray().row(2), eth_row(prices, 2));  // the old window stays
}

// Candle lists of n positions: short rows (time, close, volume) and full rows
// (time, open, high, low, close, volume), ETH in BTC and BTC/USDT in USDT.
struct Lists {
  FlatRows btc, eth, eth_full;
};

Lists lists(int n) {
  Lists l;
  for (int i = 0; i < n; ++i) {
    const double t = 1000.0 + 60.0 * i;
    l.btc.push_back({t, 20000.0 + i, 5.0});
    l.eth.push_back({t, 0.05 + 0.001 * i, 30.0 + i});
    // Columns 1 to 4 go to window columns 4 to 7. The last value is not read from here: the window
    // takes its column 3 from the short row.
    l.eth_full.push_back({t, 0.04, 0.06 + i, 0.03, 0.05 + 0.001 * i, 30.0 + i});
  }
  return l;
}

Row8 full_eth_row(const Lists& l, std::size_t p) {
  return (Row8() << l.eth[p][0], l.eth[p][1], l.eth[p][1] * l.btc[p][1], l.eth[p][2], l.eth_full[p][1],
          l.eth_full[p][2], l.eth_full[p][3], l.eth_full[p][4])
      .finished();
}

TEST(FullBacktestWindow, SetAndRoll) {
  Lists l = lists(30);
  l.btc.value(7, 0) = 5.0;  // lists are matched by position, never by time
  QZPair eth("ETH/BTC", 0);
  EXPECT_EQ(testing::stdout_of([&] { eth.setfullbacktestprices(l.btc, l.eth, l.eth_full, 4, 12); }), "");
  EXPECT_EQ(eth.coinarraysize, 8);
  EXPECT_EQ(eth.newestindex(), 7);
  EXPECT_TRUE(eth.allowbuy);
  for (std::size_t r = 0; r < 8; ++r) EXPECT_EQ(eth.coinarray().row(r), full_eth_row(l, 4 + r)) << r;

  for (std::int64_t s = 5; s + 8 <= 30; ++s) {
    // The first argument is ignored, so an absurd index must change nothing.
    eth.rollfullbacktestprices(12345, l.btc, l.eth, l.eth_full, s, s + 8);
    for (std::size_t r = 0; r < 8; ++r) {
      ASSERT_EQ(eth.coinarray().row(r), full_eth_row(l, static_cast<std::size_t>(s) + r)) << s << " " << r;
    }
  }
  EXPECT_EQ(eth.newestindex(), 7);
  EXPECT_EQ(eth.coinarraysize, 8);
  // 31 - 23 = 8 passes the length check, but position 30 lies past the last candle, 29.
  EXPECT_THROW(eth.rollfullbacktestprices(0, l.btc, l.eth, l.eth_full, 23, 31), std::out_of_range);
}

// Both window kinds roll a one-row window alike and print the same lines;
// only the name in the opening line differs.
TEST(BacktestWindow, OneRowWindowAndRollPrints) {
  PriceMatrix prices = price_matrix(4);
  Lists l = lists(4);
  for (int i = 0; i < 4; ++i) {
    const auto ui = static_cast<std::size_t>(i);
    // Both sources get the same prices, so one expected text serves both kinds. Quarters times
    // 20000 are exact in binary and print without rounding noise.
    prices(i, 2) = l.btc.value(ui, 1) = 20000.0;
    prices(i, 4) = l.eth.value(ui, 1) = 0.25 * (i + 1);
  }
  struct Kind {
    const char* label;
    std::function<void(QZPair&)> set;
    std::function<void(QZPair&, std::int64_t)> roll;
    std::function<Row8(std::int64_t)> row;
  } kinds[] = {
      {"setbacktestprices", [&](QZPair& p) { p.setbacktestprices(0, 1, prices, 0, 1); },
       [&](QZPair& p, std::int64_t s) { p.rollbacktestprices(0, 1, prices, s, s + 1); },
       [&](std::int64_t s) { return eth_row(prices, s); }},
      {"rollfullbacktestprices", [&](QZPair& p) { p.setfullbacktestprices(l.btc, l.eth, l.eth_full, 0, 1); },
       [&](QZPair& p, std::int64_t s) { p.rollfullbacktestprices(0, l.btc, l.eth, l.eth_full, s, s + 1); },
       [&](std::int64_t s) { return full_eth_row(l, static_cast<std::size_t>(s)); }},
  };
  // Level 3 is silent, 4 and up print the opening and closing lines, 6 adds before and after. Both
  // of those show the old candle (ts 1120), because the new one is written after they are printed.
  struct Case {
    int level;
    std::string out;
  } cases[] = {
      {3, ""},
      {5,
       "\nETH/BTC.{}(): setting prices for idx 2 to  3\n"
       "Coin ETH/BTC, last btc price 0.75, last usdt price 15000.0\"\n"},
      {6,
       "\nETH/BTC.{}(): setting prices for idx 3 to  4\n"
       "\nbefore: ts 1120, price_btc 0.75, price_usdt 15000.0\n"
       "after:  ts 1120, price_btc 0.75, price_usdt 15000.0\n\n"
       "Coin ETH/BTC, last btc price 1.0, last usdt price 20000.0\"\n"},
  };
  for (const auto& kind : kinds) {
    QZPair eth("ETH/BTC", 0);
    kind.set(eth);
    std::int64_t s = 0;
    for (const auto& c : cases) {
      // Each case rolls one candle further, which is why the level 5 text names idx 2 to 3 and
      // level 6 names 3 to 4.
      ++s;
      DebugLevelGuard level(c.level);
      const std::string text = testing::stdout_of([&] { kind.roll(eth, s); });
      EXPECT_EQ(text, pyfmt(c.out, kind.label)) << kind.label << " " << c.level;
      EXPECT_EQ(eth.coinarray().row(0), kind.row(s)) << kind.label << " " << c.level;
    }
  }
}

TEST(FullBacktestWindow, ReferencePairNeedsNoBtcList) {
  Lists l = lists(5);
  QZPair btc("BTC/USDT", 0);
  // The reference pair gets 1.0 as its BTC price and its USDT price from its own list, so the
  // first list may be empty.
  btc.setfullbacktestprices({}, l.btc, l.eth_full, 0, 5);
  EXPECT_EQ(btc.newestindex(), 4);
  EXPECT_EQ(btc.coinarray().row(2),
            (Row8() << 1120, 1.0, 20002, 5, 0.04, l.eth_full[2][2], 0.03, l.eth_full[2][4]).finished());
}

TEST(FullBacktestWindow, FillThatRunsOutOfDataKeepsWhatItHasAndForbidsBuying) {
  // The fill starts at position 2. With 7 rows it completes positions 2 to 6, five rows, and stops
  // at row 5 with newest index 4. Without BTC/USDT at position 6 it stops one row earlier.
  struct Case {
    const char* what;
    int full_rows, btc_rows;
    std::int64_t newest;
    const char* curr_idx;
  } cases[] = {
      {"lists end inside the window", 7, 7, 4, "5"},
      {"BTC/USDT list one row shorter", 7, 6, 3, "4"},
      {"first row fails", 3, 2, -1, "0"},
  };
  for (const auto& c : cases) {
    Lists l = lists(c.full_rows);
    l.btc.resize(static_cast<std::size_t>(c.btc_rows));
    QZPair eth("ETH/BTC", 0);
    const std::string text =
        testing::stdout_of([&] { eth.setfullbacktestprices(l.btc, l.eth, l.eth_full, 2, 12); });
    EXPECT_EQ(text, std::string("\nException caught in qzpairs:setfullbacktestprices()\n"
                                "- coin:       ETH/BTC\n"
                                "- startidx:   2\n"
                                "- endidx:     12\n"
                                "- end-start:  10\n"
                                "- curr idx:   ") +
                        c.curr_idx + "\n")
        << c.what;
    EXPECT_EQ(eth.newestindex(), c.newest) << c.what;
    EXPECT_EQ(eth.coinarraysize, 10) << c.what;
    EXPECT_FALSE(eth.allowbuy) << c.what;
    const Eigen::Index failed = c.newest + 1;
    for (Eigen::Index r = 0; r < failed; ++r)
      EXPECT_EQ(eth.coinarray().row(r), full_eth_row(l, 2 + r)) << c.what;
    if (c.btc_rows < c.full_rows) {  // the failing row has time and price in BTC only
      // The BTC/USDT price is read after time and BTC price are written, and what was written
      // stays.
      const auto& p = l.eth[static_cast<std::size_t>(2 + failed)];
      EXPECT_EQ(eth.coinarray().row(failed), (Row8() << p[0], p[1], 0, 0, 0, 0, 0, 0).finished()) << c.what;
    }
    EXPECT_TRUE(eth.coinarray().bottomRows(10 - failed - 1).isZero()) << c.what;
  }
}

// The check without the fill says and sets what the fill does: the same
// lines, newest index, buy ban and errors, and leaves the matrix alone.
TEST(FullBacktestWindow, CheckWithoutFillMatchesTheFill) {
  // In order: a full window, three that run out of data, then three that throw: start past the
  // list, end before start, negative start.
  struct Case {
    int full_rows, btc_rows;
    std::int64_t start, end;
  } cases[] = {{20, 20, 2, 12}, {7, 7, 2, 12}, {7, 6, 2, 12}, {3, 2, 2, 12},
               {3, 3, 3, 5},    {3, 3, 2, 1},  {3, 3, -1, 1}};
  for (const auto& c : cases) {
    const std::string what = pyfmt("{} {} {} {}", c.full_rows, c.btc_rows, c.start, c.end);
    Lists l = lists(c.full_rows);
    l.btc.resize(static_cast<std::size_t>(c.btc_rows));
    QZPair filled("ETH/BTC", 0);
    // Starts with three rows, so a matrix replaced by mistake would show in its row count.
    QZPair checked("ETH/BTC", 3);
    const auto outcome = [&](QZPair& p, bool fill) {
      std::string error;
      const std::string text = testing::stdout_of([&] {
        // Caught inside the capture, so lines printed before the throw are compared as well.
        try {
          if (fill) {
            p.setfullbacktestprices(l.btc, l.eth, l.eth_full, c.start, c.end);
          } else {
            p.checkfullbacktestprices(l.btc, l.eth, l.eth_full, c.start, c.end);
          }
        } catch (const std::exception& e) {
          error = e.what();
        }
      });
      return pyfmt("{}|{}|{}|{}|{}", text, error, p.newestindex(), p.coinarraysize, p.allowbuy);
    };
    EXPECT_EQ(outcome(checked, false), outcome(filled, true)) << what;
    EXPECT_EQ(checked.coinarray().rows(), 3) << what;
  }
}

TEST(FullBacktestWindow, ClosingLineOfAFirstRowFailureShowsTheLastRow) {
  Lists l = lists(3);
  l.btc.resize(2);
  QZPair eth("ETH/BTC", 0);
  DebugLevelGuard level(4);
  const std::string text =
      testing::stdout_of([&] { eth.setfullbacktestprices(l.btc, l.eth, l.eth_full, 2, 4); });
  EXPECT_EQ(text.substr(0, text.find("\nException")),
            "\nETH/BTC.setbacktestprices(): setting prices for idx 2 to  4\n");
  // Newest index -1 makes the closing line read the last row, here row 1 of 2, which was never
  // written. Row 0 already holds a BTC price of 0.052, so 0.0 proves which row was read.
  EXPECT_NE(text.find("- curr idx:   0\nCoin ETH/BTC, last btc price 0.0, last usdt price 0.0\"\n"),
            std::string::npos)
      << text;
}

TEST(FullBacktestWindow, NoRowAtTheStartThrowsBeforeFilling) {
  Lists l = lists(3);
  QZPair eth("ETH/BTC", 0);
  EXPECT_THROW(eth.setfullbacktestprices(l.btc, l.eth, l.eth_full, 3, 5), std::out_of_range);
  EXPECT_THROW(eth.setfullbacktestprices(l.btc, l.eth, l.eth_full, 2, 1), std::invalid_argument);
  EXPECT_THROW(eth.setfullbacktestprices(l.btc, l.eth, l.eth_full, -1, 1), std::out_of_range);
  QZPair::setdebug(Value(4));
  // No rows: the closing line has nothing to read.
  const std::string text =
      testing::stdout_of([&] { eth.setfullbacktestprices(l.btc, l.eth, l.eth_full, 1, 1); });
  // The level outlives this pair, so later tests would print debug lines without this.
  QZPair::setdebug(Value(0));
  EXPECT_NE(text.find("Coin ETH/BTC, last btc price None, last usdt price None\""), std::string::npos);
}

}  // namespace
}  // namespace qz
