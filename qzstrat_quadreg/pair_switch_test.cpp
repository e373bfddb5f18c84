/*
 * Runs get_switch_pairs over small ranked lists and compares both candidates and their trends.
 * Each case is turned into a test market with one trend record per pair, and the list handed over
 * keeps the order of the case. Where no candidate is found, the expected trend is the search's
 * start value: 0.0 (trend_sell) for the best pair and 1.0 (trend_buy) for the weakest.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qzstrat_quadreg/quadreg_strategy.h"
#include "testsupport/quadreg_check_fixture.h"

namespace qz {
namespace {

// An amount above 0 makes the pair held, and then r2 and allowbuy no longer count; they matter for
// free pairs only.
struct Entry {
  const char* name;
  double amount;
  double trend;
  double r2;
  bool allowbuy = true;
};

struct SwitchCase {
  const char* title;
  std::vector<Entry> ranked;  // in list order
  std::string best;           // "" = none
  double best_trend;
  std::string badest;
  double badest_trend;
};

// Thresholds of every case: trend_buy 1.0, trend_sell 0.0, trend_min_r2 0.5.
class SwitchTable : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchTable, FindsBestFreeAndWeakestHeldPair) {
  const SwitchCase& c = GetParam();
  testing::CheckMarket m;
  PairList ranked;
  for (const Entry& e : c.ranked) {
    QZPair& p = m.add(e.name, e.name == std::string("BTC/USDT") ? 10000.0 : 0.01, e.amount);
    p.allowbuy = e.allowbuy;
    // The search reads only the trend and r2 of this record, so the remaining values have no
    // effect on the result.
    m.trend(e.name, {e.trend, e.r2, 24, e.trend, 0.0});
  }
  // Pointers are taken in a second loop, once every pair has been added to the market.
  for (const Entry& e : c.ranked) ranked.push_back(&m.pair(e.name));

  const auto sw = m.strat.get_switch_pairs(ranked, 1.0, 0.0, 0.5);
  EXPECT_EQ(sw.best_pair ? sw.best_pair->getpairname() : "", c.best);
  // Exact comparison is fine, as the search copies trends and thresholds without any arithmetic.
  EXPECT_EQ(sw.best_trend, c.best_trend);
  EXPECT_EQ(sw.badest_pair ? sw.badest_pair->getpairname() : "", c.badest);
  EXPECT_EQ(sw.badest_trend, c.badest_trend);
}

// In BothFound, A is free and its 0.8 beats the start value 0.0; B is held and lowers the weakest
// trend from 1.0 to 0.6, then C lowers it to 0.3. All comparisons are strict, so an r2 of exactly
// 0.5 fails and the later of two equal trends replaces nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchTable,
    ::testing::Values(
        SwitchCase{"EmptyList", {}, "", 0.0, "", 1.0},
        SwitchCase{"BothFound",
                   {{"A/BTC", 0.0, 0.8, 0.9}, {"B/BTC", 1.0, 0.6, 0.9}, {"C/BTC", 2.0, 0.3, 0.9}},
                   "A/BTC",
                   0.8,
                   "C/BTC",
                   0.3},
        SwitchCase{
            "EveryPairHeld", {{"A/BTC", 1.0, 0.8, 0.9}, {"B/BTC", 1.0, 0.5, 0.9}}, "", 0.0, "B/BTC", 0.5},
        SwitchCase{"FreePairsFailR2OrAllowbuy",
                   {{"A/BTC", 0.0, 0.8, 0.5}, {"B/BTC", 0.0, 0.7, 0.9, false}},
                   "",
                   0.0,
                   "",
                   1.0},
        SwitchCase{"FreePairAtOrBelowSellLimitIsNoCandidate", {{"A/BTC", 0.0, 0.0, 0.9}}, "", 0.0, "", 1.0},
        // Held pairs count only strictly between trend_sell and trend_buy.
        SwitchCase{"HeldAtTheLimitsOrOutside",
                   {{"A/BTC", 1.0, 1.0, 0.9},
                    {"B/BTC", 1.0, 1.5, 0.9},
                    {"C/BTC", 1.0, 0.0, 0.9},
                    {"D/BTC", 1.0, -0.5, 0.9}},
                   "",
                   0.0,
                   "",
                   1.0},
        // Any positive amount is held, below any dust limit too.
        SwitchCase{"TinyHoldingIsHeld", {{"A/BTC", 1e-12, 0.9, 0.9}}, "", 0.0, "A/BTC", 0.9},
        SwitchCase{"BtcTakesPartWhenFree", {{"BTC/USDT", 0.0, 0.7, 0.9}}, "BTC/USDT", 0.7, "", 1.0},
        SwitchCase{"BtcTakesPartWhenHeld", {{"BTC/USDT", 0.5, 0.7, 0.9}}, "", 0.0, "BTC/USDT", 0.7},
        SwitchCase{"EqualTrendsKeepTheEarlierPair",
                   {{"A/BTC", 0.0, 0.6, 0.9},
                    {"B/BTC", 0.0, 0.6, 0.9},
                    {"C/BTC", 1.0, 0.4, 0.9},
                    {"D/BTC", 1.0, 0.4, 0.9}},
                   "A/BTC",
                   0.6,
                   "C/BTC",
                   0.4}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.title); });

// The trend look-up comes before the test for held or free, so a pair without a record ends the
// whole search with an error and is not skipped.
TEST(GetSwitchPairs, PairWithoutTrendIsAnError) {
  testing::CheckMarket m;
  m.add("A/BTC", 0.01);
  PairList ranked{&m.pair("A/BTC")};
  EXPECT_THROW(m.strat.get_switch_pairs(ranked, 1.0, 0.0, 0.5), std::out_of_range);
}

}  // namespace
}  // namespace qz
