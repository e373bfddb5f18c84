/*
 * Shared steps around a strategy's own buy and sell logic: settings printout, market range switch,
 * closing report. They act on the strategy object passed in, reading its debug level and updating
 * its current range, while the order list is only counted.
 */
#include "qzstrat_base/check_steps.h"

#include "qzhelper/console.h"
#include "qzhelper/pyformat.h"
#include "qzstrat_base/market_range.h"

namespace qz {

void print_check_settings(const TradeAbstractStrategy& strat, double equity, double balance_usdt,
                          double startbalance_usdt, std::optional<double> reinvest) {
  if (strat.dbg_module < 4) return;
  print("\nDBG - strat_execute:");
  print(pyfmt("      equity:             {}", equity));
  print(pyfmt("      balance_usdt:       {}", balance_usdt));
  print(pyfmt("      startbalance_usdt:  {}", startbalance_usdt));
  if (reinvest) print(pyfmt("      reinvest factor:    {}%", *reinvest * 100.0));
}

bool switch_range(TradeAbstractStrategy& strat, double trend_all, double market_bull_trend,
                  double market_side_trend, double market_bear_trend, std::optional<RangeTrends> trends) {
  const RangeChoice target = choose_range(trend_all, market_bull_trend, market_side_trend, market_bear_trend);
  const bool switched = strat.range_cur != target.code;
  if (switched) {
    // Printed before the assignment below, while range_cur still holds the old code.
    if (strat.dbg_module >= 2) print(pyfmt("Switching range from {} to {}", strat.range_cur, target.name));
    strat.range_cur = target.code;
    strat.range_cur_name = target.name;
  }
  // Runs after the update, so the stored range matches range_cur; an unchanged range is stored
  // too, because the trends may differ.
  strat.strat_setrange(strat.range_cur, strat.range_cur_name, trends);
  return switched;
}

void finish_check(TradeAbstractStrategy& strat, const CheckMode& mode, BuySellTally* tally,
                  const OrderList& orderlist, spdlog::logger& log) {
  if (tally != nullptr && mode.backtest) tally->store();
  // Skips formatting the text when the info level is off.
  if (log.should_log(spdlog::level::info))
    log.info(pyfmt("strat_execute: finished with {} orders", orderlist.size()));
  if (strat.dbg_module >= 3) {
    print(pyfmt("DBG  strat_execute: order queue has {} entries", orderlist.size()));
    print("DBG  strat_execute: finished");
  }
}

}  // namespace qz
