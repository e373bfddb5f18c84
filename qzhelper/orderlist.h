// One short line naming the coins an order list sells and buys, for the bot's
// chat reports and the backtester's protocol:
//
//   sell ETH/BTC, buy ADA/BTC, sell xrp/btc  ->  "sells: ETH, XRP  buys: ADA"
//   no buy or sell on a /USDT or /BTC pair   ->  "-- no orders --"
//
// Sells always come first; coins keep their list order and are not merged.
// At qzhelper debug level exactly 1 every order and the result are printed.
#pragma once

#include <string>

#include "qzhelper/tradeorder.h"

namespace qz {

std::string hlp_orderlist2str(const OrderList& orderlist);

}  // namespace qz
