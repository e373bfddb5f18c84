// A scripted market run through "sell/buy" checks candle by candle, with the
// orders executed at the check's prices in between, as a backtest does.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "qzstrat_quadreg/quadreg_strategy.h"
#include "testsupport/quadreg_check_fixture.h"

namespace qz {
namespace {

constexpr int kCandles = 320;
constexpr int kWindow = 48;
constexpr double kStart = 1'699'920'000.0;

// BTC rises slowly in a straight line (a side market); UP is flat, climbs on a
// curve from candle 100 to 200 and then falls; DOWN falls all the time; FLAT
// never moves.
double btc_usdt(int t) { return 10000.0 * (1.0 + 0.0005 * t); }
double up_btc(int t) {
  const double peak = 0.01 * (1.0 + 0.00005 * 100.0 * 100.0);
  if (t < 100) return 0.01;
  if (t <= 200) return 0.01 * (1.0 + 0.00005 * (t - 100) * (t - 100));
  return peak * (1.0 - 0.004 * (t - 200));
}
double down_btc(int t) { return 0.02 * (1.0 - 0.001 * t); }

struct Event {
  int candle;
  std::string side;
  std::string pair;
  double amount;
};

TEST(QuadRegScenario, BuysTheRiseSellsTheFallAndSettlesBtc) {
  const char* names[] = {"BTC/USDT", "UP/BTC", "DOWN/BTC", "FLAT/BTC"};
  PriceMatrix prices(kCandles, 1 + 3 * 4);
  for (int t = 0; t < kCandles; ++t) {
    prices(t, 0) = kStart + 3600.0 * t;
    const double btc[] = {1.0, up_btc(t), down_btc(t), 0.005};
    for (int k = 0; k < 4; ++k) {
      prices(t, 3 * k + 1) = btc[k];
      prices(t, 3 * k + 2) = k == 0 ? btc_usdt(t) : 0.0;
      prices(t, 3 * k + 3) = 1000.0;
    }
  }

  TradeQuadRegStrategy strat;
  strat.strat_loadconfigdict(testing::quadreg_check_config());
  strat.strat_getcrontab();
  strat.strat_setrangecoins("BTC/USDT");
  PairDict pairs;
  for (int k = 0; k < 4; ++k) {
    QZPair pair(names[k], kWindow);
    pair.setbacktestprices(0, k, prices, 0, kWindow);
    pairs.insert_or_assign(names[k], std::move(pair));
  }

  double usdt = 1000.0;
  std::vector<Event> events;
  for (int t = kWindow - 1; t < kCandles; ++t) {
    if (t >= kWindow) {
      for (int k = 0; k < 4; ++k) pairs.find(names[k]).value().rollbacktestprices(0, k, prices, t + 1 - kWindow, t + 1);
    }
    QZPair& btc = pairs.find("BTC/USDT").value();
    double equity = usdt + btc.getamount() * btc_usdt(t);
    for (int k = 1; k < 4; ++k) equity += pairs.find(names[k]).value().getamount() * prices(t, 3 * k + 1) * btc_usdt(t);
    StratConfig account;
    account.insert_or_assign("balance_usdt", Value(usdt));
    account.insert_or_assign("equity", Value(equity));
    strat.strat_loadconfigdict(account);

    const std::optional<OrderList> orders = strat.strat_execute(pairs, "sell/buy", nullptr);
    ASSERT_TRUE(orders.has_value());
    const double planned_usdt = strat.config.at("balance_usdt").as_float();
    // Execute at the planned prices.
    for (const TradeOrder& o : *orders) {
      QZPair& p = pairs.find(o.orderpairname).value();
      events.push_back({t, o.ordertype, o.orderpairname, o.orderamount});
      if (o.orderpairname == "BTC/USDT") {
        const double sign = o.ordertype == "buy" ? 1.0 : -1.0;
        p.setamount(p.getamount() + sign * o.orderamount);
        usdt -= sign * o.orderamount * o.orderprice;
      } else if (o.ordertype == "buy") {
        p.setamount(p.getamount() + o.ordercosts / o.orderprice);
        btc.setamount(btc.getamount() - o.ordercosts);
      } else {
        p.setamount(p.getamount() - o.orderamount);
        btc.setamount(btc.getamount() + o.orderamount * o.orderprice);
      }
    }
    // Filled at the planned prices, the account ends where the check planned it.
    EXPECT_NEAR(usdt, planned_usdt, 1e-9) << t;
  }

  // UP's fitted trend reaches the side range's buy limit (0.375) at candle
  // 134, with a perfect fit; five candles of fall turn it. Every other pair
  // stays below the limit. BTC's own trend (0.05) is below the side sell
  // limit, so BTC is sold as soon as a coin sale brings some.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].candle, 134);
  EXPECT_EQ(events[0].side + " " + events[0].pair, "buy BTC/USDT");
  EXPECT_EQ(events[1].candle, 134);
  EXPECT_EQ(events[1].side + " " + events[1].pair, "buy UP/BTC");
  EXPECT_EQ(events[1].amount, -1.0);
  EXPECT_EQ(events[2].candle, 205);
  EXPECT_EQ(events[2].side + " " + events[2].pair, "sell UP/BTC");
  EXPECT_EQ(events[3].candle, 205);
  EXPECT_EQ(events[3].side + " " + events[3].pair, "sell BTC/USDT");

  // Everything was sold back into USDT, with the rise of UP as profit.
  EXPECT_EQ(pairs.find("UP/BTC").value().getamount(), 0.0);
  EXPECT_EQ(pairs.find("BTC/USDT").value().getamount(), 0.0);
  EXPECT_GT(usdt, 1000.0);
  EXPECT_EQ(pairs.find("UP/BTC").value().getbuysellinfo(), std::make_pair(std::string("buy_side"), std::string("sell_side")));
  EXPECT_EQ(strat.strat_getrange().s_range, "side");
}

}  // namespace
}  // namespace qz
