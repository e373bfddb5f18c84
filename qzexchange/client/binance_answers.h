// Binance spot (REST v3) answers read into the unified types. Each function
// checks what it reads and throws BadResponse (or the mapped error) for an
// answer it cannot read; binance_answers_fuzz.cpp runs them on any input.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qzexchange/client/types.h"

namespace qz::binance {

// Exchange id ("ETHBTC") -> unified symbol, "" when unknown.
using SymbolLookup = std::function<std::string(const std::string&)>;

// /api/v3/exchangeInfo: the markets with their PRICE_FILTER, LOT_SIZE and (MIN_)NOTIONAL rules.
Markets parse_markets(const nlohmann::json& answer);
// /api/v3/ticker/bookTicker, all pairs (entries of unknown symbols are left out).
Tickers parse_book_tickers(const nlohmann::json& answer, const SymbolLookup& symbol_of);
Ticker parse_book_ticker(const nlohmann::json& answer, const std::string& symbol);
// /api/v3/account
Balances parse_account(const nlohmann::json& answer);
// /api/v3/klines
std::vector<Ohlcv> parse_klines(const nlohmann::json& answer);
// /api/v3/depth, at most `depth` levels a side
OrderBook parse_depth(const nlohmann::json& answer, int depth);
// /api/v3/order (placed, looked up, cancelled) and the entries of /api/v3/openOrders
OrderRecord parse_order(const nlohmann::json& answer, const SymbolLookup& symbol_of);
// Throws the error that an answer with {"code": ..., "msg": ...} or an error status reports:
// the class of its row in documented_errors(); a code (or a message of a
// shared code) not there, and any answer with a 5xx status, leave the
// request's fate open (ExchangeNotAvailable, or ExchangeError).
void check_error(long status, const nlohmann::json& answer, const std::string& what);

// What an error the exchange documents says of the request it answers.
enum class ErrorClass {
  refused,         // a request or order rule: nothing was done (InvalidOrder)
  refused_key,     // the key, its rights or the signature (AuthenticationError)
  refused_symbol,  // the symbol (BadSymbol)
  refused_time,    // the time stamp, outside the window (RequestRefused)
  funds,           // the account cannot pay (InsufficientFunds)
  repeated_id,     // the client order id is held by an order (DuplicateOrder)
  market_closed,   // the market is not trading (MarketClosed)
  rate,            // the request rate (RateLimitExceeded)
  not_found,       // no such order (OrderNotFound)
  unknown,         // carried out or not, the exchange does not know (ExchangeNotAvailable)
};

// One documented error: its code, its documented words, whether those words
// decide its class (a code the exchange gives several meanings: the row
// whose words the answer's are, else the code's row whose words do not
// decide), the HTTP status the exchange sends it with, its class, and where
// the exchange documents it.
struct DocumentedError {
  std::int64_t code;
  const char* msg;
  bool by_msg;
  int status;
  ErrorClass error_class;
  const char* page;
};

// Every error the exchange documents for its new-order, cancel and order
// look-up endpoints (/api/v3/order), in one table: check_error classes
// from it alone.
std::span<const DocumentedError> documented_errors();
// The row an answer's code and message fall in; none when neither is there.
const DocumentedError* documented_error(std::int64_t code, const std::string& msg);

}  // namespace qz::binance
