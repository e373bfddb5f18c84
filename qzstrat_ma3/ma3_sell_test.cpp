// The sell pass on pairs whose trends and indicator records the tests set.
// Prices: a coin at 0.0078125 BTC with BTC at 12800 USDT is worth 100 USDT;
// its Bollinger band (ma3_record) runs from 80 to 100, the side sell
// threshold (25 %) is 95; the dust limit is 12.5 USDT.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "qzhelper/exceptions.h"
#include "testsupport/capture.h"
#include "testsupport/logged_lines.h"
#include "testsupport/ma3_check_fixture.h"

namespace qz {
namespace {

using testing::ma3_record;
using testing::Ma3Market;

constexpr double kPrice = 0.0078125;

struct SellRun {
  double balance_usdt = 0.0;
  OrderList orders;
  BuySellCounts counts;
};

SellRun sell(Ma3Market& m, double balance_usdt = 500.0) {
  SellRun r;
  r.balance_usdt = m.strat.strat_execute_sell(m.pairs, balance_usdt, 0.0, r.orders, r.counts, nullptr);
  return r;
}

// A market with BTC (none held, trend above 0) and one held coin.
Ma3Market market_with(double trend_long, double r2_long, double trend_short, const IndicatorRecord& now,
                      const IndicatorRecord& old, const IndicatorRecord& old2, std::int64_t range = 1) {
  Ma3Market m;
  m.add("BTC/USDT", 12800.0);
  m.trends("BTC/USDT", 0.5, 0.9, 0.5);
  m.add("ETH/BTC", kPrice, 1.0);
  m.trends("ETH/BTC", trend_long, r2_long, trend_short);
  m.records("ETH/BTC", now, old, old2);
  m.range(range);
  return m;
}

struct RangeCase {
  const char* title;
  double trend_long, r2_long, trend_short;
  double ma3, ema;
  std::int64_t market;
  const char* sellinfo;  // nullptr: not sold
};

// Coin ranges at their exact thresholds (moon 1.0 / r2 0.75, bull 0.25 / r2
// 0.5, side -0.25), with a flat oscillator that fulfils no condition.
TEST(Ma3Sell, CoinRangeTable) {
  const RangeCase cases[] = {
      {"moon at its thresholds: never sold", 1.0, 0.75, 0.25, 0.5, 1.0, 1, nullptr},
      {"moon trend, short below bull: bull, ma3 below ema", 1.0, 0.75, 0.125, 0.5, 1.0, 1, "sell_bull"},
      {"bull, short below bull, ma3 equal to ema", 0.25, 0.5, 0.125, 1.0, 1.0, 1, nullptr},
      {"bull, both trends bull", 0.25, 0.5, 0.25, 0.5, 1.0, 0, nullptr},
      {"bull trend with r2 below: side, price above threshold, no osc", 0.25, 0.25, 0.0, 0.5, 1.0, 1,
       nullptr},
      {"side at its threshold", -0.25, 0.0, 0.0, 0.5, 1.0, 0, nullptr},
      {"below side: bear", -0.375, 0.9, 0.0, 1.0, 1.0, 1, "sell_bear"},
      {"bear market: moon coin is bear", 1.0, 0.75, 0.25, 1.0, 1.0, -1, "sell_bear"},
      {"badbear market", 0.25, 0.5, 0.25, 1.0, 1.0, -2, "sell_bear"},
  };
  for (const RangeCase& c : cases) {
    const IndicatorRecord rec = ma3_record(0.5, c.ma3, c.ema);
    Ma3Market m = market_with(c.trend_long, c.r2_long, c.trend_short, rec, rec, rec, c.market);
    m.pair("ETH/BTC").setbuyinfo("buy_bull");
    const SellRun r = sell(m);
    if (c.sellinfo == nullptr) {
      EXPECT_TRUE(r.orders.empty()) << c.title;
      EXPECT_TRUE(r.counts.empty()) << c.title;
      continue;
    }
    ASSERT_EQ(r.orders.size(), 1u) << c.title;
    EXPECT_EQ(r.orders[0].orderpairname, "ETH/BTC");
    EXPECT_EQ(r.orders[0].ordertype, "sell");
    EXPECT_EQ(r.orders[0].orderamount, 1.0);
    EXPECT_EQ(r.orders[0].orderprice, kPrice);
    EXPECT_EQ(r.orders[0].ordercosts, -1.0);
    EXPECT_EQ(r.orders[0].flags, TradeOrder::NOTHING);
    EXPECT_EQ(m.pair("ETH/BTC").getbuysellinfo().second, c.sellinfo) << c.title;
    EXPECT_EQ(r.counts.at(std::string("buy_bull,") + c.sellinfo), 1) << c.title;
    // The coin's holding is left for the buy pass; the BTC it brings is booked.
    EXPECT_EQ(m.pair("ETH/BTC").getamount(), 1.0);
    EXPECT_EQ(m.pair("BTC/USDT").getamount(), kPrice);
  }
}

// Side coins need their oscillator condition and a price above the band
// threshold; the threshold itself is not enough.
TEST(Ma3Sell, SideBandThreshold) {
  const IndicatorRecord now = ma3_record(0.6), old = ma3_record(0.5), old2 = ma3_record(0.4);  // rising
  {
    Ma3Market m = market_with(0.0, 0.9, 0.0, now, old, old2);
    EXPECT_EQ(sell(m).orders.size(), 1u);  // 100 > 95
  }
  {
    Ma3Market m = market_with(0.0, 0.9, 0.0, now, old, old2);
    m.strat.config.insert_or_assign("side_bbhigh_sellval", "0");  // threshold 100 = the price
    EXPECT_TRUE(sell(m).orders.empty());
  }
  {
    Ma3Market m = market_with(0.0, 0.9, 0.0, ma3_record(0.6, 1, 1, 200.0), old, old2);  // band 190..210
    m.strat.config.insert_or_assign("side_bbhigh_sellval", "100");  // threshold: the lower band
    EXPECT_TRUE(sell(m).orders.empty());
    m.data("ETH/BTC").indicators->at(Ma3Market::kNewest).bb_sma = 100.0;  // band 90..110
    EXPECT_EQ(sell(m).orders.size(), 1u);
  }
  {
    // The filter holds a rising oscillator back, even for a coin that would go.
    Ma3Market m = market_with(0.0, 0.9, 0.0, now, old, old2);
    m.strat.config.insert_or_assign("use_oscfilter", "yes");
    EXPECT_TRUE(sell(m).orders.empty());
    Ma3Market bear = market_with(-1.0, 0.9, 0.0, now, old, old2);
    bear.strat.config.insert_or_assign("use_oscfilter", "yes");
    EXPECT_EQ(sell(bear).orders.size(), 1u);  // zero readings: never filtered
  }
}

TEST(Ma3Sell, BullOscillatorSellsWithoutTheTrendRule) {
  // hill over 0.75: old 0.8 above, old2 and new below it.
  Ma3Market m = market_with(0.5, 0.9, 0.5, ma3_record(0.7), ma3_record(0.8), ma3_record(0.7));
  testing::CapturedStdout out;
  m.strat.setdebug(1);
  ASSERT_EQ(sell(m).orders.size(), 1u);
  EXPECT_EQ(out.take(),
            "- selling 1.00000 ETH/BTC at 100.00, got 0.00781 btc\n"
            "  sell conditions: 'coin range bull, both coin trends bull, don't sell'  OR  "
            "('osc hill fulfilled, sell'  and  'coin not in side, doesn't matter')\n"
            "- keeping 0.00781 btc because of btc_trend  0.50\n\n");
}

TEST(Ma3Sell, DustAndUnpricedCoinsAreLeftAlone) {
  Ma3Market m;
  m.add("BTC/USDT", 12800.0);
  m.trends("BTC/USDT", 0.5, 0.9, 0.5);
  m.add("ETH/BTC", kPrice, 0.125);  // 12.5 USDT: at the dust limit
  m.add("XRP/BTC", kPrice, 0.126);
  for (const char* name : {"ETH/BTC", "XRP/BTC"}) {
    m.trends(name, -1.0, 0.9, -1.0);  // bear coins
    m.records(name, ma3_record(0.5));
  }
  m.range(1);
  SellRun r = sell(m);
  ASSERT_EQ(r.orders.size(), 1u);
  EXPECT_EQ(r.orders[0].orderpairname, "XRP/BTC");

  // A negative dust limit lets a missing newest price (-1.0) through the
  // value test; the coin is still not sold at it.
  Ma3Market u;
  u.add("BTC/USDT", 12800.0);
  u.trends("BTC/USDT", 0.5, 0.9, 0.5);
  QZPair ltc =
      testing::PairBuilder("LTC/BTC").prices({kPrice, kPrice, std::nan("")}).btc_usdt(12800.0).build_live();
  ltc.setamount(5.0);
  u.pairs.insert_or_assign("LTC/BTC", std::move(ltc));
  u.trends("LTC/BTC", -1.0, 0.9, -1.0);
  u.records("LTC/BTC", ma3_record(0.5));
  u.strat.config.insert_or_assign("dustlimit_usdt", "-100");
  u.range(1);
  EXPECT_TRUE(sell(u).orders.empty());
}

TEST(Ma3Sell, CoinWithoutRecordsIsLoggedAndSkipped) {
  testing::LoggedLines logged;
  Ma3Market m = market_with(-1.0, 0.9, 0.0, ma3_record(0.5), ma3_record(0.5), ma3_record(0.5));
  m.add("XRP/BTC", kPrice, 1.0);
  m.trends("XRP/BTC", -1.0, 0.9, 0.0);
  m.records("XRP/BTC", ma3_record(0.5));
  m.data("ETH/BTC").indicators->erase(Ma3Market::kNewest - std::int64_t{2} * 3600);
  const SellRun r = sell(m);
  ASSERT_EQ(r.orders.size(), 1u);
  EXPECT_EQ(r.orders[0].orderpairname, "XRP/BTC");
  const std::vector<std::string> lines = logged.take();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0],
            "WARNING: strat_execute_sell: ETH/BTC has no indicator records for the three candles up to "
            "20231114_02:00:00, not judged in this check");
}

