// The market range that the information texts assume, and its limits. It is
// a guess for the texts only: the strategy's own range decision (bull, side,
// bear, badbear) is made by its checks and is neither read nor changed here.
//
//   qz::InfoRange g = qz::guess_info_range(config, trend_all, trend_all_short, 0.5, 0.0, -0.5, -1.0);
//   g.name == "side"; g.trend_buy == setting "side_trend_buy"
#pragma once

#include <string>

#include "qzstrat_base/info_texts.h"
#include "qzstrat_base/strategy_types.h"

namespace qz {

struct InfoRange {
  std::string name;  // "bull", "side" or "bear"
  double trend_buy = 0.0;
  double trend_sell = 0.0;
  double trend_min_r2 = 0.0;
  bool operator==(const InfoRange&) const = default;
};

// First row that holds, each limit compared with >=, and all rows but the last
// needing trend_all_short >= drop_limit:
//   bull (bull_trend_*), side (side_trend_*), bear with the side limits,
//   else bear with buy 99.9, sell bear_trend_sell and r2 1.0.
// Only the chosen row's settings are read.
InfoRange guess_info_range(const StratConfig& config, double trend_all, double trend_all_short,
                           double bull_trend, double side_trend, double bear_trend, double drop_limit);

// The market trend that decides the guess: info_market_trend (info_texts.h).

}  // namespace qz
