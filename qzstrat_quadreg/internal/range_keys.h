// The settings of one market range ("bull" or "side") as both passes of a
// check read them: every key of the range, in one fixed order, so that a
// broken configuration fails the same way in either pass.
//
//   RangeKeys bull = read_range_keys(config, "bull");   // bull_trend, bull_maxcoins, ...
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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
// "<range>_difftrend_pair", in this order.
inline RangeKeys read_range_keys(const StratConfig& config, std::string_view range) {
  const std::string p = std::string(range) + "_";
  RangeKeys k;
  setting_float(config, p + "trend");
  k.maxcoins = setting_int(config, p + "maxcoins");
  k.trend_sell = setting_float(config, p + "trend_sell");
  k.trend_buy = setting_float(config, p + "trend_buy");
  k.trend_min_r2 = setting_float(config, p + "trend_min_r2");
  k.difftrend_btc = setting_float(config, p + "difftrend_btc");
  k.difftrend_pair = setting_float(config, p + "difftrend_pair");
  return k;
}

}  // namespace qz::quadreg::internal
