// A scripted market run through "sell/buy" checks candle by candle, with the
// orders executed at the check's prices in between, as a backtest does.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qzstrat_quadreg/quadreg_strategy.h"
#include "qzstrat_quadreg/trend_cache.h"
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
  double price;
  bool operator==(const Event&) const = default;
};

// A market of kCandles hourly candles: the pair names ("BTC/USDT" first), and
// every pair's price per candle (in BTC for a coin, in USDT for "BTC/USDT").
struct Market {
  std::vector<std::string> names;
  std::function<double(int k, int t)> price;

  PriceMatrix matrix() const {
    const int pairs = static_cast<int>(names.size());
    PriceMatrix m(kCandles, 1 + 3 * pairs);
    for (int t = 0; t < kCandles; ++t) {
      m(t, 0) = kStart + 3600.0 * t;
      for (int k = 0; k < pairs; ++k) {
        m(t, 3 * k + 1) = k == 0 ? 1.0 : price(k, t);
        m(t, 3 * k + 2) = k == 0 ? price(0, t) : 0.0;
        m(t, 3 * k + 3) = 1000.0;
      }
    }
    return m;
  }
};

struct MarketRun {
  std::vector<Event> events;
  std::vector<std::string> ranges;  // the market range of every check
  PairDict pairs;
  double usdt = 1000.0;
};

// One backtest-like run of "sell/buy" checks over every candle from the first
// full window on, the orders executed at the check's prices in between.
MarketRun run_market(TradeQuadRegStrategy& strat, const Market& market) {
  const PriceMatrix prices = market.matrix();
  const int n = static_cast<int>(market.names.size());
  MarketRun run;
  for (int k = 0; k < n; ++k) {
    QZPair pair(market.names[k], kWindow);
    pair.setbacktestprices(0, k, prices, 0, kWindow);
    run.pairs.insert_or_assign(market.names[k], std::move(pair));
  }
  auto pair = [&](int k) -> QZPair& { return run.pairs.find(market.names[k]).value(); };
  for (int t = kWindow - 1; t < kCandles; ++t) {
    if (t >= kWindow) {
      for (int k = 0; k < n; ++k) pair(k).rollbacktestprices(0, k, prices, t + 1 - kWindow, t + 1);
    }
    QZPair& btc = pair(0);
    const double btc_usdt = prices(t, 2);
    double equity = run.usdt + btc.getamount() * btc_usdt;
    for (int k = 1; k < n; ++k) equity += pair(k).getamount() * prices(t, 3 * k + 1) * btc_usdt;
    StratConfig account;
    account.insert_or_assign("balance_usdt", Value(run.usdt));
    account.insert_or_assign("equity", Value(equity));
    strat.strat_loadconfigdict(account);

    const std::optional<OrderList> orders = strat.strat_execute(run.pairs, "sell/buy", nullptr);
    EXPECT_TRUE(orders.has_value());
    if (!orders) return run;
    run.ranges.push_back(strat.strat_getrange().s_range);
    const double planned_usdt = strat.config.at("balance_usdt").as_float();
    // Execute at the planned prices.
    for (const TradeOrder& o : *orders) {
      QZPair& p = run.pairs.find(o.orderpairname).value();
      run.events.push_back({t, o.ordertype, o.orderpairname, o.orderamount, o.orderprice});
      if (o.orderpairname == "BTC/USDT") {
        const double sign = o.ordertype == "buy" ? 1.0 : -1.0;
        p.setamount(p.getamount() + sign * o.orderamount);
        run.usdt -= sign * o.orderamount * o.orderprice;
      } else if (o.ordertype == "buy") {
        p.setamount(p.getamount() + o.ordercosts / o.orderprice);
        btc.setamount(btc.getamount() - o.ordercosts);
      } else {
        p.setamount(p.getamount() - o.orderamount);
        btc.setamount(btc.getamount() + o.orderamount * o.orderprice);
      }
    }
    // Filled at the planned prices, the account ends where the check planned it.
    EXPECT_NEAR(run.usdt, planned_usdt, 1e-9) << t;
  }
  return run;
}

TradeQuadRegStrategy new_strategy(const std::string& rangecoins, const char* cache_enable) {
  TradeQuadRegStrategy strat;
  strat.strat_loadconfigdict(testing::quadreg_check_config());
  strat.strat_loadconfigdict({{"cache_enable", cache_enable}});
  strat.strat_getcrontab();
  strat.strat_setrangecoins(rangecoins);
  return strat;
}

