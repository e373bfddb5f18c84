/*
 * Tests how the MA3 strategy turns price series into stored linear and quadratic trends and into
 * averages over the range coins. The fixture loads a configuration and builds four pairs of 60
 * candles; the tests run the calculations and then read `pairdata`, the fit counter, the caches or
 * the captured output. The time of the newest BTC/USDT candle decides whether a linear pass fits
 * anew or only reads stored trends, so some tests set `last_trendcheck_lin` or swap that pair to
 * choose the path.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "qzstrat_ma3/ma3_lib.h"
#include "qzstrat_ma3/ma3_strategy.h"
#include "testsupport/capture.h"
#include "testsupport/ma3_config.h"
#include "testsupport/pair_builder.h"

namespace {

using qz::testing::PairBuilder;

// Row i is base + step * i plus a sine swing, so row 0 is exactly `base`. The swing keeps the
// points off a straight line, so a fit is not a perfect one.
std::vector<double> prices(int rows, double base, double step, double wiggle) {
  std::vector<double> p;
  p.reserve(static_cast<std::size_t>(rows));
  for (int i = 0; i < rows; ++i) p.push_back(base + step * i + wiggle * std::sin(i * 0.9));
  return p;
}

struct TrendsTest : ::testing::Test {
  qz::TradeMA3Strategy strat;
  qz::PairDict pairs;

  void SetUp() override {
    strat.strat_loadconfigdict(qz::testing::ma3_config());
    add("BTC/USDT", prices(60, 30000.0, 30.0, 40.0));
    add("ETH/BTC", prices(60, 0.05, 0.0002, 0.0004));
    add("XABC/BTC", prices(60, 0.002, -0.00001, 0.00002));
    add("ABC/BTC", std::vector<double>(60, 0.001));  // flat: trend 0.0
  }
  // Replaces a pair that already has this name, which lets a test swap in a shorter BTC/USDT
  // series.
  void add(const std::string& name, std::vector<double> p) {
    pairs.insert_or_assign(name, PairBuilder(name).prices(std::move(p)).build());
  }
  // The count does not belong to `strat`, so tests compare two readings instead of expecting an
  // absolute number.
  std::int64_t fits() const { return qz::ma3::get_cache_stats().first; }
};

TEST_F(TrendsTest, FittingPassStoresEveryPairAndAveragesTheRangeCoins) {
  strat.strat_setrangecoins("eth/btc xabc/btc");
  // Puts something besides trends into the entry first, to show that storing the trends does not
  // replace the whole entry.
  strat.pairdata["ETH/BTC"].indicators.emplace();
  const qz::RangeTrends r = strat.calc_trends_lin(pairs);
  for (const char* name : {"BTC/USDT", "ETH/BTC", "XABC/BTC", "ABC/BTC"}) {
    EXPECT_TRUE(strat.pairdata.at(name).trend_l) << name;
    EXPECT_TRUE(strat.pairdata.at(name).trend_s) << name;
  }
  EXPECT_TRUE(strat.pairdata.at("ETH/BTC").indicators);  // other keys stay
  EXPECT_EQ(strat.last_trendcheck_lin, pairs.at("BTC/USDT").getlastprices().time);

  // ABC/BTC is a piece of "XABC/BTC", so it is a range coin, but its flat
  // trend of 0.0 does not count.
  const qz::TrendLin& eth = *strat.pairdata.at("ETH/BTC").trend_l;
  const qz::TrendLin& xabc = *strat.pairdata.at("XABC/BTC").trend_l;
  EXPECT_EQ(strat.pairdata.at("ABC/BTC").trend_l->trend, 0.0);
  // The divisor is 2 although three coins match: the flat coin is left out of the count as well as
  // the sum.
  EXPECT_DOUBLE_EQ(r.trend_all_long, (eth.trend + xabc.trend) / 2);
  EXPECT_DOUBLE_EQ(r.trend_all_long_r2, (eth.r2 + xabc.r2) / 2);
  const qz::TrendLin& eth_s = *strat.pairdata.at("ETH/BTC").trend_s;
  const qz::TrendLin& xabc_s = *strat.pairdata.at("XABC/BTC").trend_s;
  EXPECT_DOUBLE_EQ(r.trend_all_short, (eth_s.trend + xabc_s.trend) / 2);
  EXPECT_DOUBLE_EQ(r.trend_all_short_r2, (eth_s.r2 + xabc_s.r2) / 2);
}

TEST_F(TrendsTest, OneFittingPassPerNewestCandle) {
  strat.strat_setrangecoins("ETH/BTC");
  const qz::RangeTrends first = strat.calc_trends_lin(pairs);
  const std::int64_t before = fits();
  EXPECT_EQ(strat.calc_rangetrends(pairs), first);
  EXPECT_EQ(fits(), before);

  // An older newest candle fits again and moves the time back.
  add("BTC/USDT", prices(59, 30000.0, 30.0, 40.0));
  // 59 rows end one candle earlier than 60, so a changed time is enough to fit again; it need not
  // be a later one.
  strat.calc_trends_lin(pairs);
  EXPECT_GT(fits(), before);
  EXPECT_EQ(strat.last_trendcheck_lin, pairs.at("BTC/USDT").getlastprices().time);
}

TEST_F(TrendsTest, StoredTrendPassReadsOnlyWhatIsThere) {
  strat.strat_setrangecoins("ETH/BTC XABC/BTC");
  // Marking the newest candle as already done sends the pass down the reading path.
  strat.last_trendcheck_lin = pairs.at("BTC/USDT").getlastprices().time;
  // Only the short trend is stored, so ETH/BTC gives 0.4 and 0.6 to the short averages while the
  // long ones stay 0.0. The coins without an entry do not dilute the average.
  strat.pairdata["ETH/BTC"].trend_s = qz::TrendLin{0.4, 0.6, 8, 1.0};
  qz::RangeTrends r;
  const std::string out = qz::testing::stdout_of([&] { r = strat.calc_trends_lin(pairs); });
  EXPECT_EQ(out, "   XABC/BTC - no pairdata found!\n   ABC/BTC - no pairdata found!\n");
  EXPECT_EQ(r, (qz::RangeTrends{0.0, 0.0, 0.4, 0.6}));
}

TEST_F(TrendsTest, DebugLinesAndFailures) {
  strat.strat_setrangecoins("ETH/BTC");
  strat.setdebug(3);
  // One call prints both startup lines, because calc_rangetrends hands the work to
  // calc_trends_lin.
  const std::string out = qz::testing::stdout_of([&] { strat.calc_rangetrends(pairs); });
  EXPECT_EQ(out,
            "\nDBG  calc_rangetrends(): startup (pairdict with 4 elements)\n"
            "\nDBG  calc_trends_lin(): startup (pairdict with 4 elements)\n");
  qz::PairDict none;
  EXPECT_THROW(strat.calc_trends_lin(none), std::invalid_argument);
  // This object has its settings but was not given range coins, which is reported as a logic_error
  // and not as a bad argument.
  qz::TradeMA3Strategy no_coins;
  no_coins.strat_loadconfigdict(qz::testing::ma3_config());
  EXPECT_THROW(no_coins.calc_trends_lin(pairs), std::logic_error);
}

TEST_F(TrendsTest, CacheOnlyWhenSwitchedOn) {
  strat.strat_setrangecoins("ETH/BTC");
  strat.calc_trends_lin(pairs);
  EXPECT_TRUE(strat.get_cache().empty());
  strat.strat_loadconfigdict({{"cache_enable", "yes"}});
  // With the time left as it was, the unchanged newest candle would only be read back and the
  // cache would stay empty.
  strat.last_trendcheck_lin = 0;
  strat.calc_trends_lin(pairs);
  EXPECT_EQ(strat.get_cache().size(), 4u);
}

// Short bounds are fixed before the long ones and halved last; the search
// bounds show in the result entries' keys.
TEST_F(TrendsTest, QuadraticBounds) {
  // First case: the long minimum 15 lies below the short maximum 20 and becomes 21; halving gives
  // 5 to 10. Second: short 20 to 20 becomes 20 to 21, so the long minimum becomes 22, and both
  // halves are 10 until the upper one is raised to 11. Fourth: long 15 to 18 becomes 22 to 23. A
  // long minimum equal to the short maximum, 16 in the last case, stays.
  struct Case {
    const char* short_min;
    const char* short_max;
    const char* len_min;
    const char* len_max;
    const char* long_key;
    const char* short_key;
  } cases[] = {
      {"10", "20", "15", "40", "_21_40", "_5_10"},
      // Equal halves: the check raises the upper bound by one.
      {"20", "20", "20", "40", "_22_40", "_10_11"},
      {"20", "12", "20", "40", "_22_40", "_10_11"},
      {"11", "21", "15", "18", "_22_23", "_5_10"},
      {"8", "16", "16", "40", "_16_40", "_4_8"},
  };
  const std::string t = std::to_string(pairs.at("ETH/BTC").getlastprices().time);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.long_key);
    qz::TradeMA3Strategy s;
    s.strat_loadconfigdict(qz::testing::ma3_config());
    // The second load only overrides the settings it names; the rest of the first load stays in
    // force.
    s.strat_loadconfigdict({{"cache_enable", "yes"},
                            {"len_short_min", c.short_min},
                            {"len_short_max", c.short_max},
                            {"len_min", c.len_min},
                            {"len_max", c.len_max}});
    s.calc_trends_quad(pairs);
    const qz::CoinCache& cache = s.get_cache().at("ETH/BTC");
    EXPECT_TRUE(cache.contains("qs_" + t + c.long_key));
    EXPECT_TRUE(cache.contains("qs_" + t + c.short_key));
    // No range coins were set on `s`, so the quadratic pass covers pairs regardless of them.
    EXPECT_TRUE(s.pairdata.at("ABC/BTC").trend_q);
    EXPECT_TRUE(s.pairdata.at("ABC/BTC").trend_qs);
  }
}

TEST_F(TrendsTest, QuadraticRefreshPrintsHeldPairsFromLevelTwo) {
  pairs.at("ETH/BTC").setamount(2.5);
  pairs.at("ETH/BTC").allowbuy = false;
  strat.setdebug(1);
  EXPECT_EQ(qz::testing::stdout_of([&] { strat.calc_trends_quad(pairs); }), "");
  strat.setdebug(2);
  const std::string out = qz::testing::stdout_of([&] { strat.calc_trends_quad(pairs); });
  // The line shows the long quadratic trend, not `trend_qs`. The other three pairs hold no amount
  // and so print nothing.
  const qz::TrendQuad& q = *strat.pairdata.at("ETH/BTC").trend_q;
  char want[200];
  std::snprintf(want, sizeof want, "  - owning  2.5000 ETH/BTC: trend %4.2f, len %d, r2 %5.3f (allowed: 0)\n",
                q.trend, static_cast<int>(q.len), q.r2);
  EXPECT_EQ(out, want);
}

}  // namespace
