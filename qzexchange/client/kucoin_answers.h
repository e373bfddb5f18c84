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

// The "data" of a successful answer; throws the error an answer reports.
const nlohmann::json& data_of(const nlohmann::json& answer, const std::string& what);
void check_error(long status, const nlohmann::json& answer, const std::string& what);

// True for KuCoin's refusal for the request rate (code 429000), which may
// come with HTTP 200 or 429.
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
