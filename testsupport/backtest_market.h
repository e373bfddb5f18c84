// A backtest market built from close prices, for the tests and benchmarks of
// the backtest engine: the shared backtest data (price matrix and the candle
// lists the pairs take at a run's start) and one QZPair per pair.
//
//   auto m = qz::testing::make_backtest_market({"BTC/USDT", "ETH/BTC"},
//                                              {{16384, 16384, 15360}, {0.0625, 0.0625, 0.0625}});
//   qz::backtest::dobacktest(m.settings, m.data, strat, params, m.pairs, args);
//
// closes[0] is the first pair's price in USDT ("BTC/USDT" first), every other
// series a coin's price in BTC; one row an hour from `start`, every volume
// `volume`; fees and spread 0. Header-only; a user links qzbacktest_core.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qzbacktest/backtest_state.h"
#include "qzstrat_base/strategy.h"

namespace qz::testing {

struct BacktestMarket {
  backtest::BacktestSettings settings;
  backtest::PriceData data;
  PairDict pairs;
};

inline BacktestMarket make_backtest_market(const std::vector<std::string>& names,
                                           const std::vector<std::vector<double>>& closes,
                                           double volume = 1000.0, std::int64_t start = 1'699'920'000,
                                           std::int64_t period = 3600) {
  BacktestMarket m;
  const auto rows = static_cast<Eigen::Index>(closes.at(0).size());
  const auto n = static_cast<Eigen::Index>(names.size());
  m.data.list_coinnames = names;
  m.data.create_matrix(rows, period);
  for (Eigen::Index r = 0; r < rows; ++r) {
    const auto ur = static_cast<std::size_t>(r);
    const double btc = closes[0][ur];
    m.data.coinprices(r, 0) = static_cast<double>(start + r * period);
    for (Eigen::Index k = 0; k < n; ++k) {
      const double in_btc = k == 0 ? 1.0 : closes[static_cast<std::size_t>(k)][ur];
      m.data.coinprices(r, 3 * k + 1) = in_btc;
      m.data.coinprices(r, 3 * k + 2) = in_btc * btc;
      m.data.coinprices(r, 3 * k + 3) = volume;
    }
  }
  for (Eigen::Index k = 0; k < n; ++k) {
    FlatRows shortrows(3);
    FlatRows fullrows(6);
    shortrows.reserve(static_cast<std::size_t>(rows));
    fullrows.reserve(static_cast<std::size_t>(rows));
    for (Eigen::Index r = 0; r < rows; ++r) {
      const double t = m.data.coinprices(r, 0);
      const double close = closes[static_cast<std::size_t>(k)][static_cast<std::size_t>(r)];
      shortrows.push_back({t, close, volume});
      fullrows.push_back({t, close, close, close, close, volume});
    }
    const std::string& name = names[static_cast<std::size_t>(k)];
    // Every row has its candle: the full-price rows are the candle lists
    // (the USDT side the pair's matrix columns).
    m.data.fullprices_group.insert_or_assign(name, static_cast<std::size_t>(k));
    m.data.fullprices_btc.insert_or_assign(name, fullrows);
    m.data.candledata.insert_or_assign(name, std::move(shortrows));
    m.data.candledata_btc.insert_or_assign(name, std::move(fullrows));
    m.pairs.insert_or_assign(name, QZPair(name, 0));
  }
  return m;
}

}  // namespace qz::testing