struct BtcCase {
  const char* title;
  double btc_trend;
  double btc_held;
  bool coin_sold;
  bool btc_sold;
};

TEST(Ma3Sell, BtcSettlement) {
  const BtcCase cases[] = {
      {"nothing sold, no BTC: untouched", -1.0, 0.0, false, false},
      {"BTC held, trend 0.0: sold", 0.0, 0.5, false, true},
      {"BTC held, trend above 0: kept", 0.0625, 0.5, false, false},
      {"coin sold, trend below 0: coin then BTC", -0.5, 0.5, true, true},
      {"BTC at the dust limit: kept, nothing booked", -0.5, 12.5 / 12800.0, false, false},
  };
  for (const BtcCase& c : cases) {
    Ma3Market m;
    m.add("BTC/USDT", 12800.0, c.btc_held);
    m.trends("BTC/USDT", c.btc_trend, 0.9, 0.0);
    m.add("ETH/BTC", kPrice, 2.0);
    m.trends("ETH/BTC", c.coin_sold ? -1.0 : 0.5, 0.9, 0.5);
    m.records("ETH/BTC", ma3_record(0.5));
    m.range(1);
    const SellRun r = sell(m, 500.0);
    const double btc = c.btc_held + (c.coin_sold ? 2.0 * kPrice : 0.0);
    ASSERT_EQ(r.orders.size(), (c.coin_sold ? 1u : 0u) + (c.btc_sold ? 1u : 0u)) << c.title;
    if (c.btc_sold) {
      const TradeOrder& o = r.orders.back();
      EXPECT_EQ(o.orderpairname, "BTC/USDT");
      EXPECT_EQ(o.orderamount, btc) << c.title;
      EXPECT_EQ(o.orderprice, 12800.0);
      EXPECT_EQ(r.balance_usdt, 500.0 + btc * 12800.0) << c.title;
      EXPECT_EQ(m.pair("BTC/USDT").getamount(), 0.0);
    } else {
      EXPECT_EQ(r.balance_usdt, 500.0) << c.title;
      const bool kept = c.btc_trend > 0.0;
      EXPECT_EQ(m.pair("BTC/USDT").getamount(), kept ? btc : c.btc_held) << c.title;
    }
  }
}

