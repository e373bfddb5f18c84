// The buy pass on pairs whose trends and indicator records the tests set.
// Settings (ma3_check_config): market limits bull 0.5 (3 coins of 6), side 0.0
// (2 of 4), bear -0.5 (1 of 2); coin ranges moon 1.0 (short r2 0.75), bull
// 0.25 (long r2 0.5), side -0.25; dust limit 12.5 USDT. A coin at 0.0078125
// BTC with BTC at 12800 USDT is worth 100 USDT; its Bollinger band
// (ma3_record) runs from 80 to 100 around 90.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "qzhelper/pyformat.h"
#include "testsupport/capture.h"
#include "testsupport/logged_lines.h"
#include "testsupport/ma3_check_fixture.h"

namespace qz {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using testing::ma3_record;
using testing::Ma3Market;
using ::testing::Not;

constexpr double kPrice = 0.0078125;

struct BuyRun {
  double balance_usdt = 0.0;
  OrderList orders;
  std::string out;
};

BuyRun buy(Ma3Market& m, double balance_usdt = 1000.0, double buybalance_usdt = 100.0, int dbg = 0) {
  BuyRun r;
  m.strat.setdebug(Value(static_cast<std::int64_t>(dbg)));
  r.out = testing::stdout_of([&] {
    r.balance_usdt =
        m.strat.strat_execute_buy(m.pairs, balance_usdt, 0.0, buybalance_usdt, r.orders, nullptr);
  });
  return r;
}

void set_trends(Ma3Market& m, const std::string& name, double L, double r2L, double S, double r2S) {
  m.data(name).trend_l = TrendLin{L, r2L, 20, 0.0};
  m.data(name).trend_s = TrendLin{S, r2S, 8, 0.0};
}

// BTC (bear trends, never chosen) and the oscillator condition off, so that a
// test sees the rule it is about.
Ma3Market base_market(double btc_usdt = 12800.0, double btc_held = 0.0) {
  Ma3Market m;
  m.strat.config.insert_or_assign("bull_osc_buy_type", "off");
  m.strat.config.insert_or_assign("side_osc_buy_type", "off");
  // The fixture's pairs have three candles: an ATR over two changes.
  m.strat.config.insert_or_assign("coin_bull_candlecount_b", "2");
  m.strat.config.insert_or_assign("coin_bull_candlecount_s", "2");
  m.add("BTC/USDT", btc_usdt, btc_held);
  set_trends(m, "BTC/USDT", -1.0, 0.9, -1.0, 0.9);
  m.records("BTC/USDT", ma3_record(0.5));
  return m;
}

// A bull coin that all four conditions let through (ma3 above ema).
void add_bull_coin(Ma3Market& m, const std::string& name, double amount = 0.0) {
  m.add(name, kPrice, amount);
  set_trends(m, name, 0.5, 0.9, 0.5, 0.5);
  m.records(name, ma3_record(0.5, 2.0, 1.0));
}

std::vector<std::string> names_of(const OrderList& orders) {
  std::vector<std::string> out;
  for (const TradeOrder& o : orders) out.push_back(o.orderpairname + " " + o.ordertype);
  return out;
}

TEST(Ma3Buy, MarketLimitsAtTheirThresholds) {
  struct Case {
    double trend_all_long;
    const char* line;  // the level-4 line with maxcoins
  };
  const Case cases[] = {
      {0.5, "(max_coins: 3)"},  {0.25, "(max_coins: 2)"},  {0.0, "(max_coins: 2)"},
      {-0.5, "(max_coins: 1)"}, {-0.75, "(max_coins: 0)"},
  };
  for (const Case& c : cases) {
    Ma3Market m = base_market();
    add_bull_coin(m, "ETH/BTC");
    m.range(1, c.trend_all_long);
    const BuyRun r = buy(m, 1000.0, 100.0, 4);
    EXPECT_THAT(r.out, HasSubstr("DBG  possible usdt balance to buy:    1e+03 usdt " + std::string(c.line)))
        << c.trend_all_long;
    EXPECT_EQ(r.orders.empty(), c.trend_all_long < -0.5) << c.trend_all_long;
  }
}

TEST(Ma3Buy, HeldCoinsCountAgainstAllCoins) {
  // allcoins 5, maxcoins 4, three coins held: two more may be chosen. A coin
  // worth exactly the dust limit is not held, but is not bought either (the
  // screening takes a worth at the dust limit as a holding); BTC above it is.
  Ma3Market m = base_market(12800.0, 0.01);  // 128 USDT of BTC
  m.strat.config.insert_or_assign("bull_allcoins", "5");
  m.strat.config.insert_or_assign("bull_maxcoins", "4");
  add_bull_coin(m, "HLD1/BTC", 1.0);
  add_bull_coin(m, "HLD2/BTC", 1.0);
  add_bull_coin(m, "DUST/BTC", 0.125);  // 12.5 USDT
  for (const char* name : {"A/BTC", "B/BTC", "C/BTC"}) add_bull_coin(m, name);
  m.range(1, 0.5);
  const BuyRun r = buy(m, 1000.0, 100.0, 4);
  EXPECT_THAT(r.out, HasSubstr("(max_coins: 2)"));
  EXPECT_THAT(names_of(r.orders), ::testing::ElementsAre("BTC/USDT buy", "A/BTC buy", "B/BTC buy"));
  EXPECT_EQ(m.pair("DUST/BTC").getbuysellinfo().first, "");
  EXPECT_EQ(m.pair("B/BTC").getbuysellinfo().first, "buy_bull");
  EXPECT_EQ(m.pair("C/BTC").getbuysellinfo().first, "");

  // allcoins 3 with three held: nothing left to choose.
  m.strat.config.insert_or_assign("bull_allcoins", "3");
  EXPECT_TRUE(buy(m).orders.empty());
}

TEST(Ma3Buy, BadbearBuysNothing) {
  Ma3Market m = base_market();
  add_bull_coin(m, "ETH/BTC");
  m.range(-2, 0.5);
  OrderList orders{TradeOrder("ETH/BTC", "sell", 1.0, kPrice, -1.0, TradeOrder::NOTHING)};
  const double balance = m.strat.strat_execute_buy(m.pairs, 700.0, 0.0, 100.0, orders, nullptr);
  EXPECT_EQ(balance, 700.0);
  EXPECT_EQ(orders.size(), 1u);
  EXPECT_EQ(m.pair("ETH/BTC").getbuyrange(), -99);
}

TEST(Ma3Buy, CoinRangeTable) {
  struct Case {
    const char* title;
    std::int64_t market;
    double L, r2L, S, r2S;
    int range_coin;
  };
  const Case cases[] = {
      {"moon at its thresholds", 1, 1.0, 0.0, 1.0, 0.75, 2},
      {"moon trends, short r2 below: bull", 1, 1.0, 0.5, 1.0, 0.5, 1},
      {"bull at its thresholds", 1, 0.25, 0.5, 0.25, 0.0, 1},
      {"bull long, short side", 1, 0.25, 0.5, -0.25, 0.0, 0},
      {"bull long, short below side", 1, 0.25, 0.5, -0.375, 0.0, -1},
      {"bull long with r2 below, bull market: bear", 1, 0.25, 0.25, 0.0, 0.0, -1},
      {"same in a side market: side", 0, 0.25, 0.25, 0.0, 0.0, 0},
      {"side long, bull short, side market: moon", 0, -0.25, 0.9, 0.25, 0.9, 2},
      {"side long, bull short, bull market: bear", 1, -0.25, 0.9, 0.25, 0.9, -1},
      {"bear market", -1, 1.0, 0.9, 1.0, 0.9, -1},
  };
  for (const Case& c : cases) {
    Ma3Market m = base_market();
    m.add("ETH/BTC", kPrice);
    set_trends(m, "ETH/BTC", c.L, c.r2L, c.S, c.r2S);
    m.records("ETH/BTC", ma3_record(0.5, 0.5, 1.0));
    m.range(c.market, 0.5);
    const BuyRun r = buy(m, 1000.0, 100.0, 3);
    EXPECT_THAT(r.out,
                HasSubstr(pyfmt("   ETH/BTC: range_common {} / range_coin {} -", c.market, c.range_coin)))
        << c.title << "\n"
        << r.out;
  }
}

// USDT prices 10.0, 11.0, 10.5, 12.0 (BTC at 1 USDT), window 3: ATR 1.0, jump 1.5.
TEST(Ma3Buy, AtrJumpGuard) {
  struct Case {
    std::int64_t market;
    const char* maxatr_key;
    const char* maxatr;
    std::vector<double> prices;
    const char* text;
  };
  const std::vector<double> jump = {10.0, 11.0, 10.5, 12.0};
  const Case cases[] = {
      {1, "coin_bull_maxatr_b", "1.2", jump, "coin jump above bull_maxatr, NO BUY"},
      {1, "coin_bull_maxatr_b", "1.5", jump, "pricediff ok, buy"},
      {1, "coin_bull_maxatr_b", "2.0", jump, "pricediff ok, buy"},
      {0, "coin_bull_maxatr_s", "1.2", jump, "coin jump above side_maxatr, NO BUY"},
      {0, "coin_bull_maxatr_s", "1.5", jump, "pricediff ok, buy"},
      {1, "coin_bull_maxatr_b", "0.0", {10.0, 10.0, 10.0, 2.0}, "pricediff ok, buy"},  // a fall
      {1, "coin_bull_maxatr_b", "2.0", {11.0, 10.5, 12.0}, "fewer than 4 priced candles for the ATR, NO BUY"},
      // A missing candle counts as an unchanged one: 10, 10, 11, 12 give ATR
      // 2/3 and jump 1 (read raw, -1.0 would make the ATR 8 and let it pass).
      {1, "coin_bull_maxatr_b", "1.2", {10.0, -1.0, 11.0, 12.0}, "coin jump above bull_maxatr, NO BUY"},
      {1, "coin_bull_maxatr_b", "1.5", {10.0, -1.0, 11.0, 12.0}, "pricediff ok, buy"},
  };
  for (const Case& c : cases) {
    Ma3Market m = base_market(1.0);
    m.strat.config.insert_or_assign("coin_bull_candlecount_b", "3");
    m.strat.config.insert_or_assign("coin_bull_candlecount_s", "3");
    m.strat.config.insert_or_assign(c.maxatr_key, c.maxatr);
    m.add_prices("ETH/BTC", c.prices, 0.0, 1.0);
    set_trends(m, "ETH/BTC", 0.5, 0.9, 0.5, 0.5);
    m.records("ETH/BTC", ma3_record(0.5, 2.0, 1.0));
    m.range(c.market, 0.5);
    const BuyRun r = buy(m, 1000.0, 100.0, 3);
    EXPECT_THAT(r.out, HasSubstr(c.text)) << c.market << " " << c.maxatr << "\n" << r.out;
    const bool bought = std::string(c.text).ends_with("ok, buy");
    EXPECT_EQ(r.orders.size(), bought ? 2u : 0u) << c.text;
  }
}

TEST(Ma3Buy, BullNeedsMa3AboveEma) {
  Ma3Market m = base_market();
  m.add("ETH/BTC", kPrice);
  set_trends(m, "ETH/BTC", 0.5, 0.9, 0.5, 0.5);
  m.records("ETH/BTC", ma3_record(0.5, 1.0, 1.0));
  m.range(1, 0.5);
  const BuyRun r = buy(m, 1000.0, 100.0, 3);
  EXPECT_THAT(r.out, HasSubstr("buy_cond0 False"));
  EXPECT_THAT(r.out, HasSubstr("                (--- / osc off always fulfilled, buy)"));
  EXPECT_TRUE(r.orders.empty());
}

// Side coin (side market, long trend -0.25): bb_mid 90, band 80 to 100.
TEST(Ma3Buy, SideDistanceAndBuyLevel) {
  struct Case {
    const char* below_min;  // nullptr: key absent
    const char* bblow;
    double price_usdt;
    bool c0, c2;
  };
  const Case cases[] = {
      {nullptr, "25", 90.0, false, false},  // at bb_mid
      {nullptr, "50", 89.5, true, true},    // level 90
      {"1", "50", 89.5, false, true},       // 0.56 % below, 1 % asked
      {nullptr, "25", 85.0, true, false},   // at the level 85
      {nullptr, "25", 84.5, true, true},
  };
  for (const Case& c : cases) {
    Ma3Market m = base_market(1.0);
    if (c.below_min == nullptr)
      m.strat.config.erase("side_below_min");
    else
      m.strat.config.insert_or_assign("side_below_min", c.below_min);
    m.strat.config.insert_or_assign("side_bblow_buyval", c.bblow);
    m.add("ETH/BTC", c.price_usdt, 0.0, 1.0);
    set_trends(m, "ETH/BTC", -0.25, 0.9, 0.0, 0.5);
    m.records("ETH/BTC", ma3_record(0.5));
    m.range(0, 0.0);
    const BuyRun r = buy(m, 1000.0, 100.0, 3);
    EXPECT_THAT(r.out,
                HasSubstr(pyfmt("buy_cond0 {}, buy_cond1 True, buy_cond2 {}, buy_cond3 True", c.c0, c.c2)))
        << c.price_usdt << "\n"
        << r.out;
    EXPECT_THAT(r.out, HasSubstr("  - ETH/BTC   : buy_type 'off' (osc_limit 0.25)"));
    EXPECT_EQ(r.orders.size(), c.c0 && c.c2 ? 2u : 0u);
  }
}

TEST(Ma3Buy, VfiMustRise) {
  for (double vfi_now : {0.5, 0.75}) {
    Ma3Market m = base_market();
    m.strat.config.insert_or_assign("use_vfi", "yes");
    m.add("ETH/BTC", kPrice);
    set_trends(m, "ETH/BTC", 0.5, 0.9, 0.5, 0.5);
    IndicatorRecord now = ma3_record(0.5, 2.0, 1.0), old = now;
    now.vfi_signal = vfi_now;
    old.vfi_signal = 0.5;
    m.records("ETH/BTC", now, old, old);
    m.range(1, 0.5);
    const BuyRun r = buy(m, 1000.0, 100.0, 3);
    EXPECT_THAT(r.out, HasSubstr(pyfmt("buy_cond3 {}", vfi_now > 0.5)));
    EXPECT_EQ(r.orders.empty(), vfi_now == 0.5);
  }
}

// Budget 100 a coin, BTC at 1 USDT and none held: the BTC each coin needs is
// its USDT budget.
TEST(Ma3Buy, MoneyRuleAndOrders) {
  struct Case {
    double possible;
    std::vector<double> costs;
  };
  const Case cases[] = {
      {250.0, {100.0, 100.0}},  // 50 left: the third coin is not looked at
      {90.0, {88.2}},
      {100.0, {98.0}},
  };
  for (const Case& c : cases) {
    testing::LoggedLines log;
    Ma3Market m = base_market(1.0);
    for (const char* name : {"A/BTC", "B/BTC", "C/BTC"}) {
      m.add(name, 10.0, 0.0, 1.0);
      set_trends(m, name, 0.5, 0.9, 0.5, 0.5);
      m.records(name, ma3_record(0.5, 2.0, 1.0));
    }
    m.range(1, 0.5);
    const BuyRun r = buy(m, c.possible, 100.0, 3);
    ASSERT_EQ(r.orders.size(), c.costs.size() + 1) << c.possible;
    // The BTC purchase first, worth the whole need plus 0.5 %, capped at the free USDT.
    double need = 0.0;
    for (double cost : c.costs) need += cost;
    EXPECT_EQ(r.orders[0].orderpairname, "BTC/USDT");
    EXPECT_NEAR(r.orders[0].orderamount, std::min(need * 1.005, c.possible), 1e-9);
    EXPECT_NEAR(r.balance_usdt, std::max(c.possible - need * 1.005, 0.0), 1e-9);
    for (std::size_t i = 0; i < c.costs.size(); ++i) {
      const TradeOrder& o = r.orders[i + 1];
      EXPECT_EQ(o.orderpairname, i == 0 ? "A/BTC" : "B/BTC");
      EXPECT_EQ(o.ordertype, "buy");
      EXPECT_EQ(o.orderamount, -1.0);
      EXPECT_EQ(o.orderprice, 10.0);
      EXPECT_NEAR(o.ordercosts, c.costs[i], 1e-9);
      EXPECT_EQ(o.flags, TradeOrder::NOTHING);
    }
    EXPECT_EQ(m.pair("A/BTC").getbuyrange(), 1);
    const std::vector<std::string> lines = log.take();
    EXPECT_THAT(
        lines,
        Contains(HasSubstr("trying to buy A/BTC: osc_new 0.50, osc_old 0.50 [limit: 0.25, type off]")));
    EXPECT_THAT(lines,
                Contains(HasSubstr("  buy conditions: 'coin range bull, short_trend bull, ma3 above ema, "
                                   "pricediff ok, buy'  AND  'osc off always fulfilled, buy'  AND  'coin not "
                                   "in side, doesn't matter'")));
    if (c.costs[0] == 100.0) {
      EXPECT_THAT(lines, Contains(HasSubstr("- buying 10.00000 A/BTC at 100.00 usd")));
    }
  }
}

TEST(Ma3Buy, UnpricedPairsAndBtc) {
  {
    // A coin with a missing newest candle is skipped; the next one is bought.
    Ma3Market m = base_market();
    m.add("GAP/BTC", -1.0);
    set_trends(m, "GAP/BTC", 0.5, 0.9, 0.5, 0.5);
    m.records("GAP/BTC", ma3_record(0.5, 2.0, 1.0));
    add_bull_coin(m, "ETH/BTC");
    m.range(1, 0.5);
    const BuyRun r = buy(m, 1000.0, 100.0, 4);
    EXPECT_THAT(r.out, HasSubstr("DBG   GAP/BTC   : no valid price"));
    EXPECT_THAT(names_of(r.orders), ::testing::ElementsAre("BTC/USDT buy", "ETH/BTC buy"));
    EXPECT_EQ(m.pair("GAP/BTC").getbuyrange(), -99);
  }
  for (double btc_price : {0.0, -1.0}) {
    testing::LoggedLines log;
    Ma3Market m = base_market(btc_price, 0.5);
    add_bull_coin(m, "ETH/BTC");
    m.range(1, 0.5);
    const BuyRun r = buy(m, 1000.0, 100.0);
    EXPECT_EQ(r.balance_usdt, 1000.0);
    EXPECT_TRUE(r.orders.empty());
    EXPECT_THAT(log.take(), Contains(HasSubstr("no buys in this check, the newest BTC/USDT price")));
  }
}

TEST(Ma3Buy, PairWithoutRecordsIsLoggedAndSkipped) {
  testing::LoggedLines log;
  Ma3Market m = base_market();
  m.add("NEW/BTC", kPrice);
  set_trends(m, "NEW/BTC", 0.5, 0.9, 0.5, 0.5);
  m.records("NEW/BTC", ma3_record(0.5, 2.0, 1.0), ma3_record(0.5), IndicatorRecord{});  // oldest incomplete
  add_bull_coin(m, "ETH/BTC");
  m.range(1, 0.5);
  const BuyRun r = buy(m);
  EXPECT_THAT(names_of(r.orders), ::testing::ElementsAre("BTC/USDT buy", "ETH/BTC buy"));
  const std::vector<std::string> lines = log.take();
  EXPECT_THAT(
      lines, Contains("WARNING: strat_execute_buy: NEW/BTC has no indicator records for the three candles up "
                      "to 20231114_02:00:00, not judged in this check"));
}

TEST(Ma3Buy, BtcIsChosenLikeACoinAndGetsNoCoinOrder) {
  Ma3Market m = base_market(12800.0);
  set_trends(m, "BTC/USDT", 0.5, 0.9, 0.5, 0.5);
  m.records("BTC/USDT", ma3_record(0.5, 2.0, 1.0));
  add_bull_coin(m, "ETH/BTC");
  m.range(1, 0.5);
  const BuyRun r = buy(m, 1000.0, 128.0);
  // 0.01 BTC for BTC itself and 0.01 for ETH, plus 0.5 %: one purchase.
  ASSERT_THAT(names_of(r.orders), ::testing::ElementsAre("BTC/USDT buy", "ETH/BTC buy"));
  EXPECT_NEAR(r.orders[0].orderamount, 0.02 * 1.005, 1e-12);
  EXPECT_EQ(m.pair("BTC/USDT").getbuysellinfo().first, "buy_bull");
}

TEST(Ma3Buy, MissingBtcTrendOrRangeIsAnError) {
  Ma3Market m = base_market();
  add_bull_coin(m, "ETH/BTC");
  m.range(1);  // no range trends
  OrderList orders;
  EXPECT_THROW(m.strat.strat_execute_buy(m.pairs, 1000.0, 0.0, 100.0, orders, nullptr), std::logic_error);
  m.range(1, 0.5);
  m.strat.pairdata.erase("BTC/USDT");
  EXPECT_THROW(m.strat.strat_execute_buy(m.pairs, 1000.0, 0.0, 100.0, orders, nullptr), std::out_of_range);
  EXPECT_TRUE(orders.empty());
}

}  // namespace
}  // namespace qz
