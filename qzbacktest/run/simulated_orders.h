// The backtest's exchange: fills a strategy's order list at the newest candle
// prices of the pairs, with the trading fee on every trade and the spread on
// coin trades, moving holdings between free USDT, BTC (the pair "BTC/USDT")
// and the coins (their coin/BTC pairs).
//
//   qz::backtest::RunState run(settings, data);
//   auto results = qz::backtest::make_coin_results(names);
//   auto [lines, balance] = qz::backtest::executeOrders(balance, pairs, orders, results, run);
//
// executeOrders keeps the USDT cost basis of the BTC held (the BTC pair's buy
// price is its average, 0 when none is held or the basis is used up; never
// negative), books the run's counters in
// `run.stats` and the sale results per pair in `coin_results`, and returns one
// line per "buy" or "sell" order (none when run.result_lines is false) with
// the new free USDT balance.
// executeOrders_old is the earlier form: it averages the BTC buy price only
// over BTC bought with USDT and keeps no per-pair results.
//
// An order is not filled (its line says why, nothing changes) when its pair
// is out of trading (its price data was rejected), when a price it needs is
// not positive or not finite, or when the amount it would trade is not
// positive. A holding that a fill leaves within rounding of zero
// (internal/order_steps.h, drop_dust) is zero.
//
// Errors: a pair missing from `pairsdict` ("BTC/USDT" or the order's pair) or
// a sold pair missing from `coin_results` throws std::out_of_range; what the
// earlier orders of the list did stays in the pairs and counters.
#pragma once

#include <string>
#include <vector>

#include "qzbacktest/backtest_state.h"
#include "qzhelper/tradeorder.h"
#include "qzstrat_base/strategy.h"

namespace qz::backtest {

struct OrderResults {
  std::vector<std::string> s_results;  // one line per buy or sell order
  double balance_usdt = 0.0;           // free USDT after the orders
};

OrderResults executeOrders(double balance_usdt, PairDict& pairsdict, const OrderList& tradeorders,
                           CoinResults& coin_results, RunState& run);

OrderResults executeOrders_old(double balance_usdt, PairDict& pairsdict, const OrderList& tradeorders,
                               RunState& run);

}  // namespace qz::backtest
