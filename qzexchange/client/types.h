// What an exchange-API client answers, the same for every exchange.
//
//   qz::Markets m = client.load_markets();      // "ETH/BTC" -> Market, exchange order
//   qz::Ticker t = client.fetch_ticker("ETH/BTC");  t.bid, t.ask
//   qz::OrderBook b = client.fetch_order_book("ETH/BTC", 50);  b.asks[0] = {price, amount}
//   qz::OrderRecord o = client.create_order("ETH/BTC", "limit", qz::Side::buy, 1.5, 0.031);
//   o["status"] == "open"; o["filled"].is_null() when the exchange did not say
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qzhelper/ordered_map.h"

namespace qz {

// One market (pair) of the exchange. Increments and limits are decimal texts
// exactly as the exchange gives them ("0.00100000"), so that amounts and
// prices are rounded to them in decimal, not binary, arithmetic.
struct Market {
  std::string symbol;  // "ETH/BTC"
  std::string id;      // the exchange's own name: "ETHBTC", "ETH-BTC"
  std::string base;    // "ETH"
  std::string quote;   // "BTC"
  bool active = true;
  std::string amount_step;  // lot step; "" when the exchange gives none
  std::string price_tick;   // price tick; "" when none
  std::string min_amount;   // "" when none
  std::string min_cost;     // smallest amount x price; "" when none
  std::string max_amount;   // largest amount of one order; "" when none
  std::string max_price;    // highest price of one order; "" when none
};
using Markets = OrderedMap<std::string, Market>;

struct Ticker {
  std::string symbol;
  double bid = 0.0;
  double ask = 0.0;
};
using Tickers = OrderedMap<std::string, Ticker>;

struct BalanceEntry {
  double free = 0.0;
  double used = 0.0;
  double total = 0.0;
};
// Currency code -> amounts, in the exchange's order. Empty: no balances read.
using Balances = OrderedMap<std::string, BalanceEntry>;

// Funds of the account that the bot's orders never draw on (KuCoin's
// high-frequency trade account): where they are, in words, and what is held
// there (currencies with something held only).
struct UntradedFunds {
  std::string account;
  Balances held;
};

// One level: price, amount in the coin.
using BookLevel = std::array<double, 2>;
struct OrderBook {
  std::vector<BookLevel> asks;  // lowest price first
  std::vector<BookLevel> bids;  // highest price first
};

// One candle: start in epoch milliseconds, open, high, low, close, volume.
using Ohlcv = std::array<double, 6>;

// One order as a map: "id", "clientOrderId", "timestamp" (ms), "datetime"
// (ISO 8601, UTC), "symbol", "type", "side", "price", "amount", "filled"
// (null when unknown), "remaining", "cost" (the quote currency filled so far;
// null when the exchange did not say), "status" ("open", "closed", "canceled",
// "expired", "rejected").
using OrderRecord = nlohmann::ordered_json;

}  // namespace qz
