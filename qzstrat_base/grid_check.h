// The check of a grid of candidates, whose sets the backtester draws
// (settings_check.h checks one set): a pair of trend-window bounds that
// gives a search no window it can run (`len_min = 48` with `len_max = 48`:
// the straight-line search the same bounds feed has none) leaves out the
// combinations that hold it instead of refusing the whole grid, as long as
// those two keys keep a pair of candidates that every search runs. Every
// other rule, and a pair of keys with no pair left, refuses as
// check_settings does, in the same order.
//
//   const std::vector<qz::LeftOutBounds> left_out = qz::check_strategy_grid(strat, grid);
//   for (const auto& b : left_out) print(b.min_key + " = " + b.min_value + " with " + ...);
#pragma once

#include <string>
#include <vector>

#include "qzstrat_base/settings_check.h"

namespace qz {

class TradeAbstractStrategy;

// A pair of bound candidates that the grid's sets leave out, with the
// refusal a set of them would get (without "setting '<key>' = '<value>': ").
struct LeftOutBounds {
  std::string min_key, min_value, max_key, max_value;
  std::string why;
  bool operator==(const LeftOutBounds&) const = default;
};

// check_settings over a grid, leaving bound pairs out as said above.
std::vector<LeftOutBounds> check_grid_settings(const SettingsGrid& grid,
                                               const std::vector<SettingRule>& rules);

// The rules strat_checksettings checks, in its order: the schedule's, the
// strategy's own, its limits, the number rules of its keys.
std::vector<SettingRule> strategy_rules(const TradeAbstractStrategy& strat);

// check_grid_settings with the strategy's rules.
std::vector<LeftOutBounds> check_strategy_grid(const TradeAbstractStrategy& strat, const SettingsGrid& grid);

}  // namespace qz
