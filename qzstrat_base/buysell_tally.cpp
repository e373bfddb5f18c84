#include "qzstrat_base/buysell_tally.h"

#include <utility>
#include <variant>

namespace qz {

BuySellTally::BuySellTally(TradeAbstractStrategy& strat) : strat_(strat), counts_(&own_) {
  strat_.strat_getoneinfo("buysell");
  auto it = strat_.stratinfo.find("buysell");
  if (it != strat_.stratinfo.end()) {
    if (auto* held = std::get_if<BuySellCounts>(&it.value())) counts_ = held;
  }
}

void BuySellTally::count(const std::string& key) { ++(*counts_)[key]; }

void BuySellTally::store() {
  BuySellCounts copy = *counts_;
  strat_.strat_addinfo("buysell", std::move(copy));
}

}  // namespace qz
