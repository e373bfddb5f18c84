/*
 * Picks the pairs an account holds and ranks the per-coin results. Both jobs return pointers into
 * the caller's containers, so a result is valid just as long as the pairs or records stay where
 * they are.
 */
#include "qzbacktest/run/owned_pairs.h"

#include <algorithm>

namespace qz::backtest {

namespace {

bool is_owned(const QZPair& pair) { return pair.getamount() > 0.0 || pair.getpairname() == "BTC/USDT"; }

}  // namespace

PairList getownedpairslist(const PairList& coinlist) {
  PairList owned;
  getownedpairslist(coinlist, owned);
  return owned;
}

void getownedpairslist(const PairList& coinlist, PairList& owned) {
  // Empties the target before reading the source, so coinlist and owned must be two different
  // lists.
  owned.clear();
  for (QZPair* pair : coinlist) {
    if (is_owned(*pair)) owned.push_back(pair);
  }
}

PairList getownedpairslist(PairDict& coinlist) {
  PairList owned;
  for (auto it = coinlist.begin(); it != coinlist.end(); ++it) {
    if (is_owned(it.value())) owned.push_back(&it.value());
  }
  return owned;
}

std::vector<const CoinResult*> cr_sort(const CoinResults& coin_results) {
  std::vector<const CoinResult*> ranked;
  ranked.reserve(coin_results.size());
  for (const auto& [name, record] : coin_results) ranked.push_back(&record);
  // A stable ascending sort, then a reversal, puts equal totals in reverse map order; a stable
  // descending sort would keep them in map order and change the ranking of ties.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const CoinResult* a, const CoinResult* b) { return a->total < b->total; });
  std::reverse(ranked.begin(), ranked.end());
  return ranked;
}

}  // namespace qz::backtest