TEST(Ma3Sell, UnpricedBtcIsNeverSold) {
  Ma3Market m;
  QZPair btc = testing::PairBuilder("BTC/USDT").prices({12800.0, 12800.0, std::nan("")}).build_live();
  btc.setamount(1.0);
  m.pairs.insert_or_assign("BTC/USDT", std::move(btc));
  m.trends("BTC/USDT", -1.0, 0.9, 0.0);
  m.strat.config.insert_or_assign("dustlimit_usdt", "-100");
  m.range(1);
  const SellRun r = sell(m);
  EXPECT_TRUE(r.orders.empty());
  EXPECT_EQ(r.balance_usdt, 500.0);
  EXPECT_EQ(m.pair("BTC/USDT").getamount(), 1.0);
}

TEST(Ma3Sell, OrdersInPairOrderBtcLastAndCountsByBuyInfo) {
  Ma3Market m;
  m.add("BTC/USDT", 12800.0, 0.25);
  m.trends("BTC/USDT", -0.25, 0.9, 0.0);
  for (const char* name : {"XRP/BTC", "ETH/BTC", "ADA/BTC"}) {
    m.add(name, kPrice, 1.0);
    m.trends(name, -1.0, 0.9, 0.0);
    m.records(name, ma3_record(0.5));
  }
  m.pair("XRP/BTC").setbuyinfo("buy_side");
  m.pair("ETH/BTC").setbuyinfo("buy_bull");
  m.range(-1);
  SellRun r;
  r.counts["buy_bull,sell_bear"] = 4;
  r.balance_usdt = m.strat.strat_execute_sell(m.pairs, 0.0, 0.0, r.orders, r.counts, nullptr);
  ASSERT_EQ(r.orders.size(), 4u);
  EXPECT_EQ(r.orders[0].orderpairname, "XRP/BTC");
  EXPECT_EQ(r.orders[1].orderpairname, "ETH/BTC");
  EXPECT_EQ(r.orders[2].orderpairname, "ADA/BTC");
  EXPECT_EQ(r.orders[3].orderpairname, "BTC/USDT");
  EXPECT_EQ(r.orders[3].orderamount, 0.25 + 3.0 * kPrice);
  const BuySellCounts expected{{"buy_bull,sell_bear", 5}, {"buy_side,sell_bear", 1}, {",sell_bear", 1}};
  EXPECT_EQ(r.counts, expected);
}

TEST(Ma3Sell, MissingTrendsAreErrors) {
  Ma3Market m = market_with(-1.0, 0.9, 0.0, ma3_record(0.5), ma3_record(0.5), ma3_record(0.5));
  m.data("ETH/BTC").trend_s.reset();
  EXPECT_THROW(sell(m), std::out_of_range);
  Ma3Market no_btc = market_with(-1.0, 0.9, 0.0, ma3_record(0.5), ma3_record(0.5), ma3_record(0.5));
  no_btc.data("BTC/USDT").trend_l.reset();
  OrderList orders;
  BuySellCounts counts;
  EXPECT_THROW(no_btc.strat.strat_execute_sell(no_btc.pairs, 0.0, 0.0, orders, counts, nullptr),
               std::out_of_range);
  EXPECT_TRUE(orders.empty());
}

}  // namespace
}  // namespace qz
