// Pieces for tests of a rebalancing check: a complete configuration, a pair
// map of flat-priced pairs, and a comparison of order lists.
//
//   qz::testing::RebalMarket m;                   // BTC at 16000 USDT
//   m.add("ETH/BTC", 0.0625);                     // price in BTC, nothing held
//   m.add("LTC/BTC", 0.0078125, 20.0);            // 20 LTC held
//   auto orders = m.strat.strat_execute(m.pairs, "buy/backtest");
//   qz::testing::expect_orders(*orders, {{"buy", "ETH/BTC", 2.5, 0.0625}});
//
// Header-only; a test that uses it links qzstrat_rebal and qzpairs_testsupport.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qzstrat_rebal/rebal_strategy.h"
#include "testsupport/pair_builder.h"

namespace qz::testing {

// Every key a check reads; thresholds exact in binary.
inline StratConfig rebal_check_config() {
  StratConfig c;
  const std::pair<const char*, Value> entries[] = {
      {"candle_length", "1h"},
      {"check_every4buy", "1h"},
      {"check_every4sell", "1h"},
      {"len_min", "4"},
      {"len_max", "8"},
      {"len_short_min", "2"},
      {"len_short_max", "4"},
      {"trend_short_min_r2", "0.5"},
      {"trend_short_drop_limit", "-1.0"},
      {"market_bull_trend", "0.5"},
      {"market_side_trend", "0.0"},
      {"market_bear_trend", "-0.5"},
      {"ema_short", "3"},
      {"coin_stable", "usdt"},
      {"coin_stable_share", "50"},
      {"coins_var", "ETH_LTC"},
      {"coins_max_diff", "25"},
      {"sl_loss", "5"},
      {"sl_candlecount", "3"},
      {"equity", 10000.0},
      {"balance_usdt", 10000.0},
      {"startbalance_usdt", 10000.0},
      {"dustlimit_usdt", 10.0},
  };
  for (const auto& [k, v] : entries) c.insert_or_assign(k, v);
  return c;
}

struct RebalMarket {
  static constexpr std::size_t kRows = 12;
  TradeRebalStrategy strat;
  PairDict pairs;
  double btc_usdt = 16000.0;

  RebalMarket() {
    strat.strat_loadconfigdict(rebal_check_config());
    strat.strat_setrangecoins("BTC/USDT ETH/BTC");
    add("BTC/USDT", btc_usdt);
  }

  // kRows candles at one price: in BTC for a coin pair, in USDT for "BTC/USDT".
  QZPair& add(const std::string& name, double price, double amount = 0.0) {
    QZPair pair = PairBuilder(name)
                      .prices(std::vector<double>(kRows, price))
                      .btc_usdt(name == "BTC/USDT" ? 1.0 : btc_usdt)
                      .build();
    pair.setamount(amount);
    pairs.insert_or_assign(name, std::move(pair));
    return pairs.at(name);
  }
};

struct ExpectedOrder {
  const char* type;
  const char* pair;
  double amount;
  double price;
};

inline void expect_orders(const OrderList& orders, const std::vector<ExpectedOrder>& expected) {
  ASSERT_EQ(orders.size(), expected.size());
  for (std::size_t i = 0; i < orders.size(); ++i) {
    EXPECT_EQ(orders[i].ordertype, expected[i].type) << i;
    EXPECT_EQ(orders[i].orderpairname, expected[i].pair) << i;
    EXPECT_NEAR(orders[i].orderamount, expected[i].amount, 1e-12 * std::abs(expected[i].amount)) << i;
    EXPECT_NEAR(orders[i].orderprice, expected[i].price, 1e-12 * std::abs(expected[i].price)) << i;
    EXPECT_EQ(orders[i].ordercosts, -1.0) << i;
    EXPECT_EQ(orders[i].flags, TradeOrder::NOTHING) << i;
  }
}

}  // namespace qz::testing
