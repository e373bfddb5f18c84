// KuCoin spot answers read into the unified types. Every answer is
// {"code": "200000", "data": ...}; any other code is an error, even with HTTP
// 200. Each function checks what it reads and throws BadResponse (or the
// mapped error); kucoin_answers_fuzz.cpp runs them on any input.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qzexchange/client/types.h"

namespace qz::kucoin {

// Exchange id ("ETH-BTC") -> unified symbol, "" when unknown.
using SymbolLookup = std::function<std::string(const std::string&)>;

// What an error answer says of the request that got it, as KuCoin's
// documentation (or its live answer, where the pages give no words) tells.
enum class AnswerClass {
  refused,        // not carried out: an order rule, the account's, the pair's or the interface's state
  key_refused,    // the key, its signature, pass phrase, address, permission or time stamp
  bad_symbol,     // no such market
  market_closed,  // the market takes no orders now
  funds,          // not enough free funds (an earlier copy of the request may have taken them)
  repeated_id,    // the clientOid an active order holds (that order may be the one sent)
  rate,           // the request rate: refused before it was looked at
  order_gone,     // the order is not there (or no longer one that can be cancelled)
  unknown,        // the server's fault: the request may have been carried out
};

// One documented error answer of the order endpoints (placing, cancelling,
// looking up). A code that stands for several answers is told apart by
// `match`, a part of the message ("" for the code's other messages).
struct DocumentedAnswer {
  const char* code;
  const char* match;
  const char* message;  // the words published with it
  int http_status;      // the HTTP status it comes with
  AnswerClass answer_class;
  const char* source;  // the page that publishes it
};

// Every documented answer, in the order they are read: the rows of one code
// with a `match` before the one without.
const std::vector<DocumentedAnswer>& documented_answers();
// The row an answer of `code` with `message` is, or none: an answer no row
// names stays unknown.
const DocumentedAnswer* documented_answer(const std::string& code, const std::string& message);

// The "data" of a successful answer; throws the error an answer reports.
const nlohmann::json& data_of(const nlohmann::json& answer, const std::string& what);
// Throws the error of the class documented_answer gives an answer's code
// and message. An HTTP status of 500 or more, or a code no row names, is an
// ExchangeError that leaves the request's fate open (ExchangeNotAvailable
// for the server's fault); such a code under HTTP 401 refuses the key.
void check_error(long status, const nlohmann::json& answer, const std::string& what);

// True for KuCoin's refusals for the request rate (the table's rate class:
// 429000, which may come with HTTP 200 or 429, and one endpoint's 200002).
bool refuses_for_rate(const nlohmann::json& answer);
// The code of such a refusal: "429000" or "200002"; "" for any other answer.
std::string rate_refusal_code(const nlohmann::json& answer);

Markets parse_markets(const nlohmann::json& data);                                     // /api/v2/symbols
Tickers parse_all_tickers(const nlohmann::json& data, const SymbolLookup& symbol_of);  // allTickers
Ticker parse_level1(const nlohmann::json& data, const std::string& symbol);            // orderbook/level1
// The accounts of `type` ("trade": also one that names no type;
// "trade_hf": the high-frequency trade account's).
Balances parse_accounts(const nlohmann::json& data, std::string_view type = "trade");  // accounts
// Candles arrive newest first as [time (s), open, close, high, low, volume, turnover];
// the result is oldest first in ms, open, high, low, close, volume.
std::vector<Ohlcv> parse_candles(const nlohmann::json& data);
OrderBook parse_level2(const nlohmann::json& data, int depth);
OrderRecord parse_order(const nlohmann::json& data, const SymbolLookup& symbol_of);
std::vector<OrderRecord> parse_order_page(const nlohmann::json& data, const SymbolLookup& symbol_of);

}  // namespace qz::kucoin
