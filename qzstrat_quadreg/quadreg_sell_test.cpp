/*
 * Runs the sell pass on small hand-built markets and checks which holdings become orders, what
 * reason is recorded and what happens to the BTC received. Each test adds pairs with price and
 * amount, gives them a ready-made trend instead of fitting one, calls run() and then reads the
 * orders, counts, pair amounts, returned USDT balance or printed text. Prices, amounts and trends
 * are mostly binary fractions, so a case can sit exactly on a limit and show whether the
 * comparison includes it. The market, orders and counts are new for each test but carry over
 * between several run() calls in one test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "qzhelper/convert.h"
#include "qzstrat_quadreg/quadreg_strategy.h"
#include "testsupport/capture.h"
#include "testsupport/quadreg_check_fixture.h"

namespace qz {
namespace {

using testing::CheckMarket;

// Side range of the test configuration: trend_sell 0.125, trend_min_r2 0.625,
// difftrend_btc 1.5, difftrend_pair 0.75, side_maxcoins 2, dust limit 10 USDT.
class SellPass : public ::testing::Test {
 protected:
  void SetUp() override {
    m.add("BTC/USDT", 10240.0);
    m.trend("BTC/USDT", {0.5, 0.9, 24, 0.5, 0.0});  // above every sell limit: BTC is kept
    m.range(0);
  }
  // Returns the USDT balance after the pass, which changes only when BTC is sold. The BTC balance
  // and log stream arguments are ignored by the pass, so 0.0 and nullptr do. Orders are appended,
  // so a test that runs twice must clear them before counting again.
  double run(double balance_usdt = 100.0, bool flag_sell_all = false) {
    return m.strat.strat_execute_sell(m.pairs, balance_usdt, 0.0, orders, flag_sell_all, counts, nullptr);
  }

  CheckMarket m;
  OrderList orders;
  BuySellCounts counts;
};

struct RuleCase {
  // Becomes part of the generated test name, so it must be unique and made of letters and digits
  // only.
  const char* title;
  TrendQuad coin;    // trend, r2, len, trend2, curvature
  double trend_btc;  // BTC/USDT trend
  double btc_r2;
  bool flag_sell_all;
  bool sold;
};

class SellRules : public SellPass, public ::testing::WithParamInterface<RuleCase> {};

// One coin is held and BTC/USDT trends at 0.5 or more in each case, above the sell limit of 0.125.
// BTC is therefore never settled into USDT, and a sold case gives exactly one order.
TEST_P(SellRules, DecideOnTheWholeHolding) {
  const RuleCase& c = GetParam();
  m.add("ETH/BTC", 0.0625, 1.0, 10240.0);  // 640 USDT
  m.trend("ETH/BTC", c.coin);
  m.trend("BTC/USDT", {c.trend_btc, c.btc_r2, 24, c.trend_btc, 0.0});
  run(100.0, c.flag_sell_all);
  if (!c.sold) {
    EXPECT_TRUE(orders.empty());
    EXPECT_TRUE(counts.empty());
    // A kept coin must not get a sell reason either, or a later report would name a sale that did
    // not happen.
    EXPECT_EQ(m.pair("ETH/BTC").getbuysellinfo().second, "");
    return;
  }
  ASSERT_EQ(orders.size(), 1u);
  const TradeOrder& o = orders[0];
  EXPECT_EQ(o.orderpairname, "ETH/BTC");
  EXPECT_EQ(o.ordertype, "sell");
  EXPECT_EQ(o.orderamount, 1.0);
  EXPECT_EQ(o.orderprice, 0.0625);
  EXPECT_EQ(o.ordercosts, -1.0);
  EXPECT_EQ(o.flags, TradeOrder::NOTHING);
  EXPECT_EQ(m.pair("ETH/BTC").getbuysellinfo().second, "sell_side");
  // The key is buy reason, comma, sell reason. This coin was never given a buy reason, so the part
  // before the comma is empty.
  EXPECT_EQ(counts.at(",sell_side"), 1);
}

// The limits come in pairs, one on the line and one past it. A trend of 0.125 is sold (<=), but a
// projection (trend2) of 0.125 is kept (<). A BTC lead of 1.75 - 0.25 = 1.5 is kept and 1.875 -
// 0.25 = 1.625 is sold, provided BTC's r2 reaches 0.625. The flat fit of trend 0.0 with r2 1.0 is
// skipped before the sell-all flag is looked at, so even that flag does not sell it.
INSTANTIATE_TEST_SUITE_P(
    Cases, SellRules,
    ::testing::Values(
        RuleCase{"TrendAtSellLimit", {0.125, 0.9, 24, 0.5, 0.0}, 0.5, 0.9, false, true},
        RuleCase{"TrendAboveLimit", {0.25, 0.9, 24, 0.25, 0.0}, 0.5, 0.9, false, false},
        RuleCase{"ProjectionBelowLimit", {0.25, 0.9, 24, 0.0625, 0.0}, 0.5, 0.9, false, true},
        RuleCase{"ProjectionAtLimit", {0.25, 0.9, 24, 0.125, 0.0}, 0.5, 0.9, false, false},
        RuleCase{"FlatFitNeverSold", {0.0, 1.0, 24, 0.0, 0.0}, 0.5, 0.9, true, false},
        RuleCase{"ZeroTrendWithOtherR2IsJudged", {0.0, 0.98, 24, 0.0, 0.0}, 0.5, 0.9, false, true},
        RuleCase{"BtcLeadEqualToDifference", {0.25, 0.9, 24, 0.25, 0.0}, 1.75, 0.625, false, false},
        RuleCase{"BtcLeadAboveDifference", {0.25, 0.9, 24, 0.25, 0.0}, 1.875, 0.625, false, true},
        RuleCase{"BtcLeadWithWeakBtcFit", {0.25, 0.9, 24, 0.25, 0.0}, 1.875, 0.5, false, false},
        RuleCase{"SellAllOverridesTheRules", {1.0, 0.9, 24, 1.0, 0.0}, 0.5, 0.9, true, true}),
    [](const auto& info) { return std::string(info.param.title); });

// One coin is worth 0.0625 * 10240 = 640 USDT, so 1/64 of it is exactly 10 USDT and is skipped,
// while 0.016 is worth 10.24 and is sold.
TEST_F(SellPass, DustLimitIsInclusiveAndMissingPricesAreNeverSold) {
  m.add("AAA/BTC", 0.0625, 1.0 / 64.0, 10240.0);  // exactly 10 USDT
  m.add("BBB/BTC", 0.0625, 0.016, 10240.0);       // a little more
  m.add_empty("CCC/BTC", 5.0);                    // no candle at all
  // The newest candle is NAN, which the pair reports as a price of -1.0. That differs from
  // CCC/BTC, which has no candles and reports 0.0.
  QZPair gap = testing::PairBuilder("DDD/BTC").prices({0.0625, NAN}).btc_usdt(10240.0).build_live();
  gap.setamount(5.0);
  m.pairs.insert_or_assign("DDD/BTC", std::move(gap));
  ASSERT_EQ(m.pair("DDD/BTC").getlastprices().price_usdt, -1.0);
  for (const char* name : {"AAA/BTC", "BBB/BTC", "CCC/BTC", "DDD/BTC"})
    m.trend(name, {-1.0, 0.9, 24, -1.0, 0.0});

  run(100.0, true);
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0].orderpairname, "BBB/BTC");

  // Not even a negative dust limit lets a missing price through.
  orders.clear();
  // With a limit of -100, holdings valued at 5 * 0.0 = 0 and 5 * -1.0 = -5 USDT pass the dust
  // check, so only the separate price check can stop them. BBB/BTC, now worth 0, passes it too,
  // which is why the loop below looks for names and not for an empty list.
  m.strat.config.insert_or_assign("dustlimit_usdt", Value(-100.0));
  m.pair("BBB/BTC").setamount(0.0);
  run(100.0, true);
  for (const TradeOrder& o : orders) {
    EXPECT_NE(o.orderpairname, "CCC/BTC");
    EXPECT_NE(o.orderpairname, "DDD/BTC");
  }
}

// The coin loop skips BTC by name, and the settlement after it goes by BTC's trend without being
// given the sell-all flag. A holding worth 10240 USDT therefore stays even when everything is to
// be sold.
TEST_F(SellPass, BtcIsNeverSoldAsACoin) {
  m.pair("BTC/USDT").setamount(1.0);
  run(100.0, true);  // BTC trend 0.5 is above the sell limit: kept
  EXPECT_TRUE(orders.empty());
  EXPECT_EQ(m.pair("BTC/USDT").getamount(), 1.0);
}

TEST_F(SellPass, CountsByBuyAndSellReason) {
  m.add("AAA/BTC", 0.0625, 1.0, 10240.0).setbuyinfo("buy_bull");
  m.add("BBB/BTC", 0.0625, 1.0, 10240.0).setbuyinfo("buy_bull");
  m.add("CCC/BTC", 0.0625, 1.0, 10240.0);
  for (const char* name : {"AAA/BTC", "BBB/BTC", "CCC/BTC"}) m.trend(name, {-1.0, 0.9, 24, -1.0, 0.0});
  // A count from an earlier pass: the new sales are added beside it, and it must still be 4
  // afterwards.
  counts.insert_or_assign("buy_side,sell_bull", 4);
  run();
  EXPECT_EQ(counts.size(), 3u);
  EXPECT_EQ(counts.at("buy_side,sell_bull"), 4);
  EXPECT_EQ(counts.at("buy_bull,sell_side"), 2);
  EXPECT_EQ(counts.at(",sell_side"), 1);
  // In pair-map order.
  ASSERT_EQ(orders.size(), 3u);
  EXPECT_EQ(orders[0].orderpairname, "AAA/BTC");
  EXPECT_EQ(orders[2].orderpairname, "CCC/BTC");
}

// The switch search runs only with a coin limit of 0 or less in bull or side.
TEST_F(SellPass, PairSwitchSellsOnlyTheWeakestHeldPair) {
  m.strat.config.insert_or_assign("side_maxcoins", Value("0"));
  m.add("FREE/BTC", 0.0625, 0.0, 10240.0);
  m.add("WEAK/BTC", 0.0625, 1.0, 10240.0);
  m.add("MID/BTC", 0.0625, 1.0, 10240.0);
  // Both held coins are above the sell limit of 0.125 and BTC leads them by 0.25 at most, so no
  // rule but the pair switch can sell them here.
  m.trend("WEAK/BTC", {0.25, 0.9, 24, 0.25, 0.0});
  m.trend("MID/BTC", {0.3125, 0.9, 24, 0.3125, 0.0});

  m.trend("FREE/BTC", {1.0, 0.9, 24, 1.0, 0.0});  // lead 0.75: not more than difftrend_pair
  run();
  EXPECT_TRUE(orders.empty());

  // The lead over WEAK/BTC is now 1.0625 - 0.25 = 0.8125, more than 0.75. MID/BTC is not the
  // weakest held pair, so it stays whatever its distance to the best one.
  m.trend("FREE/BTC", {1.0625, 0.9, 24, 1.0625, 0.0});
  run();
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0].orderpairname, "WEAK/BTC");

  // With a positive coin limit there is no search and no switch.
  orders.clear();
  m.strat.config.insert_or_assign("side_maxcoins", Value("1"));
  run();
  EXPECT_TRUE(orders.empty());
}

TEST_F(SellPass, BearRangeUsesBearSellLimitAndSideDifferences) {
  // Any code other than 1 (bull) and 0 (side) takes the bear set, so -2 is handled like -1.
  m.range(-2);
  // BTC leads with an r2 of 0.0, which passes the bear set's r2 limit of 0.0.
  m.trend("BTC/USDT", {2.25, 0.0, 24, 2.25, 0.0});
  m.add("ETH/BTC", 0.0625, 1.0, 10240.0);
  m.trend("ETH/BTC", {0.5, 0.9, 24, 1.0, 0.0});  // at bear_trend_sell 0.5
  m.add("XRP/BTC", 0.0625, 1.0, 10240.0);
  m.trend("XRP/BTC", {0.875, 0.9, 24, 0.875, 0.0});  // BTC leads by 1.375: kept
  m.add("LTC/BTC", 0.0625, 1.0, 10240.0);
  m.trend("LTC/BTC", {0.625, 0.9, 24, 0.625, 0.0});  // by 1.625, above side_difftrend_btc
  run();
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[0].orderpairname, "ETH/BTC");
  EXPECT_EQ(orders[1].orderpairname, "LTC/BTC");
  EXPECT_EQ(m.pair("ETH/BTC").getbuysellinfo().second, "sell_bear");
}

// The switch lines are printed before the sale is decided, so they appear although the sell-all
// flag would sell both coins anyway. For WEAK/BTC both rules hold, and the BTC line comes directly
// before the pair line.
TEST_F(SellPass, SwitchLinesAtLevel4WhateverDecidesTheSale) {
  m.strat.config.insert_or_assign("side_maxcoins", Value("0"));
  m.trend("BTC/USDT", {2.0, 0.9, 24, 2.0, 0.0});
  m.add("FREE/BTC", 0.0625, 0.0, 10240.0);
  m.trend("FREE/BTC", {1.25, 0.9, 24, 1.25, 0.0});
  m.add("LEAD/BTC", 0.0625, 1.0, 10240.0);
  m.trend("LEAD/BTC", {0.25, 0.9, 24, 0.0625, 0.0});  // BTC leads by 1.75, projection below the limit
  m.add("WEAK/BTC", 0.0625, 1.0, 10240.0);
  m.trend("WEAK/BTC", {0.1875, 0.9, 24, 0.1875, 0.0});  // BTC leads by 1.8125, the weakest held
  // BTC, not held and trending best, is the switch's candidate to buy.
  m.strat.setdebug(4);
  std::string text;
  {
    testing::CapturedStdout out;
    run(100.0, true);
    text = out.take();
  }
  EXPECT_NE(text.find("- btc switch with pair LEAD/BTC!\n"), std::string::npos) << text;
  EXPECT_NE(text.find("- btc switch with pair WEAK/BTC!\n- pair switch (sell WEAK/BTC, buy BTC/USDT)!\n"),
            std::string::npos)
      << text;
  // LEAD/BTC is also far behind BTC, but the pair switch applies to the weakest held pair alone.
  EXPECT_EQ(text.find("pair switch (sell LEAD/BTC"), std::string::npos);
  EXPECT_EQ(orders.size(), 2u);
}

// ---- BTC settlement ----

TEST_F(SellPass, NothingSoldAndNoBtcLeavesEverythingAlone) {
  testing::LoggedLines log;
  EXPECT_EQ(run(100.0), 100.0);
  EXPECT_TRUE(orders.empty());
  EXPECT_EQ(m.pair("BTC/USDT").getamount(), 0.0);
  EXPECT_TRUE(log.take().empty());
}

// Selling 2.0 ETH at 0.1 brings 0.2 BTC, which joins the 0.5 already held: one order for 0.7 BTC,
// worth 7000 USDT at 10000. The amounts are compared with EXPECT_DOUBLE_EQ because 0.1 has no
// exact binary form.
TEST_F(SellPass, BtcSoldWithTheCoinProceeds) {
  m.add("BTC/USDT", 10000.0, 0.5);
  m.trend("BTC/USDT", {-0.5, 0.9, 24, -0.5, 0.0});
  m.add("ETH/BTC", 0.1, 2.0, 10000.0);
  m.trend("ETH/BTC", {-1.0, 0.9, 24, -1.0, 0.0});
  m.strat.setdebug(1);
  testing::LoggedLines log;
  testing::CapturedStdout out;
  const double balance = run(100.0);

  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[1].orderpairname, "BTC/USDT");
  EXPECT_EQ(orders[1].ordertype, "sell");
  EXPECT_DOUBLE_EQ(orders[1].orderamount, 0.7);
  EXPECT_EQ(orders[1].orderprice, 10000.0);
  EXPECT_EQ(orders[1].ordercosts, -1.0);
  EXPECT_EQ(m.pair("BTC/USDT").getamount(), 0.0);
  EXPECT_DOUBLE_EQ(balance, 100.0 + 7000.0);
  EXPECT_EQ(out.take(),
            "- [tr=-1.00] selling 2.00000 ETH/BTC at 2000.00, got 0.20000 btc\n"
            "\n- [tr=-0.50] [got btc] selling 0.70000 BTC/USDT (price 10000.00 usdt) at 7000.00 usdt\n\n");
  // The log gets the same two sales as the console, without the blank lines around the BTC sale.
  EXPECT_EQ(
      log.take(),
      (std::vector<std::string>{
          "INFO: - [tr=-1.00] selling 2.00000 ETH/BTC at 2000.00, got 0.20000 btc",
          "INFO: - [tr=-0.50] [got btc] selling 0.70000 BTC/USDT (price 10000.00 usdt) at 7000.00 usdt"}));
}

// At debug level 0 nothing reaches the console, but the sale is still logged.
TEST_F(SellPass, BtcAtTheSellLimitIsSoldOnItsOwn) {
  // No coin is sold here, so the settlement must act on the BTC already held. Its trend of 0.125
  // equals the limit, which counts as a sale; the text shows 0.12 because the exact tie rounds to
  // the even digit.
  m.pair("BTC/USDT").setamount(0.5);
  m.trend("BTC/USDT", {0.125, 0.9, 24, 0.125, 0.0});
  testing::LoggedLines log;
  testing::CapturedStdout out;
  EXPECT_EQ(run(100.0), 100.0 + 5120.0);
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0].orderamount, 0.5);
  EXPECT_EQ(orders[0].orderprice, 10240.0);
  EXPECT_EQ(out.take(), "");
  EXPECT_EQ(
      log.take(),
      std::vector<std::string>{
          "INFO: - [tr=0.12] [got btc] selling 0.50000 BTC/USDT (price 10240.00 usdt) at 5120.00 usdt"});
}

// The trend of -1.0 calls for a sale, so only the dust limit keeps the BTC: 10240 / 1024 = 10
// USDT, and a value equal to the limit is not sold.
TEST_F(SellPass, BtcWorthTheDustLimitStays) {
  m.pair("BTC/USDT").setamount(1.0 / 1024.0);  // exactly 10 USDT
  m.trend("BTC/USDT", {-1.0, 0.9, 24, -1.0, 0.0});
  m.strat.setdebug(6);
  testing::CapturedStdout out;
  EXPECT_EQ(run(100.0), 100.0);
  EXPECT_TRUE(orders.empty());
  EXPECT_EQ(m.pair("BTC/USDT").getamount(), 1.0 / 1024.0);
  EXPECT_NE(out.take().find("DBG  don't sell btc: btc amount  0.00098 below dustlevel\n"), std::string::npos);
}

TEST_F(SellPass, BtcWithoutPriceIsNotSold) {
  m.add_empty("BTC/USDT", 1.0);
  m.trend("BTC/USDT", {-1.0, 0.9, 24, -1.0, 0.0});
  // BTC without candles is worth 0 USDT, which is above a limit of -1. The dust check alone would
  // let it through, so the missing price has to stop the sale.
  m.strat.config.insert_or_assign("dustlimit_usdt", Value(-1.0));
  EXPECT_EQ(run(100.0), 100.0);
  EXPECT_TRUE(orders.empty());
  EXPECT_EQ(m.pair("BTC/USDT").getamount(), 1.0);
}

// When BTC is kept, the 0.2 BTC from the coin sale is added to the pair's own amount (0.5 + 0.2)
// and the USDT balance stays as it was.
TEST_F(SellPass, KeptBtcBooksTheCoinProceeds) {
  m.add("BTC/USDT", 10000.0, 0.5);
  m.trend("BTC/USDT", {1.234, 0.9, 24, 1.234, 0.0});
  m.add("ETH/BTC", 0.1, 2.0, 10000.0);
  m.trend("ETH/BTC", {-1.0, 0.9, 24, -1.0, 0.0});
  testing::LoggedLines log;
  testing::CapturedStdout out;
  EXPECT_EQ(run(100.0), 100.0);
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_DOUBLE_EQ(m.pair("BTC/USDT").getamount(), 0.7);
  EXPECT_EQ(out.take(), "");  // debug level 0
  // Entry 0 is the ETH sale; the decision to keep BTC is logged after it.
  EXPECT_EQ(log.take().at(1), "INFO: - keeping 0.20000 btc because of btc_trend  1.23");
}

// ---- range parameters and ranking ----

TEST_F(SellPass, SwitchReportAndBestPairsListingAtLevel2) {
  m.range(1);
  m.add("ETH/BTC", 0.0625, 1.0, 10240.0);
  m.trend("ETH/BTC", {0.3, 0.9, 24, 0.3, 0.0});
  m.trend("BTC/USDT", {0.2, 0.8, 12, 0.2, 0.0});
  m.strat.setdebug(2);
  testing::CapturedStdout out;
  run();
  // The whole text can be compared because the time shown is that of BTC's last candle, not the
  // clock. The report is printed in bull and side even without candidates, with dashes in their
  // place.
  EXPECT_EQ(out.take(),
            "\nPossible Pairs Switch?\n"
            "best of unowned pairs (---): trend ---, amount 0.000000\n"
            "lowest of owned pairs (---): trend ---, amount 0.000000\n"
            "\nDBG  20231114_00:00:00 - range bull - Best 10 pairs:\n"
            "DBG  - ETH/BTC   :  trend  0.30, len  24, r2  0.90  (amount 1.000000, allow True)\n"
            "DBG  - BTC/USDT  :  trend  0.20, len  12, r2  0.80  (amount 0.000000, allow True)\n"
            "\n\n");
}

TEST_F(SellPass, SwitchReportNamesTheCandidates) {
  m.strat.config.insert_or_assign("side_maxcoins", Value("0"));
  m.add("FREE/BTC", 0.0625, 0.0, 10240.0);
  m.add("WEAK/BTC", 0.0625, 2.0, 10240.0);
  m.trend("FREE/BTC", {0.5, 0.9, 24, 0.5, 0.0});
  m.trend("WEAK/BTC", {0.25, 0.9, 24, 0.25, 0.0});
  m.strat.setdebug(2);
  testing::CapturedStdout out;
  run();
  const std::string text = out.take();
  // Names are padded to nine characters, hence the space before the closing bracket.
  EXPECT_NE(text.find("best of unowned pairs (FREE/BTC ): trend 0.50, amount 0.000000\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("lowest of owned pairs (WEAK/BTC ): trend 0.25, amount 2.000000\n"), std::string::npos)
      << text;
}

TEST_F(SellPass, BearRangeListsPairsWithoutSwitchReportAndStopsAtTen) {
  m.range(-1);
  // The coins C10 to C21 get trends 1.0 to 12.0, and BTC at 0.5 comes last. The ten best are C21
  // down to C12, so C11 is the first one left out. None is held, so nothing is sold.
  for (int i = 0; i < 12; ++i) {
    const std::string name = "C" + std::to_string(10 + i) + "/BTC";
    m.add(name, 0.0625, 0.0, 10240.0);
    m.trend(name, {1.0 + i, 0.9, 24, 1.0 + i, 0.0});
  }
  m.strat.setdebug(2);
  testing::CapturedStdout out;
  run();
  const std::string text = out.take();
  EXPECT_EQ(text.find("Possible Pairs Switch?"), std::string::npos);
  EXPECT_NE(text.find("- range bear - Best 10 pairs:\n"), std::string::npos);
  EXPECT_NE(text.find("DBG  - C21/BTC   :  trend 12.00"), std::string::npos);
  EXPECT_EQ(text.find("C11/BTC"), std::string::npos);  // eleventh of thirteen
  std::size_t listed = 0;
  // The heading has the time after "DBG  " and not a dash, so this counts pair lines only.
  for (std::size_t p = text.find("DBG  - "); p != std::string::npos; p = text.find("DBG  - ", p + 1))
    ++listed;
  EXPECT_EQ(listed, 10u);
}

TEST_F(SellPass, EveryRangeKeyIsRequired) {
  for (const char* key :
       {"bull_trend", "side_trend", "bull_difftrend_pair", "bear_trend_sell", "dustlimit_usdt"}) {
    // A new market for each key, so that exactly one key is missing at a time. The range is side,
    // yet missing bull and bear keys must throw too, because the pass reads every key whatever the
    // range.
    CheckMarket fresh;
    fresh.add("BTC/USDT", 10240.0);
    fresh.trend("BTC/USDT", {0.5, 0.9, 24, 0.5, 0.0});
    fresh.range(0);
    fresh.strat.config.erase(key);
    OrderList list;
    BuySellCounts c;
    EXPECT_THROW(fresh.strat.strat_execute_sell(fresh.pairs, 0.0, 0.0, list, false, c, nullptr),
                 std::out_of_range)
        << key;
  }
  // The coin limit must be a whole number; "2.5" is refused rather than cut to 2.
  m.strat.config.insert_or_assign("side_maxcoins", Value("2.5"));
  EXPECT_THROW(run(), ConversionError);
}

TEST_F(SellPass, MissingBtcPairOrTrendIsAnError) {
  // The trend goes first while the pair is still there. The pass looks up the pair before its
  // trend, so with the pair gone the trend lookup would never be reached.
  m.strat.pairdata.erase("BTC/USDT");
  EXPECT_THROW(run(), std::out_of_range);
  m.pairs.erase("BTC/USDT");
  EXPECT_THROW(run(), std::out_of_range);
}

}  // namespace
}  // namespace qz
