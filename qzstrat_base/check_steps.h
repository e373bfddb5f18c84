// Steps of a strategy check that the strategies take alike: the debug
// printout of the money settings, the switch of the market range, and the
// closing lines.
//
//   qz::print_check_settings(*this, equity, balance_usdt, startbalance_usdt, reinvest);
//   if (qz::switch_range(*this, trend_all, bull_trend, side_trend, bear_trend, trends)) ...
//   qz::finish_check(*this, qz::check_mode(strattype), &tally, orderlist, *mylib::logger());
#pragma once

#include <optional>
#include <string>

#include <spdlog/logger.h>

#include "qzhelper/tradeorder.h"
#include "qzstrat_base/buysell_tally.h"
#include "qzstrat_base/check_mode.h"
#include "qzstrat_base/strategy.h"

namespace qz {

// From debug level 4: the money settings of the check, with the reinvest
// factor as a percentage when the strategy has one.
void print_check_settings(const TradeAbstractStrategy& strat, double equity, double balance_usdt,
                          double startbalance_usdt, std::optional<double> reinvest);

// Takes the range that `trend_all` reaches (choose_range) as the current one:
// a change is announced from debug level 2 ("Switching range from <old code>
// to <new name>") and kept in range_cur/range_cur_name; the current range is
// stored with `trends` (strat_setrange) either way. True when it changed.
bool switch_range(TradeAbstractStrategy& strat, double trend_all, double market_bull_trend,
                  double market_side_trend, double market_bear_trend, std::optional<RangeTrends> trends);

// The end of a check: a backtest keeps the counts of `tally` (when given) in
// the info store; the log, and the console from debug level 3, say how many
// orders the check made.
void finish_check(TradeAbstractStrategy& strat, const CheckMode& mode, BuySellTally* tally,
                  const OrderList& orderlist, spdlog::logger& log);

}  // namespace qz
