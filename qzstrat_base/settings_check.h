// The check of a strategy's settings before anything runs: the limits of
// single settings (setting_limits.h: stop distances below 0, windows long
// enough, fractions from 0 to 1), window bounds that give a window. Each strategy lists its rules
// (strat_settingrules); the bot checks its one set at start-up and every distance /stoploss sets, the
// backtester every candidate value of its grid before the first run.
//
//   qz::SettingsGrid grid = qz::settings_grid(strat.config);   // one value a key
//   grid["len_short_min"] = {qz::Value("4"), qz::Value("3")};  // or candidates
//   qz::check_settings(grid, strat.strat_settingrules());      // throws SettingsError
//
// A rule whose keys are not all in the grid is left out: a missing key fails
// where the strategy reads it. A rule over two keys is checked for every pair
// of their candidate values. Before any rule, every candidate that reads as a
// number (Python's float() reads "nan" and "inf") must be a finite one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qzhelper/config_error.h"
#include "qzhelper/known_settings.h"
#include "qzhelper/ordered_map.h"
#include "qzstrat_base/setting_limits.h"
#include "qzstrat_base/strategy_types.h"
#include "qzstrat_base/window_search.h"

namespace qz {

// Setting name -> candidate values, in the section's order.
using SettingsGrid = OrderedMap<std::string, std::vector<Value>>;

// Not a setting: the pairs a run trades, blank-separated ("BTC/USDT ETH/BTC"),
// which a program adds to the grid once it knows them, for the rules that
// need them; a grid without it leaves those rules out.
inline constexpr const char* kTradedPairsKey = "pairs traded";

// A settings value a strategy cannot run with. what() is
// "setting '<key>' = '<value>': <why>".
class SettingsError : public ConfigError {
 public:
  SettingsError(std::string key, std::string value, const std::string& why);
  const std::string& key() const { return key_; }
  const std::string& value() const { return value_; }

 private:
  std::string key_;
  std::string value_;
};

class SettingRule {
 public:
  // A limit of one setting (setting_limits.h); its `why` ends the message.
  static SettingRule limit(const SettingLimit& limit);
  // The bounds of a trend search: both whole numbers that give at least one
  // window, each long enough for the search's fit.
  static SettingRule window_bounds(std::string min_key, std::string max_key, WindowSearch search);
  // A finite number.
  static SettingRule number(std::string key);
  // A whole number.
  static SettingRule whole(std::string key);
  // One of `names`, as an exact text; `why` ends the message.
  static SettingRule one_of(std::string key, std::vector<std::string> names, std::string why);
  // A check interval as the time table reads it ("4h"): at least one candle
  // of `candle_length` long and a whole number of candles; the candle length
  // one the time table supports.
  static SettingRule check_interval(std::string key);

  // A rule of a strategy's own: `fault` gets one value per key and says why
  // they cannot be run with, or nothing; the first key's value is refused.
  using Fault = std::function<std::string(const std::vector<const Value*>&)>;
  static SettingRule own(std::vector<std::string> keys, Fault fault);

  const std::vector<std::string>& keys() const { return keys_; }
  // One value per key, in keys() order; throws SettingsError.
  void check(const std::vector<const Value*>& values) const;

  // A rule over a trend search's bounds (window_bounds), and its search.
  bool over_window_bounds() const { return kind_ == Kind::window_bounds; }
  const WindowSearch& window_search() const { return search_; }
  // For such a rule: the refusal of bounds that give the search no window
  // it can run, nothing for bounds that do; bounds that are no whole
  // numbers throw SettingsError as check() does.
  std::optional<SettingsError> window_fault(const std::vector<const Value*>& values) const;

 private:
  enum class Kind { limit, whole, window_bounds, number, check_interval, one_of, own };
  Kind kind_ = Kind::number;
  std::vector<std::string> keys_;
  SettingLimit limit_{"", SettingLimit::whole_from(0), ""};
  std::vector<std::string> names_;
  std::string why_;
  WindowSearch search_{"", 1};
  Fault fault_;
};

// The bounds of `search` over the long trend windows (`len_min`, `len_max`)
// and, with `short_too`, the short ones (`len_short_min`, `len_short_max`).
void add_window_rules(std::vector<SettingRule>& rules, const WindowSearch& search, bool short_too = true);

// A rule for each limit of `limits`, in their order.
void add_limit_rules(std::vector<SettingRule>& rules, std::span<const SettingLimit> limits);

// A number rule for every key of `keys` read as a number, a whole-number
// rule for every key read as a whole number; a key listed twice gets one
// rule, a whole-number one when either lists it so.
void add_number_rules(std::vector<SettingRule>& rules, std::span<const KnownSetting> keys);

// The schedule every strategy builds its time table from: `check_every4buy`
// and `check_every4sell` against `candle_length`.
void add_schedule_rules(std::vector<SettingRule>& rules);
// The settings the stop-loss check (qzstrat_base/stoploss.cpp) reads; it is
// on exactly when sl_usage is "yes", in ATR mode exactly when sl_useatr is.
// sl_usage and sl_useatr guard money: a value other than yes or no is named
// with what its reading as no means.
inline constexpr KnownSetting kStopLossKeys[] = {
    {"sl_usage", SettingForm::yes_no, "the stop-loss is off"},
    {"dustlimit_usdt", SettingForm::number},
    {"trend_short_drop_limit", SettingForm::number},
    {"sl_candlecount", SettingForm::whole},
    {"sl_side_tp", SettingForm::number},
    {"sl_skipcandles", SettingForm::whole},
    {"sl_useatr", SettingForm::yes_no, "the stop distances are in percent, not in average true ranges"},
    {"sl_loss", SettingForm::number},
    {"sl_side_sl", SettingForm::number},
    {"sl_factor", SettingForm::number}};

// One value a key.
SettingsGrid settings_grid(const StratConfig& config);
// Throws SettingsError for the first candidate (in the grid's order) that
// reads as a number that is not finite, then for the first value (in rule
// order, then candidate order) that breaks a rule.
void check_settings(const SettingsGrid& grid, const std::vector<SettingRule>& rules);

}  // namespace qz
