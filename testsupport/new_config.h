// A complete "new" settings section, as the backtester's parameter sets give
// it (texts; the money figures and check intervals as the engine pushes them),
// for the tests of the range-index strategy. Every listed value is distinct,
// so a listing that shows the wrong key shows the wrong value.
//   qz::StratConfig cfg = qz::testing::new_config();
//   cfg.erase("reinvest");
// Header-only.
#pragma once

#include <cstdint>

#include "qzstrat_base/strategy_types.h"

namespace qz::testing {

inline qz::StratConfig new_config() {
  return qz::StratConfig{
      {"candle_length", "1h"},
      {"check_every4buy", "1h"},
      {"check_every4sell", "1h"},
      {"len_min", "8"},
      {"len_max", "16"},
      {"len_short_min", "4"},
      {"len_short_max", "12"},
      {"trend_short_min_r2", "0.6"},
      {"trend_short_drop_limit", "-1.0"},
      {"skip_candles4buy", std::int64_t{1}},
      {"skip_candles4sell", std::int64_t{3}},
      {"market_bull_trend", "0.11"},
      {"bull_maxcoins", "3"},
      {"market_side_trend", "-0.12"},
      {"side_maxcoins", "5"},
      {"market_bear_trend", "-0.5"},
      {"bear_maxcoins", "2"},
      {"roof_min", "0.7"},
      {"roof_max", "1.3"},
      {"ema_use", "yes"},
      {"ema_fast", "9"},
      {"ema_slow", "21"},
      {"osc_type", "kvo"},
      {"osc_candles", "6"},
      {"kvo_slow", "4"},
      {"kvo_fast_factor", "0.5"},
      {"kvo_signal", "13"},
      {"kvo_mindiff", "0.02"},
      {"bb_sma", "20"},
      {"bb_minwidth", "0.03"},
      {"bb_sma_trend_bull", "0.15"},
      {"bb_sma_trend_bear", "-0.16"},
      {"bb_sma_trend_candlecount", "10"},
      {"sl_usage", "no"},
      {"buyshare", "0.25"},
      {"equity", 1000.0},
      {"balance_usdt", 1000.0},
      {"startbalance_usdt", 1000.0},
      {"dustlimit_usdt", 10.0},
  };
}

}  // namespace qz::testing
