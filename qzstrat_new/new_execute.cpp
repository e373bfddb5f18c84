// One range-index check: settings, range coins and index, quadratic trends,
// market range, buy budget, the passes and the write-back.
#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "qzhelper/console.h"
#include "qzhelper/localtime.h"
#include "qzhelper/pyformat.h"
#include "qzstrat_base/btc_amount_restore.h"
#include "qzstrat_base/buysell_tally.h"
#include "qzstrat_base/check_mode.h"
#include "qzstrat_base/check_steps.h"
#include "qzstrat_base/reinvest.h"
#include "qzstrat_base/settings_access.h"
#include "qzstrat_new/new_lib.h"
#include "qzstrat_new/new_strategy.h"

namespace qz {

namespace {

// Returns a reference into the caller's map, so amounts set or restored through it are seen by the
// passes and by the caller.
QZPair& btc_pair(PairDict& pairdict) {
  auto it = pairdict.find("BTC/USDT");
  if (it == pairdict.end()) throw std::out_of_range("strat_execute: the pair map has no pair 'BTC/USDT'");
  return it.value();
}

}  // namespace

// The balance runs through the whole check as one value: read from the settings, passed through
// the sell pass, then the buy pass, and written back at the end. An exception from a pass leaves
// the setting at its old value.
std::optional<OrderList> TradeNewStrategy::strat_execute(PairDict& pairdict, const std::string& strattype,
                                                         std::ostream* logfile) {
  const CheckMode mode = check_mode(strattype);
  const CommonSettings& cs = common_settings();
  // ---- start, current time and settings ----
  if (dbg_module >= 3) print("\nDBG  strat_execute: startup");
  newstrat::logger()->info("strat_execute: startup");

  // Looked up before any trend or balance work, so a map without BTC/USDT fails before the check
  // has changed anything there.
  QZPair& btcpair = btc_pair(pairdict);
  // The newest BTC/USDT candle is the clock of the check, not the system time, so a backtest
  // prints the date of its candles.
  const std::int64_t nowtime = btcpair.getlastprices().time;
  const std::string mydate = format_localtime(nowtime, "%Y%m%d_%H:%M");
  if (dbg_module >= 2) print(pyfmt("\n{} - check strategy 'new'", mydate));

  OrderList orderlist;
  const double equity = cs.equity.as_float(config);
  double balance_usdt = cs.balance_usdt.as_float(config);
  const double buyshare = cs.buyshare.as_float(config);
  const std::int64_t bull_maxcoins = cs.bull_maxcoins.as_int(config);
  const std::int64_t side_maxcoins = cs.side_maxcoins.as_int(config);
  const std::int64_t bear_maxcoins = setting_int(config, "bear_maxcoins");
  // The largest of the three limits applies unless the range switches in this very check.
  std::int64_t maxcoins = std::max({bull_maxcoins, side_maxcoins, bear_maxcoins});

  // Leaves "buysell" in the info store (with no value when it had none).
  BuySellTally info_buysell(*this);

  const double bull_trend = cs.market_bull_trend.as_float(config);
  const double side_trend = cs.market_side_trend.as_float(config);
  const double bear_trend = cs.market_bear_trend.as_float(config);
  const double startbalance_usdt = cs.startbalance_usdt.as_float(config);
  const double reinvest = cs.reinvest.get(config);

  print_check_settings(*this, equity, balance_usdt, startbalance_usdt, reinvest);

  // ---- range coins, quadratic trends, market range and buy budget ----
  if (dbg_module >= 4) print("\nDBG - strat_execute: calculating the trends of all range coins ...");
  // Must come before switch_range, which decides on the long trend computed here.
  const RangeTrends range_trends = calc_rangetrends(pairdict);

  if (mode.buy || mode.sell) {
    if (dbg_module >= 4) print("\nDBG - strat_execute: calculating the quad trends of all coins ...");
    calc_trends_quad(pairdict);
  }

  // The long trend alone decides the range.
  if (switch_range(*this, range_trends.trend_all_long, bull_trend, side_trend, bear_trend, range_trends)) {
    // switch_range has already updated `range_cur`, so this picks the limit of the new range.
    // Codes other than 1 and 0, such as -1 and -2, share the bear limit.
    maxcoins = range_cur == 1 ? bull_maxcoins : range_cur == 0 ? side_maxcoins : bear_maxcoins;
  }

  // With no coins allowed the budget stays 0.0 and reinvest_scale is not called, so its demands on
  // equity and start balance do not apply.
  double buybalance_usdt = 0.0;
  if (maxcoins > 0) {
    const double budget = buyshare * startbalance_usdt;
    buybalance_usdt = reinvest_scale(budget, reinvest, startbalance_usdt, equity);
    if (dbg_module >= 4) {
      print(pyfmt("Reinvest: factor {0:2.0f}, buybalance {1:4.1f}, new buybalance {2:4.1f}", reinvest, budget,
                  buybalance_usdt));
    }
  }

  // ---- passes, write-back and result ----
  if (dbg_module >= 4) print("\nDBG - strat_execute: calculating the indicators of all coins ...");
  // Runs in any mode and ahead of both passes, after the trends have been refreshed.
  calc_indis(pairdict);
  {
    // The passes see the BTC amount from before the sell pass; it is put back
    // on every way out.
    const BtcAmountRestore restore(btcpair);
    // Both passes get this one figure, even if the sell pass has changed the amount on the pair in
    // between.
    const double balance_btc = restore.saved();
    // Selling goes first, so the balance it returns is what the buy pass can spend.
    if (mode.sell) {
      if (dbg_module >= 4) print("DBG  strat_execute: checking for coin selling");
      balance_usdt =
          strat_execute_sell(pairdict, balance_usdt, balance_btc, orderlist, info_buysell.counts(), logfile);
    }
    if (mode.buy) {
      if (dbg_module >= 4) print("DBG  strat_execute: checking for coin buying");
      balance_usdt = strat_execute_buy(pairdict, balance_usdt, balance_btc, maxcoins, buybalance_usdt,
                                       orderlist, info_buysell.counts(), logfile);
    }
    // Written even when neither pass ran; the setting then holds the same balance as a float.
    set_setting("balance_usdt", Value(balance_usdt));
  }
  // Stands after the block, so the BTC amount is already restored when the check is finished.
  finish_check(*this, mode, &info_buysell, orderlist, *newstrat::logger());
  return orderlist;
}

}  // namespace qz
