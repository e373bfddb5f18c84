// The limits of single settings, one row a key: what both programs keep when
// they load a strategy's settings (settings_check.h turns each row into a
// rule), and what the settings page (docs/configuration.md) states as the
// key's values, word for word (limit_text; a test holds the page to it).
//
//   inline constexpr qz::SettingLimit kLimits[] = {
//       {"ema_short", qz::SettingLimit::whole_from(1), "is no window length (a whole number from 1)"}};
//   qz::limit_text(kLimits[0])   // "a whole number from 1"
//
// A row whose key a set does not hold is left out: a missing key fails where
// the strategy reads it (or at load, as strategy_keys.h says).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

struct SettingLimit {
  enum class Kind {
    whole_from,  // a whole number from `low`
    between,     // a number from `low` to `high`, both included
    below,       // a finite number below `high`
    percent,     // percent ("20" or "20%"), from `low`; more than `high` counts as `high`
  };
  struct Range {
    Kind kind;
    double low = 0.0;
    double high = 0.0;
  };
  static constexpr Range whole_from(double least) { return {Kind::whole_from, least, 0.0}; }
  static constexpr Range between(double low, double high) { return {Kind::between, low, high}; }
  static constexpr Range below(double high) { return {Kind::below, 0.0, high}; }
  static constexpr Range percent(double low, double cap) { return {Kind::percent, low, cap}; }

  std::string_view key;
  Range range;
  // What the refusal says after "setting '<key>' = '<value>': ".
  std::string_view why;
};

// The values as the settings page states them: "a whole number from 3",
// "a number, 0 to 1", "a finite number below 0", "percent, 0 to 50 (more
// counts as 50)".
std::string limit_text(const SettingLimit& limit);

// The stop-loss check's limits (qzstrat_base/stoploss.cpp), which every
// strategy keeps: the two stop distances below 0 and at least 3 closes for
// the parabola of BTC's trend test.
inline constexpr SettingLimit kStopLossLimits[] = {
    {"sl_loss", SettingLimit::below(0),
     "a stop distance must be below 0: the stop lies that far below the all-time high (-5 is 5 % below it, "
     "or "
     "5 average moves with sl_useatr = yes)"},
    {"sl_side_sl", SettingLimit::below(0),
     "a stop distance must be below 0: the stop lies that far below the all-time high (-5 is 5 % below it, "
     "or "
     "5 average moves with sl_useatr = yes)"},
    {"sl_candlecount", SettingLimit::whole_from(3),
     "must be at least 3: the stop-loss check fits BTC's trend as a parabola through that many closes, and "
     "fewer do not determine one"}};

// The r2 a short trend needs (range_coins.h), which every strategy reads:
// above 1 no trend has it, and the short trend would silently be off.
inline constexpr SettingLimit kTrendShortLimits[] = {
    {"trend_short_min_r2", SettingLimit::between(0, 1), "is outside 0 to 1, where every r2 lies"}};

// The reinvest exponent (reinvest.h) of the strategies that scale their buy
// budget by it: below 0 it would read as 0, the budget no longer following
// the account.
inline constexpr SettingLimit kReinvestLimits[] = {
    {"reinvest", SettingLimit::percent(0, 50),
     "is no percentage from 0 (more than 50 counts as 50): below 0 the buy budget would not follow the "
     "account at all"}};

// Appends `block` to `limits`.
inline void add_limits(std::vector<SettingLimit>& limits, std::span<const SettingLimit> block) {
  limits.insert(limits.end(), block.begin(), block.end());
}

}  // namespace qz
