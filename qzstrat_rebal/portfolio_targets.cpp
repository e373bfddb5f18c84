/*
 * Checks the rebalancing settings one at a time. Each check returns the text of the first fault it
 * meets, or an empty string when the value can be used, so callers test for emptiness.
 */
#include "qzstrat_rebal/portfolio_targets.h"

#include <algorithm>

#include "qzhelper/strings.h"

namespace qz::rebal {

std::string stable_coin_fault(const std::string& coin_stable) {
  if (to_upper(coin_stable) == "USDT") return {};
  return "is not supported; the stable coin is the free USDT balance, so it must be USDT";
}

std::string stable_share_fault(double percent) {
  // NaN fails both comparisons and is refused as well.
  if (percent >= 0.0 && percent <= 100.0) return {};
  return "must be a percentage from 0 to 100";
}

std::string coins_fault(const std::vector<std::string>& coins,
                        const std::function<bool(const std::string&)>& has_pair) {
  for (auto it = coins.begin(); it != coins.end(); ++it) {
    if (it->empty()) return "has an empty coin name";
    // Searches only the names before this one, so the fault is reported at the second occurrence.
    if (std::find(coins.begin(), it, *it) != it) return "names the coin '" + *it + "' twice";
    // An empty has_pair skips this test, for callers that have no pairs yet.
    if (has_pair && !has_pair(*it)) return "names the coin '" + *it + "', which has no pair";
  }
  return {};
}

std::vector<std::string> portfolio_coins(const std::string& coins_var) {
  return split(to_upper(coins_var), "_");
}

std::string rangelist_fault(const std::string& rangelist) {
  const std::vector<std::string> names = split(to_upper(rangelist), " ");
  if (std::find(names.begin(), names.end(), "BTC/USDT") != names.end()) return {};
  return "must name the pair BTC/USDT: the rebalancing check reads its trend";
}

}  // namespace qz::rebal
