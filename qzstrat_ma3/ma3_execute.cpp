// One MA3 strategy check: the due test of its own sell and buy intervals, the
// market range from the range coins' mean long trend, the budget for one new
// coin, the indicators, the passes the mode asks for, and the order list.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "qzhelper/console.h"
#include "qzhelper/convert.h"
#include "qzhelper/localtime.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "qzstrat_base/btc_amount_restore.h"
#include "qzstrat_base/buysell_tally.h"
#include "qzstrat_base/check_mode.h"
#include "qzstrat_base/check_steps.h"
#include "qzstrat_base/pair_lookups.h"
#include "qzstrat_base/reinvest.h"
#include "qzstrat_base/settings_access.h"
#include "qzstrat_ma3/ma3_lib.h"
#include "qzstrat_ma3/ma3_strategy.h"

namespace qz {

namespace {

// A check interval ("15m", "2h", "1d") in seconds: the unit is the last
// letter, tried in the order d, h, m; every occurrence of it is removed
// before the number is read.
std::int64_t interval_seconds(const StratConfig& config, const char* key) {
  // The text is read anew at each check, so a changed setting counts from the next check on.
  const std::string text = setting_text(setting(config, std::string_view(key)));
  std::int64_t factor = 0;
  char unit = 0;
  if (ends_with(text, "d")) {
    unit = 'd';
    factor = 86400;
  } else if (ends_with(text, "h")) {
    unit = 'h';
    factor = 3600;
  } else if (ends_with(text, "m")) {
    unit = 'm';
    factor = 60;
  } else {
    // A bare number such as "90" ends here, because no unit is assumed for it.
    throw std::invalid_argument(
        pyfmt("strat_execute: setting '{}' = '{}' is no interval (a whole number and d, h or m)", key, text));
  }
  // For "15m" this leaves "15", and 15 times 60 gives 900 seconds.
  const std::int64_t n = to_int(replace_all(text, std::string(1, unit), ""), key);
  std::int64_t seconds = 0;
  // The builtin returns true on overflow. A plain product of two signed numbers would be undefined
  // behaviour there and could yield a bogus due time.
  if (__builtin_mul_overflow(n, factor, &seconds))
    throw std::invalid_argument(
        pyfmt("strat_execute: setting '{}' = '{}' is too large an interval", key, text));
  return seconds;
}

// Earliest candle time at which a side is due again. The sum is checked for overflow like the
// product above, so a huge interval is an error and not a wrapped time.
std::int64_t next_time(std::int64_t last, std::int64_t interval, const char* key) {
  std::int64_t next = 0;
  if (__builtin_add_overflow(last, interval, &next))
    throw std::invalid_argument(pyfmt("strat_execute: the interval of setting '{}' is too large", key));
  return next;
}

// A dust text: console as it is, the log without its line breaks, the info
// store HTML-escaped (the chat reads "<...>" as mark-up).
void report_dust(TradeAbstractStrategy& strat, const char* infotype, const std::string& text) {
  print(text);
  // Error and warning texts alike are logged at error level; the info type is what tells them
  // apart in the info store.
  ma3::logger()->error(strip(text));
  strat.strat_addinfo(infotype, html_escape(text));
}

}  // namespace

// Returns nullopt when neither side is due, and an empty list when the check ran without producing
// orders. The USDT balance runs through the sell pass into the buy pass and is written back to the
// settings at the end.
std::optional<OrderList> TradeMA3Strategy::strat_execute(PairDict& pairdict, const std::string& strattype,
                                                         std::ostream* logfile) {
  const CheckMode mode = check_mode(strattype);
  const CommonSettings& cs = common_settings();
  if (dbg_module >= 3) print("\nDBG  strat_execute: startup");
  ma3::logger()->info("strat_execute: startup");

  // ---- time of the check, settings and due test ----
  QZPair& btcpair = btc_pair(pairdict, "strat_execute");
  // The check is dated by the newest BTC/USDT candle and not by the wall clock. The due test and
  // both lastcheck times use this one time.
  const std::int64_t ts_newest = btcpair.getlastprices().time;
  const std::string mydate = format_localtime(ts_newest, "%Y%m%d_%H:%M:%S");
  if (dbg_module >= 2) print(pyfmt("\n{} (newest candle) - check strategy 'ma3'", mydate));

  OrderList orderlist;

  const double equity = cs.equity.as_float(config);
  double balance_usdt = cs.balance_usdt.as_float(config);
  const double dustlimit_usdt = cs.dustlimit_usdt.as_float(config);
  const double buyshare = cs.buyshare.as_float(config);
  // Both intervals are read whatever the mode is, so a bad buy interval also stops a check that is
  // only meant to sell.
  const std::int64_t nexttime4buy =
      next_time(lastcheck_buy, interval_seconds(config, "check_every4buy"), "check_every4buy");
  const std::int64_t nexttime4sell =
      next_time(lastcheck_sell, interval_seconds(config, "check_every4sell"), "check_every4sell");
  // One due side is enough to go on, so each pass tests its own time again below. Up to here
  // neither the lastcheck times nor the settings have been changed.
  if (ts_newest < nexttime4buy && ts_newest < nexttime4sell) return std::nullopt;

  const double bull_trend = cs.market_bull_trend.as_float(config);
  const double side_trend = cs.market_side_trend.as_float(config);
  const double bear_trend = cs.market_bear_trend.as_float(config);
  BuySellTally info_buysell(*this);
  const double startbalance_usdt = cs.startbalance_usdt.as_float(config);
  const double reinvest = cs.reinvest.get(config);

  print_check_settings(*this, equity, balance_usdt, startbalance_usdt, reinvest);

  // ---- market range ----
  if (dbg_module >= 4) print("\nDBG - strat_execute: calculating the lin trends of all range coins ...");
  const RangeTrends trends = calc_trends_lin(pairdict);
  if (dbg_module >= 4) {
    print(pyfmt("    - long trend: {0:4.2f} / r2 {1:4.2f}, short trend: {2:4.2f} / r2 {3:4.2f}",
                trends.trend_all_long, trends.trend_all_long_r2, trends.trend_all_short,
                trends.trend_all_short_r2));
  }
  // This has to come before the budget, which depends on range_cur.
  switch_range(*this, trends.trend_all_long, bull_trend, side_trend, bear_trend, trends);

  // ---- budget for one new coin ----
  double buybalance_usdt = 0.0;
  // In range -2 the budget stays 0.0 and the dust test is left out.
  if (range_cur > -2) {
    // With a share of 0.25 and a start balance of 1000 the budget is 250: a dust limit of 250
    // gives the error, one of 200 the warning, as 1.25 * 200 = 250. Either text only reports; the
    // check goes on. The comparison uses the budget before reinvestment.
    const double budget = buyshare * startbalance_usdt;
    if (budget <= dustlimit_usdt) {
      report_dust(*this, "ERROR/DUSTLIMIT",
                  "\nERROR: <startbalance_usdt> is too small for <maxcoins> - order would be below "
                  "<dustlimit_usdt>!\n");
    } else if (budget <= 1.25 * dustlimit_usdt) {
      report_dust(*this, "Warning/DUSTLIMIT",
                  "Warning: <startbalance_usdt> is small for <maxcoins> - order is near <dustlimit_usdt>!");
    }
    buybalance_usdt = reinvest_scale(budget, reinvest, startbalance_usdt, equity);
    if (dbg_module >= 4) {
      print(pyfmt("Reinvest: factor {0:2.0f}, buybalance {1:4.1f}, new buybalance {2:4.1f}", reinvest * 100,
                  budget, buybalance_usdt));
    }
  }

  // ---- indicators and passes ----
  if (dbg_module >= 4) print("\nDBG - strat_execute: calculating the indicators of all coins ...");
  calc_indis(pairdict);

  // Holds the BTC amount from before the passes and puts it back when the function is left, also
  // by an exception. It must therefore be created before the first pass, as the passes may change
  // the pair's amount while planning.
  const BtcAmountRestore btc_restore(btcpair);
  const double balance_btc = btc_restore.saved();

  if (mode.sell && ts_newest >= nexttime4sell) {
    if (dbg_module >= 4) {
      print("DBG  strat_execute_sell: checking for coin selling");
      print(pyfmt("     balance_usdt {}, balance_btc {}", balance_usdt, balance_btc));
    }
    balance_usdt =
        strat_execute_sell(pairdict, balance_usdt, balance_btc, orderlist, info_buysell.counts(), logfile);
    // Set only after the pass has returned: if it throws, the old time stays and the side is still
    // due at the next check.
    lastcheck_sell = ts_newest;
  }
  if (mode.buy && ts_newest >= nexttime4buy) {
    if (dbg_module >= 4) print("DBG  strat_execute_buy: checking for coin buying");
    // Running after the sell pass, this one can spend the USDT that the planned sales bring in,
    // and its orders follow the sell orders in the list.
    balance_usdt =
        strat_execute_buy(pairdict, balance_usdt, balance_btc, buybalance_usdt, orderlist, logfile);
    lastcheck_buy = ts_newest;
  }

  // ---- result ----
  set_setting("balance_usdt", Value(balance_usdt));
  finish_check(*this, mode, &info_buysell, orderlist, *ma3::logger());
  return orderlist;
}

}  // namespace qz
