// Look-ups that every step of a QuadReg check makes the same way: the
// "BTC/USDT" pair of the pair map (qzstrat_base/pair_lookups.h) and a pair's
// quadratic trend record, each failing with an error that names the step and
// what is missing.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "qzstrat_base/pair_lookups.h"
#include "qzstrat_base/strategy.h"
#include "qzstrat_base/strategy_types.h"

namespace qz::quadreg::internal {

inline constexpr const char* kBtcPair = "BTC/USDT";

using qz::btc_pair;

inline const TrendQuad& trend_q_of(const PairDataStore& pairdata, const std::string& pairname,
                                   std::string_view who) {
  const StratPairData& data = pair_data(pairdata, pairname, who);
  if (!data.trend_q)
    throw std::out_of_range(std::string(who) + ": no quadratic trend (trend_q) for pair '" + pairname + "'");
  return *data.trend_q;
}

}  // namespace qz::quadreg::internal
