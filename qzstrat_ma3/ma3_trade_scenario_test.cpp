// Four pairs through a few hundred hourly "sell/buy" checks on scripted
// prices, with indicators and trends computed for real and every check's
// orders executed before the next: BTC is bought to fund the coin buys, the
// rising coins are bought in the bull market, the one that turns is sold, the
// moon coin is never bought, and a badbear market buys nothing and sells the
// rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "qzhelper/pyformat.h"
#include "testsupport/ma3_check_fixture.h"

namespace qz {
namespace {

constexpr int kCandles = 320;
constexpr int kFirstCheck = 60;
constexpr int kTurn = 200;

// BTC in USDT: up 2 % a candle, then down 1.5 % a candle from kTurn.
double btc_at(int i) {
  return i < kTurn ? 10000.0 * std::pow(1.02, i)
                   : 10000.0 * std::pow(1.02, kTurn) * std::pow(0.985, i - kTurn);
}
// Coin prices in USDT, turned into BTC below.
// ETH: up 0.4 % a candle until 140, then down 1 % a candle.
double eth_usdt(int i) {
  return i < 140 ? 500.0 * std::pow(1.004, i) : 500.0 * std::pow(1.004, 140) * std::pow(0.99, i - 140);
}
// LTC: up 0.3 % a candle until kTurn, then down 2 % a candle.
double ltc_usdt(int i) {
  return i < kTurn ? 50.0 * std::pow(1.003, i) : 50.0 * std::pow(1.003, kTurn) * std::pow(0.98, i - kTurn);
}
// XRP: up 3 % a candle: a moon coin.
double xrp_usdt(int i) {
  return 0.2 * std::pow(1.03, std::min(i, kTurn)) * std::pow(0.97, std::max(i - kTurn, 0));
}

struct Event {
  int candle;
  std::string pair;
  std::string type;
  std::string info;
};

TEST(Ma3TradeScenario, FundsBuysHoldsAndSells) {
  TradeMA3Strategy strat;
  StratConfig cfg = testing::ma3_check_config();
  cfg.insert_or_assign("coin_bull_trend", "0.0625");
  cfg.insert_or_assign("ema_long", "12");
  cfg.insert_or_assign("bull_osc_buy_type", "off");
  strat.strat_loadconfigdict(cfg);
  strat.strat_getcrontab();
  strat.strat_setrangecoins("BTC/USDT");

  std::map<std::string, double (*)(int)> usdt_of{
      {"ETH/BTC", eth_usdt}, {"LTC/BTC", ltc_usdt}, {"XRP/BTC", xrp_usdt}};
  const std::vector<std::string> order{"BTC/USDT", "ETH/BTC", "LTC/BTC", "XRP/BTC"};
  std::map<std::string, double> held{{"BTC/USDT", 0.0}, {"ETH/BTC", 0.0}, {"LTC/BTC", 0.0}, {"XRP/BTC", 0.0}};
  std::map<std::string, std::pair<std::string, std::string>> infos;
  std::vector<Event> events;
  std::map<int, std::int64_t> range_at;  // the market range of each check
  double usdt = 1000.0;

  for (int t = kFirstCheck; t < kCandles; ++t) {
    PairDict pairs;
    std::vector<double> btc_series;
    for (int i = 0; i <= t; ++i) btc_series.push_back(btc_at(i));
    double equity = usdt;
    for (const std::string& name : order) {
      std::vector<double> p;
      for (int i = 0; i <= t; ++i) p.push_back(name == "BTC/USDT" ? btc_at(i) : usdt_of[name](i) / btc_at(i));
      QZPair pair = testing::PairBuilder(name).prices(p).btc_usdt(btc_series).build();
      pair.setamount(held[name]);
      if (infos.count(name)) {
        pair.setbuyinfo(infos[name].first);
        pair.setsellinfo(infos[name].second);
      }
      equity += held[name] * pair.getlastprices().price_usdt;
      pairs.insert_or_assign(name, std::move(pair));
    }
    strat.config.insert_or_assign("balance_usdt", usdt);
    strat.config.insert_or_assign("equity", equity);
    const std::optional<OrderList> orders = strat.strat_execute(pairs, "sell/buy");
    ASSERT_TRUE(orders.has_value()) << "check at candle " << t << " not due";
    range_at[t] = strat.range_cur;
    for (const auto& [name, pair] : pairs) infos[name] = pair.getbuysellinfo();
    // Execute in list order: the BTC purchase pays the coin buys after it.
    for (const TradeOrder& o : *orders) {
      const std::string& name = o.orderpairname;
      if (name == "BTC/USDT") {
        const double sign = o.ordertype == "buy" ? 1.0 : -1.0;
        usdt -= sign * o.orderamount * o.orderprice;
        held[name] += sign * o.orderamount;
      } else if (o.ordertype == "buy") {
        held[name] += o.ordercosts / o.orderprice;
        held["BTC/USDT"] -= o.ordercosts;
      } else {
        held["BTC/USDT"] += o.orderamount * o.orderprice;
        held[name] = 0.0;
      }
      events.push_back({t, name, o.ordertype, o.ordertype == "buy" ? infos[name].first : infos[name].second});
      ASSERT_GE(usdt, -1e-9) << t;
      ASSERT_GE(held["BTC/USDT"], -1e-9) << t;
    }
  }

  std::string trace;
  for (const Event& e : events) trace += pyfmt("{} {} {} {}\n", e.candle, e.pair, e.type, e.info);
  SCOPED_TRACE(trace);
  ASSERT_GE(events.size(), 3u);
  // The first buy check: BTC first, then the two rising coins in pair order.
  EXPECT_EQ(events[0].pair, "BTC/USDT");
  EXPECT_EQ(events[0].type, "buy");
  EXPECT_EQ(events[1].pair, "ETH/BTC");
  EXPECT_EQ(events[1].info, "buy_bull");
  EXPECT_EQ(events[2].pair, "LTC/BTC");
  EXPECT_EQ(events[0].candle, events[1].candle);
  EXPECT_EQ(events[1].candle, events[2].candle);
  int eth_sold = -1;
  for (const Event& e : events) {
    // XRP rises too fast: a moon coin, not bought while it rises.
    if (e.pair == "XRP/BTC" && e.type == "buy") {
      EXPECT_GE(e.candle, kTurn);
    }
    if (e.pair == "ETH/BTC" && e.type == "sell" && eth_sold < 0) eth_sold = e.candle;
    if (e.type == "buy") {
      EXPECT_NE(range_at.at(e.candle), -2) << "bought in badbear at " << e.candle;
    }
  }
  // ETH turns at 140 and is sold soon after, while the market is still bull.
  EXPECT_EQ(range_at.at(eth_sold), 1);
  EXPECT_GT(eth_sold, 140);
  EXPECT_LT(eth_sold, kTurn);
  // BTC falls from 200 on: the market turns badbear, and everything held ends
  // up sold.
  EXPECT_EQ(range_at.at(kCandles - 1), -2);
  for (const auto& [name, amount] : held) EXPECT_NEAR(amount, 0.0, 1e-9) << name;
  EXPECT_GT(usdt, 0.0);
}

}  // namespace
}  // namespace qz
