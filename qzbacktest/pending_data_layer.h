// Stand-in for the simulated fills, the equity text, the owned pairs and the
// coin ranking until that work lands; the engine needs only these names.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "qzbacktest/backtest_state.h"
#include "qzstrat_base/strategy.h"

namespace qz::backtest {

std::pair<std::vector<std::string>, double> executeOrders(double balance_usdt, PairDict& pairsdict,
                                                          const OrderList& tradeorders, CoinResults& coin_results,
                                                          RunState& run);
std::string checkequity(const PairList& pairslist, double balance_usdt, RunState& run);
PairList getownedpairslist(const PairList& coinlist);
std::vector<CoinResult*> cr_sort(CoinResults& coin_results);

}  // namespace qz::backtest
