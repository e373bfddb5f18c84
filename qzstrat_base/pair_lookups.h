// Look-ups that the steps of a strategy's check make the same way; a missing
// pair or record throws an error naming the step (`who`) and what is missing:
//
//   QZPair& btc = qz::btc_pair(pairdict, "strat_execute_buy");
//   const qz::StratPairData& data = qz::pair_data(pairdata, name, "strat_execute_sell");
//   qz::CoinCache* cache = qz::pair_cache(strat, name);
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "qzstrat_base/strategy.h"
#include "qzstrat_base/strategy_types.h"

namespace qz {

// The "BTC/USDT" pair of the pair map; std::out_of_range without it.
inline QZPair& btc_pair(PairDict& pairdict, std::string_view who) {
  auto it = pairdict.find("BTC/USDT");
  if (it == pairdict.end())
    throw std::out_of_range(std::string(who) + ": the pair map has no \"BTC/USDT\" pair");
  return it.value();
}

// The strategy's data of a pair; std::out_of_range without it.
inline const StratPairData& pair_data(const PairDataStore& pairdata, const std::string& name,
                                      std::string_view who) {
  auto it = pairdata.find(name);
  if (it == pairdata.end())
    throw std::out_of_range(std::string(who) + ": no strategy data for pair '" + name + "'");
  return it->second;
}

// The pair's trend-cache map while the strategy's trend cache is on (created
// on first use), none while it is off.
inline CoinCache* pair_cache(TradeAbstractStrategy& strat, const std::string& name) {
  return strat.cache_enabled == 0 ? nullptr : &strat.cache[name];
}

}  // namespace qz
