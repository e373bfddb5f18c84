// A complete "ma3" settings section, as the bot's INI file gives it (all
// texts), for the tests of the MA3 strategy. Listing values are distinct, so a
// listing that shows the wrong key shows the wrong value.
//   qz::StratConfig cfg = qz::testing::ma3_config();
//   cfg.erase("reinvest");
// Header-only.
#pragma once

#include "qzstrat_base/strategy_types.h"

namespace qz::testing {

inline qz::StratConfig ma3_config() {
  return qz::StratConfig{
      {"candle_length", "1h"},
      {"check_every4buy", "4h"},
      {"check_every4sell", "1h"},
      {"skip_candles4buy", "4"},
      {"skip_candles4sell", "1"},
      {"len_min", "20"},
      {"len_max", "40"},
      {"len_short_min", "8"},
      {"len_short_max", "16"},
      {"trend_short_min_r2", "0.6"},
      {"trend_short_drop_limit", "-1.0"},
      {"buyshare", "0.25"},
      {"reinvest", "0.5"},
      {"market_bull_trend", "0.11"},
      {"market_side_trend", "-0.12"},
      {"market_bear_trend", "-0.5"},
      {"bull_allcoins", "yes"},
      {"bull_maxcoins", "3"},
      {"side_allcoins", "no"},
      {"side_maxcoins", "2"},
      {"bear_allcoins", "none"},
      {"bear_maxcoins", "1"},
      {"ma3_long", "20"},
      {"ma3_short", "5"},
      {"ema_long", "50"},
      {"bb_sma", "20"},
      {"coin_moon_trend", "0.9"},
      {"coin_moon_min_r2", "0.91"},
      {"coin_bull_trend", "0.02"},
      {"coin_bull_min_r2", "0.82"},
      {"coin_bull_osc_type", "stochrsi"},
      {"bull_osc_buy", "0.2"},
      {"bull_osc_buy_type", "crossup"},
      {"bull_osc_sell", "0.8"},
      {"bull_osc_sell_type", "hill"},
      {"bull_osc_candles", "14"},
      {"coin_side_trend", "-0.05"},
      {"coin_side_osc_type", "rsi"},
      {"side_bblow_buyval", "0.1"},
      {"side_osc_buy", "0.3"},
      {"side_osc_buy_type", "up"},
      {"side_bbhigh_sellval", "0.95"},
      {"side_osc_sell", "0.7"},
      {"side_osc_sell_type", "oscabovesma"},
      {"side_osc_candles", "9"},
      {"ar_candlecount", "14"},
      {"vfi_ma", "30"},
      {"vfi_min", "0.2"},
      {"vfi_max", "2.5"},
      {"vfi_signal", "9"},
      {"roof_min", "10"},
      {"roof_max", "48"},
      {"sl_usage", "yes"},
      {"sl_loss", "5%"},
      {"sl_candlecount", "3"},
      {"sl_useatr", "no"},
      {"sl_loss_bull", "-7"},
      {"sl_takeprofit_side", "10"},
      {"show_commontrend", "yes"},
      {"show_bestpairs", "yes"},
      {"show_prices", "eth/btc btc/usdt"},
      {"cache_enable", "no"},
  };
}

}  // namespace qz::testing
