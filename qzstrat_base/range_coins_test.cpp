/*
 * Runs the range-coin pass on two hand-made pairs, with a scripted search in place of a real trend
 * fit. A test fills the answer table, names the range coins and calls run(), then reads the
 * returned means, each coin's stored trend_l, the index entries or the printed warnings. The
 * fixture's strategy, pairs and index are new for each test, whereas the table is static and has
 * to be emptied in SetUp.
 */
#include "qzstrat_base/range_coins.h"

#include <cmath>
#include <limits>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "testsupport/capture.h"
#include "testsupport/pair_builder.h"
#include "testsupport/test_strategy.h"

namespace qz {
namespace {

using testing::CapturedStdout;
using testing::MinimalStrategy;
using testing::PairBuilder;

// A search that answers from a table: (pair's newest USDT close, len_min) -> trend.
std::map<std::pair<double, std::int64_t>, TrendLin>& answers() {
  static std::map<std::pair<double, std::int64_t>, TrendLin> table;
  return table;
}
// The pass takes a plain function pointer, which cannot capture the fixture, so the answers come
// from the static table. The price in the key is compared as an exact double, and a search without
// an answer returns a default TrendLin. The "seen" mark shows that a cache map was handed in.
TrendLin table_search(const QZPair& onepair, const StratConfig&, CoinCache* coincache, std::int64_t len_min,
                      std::int64_t) {
  if (coincache != nullptr) (*coincache)["seen"] = "1";
  auto it = answers().find({onepair.getlastprices().price_usdt, len_min});
  return it == answers().end() ? TrendLin{} : it->second;
}

class RangeCoinsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    answers().clear();
    // len_min and len_short_min must differ, since the table tells the long search from the short
    // one by that value alone.
    strat.config = StratConfig{{"len_min", "20"},
                               {"len_max", "60"},
                               {"len_short_min", "4"},
                               {"len_short_max", "12"},
                               {"trend_short_min_r2", "0.5"},
                               {"trend_short_drop_limit", "-0.3"}};
    pairs.insert_or_assign("BTC/USDT", PairBuilder("BTC/USDT").prices({100.0, 110.0}).build());
    pairs.insert_or_assign("ETH/BTC",
                           PairBuilder("ETH/BTC").prices({0.0001, 0.000095}).btc_usdt(10000.0).build());
  }
  RangeTrends run(ShortTrendRule rule = ShortTrendRule::trend_below_limit) {
    const RangeCoinPass pass{table_search, rule, "qzstrat_base", &index};
    return calc_rangecoin_trends(strat, pairs, pass);
  }
  // Reads the price the same way table_search does, so the key matches to the last bit; a literal
  // 0.95 might not.
  double eth_newest() const { return pairs.at("ETH/BTC").getlastprices().price_usdt; }

  MinimalStrategy strat;
  PairDict pairs;
  RangeIndex index;
  CapturedStdout out;
};

TEST_F(RangeCoinsTest, MeansCountOnlyCoinsWithATrendAndTheIndexTakesTheMeanChange) {
  strat.strat_setrangecoins("btc/usdt eth/btc");
  answers()[{110.0, 20}] = TrendLin{0.4, 0.9, 40};
  answers()[{110.0, 4}] = TrendLin{0.2, 0.7, 8};
  answers()[{eth_newest(), 20}] = TrendLin{0.0, 0.8, 0};  // no window: not counted
  answers()[{eth_newest(), 4}] = TrendLin{-0.2, 0.5, 4};
  // The first entry of an index drops its change, so a seed entry is needed for the pass's change
  // to show.
  index.addrangeindex(0.0, 0.0);

  // The long means rest on BTC alone, 0.4 and 0.9. The short ones take both coins: (0.2 - 0.2) / 2
  // = 0.0 and (0.7 + 0.5) / 2 = 0.6.
  const RangeTrends t = run();
  EXPECT_EQ(t, (RangeTrends{0.4, 0.9, 0.0, 0.6}));
  ASSERT_EQ(index.rangeidx.size(), 2u);
  EXPECT_NEAR(index.rangeidx[1].idx_change, (10.0 / 110.0 + (-0.05) / 0.95) / 2.0, 1e-12);
  EXPECT_EQ(index.rangeidx[1].ts_now, static_cast<double>(PairBuilder::kStart + 3600));
  // BTC keeps its long fit: the short r2 0.7 is not above 0.9, and the short trend 0.2 is not
  // below -0.3.
  EXPECT_EQ(strat.strat_getpairdata("BTC/USDT")->trend_l, (TrendLin{0.4, 0.9, 40}));
  EXPECT_EQ(out.take(), "");
}

