// Look-ups that every step of a QuadReg check makes the same way: the
// "BTC/USDT" pair of the pair map and a pair's quadratic trend record, each
// failing with an error that names the step and what is missing.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "qzstrat_base/strategy.h"
#include "qzstrat_base/strategy_types.h"

namespace qz::quadreg::internal {

inline constexpr const char* kBtcPair = "BTC/USDT";

inline QZPair& btc_pair(PairDict& pairdict, std::string_view who) {
  auto it = pairdict.find(kBtcPair);
  if (it == pairdict.end())
    throw std::out_of_range(std::string(who) + ": the pair map has no \"BTC/USDT\" pair");
  return it.value();
}

inline const TrendQuad& trend_q_of(const PairDataStore& pairdata, const std::string& pairname, std::string_view who) {
  auto it = pairdata.find(pairname);
  if (it == pairdata.end())
    throw std::out_of_range(std::string(who) + ": no strategy data for pair '" + pairname + "'");
  if (!it->second.trend_q)
    throw std::out_of_range(std::string(who) + ": no quadratic trend (trend_q) for pair '" + pairname + "'");
  return *it->second.trend_q;
}

}  // namespace qz::quadreg::internal
