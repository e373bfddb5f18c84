// The stop-loss check with a trend range per coin: each coin's own trend
// loosens or tightens its stop by powers of sl_factor.
#include <algorithm>
#include <optional>
#include <stdexcept>
#include <vector>

#include "qzhelper/console.h"
#include "qzhelper/convert.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "qzstrat_base/internal/stoploss_util.h"
#include "qzstrat_base/price_view.h"
#include "qzstrat_base/regression.h"
#include "qzstrat_base/settings_access.h"
#include "qzstrat_base/strategy.h"

namespace qz {

using namespace stoploss_internal;

OrderList TradeAbstractStrategy::strat_checkstoploss_new(const PairList& ownedpairs,
                                                         const std::string& strattype,
                                                         std::ostream* logfile) {
  OrderList orderlist;
  const CommonSettings& cs = common_settings();
  if (!switched_on(dbg_module, config, cs.sl_usage)) return orderlist;
  const double dustlimit_usdt = cs.dustlimit_usdt.as_float(config, kStopLossCheck);
  const double trend_short_drop_limit = cs.trend_short_drop_limit.as_float(config, kStopLossCheck);
  const double sl_side_tp = cs.sl_side_tp.as_float(config, kStopLossCheck);
  const std::int64_t len_short_min = cs.len_short_min.as_int(config, kStopLossCheck);
  const std::int64_t sl_trendcheckcandles = setting_int(config, "sl_trendcheckcandles", kStopLossCheck);
  const double sl_trendcheck_moon = setting_float(config, "sl_trendcheck_moon", kStopLossCheck);
  const double sl_trendcheck_bull = setting_float(config, "sl_trendcheck_bull", kStopLossCheck);

  BuySellTally tally(*this);

  const bool flag_useatr = cs.sl_useatr.yes();
  double sl_coinloss_base;
  if (flag_useatr) {
    sl_coinloss_base = cs.sl_loss.as_float(config, kStopLossCheck);
  } else {
    // A percentage text: "-5%" and "-5" both mean -5 %.
    const Value& v = setting(config, "sl_loss", kStopLossCheck);
    if (!v.is_text())
      throw ConversionError(
          "strat_checkstoploss: setting 'sl_loss' must be a percentage text such as -5%, not the number " +
          v.to_text());
    sl_coinloss_base = to_float(replace_all(v.as_text(), "%", ""), "sl_loss") * 0.01;
  }
  const std::int64_t n = cs.sl_candlecount.as_int(config, kStopLossCheck);
  const double sl_factor = cs.sl_factor.as_float(config, kStopLossCheck);

  QZPair* btcpair = nullptr;
  bool sell_btc_also = false;
  double curbtcprice = 0.0;

  std::string mydate;
  check_time(ownedpairs, dbg_module, mydate);

  const std::int64_t range_cur = strat_getrange().i_range;
  const PairList newlist = btc_first(ownedpairs, btcpair);

  for (QZPair* pair : newlist) {
    std::string s_sellinfo = "sell_sl";
    const auto [coin_name, price_coin_usdt, is_btc, skip, priced] = pair_now(*pair, dustlimit_usdt);
    if (skip) continue;

    const std::int64_t m = is_btc ? len_short_min : sl_trendcheckcandles;
    const PriceView usdt(*pair);
    const std::int64_t newest_row = usdt.size() - 1;
    if (cache_enabled != 0 && !cache.contains(coin_name)) cache.insert({coin_name, CoinCache()});
    if (!priced) {
      log_unpriced(coin_name, "has no price yet; no stop this time");
      continue;
    }

    if (m < 0 || usdt.size() < m)
      throw std::out_of_range("strat_checkstoploss: trend of " + coin_name + " needs " + std::to_string(m) +
                              " candles, got " + std::to_string(usdt.size()));
    // No trend from rows before the pair's first price, nor at a newest
    // candle without a close of its own (the close before, carried over the
    // gap, would bend the fit): the coin then keeps the base distance and BTC
    // is not judged by its trend.
    const bool newest_priced = usdt.has_own_price(newest_row);
    const bool has_trend = newest_priced && usdt.has_window(newest_row, m);
    double coin_trend = 0.0;
    if (has_trend) {
      const std::vector<double> dataset_y = usdt.window(newest_row, m);
      if (is_btc) {
        // Slope of the parabola at the newest candle, in USDT per candle.
        const std::vector<double> coeffs = polyfit_positions(dataset_y, 2);
        coin_trend = 100.0 * ((2 * coeffs[0]) * static_cast<double>(m - 1) + coeffs[1]);
      } else {
        // Slope per candle in percent of the newest price.
        const std::vector<double> coeffs = polyfit_positions(dataset_y, 1);
        coin_trend = 100.0 * coeffs[0] / dataset_y.back();
      }
    }

    std::int64_t coin_range;
    double sl_coinloss;
    // No trend reads as a side range, like a flat or rising one below the bull
    // mark; the two branches are kept apart as the cases they are.
    if (!has_trend) {  // NOLINT(bugprone-branch-clone): same outcome, a different case
      coin_range = 0;
      sl_coinloss = sl_coinloss_base;
    } else if (coin_trend >= sl_trendcheck_moon) {
      coin_range = 2;
      sl_coinloss = sl_coinloss_base * sl_factor * sl_factor;
    } else if (coin_trend >= sl_trendcheck_bull) {
      coin_range = 1;
      sl_coinloss = sl_factor * sl_coinloss_base;
    } else if (coin_trend >= 0.0) {
      coin_range = 0;
      sl_coinloss = sl_coinloss_base;
    } else {
      coin_range = -1;
      if (sl_factor == 0.0)
        throw std::domain_error("strat_checkstoploss: setting 'sl_factor' is 0.0 (division by zero)");
      sl_coinloss = sl_coinloss_base / sl_factor;
    }
    if (dbg_module >= 6)
      print(pyfmt("\nDBG  {} - range {}, trend {}, len {}, sl_coinloss {}", coin_name, coin_range, coin_trend,
                  m, sl_coinloss));

    const double coinath = pair->getath();
    if (usdt.size() < n + 1)
      throw std::out_of_range("strat_checkstoploss: average move of " + coin_name + " needs " +
                              std::to_string(n + 1) + " candles, got " + std::to_string(usdt.size()));
    const std::optional<double> atr = usdt.mean_abs_change(newest_row, n);
    if (!has_trend || !atr) {
      std::string skipped = !has_trend ? "no trend" : "";
      if (!atr) skipped += !has_trend ? " and no average move" : "no average move";
      if (!atr && flag_useatr) skipped += " and no stop this time";
      const std::string missing =
          newest_priced ? pyfmt("has no price in all of its newest {} candles", std::max(m, n + 1))
                        : std::string("has no price at its newest candle");
      log_unpriced(coin_name, missing + "; " + skipped);
      if (!atr && flag_useatr) continue;
    }
    const double coin_atr = atr.value_or(0.0);
    double price_coin_sl = stop_price(flag_useatr, coinath, coin_atr, sl_coinloss);
    print_stop(dbg_module, mydate, coin_name, price_coin_usdt, price_coin_sl, sl_coinloss, coinath);

    if (is_btc) {
      if (dbg_module >= 6) print(pyfmt("\nDBG  btc trend {}, len {}", coin_trend, n));
      const bool cond_btc_trend = has_trend && ((range_cur >= 1 && coin_trend < trend_short_drop_limit) ||
                                                (range_cur <= 0 && coin_trend <= 0));
      if (price_coin_usdt < price_coin_sl || cond_btc_trend) {
        sell_btc_also = true;
        curbtcprice = price_coin_usdt;
      }
      continue;
    }

    // From here on the range stored at the coin's buy takes the trend range's place.
    coin_range = buy_range_and_take_profit(*pair, coin_name, range_cur, price_coin_usdt, sl_side_tp, logfile,
                                           price_coin_sl, s_sellinfo);
    if (price_coin_usdt < price_coin_sl)
      sell_coin(CoinSale{pair, price_coin_usdt, coinath, price_coin_sl, coin_atr, sl_coinloss, s_sellinfo},
                dbg_module, logfile, orderlist, tally);
  }

  finish_check(orderlist, *btcpair, sell_btc_also, curbtcprice, dustlimit_usdt, check_mode(strattype), tally,
               dbg_module);
  return orderlist;
}

}  // namespace qz