TEST_F(RangeCoinsTest, ShortTrendChoiceByTrendOrByLength) {
  strat.strat_setrangecoins("BTC/USDT");
  struct Case {
    TrendLin shortfit;
    ShortTrendRule rule;
    bool takes_short;
  };
  const TrendLin longfit{0.1, 0.7, 40};
  const Case cases[] = {
      {{0.3, 0.8, 8}, ShortTrendRule::trend_below_limit, true},     // better r2
      {{-0.5, 0.6, 8}, ShortTrendRule::trend_below_limit, true},    // dropping, r2 above the minimum
      {{-0.1, 0.6, 8}, ShortTrendRule::trend_below_limit, false},   // not dropping enough
      {{-0.5, 0.5, 8}, ShortTrendRule::trend_below_limit, false},   // r2 not above the minimum
      {{0.3, 0.7, 8}, ShortTrendRule::trend_below_limit, false},    // equal r2
      {{-0.5, 0.6, 8}, ShortTrendRule::length_below_limit, false},  // the length 8 is not below -0.3
  };
  answers()[{110.0, 20}] = longfit;
  for (const Case& c : cases) {
    answers()[{110.0, 4}] = c.shortfit;
    run(c.rule);
    EXPECT_EQ(strat.strat_getpairdata("BTC/USDT")->trend_l, c.takes_short ? c.shortfit : longfit)
        << c.shortfit.trend << " " << c.shortfit.r2;
  }
  // Now the length 8 is below 10 and r2 0.6 is above 0.5, so the short fit is taken although the
  // long r2 is 0.7.
  strat.config.insert_or_assign("trend_short_drop_limit", "10");
  answers()[{110.0, 4}] = TrendLin{0.5, 0.6, 8};
  run(ShortTrendRule::length_below_limit);
  EXPECT_EQ(strat.strat_getpairdata("BTC/USDT")->trend_l, (TrendLin{0.5, 0.6, 8}));
}

TEST_F(RangeCoinsTest, UnknownNamesWarnAndAPassWithoutRangeCoinAddsNoIndexEntry) {
  strat.strat_setrangecoins("DOGE/BTC  ETH");
  EXPECT_EQ(run(), (RangeTrends{}));
  EXPECT_TRUE(index.rangeidx.empty());
  EXPECT_EQ(out.take(),
            "warning in calc_rangetrends(): rangecoin 'DOGE/BTC' not found in exchange coin pairs!\n"
            "warning in calc_rangetrends(): rangecoin '' not found in exchange coin pairs!\n"
            "warning in calc_rangetrends(): rangecoin 'ETH' not found in exchange coin pairs!\n");
}

TEST_F(RangeCoinsTest, ACoinWithoutNewestOrPreviousPriceAddsNothingToTheChange) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const auto& btc :
       {std::vector<double>{-1.0, 110.0}, std::vector<double>{100.0, 0.0}, std::vector<double>{100.0, nan}}) {
    index.clear();
    pairs.insert_or_assign("BTC/USDT", PairBuilder("BTC/USDT").prices(btc).build());
    strat.strat_setrangecoins("BTC/USDT ETH/BTC");
    run();
    ASSERT_EQ(index.rangeidx.size(), 1u);
    index.addrangeindex(0.0, 0.0);  // a second pass compounds the ETH change alone
    run();
    // Dividing by the one counted coin, not by two, leaves the full ETH change of about -0.0526.
    EXPECT_NEAR(index.rangeidx.back().idx_change, -0.05 / 0.95, 1e-12);
  }
}

TEST_F(RangeCoinsTest, CacheMapsOnlyWhileTheCacheIsOn) {
  strat.strat_setrangecoins("BTC/USDT");
  run();
  EXPECT_TRUE(strat.cache.empty());
  strat.strat_loadconfigdict(StratConfig{{"cache_enable", "yes"}});
  run();
  ASSERT_TRUE(strat.cache.contains("BTC/USDT"));
  EXPECT_EQ(strat.cache.at("BTC/USDT").at("seen"), "1");
}

TEST_F(RangeCoinsTest, SettingsAndRangeCoinsAreNeededFirst) {
  // The settings are complete here, so the pass gets through reading them and fails on the missing
  // range coins.
  EXPECT_THROW(run(), std::logic_error);
  strat.strat_setrangecoins("BTC/USDT");
  strat.config.erase("len_short_max");
  EXPECT_THROW(run(), std::out_of_range);
  EXPECT_TRUE(index.rangeidx.empty());
}

}  // namespace
}  // namespace qz
