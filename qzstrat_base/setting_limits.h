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
  };
  struct Range {
    Kind kind;
    double low = 0.0;
    double high = 0.0;
  };
  static constexpr Range whole_from(double least) { return {Kind::whole_from, least, 0.0}; }
  static constexpr Range between(double low, double high) { return {Kind::between, low, high}; }
  static constexpr Range below(double high) { return {Kind::below, 0.0, high}; }

  std::string_view key;
  Range range;
  // What the refusal says after "setting '<key>' = '<value>': ".
  std::string_view why;
};

// The values as the settings page states them: "a whole number from 3",
// "a number, 0 to 1", "a finite number below 0".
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

// Appends `block` to `limits`.
inline void add_limits(std::vector<SettingLimit>& limits, std::span<const SettingLimit> block) {
  limits.insert(limits.end(), block.begin(), block.end());
}

}  // namespace qz
