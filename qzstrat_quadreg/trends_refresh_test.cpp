/*
 * Runs the strategy's quadratic, market range and linear trend refreshes on four synthetic pairs
 * of 50 rows. The fixture loads the settings and then the crontab before each test, and range_of()
 * sets the range coins before it calculates. Results are checked in the returned means and in the
 * strategy's own state: pairdata, cache and last_trendcheck_quad. That state lasts through a test,
 * so several tests make one call for reference values and compare a later call with them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qzhelper/convert.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzsim/clock.h"
#include "qzstrat_quadreg/quadreg_strategy.h"
#include "testsupport/capture.h"
#include "testsupport/pair_builder.h"
#include "testsupport/quadreg_config.h"
#include "testsupport/tempdir.h"

namespace {

using qz::testing::CapturedStdout;
using qz::testing::PairBuilder;

constexpr int kRows = 50;

// Price i is first + step * i, so line(30000.0, 50.0) ends at 30000 + 50 * 49 = 32450. A straight
// line leaves no residual, which lets the tests below rely on equal r2 in every window.
std::vector<double> line(double first, double step) {
  std::vector<double> p;
  p.reserve(kRows);
  for (int i = 0; i < kRows; ++i) p.push_back(first + step * i);
  return p;
}

// BTC/USDT rising, ETH/BTC rising, XRP/BTC falling, LTC/BTC flat (trend 0.0).
qz::PairDict make_pairs(std::int64_t period = PairBuilder::kPeriod) {
  qz::PairDict pairs;
  auto add = [&](const std::string& name, std::vector<double> prices) {
    pairs.insert_or_assign(name, PairBuilder(name).prices(std::move(prices)).period(period).build());
  };
  add("BTC/USDT", line(30000.0, 50.0));
  add("ETH/BTC", line(0.05, 0.0002));
  // The fall is small enough to keep all prices positive: the last one is 0.00002 - 49e-8 =
  // 0.00001951.
  add("XRP/BTC", line(0.00002, -1e-8));
  // Parentheses matter here: braces would make a vector of the two values 50 and 0.004.
  add("LTC/BTC", std::vector<double>(kRows, 0.004));
  return pairs;
}

// Reads the first pair only, which must exist. make_pairs() gives its pairs the same period and
// row count, so the first one can stand for them all.
std::int64_t newest_time(const qz::PairDict& pairs) { return pairs.begin()->second.getlastprices().time; }

struct RefreshTest : ::testing::Test {
  qz::TradeQuadRegStrategy strat;
  qz::PairDict pairs = make_pairs();

  void SetUp() override {
    strat.strat_loadconfigdict(qz::testing::quadreg_config());
    strat.strat_getcrontab();
  }
  // NEW/BTC, rising over ten rows: too few for the shortest long window (8
  // before the forming candle), enough for a short one of 4.
  void add_young_pair() {
    // Runs from 0.01 to 0.0109, so the short fit of this pair has a positive trend.
    std::vector<double> ten;
    ten.reserve(10);
    for (int i = 0; i < 10; ++i) ten.push_back(0.01 + 0.0001 * i);
    pairs.insert_or_assign("NEW/BTC", PairBuilder("NEW/BTC").prices(ten).build());
  }
  // Pair data and cache stay in `strat` between calls, so a second call in a test starts from what
  // the first one left.
  qz::RangeTrends range_of(const std::string& coins) {
    strat.strat_setrangecoins(coins);
    return strat.calc_rangetrends(pairs);
  }
};

// ---- quadratic refresh ----

TEST(QuadRefreshGate, RefreshesOnlyWhenTheNewestCandleMovedMoreThanAFifth) {
  // The limit is a fifth of the candle length: 900 / 5 = 180 s for "15m" and 86400 / 5 = 17280 s
  // for "1d". A distance of exactly a fifth does not refresh, one second more does. The -181 row
  // also shows that the longer check interval does not set the limit, as a fifth of "1h" would be
  // 720 s.
  struct Case {
    const char* candle;
    const char* every;
    std::int64_t period;
    std::int64_t last_minus_newest;  // last_trendcheck_quad - newest candle time
    bool refreshes;
  } cases[] = {
      {"15m", "1h", 900, -180, false},   {"15m", "1h", 900, -181, true},
      {"1d", "1d", 86400, 17280, false},  // the difference counts without its sign
      {"1d", "1d", 86400, 17281, true},  {"1h", "1h", 3600, 0, false},
  };
  for (const auto& c : cases) {
    qz::TradeQuadRegStrategy strat;
    qz::StratConfig config = qz::testing::quadreg_config();
    config.insert_or_assign("candle_length", c.candle);
    config.insert_or_assign("check_every4buy", c.every);
    config.insert_or_assign("check_every4sell", c.every);
    strat.strat_loadconfigdict(config);
    strat.strat_getcrontab();
    qz::PairDict pairs = make_pairs(c.period);
    const std::int64_t newest = newest_time(pairs);
    // The stamp is placed relative to the pairs' own newest candle, so the cases do not depend on
    // the builder's start time.
    strat.last_trendcheck_quad = newest + c.last_minus_newest;

    strat.calc_trends_quad(pairs);
    // A refresh stores one entry per pair and a skipped call stores none, so the size alone tells
    // which of the two happened.
    EXPECT_EQ(strat.pairdata.size(), c.refreshes ? pairs.size() : 0u)
        << c.candle << " " << c.last_minus_newest;
    // Only a refresh moves the stamp. As a skipped call leaves it alone, the distance keeps
    // growing over later candles until it passes the limit.
    EXPECT_EQ(strat.last_trendcheck_quad, c.refreshes ? newest : newest + c.last_minus_newest);
  }
}

TEST_F(RefreshTest, ANeverFilledFirstPairRefreshesNothingRightAfterConstruction) {
  qz::PairDict empty;
  empty.insert_or_assign("BTC/USDT", qz::QZPair("BTC/USDT", kRows));
  // The stamp is still 0 afterwards, so a call on a pair without rows does not use up the refresh
  // of a later, filled map.
  strat.calc_trends_quad(empty);
  EXPECT_TRUE(strat.pairdata.empty());
  EXPECT_EQ(strat.last_trendcheck_quad, 0);
}

TEST_F(RefreshTest, StoresTrendQOfEveryPairAndKeepsTheOtherEntries) {
  // An entry that exists before the refresh and holds only a linear trend: the refresh has to add
  // trend_q to it and must not replace the entry.
  qz::StratPairData eth;
  eth.trend_l = qz::TrendLin{0.7, 0.5, 12};
  strat.strat_setpairdata("ETH/BTC", eth);

  strat.calc_trends_quad(pairs);
  // ASSERT, because the lines below look entries up by name and dereference their optional trends.
  ASSERT_EQ(strat.pairdata.size(), 4u);
  for (const auto& [name, data] : strat.pairdata) EXPECT_TRUE(data.trend_q.has_value()) << name;
  EXPECT_EQ(strat.pairdata.at("ETH/BTC").trend_l, (qz::TrendLin{0.7, 0.5, 12}));
  EXPECT_GT(strat.pairdata.at("ETH/BTC").trend_q->trend, 0.0);
  EXPECT_LT(strat.pairdata.at("XRP/BTC").trend_q->trend, 0.0);
  EXPECT_EQ(strat.last_trendcheck_quad, newest_time(pairs));

  // Within the same candle the next call changes nothing.
  strat.pairdata.at("ETH/BTC").trend_q->trend = 99.0;
  // 99.0 is a marker that no fit of these prices gives; a second refresh would overwrite it.
  strat.calc_trends_quad(pairs);
  EXPECT_EQ(strat.pairdata.at("ETH/BTC").trend_q->trend, 99.0);
}

TEST_F(RefreshTest, TheCacheIsUsedOnlyWhenEnabled) {
  strat.calc_trends_quad(pairs);
  EXPECT_TRUE(strat.cache.empty());

  qz::TradeQuadRegStrategy cached;
  cached.strat_loadconfigdict(qz::testing::quadreg_config());
  // The second load adds one setting to those already loaded; the refresh still needs the others,
  // such as the window lengths.
  cached.strat_loadconfigdict({{"cache_enable", "yes"}});
  cached.strat_getcrontab();
  cached.calc_trends_quad(pairs);
  ASSERT_EQ(cached.cache.size(), 4u);
  for (const auto& [name, entries] : cached.cache) EXPECT_FALSE(entries.empty()) << name;
}

TEST_F(RefreshTest, DebugLevelTwoShowsTheHeldPairsOnly) {
  // The only pair with an amount, hence the only line expected; the other three pairs are
  // refreshed without output.
  pairs.at("ETH/BTC").setamount(12.5);
  strat.setdebug(2);
  CapturedStdout out;
  strat.calc_trends_quad(pairs);
  const std::string text = out.take();
  const qz::TrendQuad& q = *strat.pairdata.at("ETH/BTC").trend_q;
  // The expected line is built from the stored fit, so the test pins the format and the choice of
  // pairs, not the fitted numbers.
  EXPECT_EQ(text,
            qz::pyfmt("  - owning 12.5000 ETH/BTC: trend {0:4.2f}, len {1:d}, r2 {2:5.3f} (allowed: 1)\n",
                      q.trend, q.len, q.r2));
}

TEST_F(RefreshTest, DebugLevelSevenWritesOneTrendFilePerCompletedRefresh) {
  qz::testing::TempDir dir;
  // 1553156102 is 2019-03-21 08:15:02 UTC, the stamp expected in the file name below.
  qz::sim::ManualClock clock(1553156102.0);
  strat.set_clock(&clock);
  strat.csvtrendfile = (dir.path() / "cointrends.csv").string();
  strat.setdebug(7);
  CapturedStdout quiet;

  strat.calc_trends_quad(pairs);
  // One second later a second file would get a name of its own. Without this step it could
  // overwrite the first and the count would still be 1.
  clock.advance(1.0);
  strat.calc_trends_quad(pairs);  // same candle: skipped, no file
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "cointrends.20190321_081502.csv"));
}

TEST_F(RefreshTest, NeedsLengthsAndAPairMap) {
  qz::PairDict none;
  EXPECT_THROW(strat.calc_trends_quad(none), std::invalid_argument);
  // Written straight into the settings after the load, so it is the refresh itself that has to
  // reject a length that is no whole number.
  strat.config.insert_or_assign("len_max", "40.5");
  EXPECT_THROW(strat.calc_trends_quad(pairs), qz::ConversionError);
}

// ---- market range trends ----

TEST_F(RefreshTest, RangeListSplitsAtSingleBlanksWarnsAboutUnknownNamesAndCountsDuplicates) {
  CapturedStdout out;
  // One-coin ranges give each coin's own trends; the expected means below are put together from
  // these.
  const qz::RangeTrends eth = range_of("ETH/BTC");
  const qz::RangeTrends xrp = range_of("XRP/BTC");
  ASSERT_GT(eth.trend_all_long, 0.0);
  ASSERT_LT(xrp.trend_all_long, 0.0);
  // Empties the capture, so that the next take() holds the output of the mixed list alone.
  out.take();

  // Lower case matches; two blanks give an empty name; the flat LTC/BTC has
  // trend 0.0 and counts in no mean; ETH/BTC listed twice counts twice.
  const qz::RangeTrends all = range_of("eth/btc  XRP/BTC DOGE/BTC LTC/BTC ETH/BTC");
  EXPECT_EQ(out.take(),
            "warning in calc_rangetrends(): rangecoin '' not found in exchange coin pairs!\n"
            "warning in calc_rangetrends(): rangecoin 'DOGE/BTC' not found in exchange coin pairs!\n");
  // Six names come out of the split and three of them count: ETH/BTC twice and XRP/BTC once. The
  // sum is therefore divided by 3.
  EXPECT_DOUBLE_EQ(all.trend_all_long, (2 * eth.trend_all_long + xrp.trend_all_long) / 3);
  EXPECT_DOUBLE_EQ(all.trend_all_short, (2 * eth.trend_all_short + xrp.trend_all_short) / 3);
  EXPECT_DOUBLE_EQ(all.trend_all_long_r2, (2 * eth.trend_all_long_r2 + xrp.trend_all_long_r2) / 3);
  // A flat coin is left out of the means, yet its fit is stored; an unknown name leaves no entry
  // behind.
  EXPECT_TRUE(strat.pairdata.at("LTC/BTC").trend_l.has_value());
  EXPECT_FALSE(strat.pairdata.contains("DOGE/BTC"));

  // A missing name first changes nothing for the names after it.
  EXPECT_EQ(range_of("DOGE/BTC ETH/BTC"), eth);
}

TEST_F(RefreshTest, ACoinWithoutALongFitCountsInTheShortMeansOnly) {
  add_young_pair();
  const qz::RangeTrends eth = range_of("ETH/BTC");
  const qz::RangeTrends both = range_of("ETH/BTC NEW/BTC");
  // The short triple beats the long (0.0, 0.0, 0) by its r2 and is kept.
  const qz::TrendLin short_new = *strat.pairdata.at("NEW/BTC").trend_l;
  EXPECT_EQ(short_new.len, 4);
  ASSERT_GT(short_new.trend, 0.0);
  // The long trend of NEW/BTC is 0.0 and does not count, so the long means keep the divisor 1 and
  // equal those of ETH/BTC exactly. The short means have the divisor 2.
  EXPECT_EQ(both.trend_all_long, eth.trend_all_long);
  EXPECT_EQ(both.trend_all_long_r2, eth.trend_all_long_r2);
  EXPECT_DOUBLE_EQ(both.trend_all_short, (eth.trend_all_short + short_new.trend) / 2);
  EXPECT_DOUBLE_EQ(both.trend_all_short_r2, (eth.trend_all_short_r2 + short_new.r2) / 2);
}

TEST_F(RefreshTest, AnUnknownRangeCoinIsAlsoLoggedAsAWarning) {
  qz::testing::TempDir dir;
  const auto log = dir.path() / "qzbot.log";
  qz::setup_file_logging(log.string(), qz::LogLevel::info);
  CapturedStdout quiet;
  range_of("ETH/BTC DOGE/BTC");
  // Logging is closed before the file is read, so the text is complete.
  qz::shutdown_logging();
  const std::string text = qz::testing::TempDir::read(log);
  // Cuts off the line's prefix up to the first double blank. The comparison runs to the end of the
  // file, so it also proves that nothing else was logged at info level or above.
  EXPECT_EQ(
      text.substr(text.find("  ") + 2),
      "WARNING: warning in calc_rangetrends(): rangecoin 'DOGE/BTC' not found in exchange coin pairs!\n");
}

TEST_F(RefreshTest, AnEmptyRangeListGivesOneWarningAndZeros) {
  CapturedStdout out;
  // An empty text splits into one empty name, not into none, which explains the warning. With no
  // coin counted the means stay 0.0 instead of being divided by zero.
  EXPECT_EQ(range_of(""), qz::RangeTrends{});
  EXPECT_EQ(out.take(), "warning in calc_rangetrends(): rangecoin '' not found in exchange coin pairs!\n");
}

TEST_F(RefreshTest, TrendLTakesTheShortTripleOnlyByBetterFitOrTheDropRule) {
  // Straight lines fit every window perfectly: equal r2, so the long triple stays.
  range_of("ETH/BTC");
  // A copy, because the next range_of() replaces the stored triple.
  const qz::TrendLin kept = *strat.pairdata.at("ETH/BTC").trend_l;
  EXPECT_GT(kept.len, 12);

  // Short trend below the drop limit with r2 above the minimum: the short triple.
  strat.config.insert_or_assign("trend_short_drop_limit", "100");
  // Both halves of the drop rule now hold: the short trend is far below 100, and its r2 of about
  // 1.0 is above 0.5. The short triple wins although its fit is no better.
  strat.config.insert_or_assign("trend_short_min_r2", "0.5");
  range_of("ETH/BTC");
  EXPECT_LE(strat.pairdata.at("ETH/BTC").trend_l->len, 12);
}

TEST_F(RefreshTest, RangeStartLineFromDebugLevelThree) {
  CapturedStdout out;
  strat.setdebug(2);
  range_of("ETH/BTC");
  EXPECT_EQ(out.take(), "");
  strat.setdebug(3);
  range_of("ETH/BTC");
  // The 4 is the size of the pair map, not the number of range coins, which is 1 here.
  EXPECT_EQ(out.take(), "\nDBG  calc_rangetrends(): startup (pairdict with 4 elements)\n");
}

TEST_F(RefreshTest, RangeTrendsUseTheCacheOnlyWhenEnabled) {
  range_of("ETH/BTC XRP/BTC");
  EXPECT_TRUE(strat.cache.empty());
  strat.strat_loadconfigdict({{"cache_enable", "yes"}});
  range_of("ETH/BTC XRP/BTC");
  // Only the two range coins get a cache map, although the pair map holds four pairs.
  EXPECT_EQ(strat.cache.size(), 2u);
  EXPECT_FALSE(strat.cache.at("ETH/BTC").empty());
}

TEST_F(RefreshTest, RangeTrendsNeedTheRangeCoins) {
  // The fixture sets no range coins, so calling this without strat_setrangecoins() is an error and
  // not an empty range.
  EXPECT_THROW(strat.calc_rangetrends(pairs), std::logic_error);
}

// ---- linear refresh ----

TEST_F(RefreshTest, LinearRefreshCountsPairsWhoseNameOccursInTheRangeText) {
  const qz::RangeTrends eth = range_of("ETH/BTC");
  strat.strat_setrangecoins("NOTHING/HERE");
  // No pair name occurs in this text, so nothing counts and both means are exactly 0.0.
  EXPECT_EQ(strat.calc_trends_lin(pairs), std::make_pair(0.0, 0.0));

  // Text containment: SETH/BTC holds ETH/BTC. LTC/BTC is flat and does not
  // count; NEW/BTC has no long fit, so its short trend does not count either.
  add_young_pair();
  // Here each pair's name is searched for in the whole text. calc_rangetrends() works the other
  // way round: it splits the text and looks each name up, so SETH/BTC would be unknown to it.
  strat.strat_setrangecoins("SETH/BTC LTC/BTC NEW/BTC");
  const auto [long_trend, short_trend] = strat.calc_trends_lin(pairs);
  // ETH/BTC is the only pair left that counts, so both means equal its own trends from the range
  // calculation.
  EXPECT_DOUBLE_EQ(long_trend, eth.trend_all_long);
  EXPECT_DOUBLE_EQ(short_trend, eth.trend_all_short);
}

TEST_F(RefreshTest, LinearRefreshFillsACacheMapForEveryPairWhenEnabled) {
  strat.strat_loadconfigdict({{"cache_enable", "yes"}});
  strat.strat_setrangecoins("ETH/BTC");
  strat.calc_trends_lin(pairs);
  // All four pairs get a cache map although the range names one of them, unlike in
  // calc_rangetrends(). pairdata stays empty: this refresh returns its means and stores no trend
  // per pair.
  EXPECT_EQ(strat.cache.size(), 4u);
  EXPECT_TRUE(strat.pairdata.empty());
}

}  // namespace
