/*
 * Renders the buy and sell counts from a strategy's info store as text and returns them together
 * with the counts.
 */
#include "qzstrat_base/buysell_overview.h"

#include <string>
#include <variant>

#include "qzhelper/pyformat.h"

namespace qz {

InfoStore buysell_overview(TradeAbstractStrategy& strat) {
  InfoValue stored = strat.strat_getoneinfo("buysell");
  BuySellCounts counts;
  if (auto* c = std::get_if<BuySellCounts>(&stored)) counts = *c;
  std::string text = "Overview about buys and sells:\n";
  for (const auto& [key, count] : counts) text += pyfmt("{0:s}: {1:d}\n", key, count);
  InfoStore result;
  result.insert_or_assign("text", std::move(text));
  // The text is complete by now, so the counts can be moved.
  result.insert_or_assign("buysell", std::move(counts));
  return result;
}

}  // namespace qz
