// One executeorders run's working values, shared by the steps of the run
// (the order list's pipeline, its venue, and the stop-loss's cancels before
// a sale).
#pragma once

#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qzexchange/qzexchange.h"

namespace qz {

struct QZExchange::Run {
  ExchangePairs* pairsdict = nullptr;
  QZPair* btcpair = nullptr;
  Balances mybalances;
  double maxspread = 0.0;
  double btcprice = 0.0;
  double balance_usdt = 0.0;
  double balance_btc = 0.0;
  std::vector<std::string> s_results;
  std::vector<std::int64_t> report_keys;         // per result line: the order whose final report it is, or 0
  std::map<std::string, std::string> bad_books;  // pair -> why its book was unusable this run
  // Why the balances could not be read: a later stop-loss sale goes out on
  // those read before; no other order is sent, and each says why.
  std::string balances_error;
  // The orders this run asked to cancel: their own lines name them.
  std::set<std::int64_t> cancels_asked;
  // Why BTC/USDT's ticker gives no BTC price this run ("" when it does).
  std::string btc_fault;
  // Whether this run read the markets again (a market was listed as not
  // trading: it may trade again).
  bool markets_read_again = false;
  // The pairs whose stop-loss sale's cancels of the bot's own orders were
  // not all confirmed: what those orders lock may be free within minutes.
  std::set<std::string> cancels_unconfirmed;
  // The order at hand is an owed stop-loss sale not sent yet: its lines
  // of why not go to the log only (QZExchange::set_owed_sales).
  bool quiet = false;
  // The stop-loss sales not sent this run for a reason that may pass.
  std::vector<HeldBackSale> held_back;
  // `o` was not sent (or sent and refused) for `why`: kept when it is a
  // stop-loss sale, with what the trader is told of it.
  void hold_back(const Order& o, HeldBackSale::Why why, std::string reason = "", std::string words = "");

  // BTC's price this run, when its ticker gave one.
  std::optional<double> btc_price() const {
    if (!btc_fault.empty() || !std::isfinite(btcprice) || !(btcprice > 0.0)) return std::nullopt;
    return btcprice;
  }

  // A paper fill of `filled` coins at `price` (in the pair's `quote`) moves
  // the pair: a buy adds to its amount and sets its buy price (kept in USDT;
  // none without a BTC price), a sale takes from it and clears the buy price
  // once nothing is held.
  void book_fill(QZPair& pair, const std::string& quote, Side side, double filled, double price) const {
    if (side == Side::buy) {
      pair.setamount(pair.getamount() + filled);
      if (quote == "USDT") {
        pair.setbuyprice(price);
      } else if (const std::optional<double> btc = btc_price()) {
        pair.setbuyprice(price * *btc);
      }
    } else {
      pair.setamount(pair.getamount() - filled);
      if (pair.getamount() == 0.0) pair.setbuyprice(0);
    }
  }
};

struct QZExchange::Order {
  TradeOrder* oneorder = nullptr;
  // Who placed it, and its type ("limit", or "market" for the chat's).
  Origin origin = Origin::strategy;
  std::string type = "limit";
  QZPair* onepair = nullptr;
  std::string pairname;
  std::string ordertype;     // the order's word, as the lines print it
  std::optional<Side> side;  // none for a word that is neither "buy" nor "sell"
  // The pair's currencies as its market names them; `is_btc` for BTC/USDT,
  // `is_coin` for a coin traded against BTC.
  std::string base;
  std::string quote;
  bool is_btc = false;
  bool is_coin = false;
  double orderamount = 0.0;
  double orderprice = 0.0;
  double ordercosts = 0.0;
  double curbid = 0.0;
  double curask = 0.0;
  double balance_coin = 0.0;
  double balance_coin_old = 0.0;
  OrderBook myorderbook;
  // Set by the buy and sell steps.
  BookCheck walk;
  TrackedOrder placement;   // what the venue placed, as the journal held it then (not sent until it did)
  bool book_short = false;  // the book did not cover the amount: nothing placed
  std::string refusal;      // why the order was not sent (an exchange limit)
  bool ticker_read = true;  // false: its ticker could not be read this run
  // The lines naming the bot's open sales that lock its coins.
  std::vector<std::string> locked;

  bool stoploss_sale() const { return side == Side::sell && origin == Origin::stoploss; }
  // One failed read does not leave a stop-loss sale for the next run.
  int read_tries() const { return stoploss_sale() ? kStopLossReadTries : 1; }
};

inline void QZExchange::Run::hold_back(const Order& o, HeldBackSale::Why why, std::string reason,
                                       std::string words) {
  if (o.stoploss_sale()) held_back.push_back({o.pairname, why, std::move(reason), std::move(words)});
}

namespace internal {

// The free amount of a currency; a currency the exchange lists no account
// for holds nothing (KuCoin lists only currencies the account has used).
inline double free_of(const Balances& balances, const std::string& currency) {
  auto it = balances.find(currency);
  return it == balances.end() ? 0.0 : it->second.free;
}

// What the account holds of a currency: coins locked in an open order are
// still its own.
inline double held_of(const Balances& balances, const std::string& currency) {
  auto it = balances.find(currency);
  return it == balances.end() ? 0.0 : it->second.free + it->second.used;
}

}  // namespace internal

}  // namespace qz
