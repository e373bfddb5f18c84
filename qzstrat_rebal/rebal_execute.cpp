// The rebalancing check: market range, indicators, portfolio survey and the
// orders that restore the targets; buy checks only.
#include <stdexcept>
#include <string>
#include <tuple>

#include "qzhelper/console.h"
#include "qzhelper/localtime.h"
#include "qzhelper/pyformat.h"
#include "qzstrat_base/btc_amount_restore.h"
#include "qzstrat_base/check_mode.h"
#include "qzstrat_base/check_steps.h"
#include "qzstrat_base/settings_access.h"
#include "qzstrat_rebal/rebal_lib.h"
#include "qzstrat_rebal/rebal_strategy.h"

namespace qz {

namespace {

// Why the survey cannot be traded on: a portfolio without value, or a price
// that is no positive number (a missing candle) on "BTC/USDT" or a pair in
// the survey. Empty when it can.
std::string untradeable(const PairDict& pairdict, const CoinShares& coinshares, double portfolio_bal) {
  // The negated comparison catches NaN as well as zero and negative values, here and in the price
  // checks below.
  if (!(portfolio_bal > 0.0)) return pyfmt("the portfolio value {} is not positive", portfolio_bal);
  // at() would throw on a missing pair; strat_execute() has made sure of "BTC/USDT" before it gets
  // here.
  const double price_btc_usdt = pairdict.at("BTC/USDT").getlastprices().price_usdt;
  if (!(price_btc_usdt > 0.0)) return pyfmt("\"BTC/USDT\" has no price ({})", price_btc_usdt);
  for (auto it = coinshares.begin(); it != coinshares.end(); ++it) {
    // The survey's first entry is the stable coin, whose name is no pair name to look up in the
    // pair map.
    if (it == coinshares.begin()) continue;  // the stable coin, at 1.0
    const LastPrices last = pairdict.at(it->first).getlastprices();
    // Both prices are needed: one missing price is enough to stop the whole check, not just this
    // pair.
    if (!(last.price_usdt > 0.0) || !(last.price_btc > 0.0))
      return pyfmt("'{}' has no price ({} USDT, {} BTC)", it->first, last.price_usdt, last.price_btc);
  }
  return {};
}

}  // namespace

// Runs one check in a fixed order: settings, range trends, market range, indicators, survey,
// orders. Each step uses what the earlier ones left in the strategy, so the order matters. A check
// that is no buy check, or whose survey cannot be traded on, returns an empty list.
std::optional<OrderList> TradeRebalStrategy::strat_execute(PairDict& pairdict, const std::string& strattype,
                                                           std::ostream* logfile) {
  const CheckMode mode = check_mode(strattype);
  const CommonSettings& cs = common_settings();
  if (dbg_module >= 3) print("\nDBG  strat_execute: startup");
  rebal::logger()->info("strat_execute: startup");
  // Read before the test for a buy check, so the setting is converted on other checks too.
  double balance_usdt = cs.balance_usdt.as_float(config);
  OrderList orderlist;
  if (!mode.buy) return orderlist;

  auto btc = pairdict.find("BTC/USDT");
  if (btc == pairdict.end()) throw std::out_of_range("strat_execute(): the pair map has no \"BTC/USDT\"");
  QZPair& btcpair = btc.value();
  const std::int64_t nowtime = btcpair.getlastprices().time;
  if (dbg_module >= 2)
    print(pyfmt("\n{} - check strategy 'rebalance'", format_localtime(nowtime, "%Y%m%d_%H:%M:%S")));

  // The settings are read before any trend is calculated, including some whose values are not used
  // here, so one that does not convert stops the check at this point.
  const double equity = cs.equity.as_float(config);
  (void)cs.len_min.as_int(config);
  (void)cs.len_max.as_int(config);
  (void)cs.trend_short_min_r2.as_float(config);
  const double trend_short_drop_limit = cs.trend_short_drop_limit.as_float(config);
  const double market_bull_trend = cs.market_bull_trend.as_float(config);
  const double market_side_trend = cs.market_side_trend.as_float(config);
  const double market_bear_trend = cs.market_bear_trend.as_float(config);
  (void)cs.dustlimit_usdt.as_float(config);
  const double startbalance_usdt = cs.startbalance_usdt.as_float(config);
  print_check_settings(*this, equity, balance_usdt, startbalance_usdt, std::nullopt);
  if (dbg_module >= 4) print("\nDBG - strat_execute: calculating the trends of all range coins ...");

  const RangeTrends trends = calc_rangetrends(pairdict);
  // A short trend under the drop limit overrides the long one, so a sudden fall counts at once.
  // With a limit of -1.0, a short trend of -1.5 and a long one of 0.4 give -1.5.
  const double trend_all =
      trends.trend_all_short < trend_short_drop_limit ? trends.trend_all_short : trends.trend_all_long;
  // Only valid after calc_rangetrends(), which stores trend_l for the range coins it finds. find()
  // is used so that the test does not create an entry.
  const auto btcdata = pairdata.find("BTC/USDT");
  if (btcdata == pairdata.end() || !btcdata->second.trend_l)
    throw std::runtime_error(
        "strat_execute(): \"BTC/USDT\" has no linear trend; it must be one of the range coins (setting "
        "'rangelist')");

  switch_range(*this, trend_all, market_bull_trend, market_side_trend, market_bear_trend, std::nullopt);

  if (dbg_module >= 4) print("\nDBG - strat_execute: calculating the indicators of all coins ...");
  calc_indis(pairdict);

  // The BTC amount is the same after the check as before it, whatever happens.
  const BtcAmountRestore restore(btcpair);
  if (dbg_module >= 4) print("DBG  strat_execute: checking for coin selling");
  // The survey is given the BTC amount saved when `restore` was made, so it does not depend on
  // later changes to the pair.
  auto [coinshares, portfolio_bal] = strat_check_shares(pairdict, balance_usdt, restore.saved(), logfile);

  // Has to come before the orders, whose amounts divide by these prices. This exit leaves the
  // balance_usdt setting as it was and does not reach finish_check().
  if (const std::string why = untradeable(pairdict, coinshares, portfolio_bal); !why.empty()) {
    const std::string line = "strat_execute: no rebalancing orders: " + why;
    if (dbg_module >= 2) print(line);
    rebal::logger()->warn(line);
    return orderlist;
  }

  if (dbg_module >= 4) print("DBG  strat_execute: checking for coin buying");
  // Assigns both results at once: the local balance becomes the one left after the orders.
  std::tie(balance_usdt, orderlist) =
      strat_calc_rebalancing(pairdict, balance_usdt, coinshares, portfolio_bal, logfile);
  // Stored back because the next check reads its starting balance from this setting.
  set_setting("balance_usdt", Value(balance_usdt));

  if (mode.backtest) strat_addinfo("buysell", std::monostate{});
  finish_check(*this, mode, nullptr, orderlist, *rebal::logger());
  return orderlist;
}

}  // namespace qz
