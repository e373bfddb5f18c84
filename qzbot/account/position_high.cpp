// The all-time high a held coin's stop-loss trails from, and its buy price:
// which coins count as held for them, the high raised by every candle since
// the coin is held (one that came late as well), and the high and buy price
// of a position that ended let go.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "qzbot/qzbot.h"
#include "qzstrat_base/is_price.h"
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
    high_since_.erase(it->first);
  }
}

void QZBot::raise_high_from(const std::string& pairname, QZPair& pair, std::int64_t since) {
  auto [it, fresh] = high_since_.try_emplace(pairname, since);
  it->second = std::min(it->second, since);
  if (!pair.has_coinarray()) return;
  const CandleView m = pair.coinarray();
  for (Eigen::Index r = 0; r < m.rows(); ++r) {
    if (m(r, 0) >= static_cast<double>(it->second) && is_price(m(r, 2))) pair.setath(m(r, 2));
  }
}

void QZBot::check_aths(PairDict& pairs_in) {
  let_go_of_unheld(pairs_in);
  std::int64_t checked_to = high_checked_to_;
  for (auto it = pairs_in.begin(); it != pairs_in.end(); ++it) {
    QZPair& pair = it.value();
    const std::int64_t newest = pair.getlastprices().time;
    checked_to = std::max(checked_to, newest);
    if (!held_for_high(pair)) continue;
    // A coin held since the last check was bought (or its order filled)
    // after it: its high counts the candles from the one that was newest
    // then. A candle filled in late lies after that one as well, so every
    // check takes in all of them; the backtester raises the high at every
    // candle alike.
    raise_high_from(it->first, pair, high_checked_to_ >= 0 ? high_checked_to_ : newest);
  }
  high_checked_to_ = checked_to;
}

Value QZBot::high_since_value(const std::string& pairname) const {
  auto it = high_since_.find(pairname);
  return it == high_since_.end() ? Value() : Value(it->second);
}

}  // namespace qz
