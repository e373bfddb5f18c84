// Putting an order into a check's order list so that no order ever stands
// right behind one for the same pair.
//
//   qz::OrderList orders;
//   qz::qz_addorder(orders, qz::TradeOrder("BTC/USDT", "sell", 0.5, 20000.0, -1.0, qz::TradeOrder::NOTHING));
//   qz::qz_addorder(orders, qz::TradeOrder("BTC/USDT", "buy", 0.3, 20000.0, -1.0, qz::TradeOrder::NOTHING));
//   // orders == { BTC/USDT sell 0.2 at 20000.0 }
//
// Only the last order of the list is looked at. Same side: the amounts add up.
// Opposite sides: the larger amount wins and keeps the difference, equal
// amounts cancel and both orders are gone. A combined order keeps the price,
// costs and flags of the order that was in the list first; the new order is
// never changed. Amounts are plain numbers here: 0 and -1 are added and
// compared like any other.
#pragma once

#include "qzhelper/tradeorder.h"

namespace qz {

// Appends `neworder` or combines it into the last order of `orderlist`;
// returns `orderlist`. From `dbg_level` 4 on (the calling library's debug
// level) the combination is printed.
OrderList& qz_addorder(OrderList& orderlist, const TradeOrder& neworder, int dbg_level = 1);

// Whether the two orders' amounts add up: both name one side. A text other
// than "buy" and "sell" names none and matches nothing, not even the same
// text, so such an order nets out against the other.
inline bool same_side(const TradeOrder& a, const TradeOrder& b) { return a.side() && a.side() == b.side(); }

}  // namespace qz
