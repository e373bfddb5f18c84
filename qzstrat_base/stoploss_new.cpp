// The stop-loss check with a trend range per coin: each coin's own trend
// loosens or tightens its stop by powers of sl_factor.
#include <stdexcept>
#include <vector>

#include "qzhelper/console.h"
#include "qzhelper/convert.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "qzstrat_base/internal/stoploss_util.h"
#include "qzstrat_base/regression.h"
#include "qzstrat_base/strategy.h"

namespace qz {

using namespace stoploss_internal;

OrderList TradeAbstractStrategy::strat_checkstoploss_new(const PairList& ownedpairs,
                                                         const std::string& strattype,
                                                         std::ostream* logfile) {
  log_startup(dbg_module);
  OrderList orderlist;

  if (!setting_is_yes(config, "sl_usage")) {
    setting(config, "sl_usage");
    return orderlist;
  }
  const double dustlimit_usdt = setting_float(config, "dustlimit_usdt");
  const double trend_short_drop_limit = setting_float(config, "trend_short_drop_limit");
  const double sl_side_tp = setting_float(config, "sl_side_tp");
  const std::int64_t len_short_min = setting_int(config, "len_short_min");
  const std::int64_t sl_trendcheckcandles = setting_int(config, "sl_trendcheckcandles");
  const double sl_trendcheck_moon = setting_float(config, "sl_trendcheck_moon");
  const double sl_trendcheck_bull = setting_float(config, "sl_trendcheck_bull");

  BuySellTally tally(*this);

  const bool flag_useatr = setting_is_yes(config, "sl_useatr");
  double sl_coinloss_base;
  if (flag_useatr) {
    sl_coinloss_base = setting_float(config, "sl_loss");
  } else {
    // A percentage text: "-5%" and "-5" both mean -5 %.
    const Value& v = setting(config, "sl_loss");
    if (!v.is_text())
      throw ConversionError(
          "strat_checkstoploss: setting 'sl_loss' must be a percentage text such as -5%, not the number " +
          v.to_text());
    sl_coinloss_base = to_float(replace_all(v.as_text(), "%", ""), "sl_loss") * 0.01;
  }
  const std::int64_t n = setting_int(config, "sl_candlecount");
  const double sl_factor = setting_float(config, "sl_factor");

  QZPair* btcpair = nullptr;
  bool sell_btc_also = false;
  double curbtcprice = 0.0;

  if (ownedpairs.empty()) throw std::out_of_range("strat_checkstoploss: the list 'ownedpairs' is empty");
  const std::string mydate = local_stamp(ownedpairs.front()->getlastprices().time);
  if (dbg_module >= 2) print(pyfmt("\n{} - check stoploss", mydate));

  const std::int64_t range_cur = strat_getrange().i_range;
  const PairList newlist = btc_first(ownedpairs, btcpair);

  for (QZPair* pair : newlist) {
    std::string s_sellinfo = "sell_sl";
    const std::string coin_name = pair->getpairname();
    const double price_coin_usdt = pair->getlastprices().price_usdt;
    const double coin_amount = pair->getamount();
    const bool is_btc = coin_name == "BTC/USDT";
    if (coin_amount * price_coin_usdt <= dustlimit_usdt && !is_btc) continue;

    const std::int64_t m = is_btc ? len_short_min : sl_trendcheckcandles;
    const CandleWindow trendcandles = pair->getlastcandles(m + 1);
    if (cache_enabled != 0 && !cache.contains(coin_name)) cache.insert({coin_name, CoinCache()});

    if (m < 0 || trendcandles.rows() < m)
      throw std::out_of_range("strat_checkstoploss: trend of " + coin_name + " needs " + std::to_string(m) +
                              " candles, got " + std::to_string(trendcandles.rows()));
    std::vector<double> dataset_y(static_cast<std::size_t>(m));
    const Eigen::Index first = trendcandles.rows() - m;
    for (std::int64_t j = 0; j < m; ++j) dataset_y[static_cast<std::size_t>(j)] = trendcandles(first + j, 2);
    double coin_trend;
    if (is_btc) {
      // Slope of the parabola at the newest candle, in USDT per candle.
      const std::vector<double> coeffs = polyfit_positions(dataset_y, 2);
      coin_trend = 100.0 * ((2 * coeffs[0]) * static_cast<double>(m - 1) + coeffs[1]);
    } else {
      // Slope per candle in percent of the newest price; no trend without a price.
      const std::vector<double> coeffs = polyfit_positions(dataset_y, 1);
      const double newest = dataset_y.back();
      coin_trend = newest > 0.0 ? 100.0 * coeffs[0] / newest : 0.0;
    }

    std::int64_t coin_range;
    double sl_coinloss;
    if (coin_trend >= sl_trendcheck_moon) {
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
    const CandleWindow lastcandles = pair->getlastcandles(n + 1);
    const double coin_atr = usdt_atr(lastcandles, n);
    double price_coin_sl = flag_useatr ? coinath + coin_atr * sl_coinloss : coinath * (1 + sl_coinloss);

    if (dbg_module >= 6 || (dbg_module >= 4 && price_coin_usdt < price_coin_sl))
      print(
          pyfmt("\nDBG  {0:s} - coin {1:10s}:\n- price {2:7.5f} below price_sl {3:7.5f} (sl limit {4:5.2f}, "
                "ath {5:7.5f})",
                mydate, coin_name, price_coin_usdt, price_coin_sl, sl_coinloss, coinath));

    if (is_btc) {
      if (dbg_module >= 6) print(pyfmt("\nDBG  btc trend {}, len {}", coin_trend, n));
      const bool cond_btc_trend =
          (range_cur >= 1 && coin_trend < trend_short_drop_limit) || (range_cur <= 0 && coin_trend <= 0);
      if (price_coin_usdt < price_coin_sl || cond_btc_trend) {
        sell_btc_also = true;
        curbtcprice = price_coin_usdt;
      }
      continue;
    }

    coin_range = pair->getbuyrange();
    if (logfile != nullptr)
      *logfile << pyfmt("- {0:10s}: market range {1:d}, coin range {2:d}\n", coin_name, range_cur,
                        coin_range);
    if (coin_range <= 0 && range_cur <= 0) {
      const double buyprice = pair->getbuyprice();
      if (logfile != nullptr)
        *logfile << pyfmt("- {0:10s}: buyprice {1:f}, coinprice {2:f}, sl {3:f}\n", " ", buyprice,
                          price_coin_usdt, price_coin_sl);
      if (buyprice > 0.0 && price_coin_usdt / buyprice >= sl_side_tp / 100.0 + 1.0) {
        price_coin_sl = 1.001 * price_coin_usdt;
        s_sellinfo = "sell_side_tp";
      }
    }
    if (price_coin_usdt < price_coin_sl)
      sell_coin(CoinSale{pair, price_coin_usdt, coinath, price_coin_sl, coin_atr, sl_coinloss, s_sellinfo},
                dbg_module, logfile, orderlist, tally);
  }

  add_btc_order(orderlist, *btcpair, sell_btc_also, curbtcprice, dustlimit_usdt);
  if (strattype.find("backtest") != std::string::npos) tally.store();
  log_finished(dbg_module, orderlist.size());
  return orderlist;
}

}  // namespace qz
