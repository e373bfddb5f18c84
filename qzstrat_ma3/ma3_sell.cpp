// The sell pass of an MA3 check: which held coins are sold, by their coin
// range, oscillator and Bollinger band, and whether the BTC they bring (with
// the BTC already held) is sold for USDT or kept.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "qzhelper/console.h"
#include "qzhelper/localtime.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "qzstrat_base/pair_lookups.h"
#include "qzstrat_base/sell_pass.h"
#include "qzstrat_ma3/internal/pass_lookups.h"
#include "qzstrat_ma3/ma3_lib.h"
#include "qzstrat_ma3/ma3_strategy.h"
#include "qzstrat_ma3/oscillators.h"
#include "qzstrat_ma3/pass_settings.h"

namespace qz {

namespace {

constexpr const char* kWho = "strat_execute_sell";
using ma3::internal::kBtcPair;

const StratPairData& pair_data(const PairDataStore& pairdata, const std::string& name) {
  return ma3::internal::pair_data(pairdata, name, kWho);
}

const TrendLin& trend_of(const std::optional<TrendLin>& trend, const char* key, const std::string& name) {
  return ma3::internal::trend_of(trend, key, name, kWho);
}

}  // namespace

double TradeMA3Strategy::strat_execute_sell(PairDict& pairdict, double balance_usdt, double /*balance_btc*/,
                                            OrderList& orderlist, BuySellCounts& info_buysell,
                                            std::ostream* /*logfile*/) {
  const ma3::SellSettings s = ma3::read_sell_settings(config);
  const double dustlimit_usdt = s.dustlimit_usdt;

  QZPair& btcpair = btc_pair(pairdict, kWho);
  // BTC's trend decides the BTC sale after the coins; without it the pass
  // must not begin.
  trend_of(pair_data(pairdata, kBtcPair).trend_l, "trend_l", kBtcPair);
  const std::string date_now = format_localtime(btcpair.getlastprices().time, "%Y%m%d_%H:%M:%S");
  const std::int64_t range_cur = strat_getrange().i_range;
  const SellVoice voice{[] { return ma3::logger(); }, ma3::dbg_module, dbg_module};
  double btc_got = 0.0;

  for (auto it = pairdict.begin(); it != pairdict.end(); ++it) {
    const std::string& name_coin = it->first;
    QZPair& onepair = it.value();
    const double amount_coin = onepair.getamount();
    const LastPrices last = onepair.getlastprices();
    const std::int64_t nowtime = last.time;
    const double price_usdt = last.price_usdt;
    if (amount_coin * price_usdt <= dustlimit_usdt) continue;
    // A missing newest candle (-1.0) or no candle at all (0.0) is no price to
    // sell at, whatever the dust limit.
    if (price_usdt <= 0.0 || last.price_btc <= 0.0) continue;
    // BTC itself is settled after the coins.
    if (name_coin == kBtcPair) continue;

    const StratPairData& data = pair_data(pairdata, name_coin);
    const TrendLin& trend_l = trend_of(data.trend_l, "trend_l", name_coin);
    const double pair_trend_long = trend_l.trend;
    const double pair_r2_long = trend_l.r2;
    const double pair_trend_short = trend_of(data.trend_s, "trend_s", name_coin).trend;

    const std::optional<ma3::internal::NewestRecords> records =
        ma3::internal::newest_records(data, nowtime, candleseconds, name_coin, kWho);
    if (!records) continue;
    const IndicatorRecord* nowcandle = records->now;
    const IndicatorRecord* oldcandle = records->old;
    const IndicatorRecord* oldcandle2 = records->old2;

    const ma3::OscReading bull = ma3::osc_read(s.bull_osctype, true, *nowcandle, *oldcandle, *oldcandle2);
    const ma3::OscReading side = ma3::osc_read(s.side_osctype, false, *nowcandle, *oldcandle, *oldcandle2);

    std::string s_sell_cond0 = "---";
    std::string s_sell_cond1 = "---";
    std::string s_sell_cond2 = "---";

    // Coin range: moon, bull and side need a market that is not bearish.
    std::int64_t range_coin = -1;
    double ma3_now = 0.0;
    double ema_now = 0.0;
    if (range_cur >= 0 && pair_trend_long >= s.coin_moon_trend && pair_r2_long >= s.coin_moon_min_r2 &&
        pair_trend_short >= s.coin_bull_trend) {
      range_coin = 2;
    } else if (range_cur >= 0 && pair_trend_long >= s.coin_bull_trend && pair_r2_long >= s.coin_bull_min_r2) {
      range_coin = 1;
      ma3_now = nowcandle->ma3_ma3;
      ema_now = nowcandle->ema_long;
    } else if (range_cur >= 0 && pair_trend_long >= s.coin_side_trend) {
      range_coin = 0;
    }
    const ma3::OscSelection sel = ma3::osc_select(
        range_coin, bull, side, s.bull_osc_sell, s.bull_osc_sell_type, s.side_osc_sell, s.side_osc_sell_type);

    if (ma3::osc_filter(ma3::Pass::sell, s.use_oscfilter, range_cur, sel, date_now, name_coin, dbg_module))
      continue;

    bool sell_cond0 = false;
    std::string s_sellinfo;
    switch (range_coin) {
      case 2:
        s_sell_cond0 = "coin range moon, both coin trends moon, don't sell";
        s_sellinfo = "sell_moon";
        break;
      case 1:
        if (pair_trend_short >= s.coin_bull_trend && pair_trend_long >= s.coin_bull_trend) {
          s_sell_cond0 = "coin range bull, both coin trends bull, don't sell";
        } else {
          sell_cond0 = ma3_now < ema_now;
          s_sell_cond0 = "coin range bull, ma3 below ema, sell";
        }
        s_sellinfo = "sell_bull";
        break;
      case 0:
        s_sell_cond0 = "coin range side, don't sell";
        s_sellinfo = "sell_side";
        break;
      default:
        sell_cond0 = true;
        s_sell_cond0 = "coin range bear, sell";
        s_sellinfo = "sell_bear";
        break;
    }

    bool sell_cond1 = false;
    ma3::osc_condition(ma3::Pass::sell, sel, sell_cond1, s_sell_cond1);

    const double bb_mid = nowcandle->bb_sma;
    const double bb_hi = bb_mid + 2.0 * nowcandle->bb_stddev;
    const double bb_lo = bb_mid - 2.0 * nowcandle->bb_stddev;
    bool sell_cond2 = true;
    if (range_coin == 0) {
      const double threshold = bb_hi - (0.01 * s.side_bbhigh_sellval) * (bb_hi - bb_lo);
      sell_cond2 = price_usdt > threshold;
      if (sell_cond2) s_sell_cond2 = "price above side_bbhigh_sellval, buy";
    } else {
      s_sell_cond2 = "coin not in side, doesn't matter";
    }

    if (!(sell_cond0 || (sell_cond1 && sell_cond2))) continue;

    // ---- the sale ----
    const LastPrices now =
        sell_coin(onepair, name_coin, amount_coin, s_sellinfo, orderlist, info_buysell, btc_got, voice);
    const std::string line1 = pyfmt("- selling {0:7.5f} {1:s} at {2:6.2f}, got {3:7.5f} btc", amount_coin,
                                    name_coin, amount_coin * now.price_usdt, amount_coin * now.price_btc);
    if (dbg_module >= 1) {
      print(line1);
      print(
          pyfmt("  sell conditions: '{}'  OR  ('{}'  and  '{}')", s_sell_cond0, s_sell_cond1, s_sell_cond2));
    }
    ma3::logger()->info(line1);
    ma3::logger()->info(
        pyfmt("  sell conditions: '{}'  OR  ('{}'  AND  '{}')", s_sell_cond0, s_sell_cond1, s_sell_cond2));
  }

  // ---- BTC settlement ----
  const BtcSettlement rule{
      dustlimit_usdt, /*trend_sell=*/0.0, /*trend_on_sale_line=*/false,
      [&] { return trend_of(pair_data(pairdata, kBtcPair).trend_l, "trend_l", kBtcPair).trend; }};
  return settle_btc(btcpair, btc_got, balance_usdt, orderlist, rule, voice);
}

}  // namespace qz
