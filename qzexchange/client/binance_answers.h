// Binance spot (REST v3) answers read into the unified types. Each function
// checks what it reads and throws BadResponse (or the mapped error) for an
// answer it cannot read; binance_answers_fuzz.cpp runs them on any input.
#pragma once

#include <functional>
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
// Throws the error that an answer with {"code": ..., "msg": ...} or an error status reports.
void check_error(long status, const nlohmann::json& answer, const std::string& what);

}  // namespace qz::binance