TEST(QuadRegScenario, BuysTheRiseSellsTheFallAndSettlesBtc) {
  const Market market{{"BTC/USDT", "UP/BTC", "DOWN/BTC", "FLAT/BTC"}, [](int k, int t) {
                        const double p[] = {btc_usdt(t), up_btc(t), down_btc(t), 0.005};
                        return p[k];
                      }};
  TradeQuadRegStrategy strat = new_strategy("BTC/USDT", "no");
  MarketRun run = run_market(strat, market);
  const std::vector<Event>& events = run.events;
  PairDict& pairs = run.pairs;
  const double usdt = run.usdt;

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
  EXPECT_EQ(pairs.find("UP/BTC").value().getbuysellinfo(),
            std::make_pair(std::string("buy_side"), std::string("sell_side")));
  EXPECT_EQ(strat.strat_getrange().s_range, "side");
}

// Two range coins lead the market through side (0.1 % a candle), bull (1 %) and
// bear (-0.3 %), in USDT; a third coin only follows BTC.
double range_coin_usdt(int t, double level, double tilt) {
  const double side = 0.001 * tilt, bull = 0.01 * tilt, bear = -0.003 * tilt;
  double log_p = side * std::min(t, 120);
  if (t > 120) log_p += bull * (std::min(t, 220) - 120);
  if (t > 220) log_p += bear * (t - 220);
  return level * std::exp(log_p);
}

const Market kRangeMarket{{"BTC/USDT", "R1/BTC", "R2/BTC", "FLAT/BTC"}, [](int k, int t) {
                            if (k == 0) return btc_usdt(t);
                            if (k == 3) return 0.005;
                            return range_coin_usdt(t, k == 1 ? 300.0 : 40.0, k == 1 ? 1.0 : 1.2) /
                                   btc_usdt(t);
                          }};

TEST(QuadRegScenario, TheCacheChangesNoOrderOverARangeChangingMarket) {
  TradeQuadRegStrategy uncached = new_strategy("R1/BTC R2/BTC", "no");
  const MarketRun plain = run_market(uncached, kRangeMarket);

  // The market went side, bull, then bear, and the coins were traded.
  std::vector<std::string> phases;
  for (const std::string& r : plain.ranges)
    if (phases.empty() || phases.back() != r) phases.push_back(r);
  EXPECT_EQ(phases, (std::vector<std::string>{"side", "bull", "bear"}));
  int buys = 0, sells = 0;
  for (const Event& e : plain.events) (e.side == "buy" ? buys : sells) += e.pair != "BTC/USDT";
  EXPECT_GT(buys, 0);
  EXPECT_GT(sells, 0);
  EXPECT_TRUE(uncached.cache.empty());

  TradeQuadRegStrategy cached = new_strategy("R1/BTC R2/BTC", "yes");
  const MarketRun with_cache = run_market(cached, kRangeMarket);
  EXPECT_EQ(with_cache.events, plain.events);
  EXPECT_EQ(with_cache.ranges, plain.ranges);
  ASSERT_FALSE(cached.cache.empty());

  // A second run on the cleared strategy, with the first run's cache: every
  // search is answered from it, and the orders stay the same.
  cached.strat_clearstrat();
  const auto before = quadreg::get_cache_stats();
  const MarketRun carried = run_market(cached, kRangeMarket);
  EXPECT_EQ(carried.events, plain.events);
  EXPECT_EQ(carried.ranges, plain.ranges);
  EXPECT_EQ(quadreg::get_cache_stats().first, before.first) << "no window fitted again";
}

TEST(QuadRegScenario, AClearedStrategyRestartsOnTheCandleOfItsLastRefresh) {
  // A run that starts on the candle where the previous run last refreshed
  // its trends must refresh them again, for its own settings.
  TradeQuadRegStrategy strat = new_strategy("R1/BTC R2/BTC", "yes");
  MarketRun first = run_market(strat, kRangeMarket);
  strat.strat_clearstrat();
  strat.strat_loadconfigdict({{"side_trend_buy", "0.0"}});
  const std::optional<OrderList> again = strat.strat_execute(first.pairs, "sell/buy", nullptr);
  ASSERT_TRUE(again.has_value());

  TradeQuadRegStrategy fresh = new_strategy("R1/BTC R2/BTC", "no");
  fresh.strat_loadconfigdict({{"side_trend_buy", "0.0"}});
  const std::optional<OrderList> want = fresh.strat_execute(first.pairs, "sell/buy", nullptr);
  ASSERT_TRUE(want.has_value());
  ASSERT_EQ(again->size(), want->size());
  for (std::size_t i = 0; i < want->size(); ++i) {
    EXPECT_EQ((*again)[i].orderpairname, (*want)[i].orderpairname);
    EXPECT_EQ((*again)[i].ordertype, (*want)[i].ordertype);
  }
  EXPECT_EQ(strat.strat_getrange().s_range, fresh.strat_getrange().s_range);
}

}  // namespace
}  // namespace qz
