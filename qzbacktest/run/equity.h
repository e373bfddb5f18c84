// Values the simulated account at the newest candle prices: the free USDT
// balance plus every pair whose holding is positive ("BTC/USDT" included).
//
//   std::string line = qz::backtest::checkequity(pairs, balance_usdt, run);
//   // "current equity: $1400.80, current coins: BTC $600  ETH $301  "
//
// The total is left in run.equity (unrounded); only the text is rounded.
#pragma once

#include <string>

#include "qzbacktest/backtest_state.h"
#include "qzstrat_base/strategy.h"

namespace qz::backtest {

std::string checkequity(const PairList& pairslist, double balance_usdt, RunState& run);
// The same valuation into run.equity without the text.
void bookequity(const PairList& pairslist, double balance_usdt, RunState& run);
std::string checkequity(const PairDict& pairslist, double balance_usdt, RunState& run);

}  // namespace qz::backtest
