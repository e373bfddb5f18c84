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

// The names of one range's keys; those of "bull" and "side" are hashed when
// compiled, since both passes read them at every check.
struct RangeKeyNames {
  SettingKey trend, maxcoins, trend_sell, trend_buy, trend_min_r2, difftrend_btc, difftrend_pair;
};

// Reads and converts "<range>_trend" (required, its value unused),
// "<range>_maxcoins", "<range>_trend_sell", "<range>_trend_buy",
// "<range>_trend_min_r2", "<range>_difftrend_btc" and
// "<range>_difftrend_pair", in this order.
inline RangeKeys read_range_keys(const StratConfig& config, const RangeKeyNames& names) {
  RangeKeys k;
  setting_float(config, names.trend);
  k.maxcoins = setting_int(config, names.maxcoins);
  k.trend_sell = setting_float(config, names.trend_sell);
  k.trend_buy = setting_float(config, names.trend_buy);
  k.trend_min_r2 = setting_float(config, names.trend_min_r2);
  k.difftrend_btc = setting_float(config, names.difftrend_btc);
  k.difftrend_pair = setting_float(config, names.difftrend_pair);
  return k;
}

// The same from the typed fields (settings.h), in the same order.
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

inline RangeKeys read_range_keys(const StratConfig& config, std::string_view range) {
  static constexpr RangeKeyNames bull{"bull_trend",         "bull_maxcoins",     "bull_trend_sell",
                                      "bull_trend_buy",     "bull_trend_min_r2", "bull_difftrend_btc",
                                      "bull_difftrend_pair"};
  static constexpr RangeKeyNames side{"side_trend",         "side_maxcoins",     "side_trend_sell",
                                      "side_trend_buy",     "side_trend_min_r2", "side_difftrend_btc",
                                      "side_difftrend_pair"};
  if (range == "bull") return read_range_keys(config, bull);
  if (range == "side") return read_range_keys(config, side);
  const std::string p = std::string(range) + "_";
  const std::string trend = p + "trend", maxcoins = p + "maxcoins", trend_sell = p + "trend_sell",
                    trend_buy = p + "trend_buy", trend_min_r2 = p + "trend_min_r2",
                    difftrend_btc = p + "difftrend_btc", difftrend_pair = p + "difftrend_pair";
  return read_range_keys(config, RangeKeyNames{trend, maxcoins, trend_sell, trend_buy, trend_min_r2,
                                               difftrend_btc, difftrend_pair});
}

}  // namespace qz::quadreg::internal
