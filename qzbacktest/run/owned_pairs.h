// Around the simulated trading of a run: the pairs the account holds (for the
// stop-loss check) and the per-coin results ranked for the closing report.
//
//   qz::PairList owned = qz::backtest::getownedpairslist(pairs);  // held pairs and "BTC/USDT"
//   for (const qz::backtest::CoinResult* r : qz::backtest::cr_sort(results)) ...
#pragma once

#include <vector>

#include "qzbacktest/backtest_state.h"
#include "qzstrat_base/strategy.h"

namespace qz::backtest {

// The pairs holding more than 0.0, and "BTC/USDT" whatever it holds, in list
// order; the result points at the given pairs themselves.
PairList getownedpairslist(const PairList& coinlist);
// The same into `owned` (emptied first), so a run reuses one list.
void getownedpairslist(const PairList& coinlist, PairList& owned);
PairList getownedpairslist(PairDict& coinlist);

// The records by descending `total`; equal totals come in the reverse of their
// map order (the stable ascending order, reversed). Points at the map's records.
std::vector<const CoinResult*> cr_sort(const CoinResults& coin_results);

}  // namespace qz::backtest
