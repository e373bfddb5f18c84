/*
 * Pins down the linear window search: which window lengths it tries, which fit wins, and how it
 * uses the cache and its counters. Most tests build a pair from a price list and call
 * checktrend_lin() with explicit bounds. The lengths tried are not returned, so they are read back
 * from the cache keys. The counters outlive a single search, so tests compare them before and
 * after a call.
 */
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qzhelper/convert.h"
#include "qzstrat_base/window_cache.h"
#include "qzstrat_rebal/rebal_lib.h"
#include "testsupport/pair_builder.h"

namespace qz {
namespace {

using testing::PairBuilder;

// The sine keeps the prices off a straight line without making them fall, since each step is 1
// plus a sine difference smaller than 1 in size.
QZPair rising(std::size_t rows) {
  std::vector<double> p;
  for (std::size_t i = 0; i < rows; ++i) p.push_back(100.0 + static_cast<double>(i) + std::sin(double(i)));
  return PairBuilder("BTC/USDT").prices(p).build();
}

// The window lengths a search fitted, read from the cache keys it stored.
std::vector<std::int64_t> windows_of(const QZPair& pair, std::int64_t len_min, std::int64_t len_max) {
  // Starts empty, so each window fitted leaves its key, and the length is the part after the last
  // "_". The lengths come in the cache's own order, which the expected lists rely on.
  CoinCache cache;
  rebal::checktrend_lin(pair, StratConfig{}, &cache, len_min, len_max);
  std::vector<std::int64_t> lengths;
  for (const auto& [key, value] : cache) lengths.push_back(std::stoll(key.substr(key.rfind('_') + 1)));
  return lengths;
}

TEST(RebalChecktrendLin, WindowSteps) {
  struct Case {
    std::size_t rows;
    std::int64_t len_min, len_max;
    std::vector<std::int64_t> lengths;
  };
  // Both bounds are rounded down to a multiple of the step, and the upper one is left out. 20 to
  // 29 in steps of 2 ends before 28, so 26 is the last; 22 to 40 in steps of 4 starts at 20 and
  // stops at 36.
  const Case cases[] = {
      {100, 20, 60, {20, 24, 28, 32, 36, 40, 44, 48, 52, 56}},
      {100, 20, 29, {20, 22, 24, 26}},  // narrower than 10: steps of 2
      {100, 20, 30, {20, 24}},          // exactly 10: steps of 4
      {100, 22, 40, {20, 24, 28, 32, 36}},
      {100, 21, 21, {20}},  // len_max raised to 22, step 2
      {100, 20, 20, {}},
      {40, 20, 60, {20, 24, 28, 32}},  // capped to the rows
      {24, 20, 60, {}},
      {25, 20, 60, {20}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(windows_of(rising(c.rows), c.len_min, c.len_max), c.lengths)
        << c.rows << " rows, " << c.len_min << " to " << c.len_max;
}

TEST(RebalChecktrendLin, BestR2WinsAndTheNewestRowIsInNoWindow) {
  std::vector<double> p(30, 50.0);
  for (std::size_t i = 0; i < 29; ++i) p[i] = 50.0 + 0.5 * static_cast<double>(i);
  const TrendLin a =
      rebal::checktrend_lin(PairBuilder("BTC/USDT").prices(p).build(), StratConfig{}, nullptr, 8, 17);
  // Row 29 is the newest one. A jump to 1000.0 there must not change the result, as the windows
  // end at row 28.
  p.back() = 1000.0;
  const TrendLin b =
      rebal::checktrend_lin(PairBuilder("BTC/USDT").prices(p).build(), StratConfig{}, nullptr, 8, 17);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.len, 14);  // a straight line: every r2 is 1.0, the longest wins
  EXPECT_NEAR(a.r2, 1.0, 1e-12);
  // The trend is the slope per row in percent of the price at the window's end: row 28 has 50 +
  // 0.5 * 28 = 64.
  EXPECT_NEAR(a.trend, 100.0 * 0.5 / 64.0, 1e-9);
  // Flat prices: r2 1.0, trend 0.0.
  const TrendLin flat = rebal::checktrend_lin(
      PairBuilder("BTC/USDT").prices(std::vector<double>(30, 7.0)).build(), StratConfig{}, nullptr, 8, 17);
  EXPECT_EQ(flat, (TrendLin{0.0, 1.0, 14}));
}

TEST(RebalChecktrendLin, NoPriceAtTheWindowsEndScoresNothing) {
  for (double last : {0.0, -1.0}) {
    std::vector<double> p(30, 10.0);
    // Row 28 is the last row of every window, so no window can be scored. The result still carries
    // 14, the longest length tried.
    p[28] = last;
    const auto before = rebal::get_cache_stats();
    CoinCache cache;
    const TrendLin t =
        rebal::checktrend_lin(PairBuilder("BTC/USDT").prices(p).build(), StratConfig{}, &cache, 8, 17);
    EXPECT_EQ(t, (TrendLin{0.0, 0.0, 14})) << last;
    EXPECT_TRUE(cache.empty());
    EXPECT_EQ(rebal::get_cache_stats(), before);
  }
}

TEST(RebalChecktrendLin, BoundsFromTheSettingsAndAnEmptyFirstWindowIsAnError) {
  const QZPair pair = rising(100);
  const StratConfig cfg{{"len_min", "20"}, {"len_max", "29"}};
  EXPECT_EQ(rebal::checktrend_lin(pair, cfg, nullptr), rebal::checktrend_lin(pair, cfg, nullptr, 20, 29));
  try {
    // With steps of 2 the lower bound 1 rounds down to 0, a window without rows; the message must
    // name the bound as it was passed.
    rebal::checktrend_lin(pair, cfg, nullptr, 1, 5);
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("len_min 1"), std::string::npos) << e.what();
  }
  EXPECT_THROW(rebal::checktrend_lin(pair, StratConfig{{"len_min", "20"}}, nullptr), std::out_of_range);
  EXPECT_THROW(rebal::checktrend_lin(pair, StratConfig{{"len_min", "2.5"}, {"len_max", "9"}}, nullptr),
               ConversionError);
}

TEST(RebalChecktrendLin, CacheHitsMissesAndCounters) {
  const QZPair pair = rising(100);
  CoinCache cache;
  // The key holds the time of the window's first row: the 20 rows before the newest row 99 begin
  // at row 79.
  const std::string key = "l_" + key_time(pair.coinarray()(99 - 20, 0)) + "_20";
  cache.insert_or_assign(key, "1.5,0.9");
  const std::string key22 = "l_" + key_time(pair.coinarray()(99 - 22, 0)) + "_22";
  cache.insert_or_assign(key22, "0.7");  // one field: a miss, fitted again
  const auto [new0, old0] = rebal::get_cache_stats();
  rebal::checktrend_lin(pair, StratConfig{}, &cache, 20, 24);  // windows 20 and 22
  const auto [new1, old1] = rebal::get_cache_stats();
  // One window is read from its planted entry and one is fitted, so each counter rises by one. The
  // planted text stays as it was, while the incomplete one is replaced.
  EXPECT_EQ(old1 - old0, 1);
  EXPECT_EQ(new1 - new0, 1);
  EXPECT_EQ(cache.at(key), "1.5,0.9");
  EXPECT_NE(cache.at(key22), "0.7");
  // Without a cache every window is fitted and counted.
  rebal::checktrend_lin(pair, StratConfig{}, nullptr, 20, 24);
  EXPECT_EQ(rebal::get_cache_stats().first - new1, 2);
}

}  // namespace
}  // namespace qz
