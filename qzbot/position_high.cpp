// The all-time high a held coin's stop-loss trails from, and its buy price:
// which coins count as held for them, the high raised by the newest candle,
// and the high and buy price of a position that ended let go.
#include <optional>

#include "qzbot/qzbot.h"
#include "qzstrat_base/price_view.h"

namespace qz {

bool QZBot::held_for_high(const QZPair& pair) const {
  const double amount = pair.getamount();
  if (!(amount > 0.0)) return false;
  // A coin without any price yet cannot be valued: it keeps its position
  // until it can be.
  const std::optional<double> price = PriceView(pair).newest();
  if (!price) return true;
  // Valued as the stop-loss values it (the newest price, carried over missing
  // candles) and with its comparison: a coin worth no more than the dust
  // limit is skipped by the stop-loss and the sell passes and bought again by
  // the buy passes. Such dust is what a sale rounded down to the exchange's
  // step leaves.
  return !(amount * *price <= dustlimit_usdt);
}

void QZBot::let_go_of_unheld(PairDict& pairs_in) {
  for (auto it = pairs_in.begin(); it != pairs_in.end(); ++it) {
    QZPair& pair = it.value();
    if (held_for_high(pair)) continue;
    pair.clearath();
    pair.setbuyprice(0.0);
  }
}

void QZBot::check_aths(PairDict& pairs_in) {
  let_go_of_unheld(pairs_in);
  for (auto it = pairs_in.begin(); it != pairs_in.end(); ++it) {
    QZPair& pair = it.value();
    if (held_for_high(pair)) pair.setath(pair.getlastprices().price_usdt);
  }
}

}  // namespace qz
