// Three held coins through a few hundred hourly "sell" checks on scripted
// prices, with indicators and trends computed for real and the orders of each
// check executed before the next: a bull coin is sold when its short trend
// turns and its ma3 line falls below its long average, the other two and then
// the BTC when the market turns bear.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "testsupport/ma3_check_fixture.h"

namespace qz {
namespace {

constexpr int kCandles = 300;
constexpr int kFirstCheck = 60;

// BTC in USDT: up 1 % a candle for 200 candles, then down 1.5 % a candle.
double btc_at(int i) {
  return i < 200 ? 10000.0 * std::pow(1.01, i) : 10000.0 * std::pow(1.01, 200) * std::pow(0.985, i - 200);
}
// ETH in USDT: up 0.4 % a candle until 120, then down 1 % a candle.
double eth_at(int i) {
  const double usdt =
      i < 120 ? 500.0 * std::pow(1.004, i) : 500.0 * std::pow(1.004, 120) * std::pow(0.99, i - 120);
  return usdt / btc_at(i);
}
// XRP/BTC and ADA/BTC: up 1.8 % and 2 % a candle all along, so that they
// still rise in USDT when BTC falls.
double xrp_at(int i) { return 0.0001 * std::pow(1.018, i); }
double ada_at(int i) { return 0.00002 * std::pow(1.02, i); }

struct Sale {
  int candle;
  std::string sellinfo;
};

TEST(Ma3Scenario, SellsTheTurningCoinThenEverythingInABearMarket) {
  TradeMA3Strategy strat;
  StratConfig cfg = testing::ma3_check_config();
  cfg.insert_or_assign("coin_bull_trend", "0.0625");
  cfg.insert_or_assign("ema_long", "12");
  strat.strat_loadconfigdict(cfg);
  strat.strat_getcrontab();
  strat.strat_setrangecoins("BTC/USDT");

  std::map<std::string, double (*)(int)> prices{
      {"BTC/USDT", btc_at}, {"ETH/BTC", eth_at}, {"XRP/BTC", xrp_at}, {"ADA/BTC", ada_at}};
  const std::vector<std::string> order{"BTC/USDT", "ETH/BTC", "XRP/BTC", "ADA/BTC"};
  std::map<std::string, double> held{
      {"BTC/USDT", 0.1}, {"ETH/BTC", 4.0}, {"XRP/BTC", 2000.0}, {"ADA/BTC", 9000.0}};
  std::map<std::string, std::string> sellinfo;
  std::map<std::string, Sale> sold;
  double usdt = 100.0;

  for (int t = kFirstCheck; t < kCandles; ++t) {
    PairDict pairs;
    std::vector<double> btc_series;
    for (int i = 0; i <= t; ++i) btc_series.push_back(btc_at(i));
    for (const std::string& name : order) {
      std::vector<double> p;
      for (int i = 0; i <= t; ++i) p.push_back(prices[name](i));
      QZPair pair = testing::PairBuilder(name).prices(p).btc_usdt(btc_series).build();
      pair.setamount(held[name]);
      pair.setbuyinfo("buy_test");
      pairs.insert_or_assign(name, std::move(pair));
    }
    strat.config.insert_or_assign("balance_usdt", usdt);
    const std::optional<OrderList> orders = strat.strat_execute(pairs, "sell");
    ASSERT_TRUE(orders.has_value()) << "check at candle " << t << " not due";
    // Execute: coin sales bring BTC, the BTC sale brings USDT.
    for (const TradeOrder& o : *orders) {
      ASSERT_EQ(o.ordertype, "sell");
      if (o.orderpairname == "BTC/USDT") {
        usdt += o.orderamount * o.orderprice;
        held["BTC/USDT"] -= o.orderamount;
      } else {
        held["BTC/USDT"] += o.orderamount * o.orderprice;
        held[o.orderpairname] = 0.0;
      }
      sold.emplace(o.orderpairname, Sale{t, pairs.find(o.orderpairname).value().getbuysellinfo().second});
    }
  }

  ASSERT_EQ(sold.size(), 4u);
  // ETH turns at 120: its short trend turns at 124 and its ma3 line falls
  // below its long average at 125, while its long trend is still bull.
  EXPECT_EQ(sold.at("ETH/BTC").sellinfo, "sell_bull");
  EXPECT_EQ(sold.at("ETH/BTC").candle, 125);
  // The others ride the bull market and go when it turns bear, the BTC with them.
  for (const char* name : {"XRP/BTC", "ADA/BTC"}) {
    EXPECT_EQ(sold.at(name).sellinfo, "sell_bear") << name;
    EXPECT_GT(sold.at(name).candle, 200) << name;
  }
  EXPECT_EQ(sold.at("XRP/BTC").candle, sold.at("ADA/BTC").candle);
  EXPECT_EQ(sold.at("BTC/USDT").candle, sold.at("XRP/BTC").candle);
  EXPECT_NEAR(held.at("BTC/USDT"), 0.0, 1e-12);
  EXPECT_GT(usdt, 100.0);
}

}  // namespace
}  // namespace qz
