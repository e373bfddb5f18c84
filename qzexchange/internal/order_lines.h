// The result lines of orders the exchange holds or may hold, the same for an
// order just placed and for one followed up at a later run.
//
//   order: a sale of 0.099 ETH/BTC, 0.0495 filled, status "open", id 1001
//   qz::internal::order_line(order, "BTC", 0.03)
//   // "sell order for ETH/BTC: 0.0495 of 0.0990 filled, order still open, id 1001"
#pragma once

#include <string>

#include "qzexchange/order/order.h"

namespace qz::internal {

// "<b>bought</b> … , id …" for a filled order (its value from `cost`, else
// filled x `price` with "(at the order's price: the exchange did not tell the
// cost)" after it, in "btc" or "$" by the pair's `quote`); "… filled, order
// still open, id …" for an open one; "… filled, order cancelled, id …"
// (expired, rejected) for one that ended.
std::string order_line(const TrackedOrder& order, const std::string& quote, double price);

// The result line of an order of which nothing was placed, or that did not
// work: "… cancelled - order book too thin", "… cancelled - spread too big",
// "… sent, result unknown", "… didn't work".
std::string not_done_line(const std::string& type, const std::string& pairname, bool book_short,
                          bool spread_too_big, bool unknown);

// The result line of an order the exchange refused, with its words (as the
// client tells them, ready for the chat): "buy order for ETH/BTC didn't work
// - the exchange refused it (binance POST /api/v3/order: -1013 Filter
// failure: NOTIONAL)".
std::string refused_line(const std::string& side, const std::string& pairname, const std::string& words);

// The warning of an order that is not placed, on the console and in the log:
// "Warn - spread too big (…) for buying ETH/BTC".
void warn_not_placed(const std::string& reason, const std::string& side, const std::string& pairname);

// A wait as the console and the chat say it: whole seconds, rounded up.
std::string whole_seconds(double seconds);

// "buy order for ETH/BTC sent, result unknown, id …"
std::string unknown_line(const std::string& side, const std::string& pairname, const std::string& id);

}  // namespace qz::internal
