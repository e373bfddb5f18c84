// Pieces for tests of a QuadReg strategy check: a complete configuration, a
// pair map built from one price per pair, a way to set a pair's quadratic
// trend directly (for tests about the rules, not the fits), and the lines the
// strategy library logs.
//
//   qz::testing::CheckMarket m;
//   m.add("BTC/USDT", 10000.0);                 // price in USDT
//   m.add("ETH/BTC", 0.05, 2.0);                // price in BTC, amount held
//   m.strat.strat_loadconfigdict(qz::testing::quadreg_check_config());
//   m.trend("ETH/BTC", {0.3, 0.9, 24, 0.3, 0.01});
//   m.strat.strat_setrange(0, "side", std::nullopt);
//
// Header-only; a test that uses it links qzstrat_quadreg and qzpairs_testsupport.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "qzstrat_quadreg/quadreg_strategy.h"
#include "testsupport/logged_lines.h"
#include "testsupport/pair_builder.h"
#include "testsupport/tempdir.h"

namespace qz::testing {

// Every key a check reads, with thresholds that are exact in binary so that
// tests can sit right on them.
inline StratConfig quadreg_check_config() {
  StratConfig c;
  const std::pair<const char*, Value> entries[] = {
      {"candle_length", "1h"},
      {"check_every4buy", "1h"},
      {"check_every4sell", "1h"},
      {"len_min", "8"},
      {"len_max", "24"},
      {"len_short_min", "4"},
      {"len_short_max", "8"},
      {"trend_short_min_r2", "0.5"},
      {"trend_short_drop_limit", "-1.0"},
      {"sell_all_at_dump", "no"},
      {"market_bull_trend", "0.5"},
      {"market_side_trend", "0.0"},
      {"market_bear_trend", "-0.5"},
      {"bull_trend", "0.5"},
      {"bull_maxcoins", "3"},
      {"bull_trend_sell", "0.0"},
      {"bull_trend_buy", "0.25"},
      {"bull_trend_min_r2", "0.5"},
      {"bull_difftrend_btc", "1.0"},
      {"bull_difftrend_pair", "0.5"},
      {"side_trend", "0.0"},
      {"side_maxcoins", "2"},
      {"side_trend_sell", "0.125"},
      {"side_trend_buy", "0.375"},
      {"side_trend_min_r2", "0.625"},
      {"side_difftrend_btc", "1.5"},
      {"side_difftrend_pair", "0.75"},
      {"bear_trend_sell", "0.5"},
      {"equity", 1000.0},
      {"balance_usdt", 1000.0},
      {"startbalance_usdt", 1000.0},
      {"dustlimit_usdt", 10.0},
  };
  for (const auto& [k, v] : entries) c.insert_or_assign(k, v);
  return c;
}

template <class Strategy = TradeQuadRegStrategy>
struct BasicCheckMarket {
  Strategy strat;
  PairDict pairs;

  BasicCheckMarket() { strat.strat_loadconfigdict(quadreg_check_config()); }

  // One candle: the price in BTC for a coin pair (USDT = price x btc_usdt),
  // in USDT for "BTC/USDT".
  QZPair& add(const std::string& name, double price, double amount = 0.0, double btc_usdt = 10000.0) {
    QZPair pair = PairBuilder(name).prices({price}).btc_usdt(btc_usdt).build();
    pair.setamount(amount);
    pairs.insert_or_assign(name, std::move(pair));
    return pairs.find(name).value();
  }
  // A pair whose matrix has no rows: its last prices are (0, 0.0, 0.0).
  QZPair& add_empty(const std::string& name, double amount = 0.0) {
    QZPair pair(name, 0);
    pair.setamount(amount);
    pairs.insert_or_assign(name, std::move(pair));
    return pairs.find(name).value();
  }
  QZPair& pair(const std::string& name) { return pairs.find(name).value(); }

  void trend(const std::string& name, TrendQuad tq) {
    StratPairData data = strat.strat_getpairdata(name).value_or(StratPairData{});
    data.trend_q = tq;
    strat.strat_setpairdata(name, data);
  }
  void range(std::int64_t code) {
    static const char* const names[] = {"badbear", "bear", "side", "bull"};
    strat.strat_setrange(code, code >= -2 && code <= 1 ? names[code + 2] : "other", std::nullopt);
  }
};
using CheckMarket = BasicCheckMarket<>;

}  // namespace qz::testing
