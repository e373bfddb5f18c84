// The "buysell" counts a check counts its sales into.
//
//   qz::BuySellTally tally(strat);          // leaves "buysell" in the info store
//   tally.count("buy_bull,sell_bear");
//   if (backtest) tally.store();
//
// The counts are the map in the info store when it holds one (counted in
// place, as the stored map itself is handed out), else a map of the check's
// own that only store() keeps.
#pragma once

#include <string>

#include "qzstrat_base/strategy.h"
#include "qzstrat_base/strategy_types.h"

namespace qz {

class BuySellTally {
 public:
  // Reading leaves the store holding "buysell" (with no value when it had none).
  explicit BuySellTally(TradeAbstractStrategy& strat);
  BuySellTally(const BuySellTally&) = delete;
  BuySellTally& operator=(const BuySellTally&) = delete;

  void count(const std::string& key);
  BuySellCounts& counts() { return *counts_; }
  // Stores (a copy of) the counts under "buysell" (backtests only).
  void store();

 private:
  TradeAbstractStrategy& strat_;
  BuySellCounts own_;
  BuySellCounts* counts_;
};

}  // namespace qz
