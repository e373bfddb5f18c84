// The settings of the MA3 sell and buy passes, read from the strategy's
// settings at the start of every pass call, in a fixed order, and kept for
// that call only.
//
//   const qz::ma3::SellSettings s = qz::ma3::read_sell_settings(config);
//   if (price_usdt * amount <= s.dustlimit_usdt) ...
//
// A missing key throws std::out_of_range naming it; a text that is no number
// of the key's kind throws ConversionError naming key and value; in both cases
// the first failing key in reading order is the one named. A number that is
// not finite ("nan", "inf"), an ATR window (coin_bull_candlecount_b, _s)
// below 1, an oscillator kind other than "rsi", "stoch" and
// "stochrsi" or a condition type outside the eleven is a configuration error:
// it is printed and logged with key and value and ends the program with
// status 1 (ExitRequest{1}), before any pair is looked at.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qzstrat_base/settings_check.h"
#include "qzstrat_base/strategy_types.h"

namespace qz::ma3 {

// Which indicator an oscillator setting reads.
enum class OscKind { rsi, stoch, stochrsi };

// The oscillator condition types (matched as whole, lower-case texts).
enum class OscCondition {
  up,
  down,
  crossup,
  crossdown,
  above,
  below,
  hill,
  valley,
  oscabovesma,
  oscbelowsma,
  off
};

// The type's name as the settings spell it ("crossup").
const char* osc_condition_name(OscCondition type);

// The oscillator kinds and condition types the passes accept, as rules of the
// settings check (settings_check.h), which refuses any other before a pass runs.
void add_osc_rules(std::vector<SettingRule>& rules);

struct SellSettings {
  double coin_moon_trend = 0.0;
  double coin_moon_min_r2 = 0.0;
  double coin_bull_trend = 0.0;
  double coin_bull_min_r2 = 0.0;
  OscKind bull_osctype = OscKind::rsi;
  std::int64_t ma3_long = 0;
  std::int64_t ma3_short = 0;
  double bull_osc_sell = 0.0;
  OscCondition bull_osc_sell_type = OscCondition::off;
  double coin_side_trend = 0.0;
  OscKind side_osctype = OscKind::rsi;
  double side_bbhigh_sellval = 0.0;
  double side_osc_sell = 0.0;
  OscCondition side_osc_sell_type = OscCondition::off;
  double dustlimit_usdt = 0.0;
  bool use_oscfilter = false;
};

struct BuySettings {
  double bull_trend = 0.0;  // market_bull_trend
  double side_trend = 0.0;  // market_side_trend
  double bear_trend = 0.0;  // market_bear_trend
  std::int64_t bull_maxcoins = 0;
  std::int64_t side_maxcoins = 0;
  std::int64_t bear_maxcoins = 0;
  std::int64_t bull_allcoins = 0;
  std::int64_t side_allcoins = 0;
  std::int64_t bear_allcoins = 0;
  double coin_moon_trend = 0.0;
  double coin_moon_min_r2 = 0.0;
  double coin_bull_trend = 0.0;
  double coin_bull_min_r2 = 0.0;
  double coin_bull_maxatr_b = 0.0;
  double coin_bull_maxatr_s = 0.0;
  std::int64_t coin_bull_candlecount_b = 0;
  std::int64_t coin_bull_candlecount_s = 0;
  std::int64_t ma3_long = 0;
  std::int64_t ma3_short = 0;
  OscKind bull_osctype = OscKind::rsi;
  double bull_osc_buy = 0.0;
  OscCondition bull_osc_buy_type = OscCondition::off;
  double coin_side_trend = 0.0;
  double coin_side_min_r2 = 0.0;
  OscKind side_osctype = OscKind::rsi;
  double side_bblow_buyval = 0.0;
  double side_osc_buy = 0.0;
  OscCondition side_osc_buy_type = OscCondition::off;
  bool use_vfi = false;
  std::int64_t vfi_signal = 0;
  double vfi_mingrow = 0.0;
  std::int64_t vfi_growcount = 0;
  bool use_oscfilter = false;
  double side_below_min = 0.0;  // a fraction: the setting in percent / 100
  double buyshare = 0.0;
  double dustlimit_usdt = 0.0;
};

// The sell pass's 16 keys, in its reading order.
SellSettings read_sell_settings(const StratConfig& config);
// The buy pass's 36 keys, in its reading order.
BuySettings read_buy_settings(const StratConfig& config);

}  // namespace qz::ma3
