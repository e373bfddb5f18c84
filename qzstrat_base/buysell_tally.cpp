#include "qzstrat_base/buysell_tally.h"

#include <variant>

namespace qz {

BuySellTally::BuySellTally(TradeAbstractStrategy& strat) : strat_(strat), counts_(&own_) {
  if (auto* held = std::get_if<BuySellCounts>(&strat_.strat_infoslot("buysell"))) counts_ = held;
}

void BuySellTally::count(const std::string& key) { ++(*counts_)[key]; }

void BuySellTally::store() {
  // Counts made in the stored map are stored already.
  if (counts_ != &own_) return;
  strat_.strat_addinfo("buysell", own_);
}

}  // namespace qz
