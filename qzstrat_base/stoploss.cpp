// The stop-loss check every strategy inherits: trailing stops below each held
// coin's all-time high (percent or average-move distance), the side stop and
// take-profit for coins bought in a sideways or falling market, and the sale
// of BTC itself.
#include <stdexcept>
#include <vector>

#include "qzhelper/console.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzstrat_base/internal/stoploss_util.h"
#include "qzstrat_base/regression.h"
#include "qzstrat_base/strategy.h"

namespace qz {

using namespace stoploss_internal;

OrderList TradeAbstractStrategy::strat_checkstoploss_old(const PairList& ownedpairs,
                                                         const std::string& strattype,
                                                         std::ostream* logfile) {
  log_startup(dbg_module);
  OrderList orderlist;

  if (!setting_is_yes(config, "sl_usage")) {
    setting(config, "sl_usage");  // a missing key is an error, any other value switches the check off
    return orderlist;
  }
  const double dustlimit_usdt = setting_float(config, "dustlimit_usdt");
  const double trend_short_drop_limit = setting_float(config, "trend_short_drop_limit");
  const std::int64_t n = setting_int(config, "sl_candlecount");
  if (n < 1)
    throw std::invalid_argument("strat_checkstoploss: setting 'sl_candlecount' must be at least 1, got " +
                                std::to_string(n));
  const double sl_side_tp = setting_float(config, "sl_side_tp");
  std::int64_t sl_skipcandles = 1;
  if (config.contains("sl_skipcandles")) sl_skipcandles = 1 + setting_int(config, "sl_skipcandles");

  BuySellTally tally(*this);

  const bool flag_useatr = setting_is_yes(config, "sl_useatr");
  double sl_coinloss = setting_float(config, "sl_loss");
  double sl_side_sl = setting_float(config, "sl_side_sl");
  if (!flag_useatr) {
    sl_coinloss = sl_coinloss * 0.01;
    sl_side_sl = sl_side_sl * 0.01;
  }
  const double sl_coinloss_bull =
      config.contains("sl_factor") ? setting_float(config, "sl_factor") * sl_coinloss : sl_coinloss * 1.5;

  const std::int64_t range_cur = strat_getrange().i_range;
  if (range_cur >= 1) sl_coinloss = sl_coinloss_bull;

  QZPair* btcpair = nullptr;
  bool flg_sellall = false;
  double curbtcprice = 0.0;

  if (ownedpairs.empty()) throw std::out_of_range("strat_checkstoploss: the list 'ownedpairs' is empty");
  const std::int64_t nowtime = ownedpairs.front()->getlastprices().time;
  const std::string mydate = local_stamp(nowtime);
  if (dbg_module >= 2) print(pyfmt("\n{} - check stoploss", mydate));

  // In a bull market the stops are looser and checked only every
  // sl_skipcandles-th candle.
  if (range_cur >= 1) {
    const std::int64_t every = sl_skipcandles * candleseconds;
    if (every <= 0)
      throw std::logic_error("strat_checkstoploss: no candle length (candleseconds " +
                             std::to_string(candleseconds) + ", sl_skipcandles factor " +
                             std::to_string(sl_skipcandles) + "); strat_getcrontab sets it");
    std::int64_t rest = nowtime % every;
    if (rest < 0) rest += every;
    if (rest != 0) {
      logger("qzstrat_base")->info("strat_checkstoploss: skip sl check because of range bull");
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
    const std::string coin_name = pair->getpairname();
    const double price_coin_usdt = pair->getlastprices().price_usdt;
    const double coin_amount = pair->getamount();
    const bool is_btc = coin_name == "BTC/USDT";
    if (coin_amount * price_coin_usdt <= dustlimit_usdt && !is_btc) continue;

    const double coinath = pair->getath();
    const CandleWindow lastcandles = pair->getlastcandles(n + 1);
    if (lastcandles.rows() < n + 1) {
      // Too few candles for the average move: no stop for this pair this time.
      print("\nError:\n");
      print(pyfmt("strat_checkstoploss: got only {} last candles from expected {} for pair {}!\n",
                  static_cast<std::int64_t>(lastcandles.rows()), n + 1, coin_name));
      continue;
    }
    const double coin_atr = usdt_atr(lastcandles, n);

    double price_coin_sl, price_sl_side_sl;
    if (flag_useatr) {
      price_coin_sl = coinath + coin_atr * sl_coinloss;
      price_sl_side_sl = coinath + coin_atr * sl_side_sl;
    } else {
      price_coin_sl = coinath * (1 + sl_coinloss);
      price_sl_side_sl = coinath * (1 + sl_side_sl);
    }

    if (dbg_module >= 6 || (dbg_module >= 4 && price_coin_usdt < price_coin_sl))
      print(
          pyfmt("\nDBG  {0:s} - coin {1:10s}:\n- price {2:7.5f} below price_sl {3:7.5f} (sl limit {4:5.2f}, "
                "ath {5:7.5f})",
                mydate, coin_name, price_coin_usdt, price_coin_sl, sl_coinloss, coinath));

    if (is_btc) {
      if (cache_enabled != 0 && !cache.contains("BTC/USDT")) cache.insert({"BTC/USDT", CoinCache()});
      std::vector<double> dataset_y(static_cast<std::size_t>(n));
      for (std::int64_t i = 0; i < n; ++i) dataset_y[static_cast<std::size_t>(i)] = lastcandles(i + 1, 2);
      const std::vector<double> coeffs = polyfit_positions(dataset_y, 2);
      const double a = coeffs[0], b = coeffs[1];
      const double btc_trend = 100.0 * ((2 * a) * static_cast<double>(n - 1) + b);
      const double btc_curve = 200.0 * a;
      if (dbg_module >= 6) print(pyfmt("\nDBG  btc trend {}, len {}", btc_trend, n));
      const bool cond_btc_trend = (range_cur >= 1 && btc_curve < 0.0 && btc_trend < trend_short_drop_limit) ||
                                  (range_cur <= 0 && btc_curve < 0.0 && btc_trend < -0.025);
      if (price_coin_usdt < price_coin_sl || cond_btc_trend) {
        flg_sellall = true;
        curbtcprice = price_coin_usdt;
      }
      continue;
    }

    const std::int64_t coin_range = pair->getbuyrange();
    if (logfile != nullptr)
      *logfile << pyfmt("- {0:10s}: market range {1:d}, coin range {2:d}\n", coin_name, range_cur,
                        coin_range);

    if (coin_range <= 0 && range_cur <= 0) {
      const double buyprice = pair->getbuyprice();
      if (logfile != nullptr)
        *logfile << pyfmt("- {0:10s}: buyprice {1:f}, coinprice {2:f}, sl {3:f}\n", " ", buyprice,
                          price_coin_usdt, price_coin_sl);
      if (buyprice > 0.0 && price_coin_usdt / buyprice >= sl_side_tp / 100 + 1) {
        price_coin_sl = 1.001 * price_coin_usdt;
        s_sellinfo = "sell_side_tp";
      }
    }

    if (price_coin_usdt < price_coin_sl || (coin_range <= 0 && price_coin_usdt < price_sl_side_sl)) {
      sell_coin(CoinSale{pair, price_coin_usdt, coinath, price_coin_sl, coin_atr, sl_coinloss, s_sellinfo},
                dbg_module, logfile, orderlist, tally);
    }
  }

  add_btc_order(orderlist, *btcpair, flg_sellall, curbtcprice, dustlimit_usdt);
  if (strattype.find("backtest") != std::string::npos) tally.store();
  log_finished(dbg_module, orderlist.size());
  return orderlist;
}

}  // namespace qz
