// Settings read into typed fields once per change of a strategy's settings,
// for the checks that run at every candle (a year of hourly candles read
// some 85 settings each by name otherwise).
//
//   qz::NumberSetting len_min{"len_min"};
//   len_min.resolve(config);                     // when the settings changed
//   std::int64_t n = len_min.as_int(config);     // at every check
//
// A field that cannot be read (its key is absent, its value no number) keeps
// no value: reading it repeats the read by name (settings_access.h), which
// throws the same error, naming the same key and value, at the moment the
// read by name used to throw. A strategy keeps its fields current through
// TradeAbstractStrategy::refresh_settings (strategy.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "qzstrat_base/setting_key.h"
#include "qzstrat_base/settings_access.h"
#include "qzstrat_base/strategy_types.h"

namespace qz {

// A setting read as a number: its float() and its int() reading.
class NumberSetting {
 public:
  consteval NumberSetting(const char* name) : key_(name) {}

  void resolve(const StratConfig& config);
  SettingKey key() const { return key_; }

  double as_float(const StratConfig& config) const {
    return float_ok_ ? float_ : setting_float(config, key_);
  }
  double as_float(const StratConfig& config, std::string_view who) const {
    return float_ok_ ? float_ : setting_float(config, key_, who);
  }
  std::int64_t as_int(const StratConfig& config) const { return int_ok_ ? int_ : setting_int(config, key_); }
  std::int64_t as_int(const StratConfig& config, std::string_view who) const {
    return int_ok_ ? int_ : setting_int(config, key_, who);
  }

 private:
  SettingKey key_;
  double float_ = 0.0;
  std::int64_t int_ = 0;
  bool float_ok_ = false;
  bool int_ok_ = false;
};

// A yes/no switch: whether the key is there and whether it holds "yes".
class SwitchSetting {
 public:
  consteval SwitchSetting(const char* name) : key_(name) {}

  void resolve(const StratConfig& config);

  // setting_is_yes
  bool yes() const { return yes_; }
  bool present() const { return present_; }
  // Throws what setting(config, key, who) throws for an absent key.
  void require(const StratConfig& config, std::string_view who) const {
    if (!present_) setting(config, key_, who);
  }

 private:
  SettingKey key_;
  bool yes_ = false;
  bool present_ = false;
};

// The reinvest share (reinvest_setting, reinvest.h).
class ReinvestSetting {
 public:
  void resolve(const StratConfig& config);
  double get(const StratConfig& config) const;

 private:
  double value_ = 0.0;
  bool ok_ = false;
};

// The settings the base's checks read at every candle (the stop-loss check,
// the range coins' trends), the account's figures the programs merge in, and
// those that several strategies read at every check.
struct CommonSettings {
  NumberSetting equity{"equity"};
  NumberSetting balance_usdt{"balance_usdt"};
  NumberSetting startbalance_usdt{"startbalance_usdt"};
  NumberSetting dustlimit_usdt{"dustlimit_usdt"};
  NumberSetting len_min{"len_min"};
  NumberSetting len_max{"len_max"};
  NumberSetting len_short_min{"len_short_min"};
  NumberSetting len_short_max{"len_short_max"};
  NumberSetting trend_short_min_r2{"trend_short_min_r2"};
  NumberSetting trend_short_drop_limit{"trend_short_drop_limit"};
  NumberSetting market_bull_trend{"market_bull_trend"};
  NumberSetting market_side_trend{"market_side_trend"};
  NumberSetting market_bear_trend{"market_bear_trend"};
  NumberSetting buyshare{"buyshare"};
  NumberSetting bull_maxcoins{"bull_maxcoins"};
  NumberSetting side_maxcoins{"side_maxcoins"};
  SwitchSetting sl_usage{"sl_usage"};
  SwitchSetting sl_useatr{"sl_useatr"};
  NumberSetting sl_candlecount{"sl_candlecount"};
  NumberSetting sl_side_tp{"sl_side_tp"};
  SwitchSetting sl_skipcandles_set{"sl_skipcandles"};
  NumberSetting sl_skipcandles{"sl_skipcandles"};
  NumberSetting sl_loss{"sl_loss"};
  NumberSetting sl_side_sl{"sl_side_sl"};
  SwitchSetting sl_factor_set{"sl_factor"};
  NumberSetting sl_factor{"sl_factor"};
  ReinvestSetting reinvest;

  void resolve(const StratConfig& config);
  // Reads again the fields of `key` alone when it is one of the account's
  // figures (merged at every candle); false for any other key.
  bool resolve_account(const StratConfig& config, SettingKey key);
};

}  // namespace qz
