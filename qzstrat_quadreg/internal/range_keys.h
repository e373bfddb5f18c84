// The settings of one market range ("bull" or "side") as both passes of a
// check read them: every key of the range, in one fixed order, so that a
// broken configuration fails the same way in either pass.
//
//   RangeKeys bull = read_range_keys(config, quadreg_settings().bull);   // bull_trend, bull_maxcoins, ...
#pragma once

#include <cstdint>

#include "qzstrat_base/strategy_types.h"
#include "qzstrat_quadreg/settings.h"

namespace qz::quadreg::internal {

struct RangeKeys {
  std::int64_t maxcoins = 0;
  double trend_sell = 0.0;
  double trend_buy = 0.0;
  double trend_min_r2 = 0.0;
  double difftrend_btc = 0.0;
  double difftrend_pair = 0.0;
};

// Reads and converts "<range>_trend" (required, its value unused),
// "<range>_maxcoins", "<range>_trend_sell", "<range>_trend_buy",
// "<range>_trend_min_r2", "<range>_difftrend_btc" and
// "<range>_difftrend_pair", in this order, from their typed fields
// (settings.h).
inline RangeKeys read_range_keys(const StratConfig& config, const RangeKeyFields& f) {
  RangeKeys k;
  f.trend.as_float(config);
  k.maxcoins = f.maxcoins.as_int(config);
  k.trend_sell = f.trend_sell.as_float(config);
  k.trend_buy = f.trend_buy.as_float(config);
  k.trend_min_r2 = f.trend_min_r2.as_float(config);
  k.difftrend_btc = f.difftrend_btc.as_float(config);
  k.difftrend_pair = f.difftrend_pair.as_float(config);
  return k;
}

}  // namespace qz::quadreg::internal
