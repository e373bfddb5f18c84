// Reading the strategy's settings where they are used (the shared readers of
// qzstrat_base, under the names this library's code uses).
//
//   double limit = qz::quadreg::setting_float(config, "trend_short_drop_limit");
//   std::int64_t n = qz::quadreg::setting_int(config, "len_min");
#pragma once

#include "qzstrat_base/settings_access.h"
#include "qzstrat_base/typed_settings.h"

namespace qz::quadreg {

using qz::setting;
using qz::setting_float;
using qz::setting_int;
using qz::setting_is_yes;

// The keys of one market range ("bull" or "side") as typed fields, in the
// order read_range_keys reads them (internal/range_keys.h).
struct RangeKeyFields {
  NumberSetting trend, maxcoins, trend_sell, trend_buy, trend_min_r2, difftrend_btc, difftrend_pair;
  void resolve(const StratConfig& config);
};

// The settings of the strategy's checks beyond the base's (CommonSettings),
// read once per change of the settings.
struct Settings {
  SwitchSetting sell_all_at_dump{"sell_all_at_dump"};
  NumberSetting bear_trend_sell{"bear_trend_sell"};
  RangeKeyFields bull{"bull_trend",        "bull_maxcoins",      "bull_trend_sell",    "bull_trend_buy",
                      "bull_trend_min_r2", "bull_difftrend_btc", "bull_difftrend_pair"};
  RangeKeyFields side{"side_trend",        "side_maxcoins",      "side_trend_sell",    "side_trend_buy",
                      "side_trend_min_r2", "side_difftrend_btc", "side_difftrend_pair"};

  void resolve(const StratConfig& config);
};

}  // namespace qz::quadreg
