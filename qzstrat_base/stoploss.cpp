// The stop-loss check every strategy inherits: trailing stops below each held
// coin's all-time high (percent or average-move distance), the side stop and
// take-profit for coins bought in a sideways or falling market, and the sale
// of BTC itself.
#include <array>
#include <optional>
#include <stdexcept>
#include <vector>

#include "qzhelper/console.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzstrat_base/internal/stoploss_util.h"
#include "qzstrat_base/price_view.h"
#include "qzstrat_base/settings_access.h"
#include "qzstrat_base/shared_fits.h"
#include "qzstrat_base/strategy.h"

namespace qz {

using namespace stoploss_internal;

OrderList TradeAbstractStrategy::strat_checkstoploss_old(const PairList& ownedpairs,
                                                         const std::string& strattype,
                                                         std::ostream* logfile) {
  OrderList orderlist;
  const CommonSettings& cs = common_settings();
  if (!switched_on(dbg_module, config, cs.sl_usage)) return orderlist;
  const double dustlimit_usdt = cs.dustlimit_usdt.as_float(config, kStopLossCheck);
  const double trend_short_drop_limit = cs.trend_short_drop_limit.as_float(config, kStopLossCheck);
  const std::int64_t n = cs.sl_candlecount.as_int(config, kStopLossCheck);
  // BTC's trend test fits a parabola through n closes: fewer than 3 leave its
  // curvature to rounding noise (the settings check refuses them at start).
  if (n < 3)
    throw std::invalid_argument("strat_checkstoploss: setting 'sl_candlecount' must be at least 3, got " +
                                std::to_string(n));
  const double sl_side_tp = cs.sl_side_tp.as_float(config, kStopLossCheck);
  std::int64_t sl_skipcandles = 1;
  if (cs.sl_skipcandles_set.present()) sl_skipcandles = 1 + cs.sl_skipcandles.as_int(config, kStopLossCheck);

  BuySellTally tally(*this);

  const bool flag_useatr = cs.sl_useatr.yes();
  double sl_coinloss = cs.sl_loss.as_float(config, kStopLossCheck);
  double sl_side_sl = cs.sl_side_sl.as_float(config, kStopLossCheck);
  if (!flag_useatr) {
    sl_coinloss = sl_coinloss * 0.01;
    sl_side_sl = sl_side_sl * 0.01;
  }
  const double sl_coinloss_bull = cs.sl_factor_set.present()
                                      ? cs.sl_factor.as_float(config, kStopLossCheck) * sl_coinloss
                                      : sl_coinloss * 1.5;

  const std::int64_t range_cur = strat_getrange().i_range;
  if (range_cur >= 1) sl_coinloss = sl_coinloss_bull;

  QZPair* btcpair = nullptr;
  bool flg_sellall = false;
  double curbtcprice = 0.0;

  std::string mydate;
  const std::int64_t nowtime = check_time(ownedpairs, dbg_module, mydate);

  // In a bull market the stops are looser and checked only every
  // sl_skipcandles-th candle.
  if (range_cur >= 1) {
    const std::int64_t every = sl_skipcandles * candleseconds;
    if (every == 0)
      throw std::logic_error("strat_checkstoploss: bull-market check interval of 0 s (candleseconds " +
                             std::to_string(candleseconds) + " from strat_getcrontab, thinning factor " +
                             std::to_string(sl_skipcandles) + " = sl_skipcandles + 1)");
    // Whether the remainder is zero does not depend on its sign convention.
    if (nowtime % every != 0) {
      base_log().info("strat_checkstoploss: skip sl check because of range bull");
      if (dbg_module >= 4) {
        print("DBG  strat_checkstoploss: skip sl check because of range bull");
        print("DBG  strat_checkstoploss: finished");
      }
      return orderlist;
    }
  }

  const PairList newlist = btc_first(ownedpairs, btcpair);

  for (QZPair* pair : newlist) {
    std::string s_sellinfo = "sell_sl";
    const auto [coin_name, price_coin_usdt, is_btc, skip, priced] = pair_now(*pair, dustlimit_usdt);
    if (skip) continue;
    if (!priced) {
      log_unpriced(coin_name, "has no price yet; no stop this time");
      continue;
    }

    const double coinath = pair->getath();
    const PriceView usdt(*pair);
    if (usdt.size() < n + 1) {
      // Too few candles for the average move: no stop for this pair this time.
      print("\nError:\n");
      print(pyfmt("strat_checkstoploss: got only {} last candles from expected {} for pair {}!\n",
                  usdt.size(), n + 1, coin_name));
      continue;
    }
    const std::int64_t newest_row = usdt.size() - 1;
    // Rows before the pair's first price give neither an average move nor a
    // trend; a stop measured in average moves is then not possible either.
    const std::optional<double> atr = usdt.mean_abs_change(newest_row, n);
    if (!atr) {
      std::string skipped = "no average move";
      if (flag_useatr)
        skipped += " and no stop this time";
      else if (is_btc)
        skipped += " and no trend test";
      log_unpriced(coin_name, pyfmt("has no price in all of its newest {} candles; {}", n + 1, skipped));
      if (flag_useatr) continue;
    }
    const double coin_atr = atr.value_or(0.0);

    double price_coin_sl = stop_price(flag_useatr, coinath, coin_atr, sl_coinloss);
    const double price_sl_side_sl = stop_price(flag_useatr, coinath, coin_atr, sl_side_sl);
    print_stop(dbg_module, mydate, coin_name, price_coin_usdt, price_coin_sl, sl_coinloss, coinath);

    if (is_btc) {
      if (cache_enabled != 0 && !cache.contains("BTC/USDT")) cache.insert({"BTC/USDT", CoinCache()});
      bool cond_btc_trend = false;
      // The trend at the newest candle needs that candle's own close: the
      // close before a gap, carried over it, would bend the parabola down and
      // sell BTC on a candle that never came (or came with no price).
      const bool newest_priced = usdt.has_own_price(newest_row);
      if (atr && !newest_priced) log_unpriced(coin_name, "has no price at its newest candle; no trend test");
      if (atr && newest_priced) {
        // The same fit for every set of a backtest's grid at this candle.
        const std::array<double, 3> coeffs = shared_newest_parabola(*pair, n);
        const double a = coeffs[0], b = coeffs[1];
        const double btc_trend = 100.0 * ((2 * a) * static_cast<double>(n - 1) + b);
        const double btc_curve = 200.0 * a;
        if (dbg_module >= 6) print(pyfmt("\nDBG  btc trend {}, len {}", btc_trend, n));
        cond_btc_trend = (range_cur >= 1 && btc_curve < 0.0 && btc_trend < trend_short_drop_limit) ||
                         (range_cur <= 0 && btc_curve < 0.0 && btc_trend < -0.025);
      }
      if (price_coin_usdt < price_coin_sl || cond_btc_trend) {
        flg_sellall = true;
        curbtcprice = price_coin_usdt;
      }
      continue;
    }

    const std::int64_t coin_range = buy_range_and_take_profit(*pair, coin_name, range_cur, price_coin_usdt,
                                                              sl_side_tp, logfile, price_coin_sl, s_sellinfo);
    if (price_coin_usdt < price_coin_sl || (coin_range <= 0 && price_coin_usdt < price_sl_side_sl)) {
      sell_coin(CoinSale{pair, price_coin_usdt, coinath, price_coin_sl, coin_atr, sl_coinloss, s_sellinfo},
                dbg_module, logfile, orderlist, tally);
    }
  }

  finish_check(orderlist, *btcpair, flg_sellall, curbtcprice, dustlimit_usdt, check_mode(strattype), tally,
               dbg_module);
  return orderlist;
}

}  // namespace qz
