// The money side of a strategy's buy pass, the same in every strategy that
// buys coins with BTC: what the pass may spend, what one coin gets, and the
// BTC purchase that pays for the chosen coins.
//
//   auto btc_price = qz::buy_btc_price(btcpair, "strat_execute_buy", dbg_module, *logger);
//   if (!btc_price) return balance_usdt;                     // no buys in this check
//   double possible = qz::buy_money_possible(balance_usdt, btcpair.getamount(), *btc_price);
//   double budget = qz::coin_buy_budget(buybalance_usdt, possible);
//   ...
//   balance_usdt = qz::add_btc_funding(orderlist, {btcpair, btc_needed, n, balance_usdt, dustlimit,
//                                                  trend_btc, dbg_module, lib_dbg, *logger, true});
//
// Coins are bought with BTC: the purchase stands in the order list before
// the coin buys, and the coin buys count on the BTC it will bring.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <spdlog/logger.h>

#include "qzhelper/tradeorder.h"
#include "qzpairs/qzpair.h"

namespace qz {

// The newest "BTC/USDT" price when it is positive. Otherwise nothing can be
// valued or funded in this check: the reason is printed (debug level 1 on)
// and logged as a warning naming `who`, and the answer is no value.
std::optional<double> buy_btc_price(const QZPair& btcpair, std::string_view who, int dbg_module,
                                    spdlog::logger& log);

// Free USDT plus 98 % of the held BTC at the BTC price.
inline double buy_money_possible(double balance_usdt, double btc_held, double btc_price_usdt) {
  return balance_usdt + (btc_held * 0.98) * btc_price_usdt;
}

// The USDT a chosen coin gets: the planned amount, or 98 % of what is left
// when that is not more than the planned amount.
inline double coin_buy_budget(double buybalance_usdt, double balance_usdt_possible) {
  return buybalance_usdt >= balance_usdt_possible ? 0.98 * balance_usdt_possible : buybalance_usdt;
}

struct BtcFunding {
  QZPair& btcpair;
  double btc_needed = 0.0;
  std::int64_t no_coins_to_buy = 0;
  double balance_usdt = 0.0;
  double dustlimit_usdt = 0.0;
  double trend_btc = 0.0;
  int dbg_module = 0;  // the strategy object's level: console lines
  int lib_dbg = 1;     // the library's level: qz_addorder
  spdlog::logger& log;
  // Never plan the purchase for more USDT than is free: cap it at the free
  // USDT and drop it when the cap is worth less than the dust limit.
  bool cap_at_free_usdt = false;
};

// Prints (level 1) and logs the BTC needed for the chosen coins; when the
// held BTC is short of it, merges a "BTC/USDT" buy of 1.005 x the shortfall
// (raised to the dust limit's worth when worth less) into `orderlist`, prints
// and logs it, and returns the free USDT less its cost; else `balance_usdt`.
// The BTC price must be positive (buy_btc_price).
double add_btc_funding(OrderList& orderlist, const BtcFunding& f);

}  // namespace qz
