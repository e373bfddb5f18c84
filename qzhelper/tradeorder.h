// One order that a strategy or the stop-loss check wants executed, and the
// order list that carries a check's orders to an executor.
//
//   qz::TradeOrder o("ETH/BTC", "sell", 0.0, 0.0, -1.0, qz::TradeOrder::IMMEDIATELY);
//   auto [flags, value] = o.getflags();   // (1, 0.0)
//
// A plain record: the constructor stores its arguments unchanged. The meaning
// of 0 and -1 in the amounts (whole holding, market price, not given) is the
// executors' convention, not the record's.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qzhelper/side.h"

namespace qz {

struct TradeOrder {
  // Flag codes. They are whole codes compared for equality, not bit masks.
  static constexpr int NOTHING = 0;
  static constexpr int IMMEDIATELY = 1;  // sell whatever the order-book spread
  static constexpr int TRAILING = 8;

  TradeOrder(std::string orderpairname, std::string ordertype, double orderamount, double orderprice,
             double ordercosts, int flags)
      : orderpairname(std::move(orderpairname)),
        ordertype(std::move(ordertype)),
        orderamount(orderamount),
        orderprice(orderprice),
        ordercosts(ordercosts),
        flags(flags) {}

  // The side its text names; none for a text other than "buy" and "sell"
  // (case counts). Decisions read this, the text goes into messages and files.
  std::optional<Side> side() const { return side_of(ordertype); }

  std::pair<int, double> getflags() const { return {flags, flag_value}; }
  void setflags(int myflags, double myflagvalue) {
    flags = myflags;
    flag_value = myflagvalue;
  }

  std::string orderpairname;  // "ETH/BTC", as the exchange spells it
  std::string ordertype;      // "buy" or "sell"
  double orderamount;         // coin amount; sell: 0 = whole holding; -1 = derive from costs
  double orderprice;          // limit price; 0 = current market price
  double ordercosts;          // amount x price; -1 = derive from amount
  int flags;
  double flag_value = 0.0;
};

// A check's orders, in the order they were created; the list owns them.
using OrderList = std::vector<TradeOrder>;

}  // namespace qz
