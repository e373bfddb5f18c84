// The one owner of the orders the account follows: every order the bot left
// open or of unknown fate (strategy, stop-loss, chat) and every order the
// exchange listed open at the start (the bot's own or placed outside it).
// It keeps the list in the store after every change, reads it back after a
// restart, and answers the questions the executor asks of it: does a buy of
// the bot's own stand for this coin, and what do open sales lock.
//
//   qz::OrderTracker tracker;
//   tracker.restore(&store);            // the orders an earlier run left followed
//   tracker.follow(order);              // kept in the store at once
//   if (const auto* b = tracker.pending_buy("ETH/BTC")) ...  // the bot's own buy stands
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "qzexchange/order.h"

namespace qz {

// What a follow-up learned was filled: a followed order that ended with coins
// filled, with its mean price in the pair's quote currency.
struct LateFill {
  std::string pairname;
  Side side = Side::buy;
  double filled = 0.0;
  double price = 0.0;
};

class OrderTracker {
 public:
  const std::vector<TrackedOrder>& orders() const { return orders_; }
  bool empty() const { return orders_.empty(); }

  // Starts following an order the exchange holds or may hold (one without
  // an id or client id cannot be looked up, and is not followed); kept in
  // the store. Unless its fate is unknown, it is open, or partly filled by
  // what it filled.
  void follow(TrackedOrder order);
  // The orders still followed after a pass over them; kept when `changed`
  // or when the list shrank.
  void replace(std::vector<TrackedOrder> still, bool changed);
  // The followed order with this id, or with this client id; nullptr when none.
  TrackedOrder* find(const std::string& id, const std::string& client_id);
  // Writes the list to the store; a store that fails is reported on the
  // console and in the log, and the orders stay followed in memory.
  void keep();

  // From here on every change is written to `store`, and the orders it
  // kept are followed again (each said once on the console: "following the
  // sell order 1000 for ETH/BTC again, as before the restart"). The store
  // must outlive the tracker.
  void restore(OrderStore* store);

  // The bot's own followed buy that keeps a second buy off this pair, or
  // nullptr. Sales are never held back, and orders placed outside the bot
  // hold back nothing.
  const TrackedOrder* pending_buy(const std::string& pairname) const;
  // "sell order for ETH/BTC: 1 ETH locked in order 1000, not sold", one per
  // followed sale of the pair that the exchange holds with coins unfilled.
  std::vector<std::string> locked_lines(const std::string& pairname) const;

  void add_late_fill(LateFill fill) { late_fills_.push_back(std::move(fill)); }
  std::vector<LateFill> take_late_fills() { return std::exchange(late_fills_, {}); }

 private:
  std::vector<TrackedOrder> orders_;
  std::vector<LateFill> late_fills_;
  OrderStore* store_ = nullptr;
};

}  // namespace qz
