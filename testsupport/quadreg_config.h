// A complete "quadreg" settings section, as the bot's INI file gives it (all
// texts), for the tests of the QuadReg strategy. Every value is distinct, so a
// listing or a text that shows the wrong key shows the wrong value.
//   qz::StratConfig cfg = qz::testing::quadreg_config();
//   cfg.erase("reinvest");
// Header-only.
#pragma once

#include "qzstrat_base/strategy_types.h"

namespace qz::testing {

inline qz::StratConfig quadreg_config() {
  return qz::StratConfig{
      {"candle_length", "1h"},
      {"check_every4buy", "4h"},
      {"check_every4sell", "1h"},
      {"len_min", "8"},
      {"len_max", "40"},
      {"len_short_min", "4"},
      {"len_short_max", "12"},
      {"trend_short_min_r2", "0.6"},
      {"trend_short_drop_limit", "-1.0"},
      {"skip_candles4buy", "2"},
      {"skip_candles4sell", "1"},
      {"sell_all_at_dump", "yes"},
      {"reinvest", "10%"},
      {"market_bull_trend", "0.11"},
      {"market_side_trend", "-0.12"},
      {"market_bear_trend", "-0.5"},
      {"bull_trend", "0.2"},
      {"bull_maxcoins", "3"},
      {"bull_trend_min_r2", "0.81"},
      {"bull_trend_buy", "0.3"},
      {"bull_trend_sell", "0.05"},
      {"bull_difftrend_btc", "0.13"},
      {"bull_difftrend_pair", "0.15"},
      {"side_trend", "0.0"},
      {"side_maxcoins", "2"},
      {"side_trend_min_r2", "0.85"},
      {"side_trend_buy", "0.4"},
      {"side_trend_sell", "0.1"},
      {"side_difftrend_btc", "0.22"},
      {"side_difftrend_pair", "0.25"},
      {"bear_trend_sell", "-0.2"},
      {"sl_usage", "yes"},
      {"sl_loss", "5%"},
      {"sl_candlecount", "3"},
      {"sl_useatr", "no"},
      {"sl_loss_bull", "-7"},
      {"sl_takeprofit_side", "10"},
      {"show_commontrend", "yes"},
      {"show_bestpairs", "yes"},
      {"show_prices", "eth/btc btc/usdt"},
      {"show_pairswitch", "yes"},
      {"cache_enable", "no"},
  };
}

}  // namespace qz::testing
