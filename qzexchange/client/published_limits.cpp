#include "qzexchange/client/published_limits.h"

#include <algorithm>

#include "qzhelper/convert.h"
#include "qzhelper/strings.h"

namespace qz {

namespace {

bool has(const Params& query, const std::string& key) {
  return std::any_of(query.begin(), query.end(), [&](const auto& p) { return p.first == key; });
}

std::string value_of(const Params& query, const std::string& key) {
  for (const auto& [k, v] : query) {
    if (k == key) return v;
  }
  return "";
}

// Binance spot. The limits are those exchangeInfo's "rateLimits" lists and
// the page "LIMITS" describes (developers.binance.com/docs/binance-spot-api-docs/rest-api/limits):
// REQUEST_WEIGHT 6000 per 1 MINUTE (per IP), ORDERS 50 per 10 SECOND and
// 160,000 per 1 DAY (per account), RAW_REQUESTS 61,000 per 5 MINUTE. Every
// answer tells the weight used in X-MBX-USED-WEIGHT-1M and an order's answer
// the orders counted in X-MBX-ORDER-COUNT-10S and X-MBX-ORDER-COUNT-1D.
LimitCharges binance_charges(const std::string& method, const std::string& path, const Params& query) {
  auto weight = [](double w) { return LimitCharges{{"REQUEST_WEIGHT", w}, {"RAW_REQUESTS", 1}}; };
  // rest-api/general-endpoints: "Check server time" 1, "Exchange information" 20.
  if (path == "/api/v3/time") return weight(1);
  if (path == "/api/v3/exchangeInfo") return weight(20);
  // rest-api/market-data-endpoints: "Order book" by its limit (1-100: 5,
  // 101-500: 25, 501-1000: 50, 1001-5000: 250), "Kline/Candlestick data" 2,
  // "Symbol order book ticker" 2 for one symbol, 4 for all.
  if (path == "/api/v3/depth") {
    const std::string limit = value_of(query, "limit");
    const std::int64_t n = limit.empty() ? 100 : to_int(limit);
    return weight(n <= 100 ? 5 : n <= 500 ? 25 : n <= 1000 ? 50 : 250);
  }
  if (path == "/api/v3/klines") return weight(2);
  if (path == "/api/v3/ticker/bookTicker") return weight(has(query, "symbol") ? 2 : 4);
  // rest-api/trading-endpoints: "New order" 1 and one order counted against
  // each ORDERS limit, "Cancel order" 1.
  if (path == "/api/v3/order" && method == "POST") {
    LimitCharges c = weight(1);
    c.emplace_back("ORDERS_10S", 1);
    c.emplace_back("ORDERS_1D", 1);
    return c;
  }
  if (path == "/api/v3/order" && method == "DELETE") return weight(1);
  // rest-api/account-endpoints: "Account information" 20, "Query order" 4,
  // "Current open orders" 6 for one symbol and 80 for all, "All orders" 20.
  if (path == "/api/v3/account") return weight(20);
  if (path == "/api/v3/order") return weight(4);
  if (path == "/api/v3/openOrders") return weight(has(query, "symbol") ? 6 : 80);
  if (path == "/api/v3/allOrders") return weight(20);
  return {};
}

// KuCoin spot. Its requests draw on resource pools by weight (rate limit
// 2.0, www.kucoin.com/docs/basic-info/request-rate-limit/rest-api; the
// smallest quotas, of VIP level 0): Spot 4000, Management 2000 and Public
// 2000 per 30 s, each endpoint's weight as its page states it. Some private
// endpoints keep a limit of their own per account, refused with 200002 (the
// same page's "Rate limit 1.0", with the figures of the older API
// documentation, docs.kucoin.com, "REQUEST RATE LIMIT" of each endpoint):
// "List Orders" 30, "Place a new order" 45 and "Cancel an order" 60 times
// per 3 s.
LimitCharges kucoin_charges(const std::string& method, const std::string& path, const Params&) {
  auto pool = [](const char* name, double w) { return LimitCharges{{name, w}}; };
  auto with = [](LimitCharges c, const char* name) {
    c.emplace_back(name, 1);
    return c;
  };
  // Public pool: "Get All Symbols" 4, "Get All Tickers" 15, "Get Ticker"
  // (level 1) 2, "Get Part OrderBook" 2 whatever its size (level2_20 and
  // level2_100 alike: www.kucoin.com/docs-new/api-3470165, weight 2 in the
  // PUBLIC pool), "Get Klines" 3, "Get Server Time" 3.
  if (path == "/api/v2/symbols") return pool("PUBLIC", 4);
  if (path == "/api/v1/market/allTickers") return pool("PUBLIC", 15);
  if (path == "/api/v1/market/orderbook/level1") return pool("PUBLIC", 2);
  if (path == "/api/v1/market/orderbook/level2_20" || path == "/api/v1/market/orderbook/level2_100")
    return pool("PUBLIC", 2);
  if (path == "/api/v1/market/candles") return pool("PUBLIC", 3);
  if (path == "/api/v1/timestamp") return pool("PUBLIC", 3);
  // Management pool: "Get Account List - Spot" 5.
  if (path == "/api/v1/accounts") return pool("MANAGEMENT", 5);
  // Spot pool: "Add Order - Old" 2, "Get Order List - Old" 2, "Get Order By
  // OrderId - Old" 2, "Get Order By ClientOid - Old" 3, "Cancel Order By
  // OrderId - Old" 3, "Cancel Order By ClientOid - Old" 3
  // (www.kucoin.com/docs-new/api-3470344; the older page's 5 is no longer
  // what the exchange counts).
  if (path == "/api/v1/orders" && method == "POST") return with(pool("SPOT", 2), "PLACE_ORDER");
  if (path == "/api/v1/orders" && method == "GET") return with(pool("SPOT", 2), "LIST_ORDERS");
  if (starts_with(path, "/api/v1/orders/") && method == "GET") return pool("SPOT", 2);
  if (starts_with(path, "/api/v1/orders/") && method == "DELETE")
    return with(pool("SPOT", 3), "CANCEL_ORDER");
  if (starts_with(path, "/api/v1/order/client-order/") && method == "GET") return pool("SPOT", 3);
  if (starts_with(path, "/api/v1/order/client-order/") && method == "DELETE") return pool("SPOT", 3);
  return {};
}

}  // namespace

const LimitTable& binance_limits() {
  static const LimitTable table{{{"REQUEST_WEIGHT", 6000, 60, "X-MBX-USED-WEIGHT-1M"},
                                 {"RAW_REQUESTS", 61'000, 300, ""},
                                 {"ORDERS_10S", 50, 10, "X-MBX-ORDER-COUNT-10S"},
                                 {"ORDERS_1D", 160'000, 86'400, "X-MBX-ORDER-COUNT-1D"}},
                                binance_charges};
  return table;
}

const LimitTable& kucoin_limits() {
  // Every answer tells what is left of the pool the request drew on and
  // when its window starts afresh (gw-ratelimit-remaining, by weight, and
  // gw-ratelimit-reset, in milliseconds); another program of the account
  // draws on the same pools.
  static const LimitTable table{{{"SPOT", 4000, 30, "", "gw-ratelimit-remaining", "gw-ratelimit-reset"},
                                 {"MANAGEMENT", 2000, 30, "", "gw-ratelimit-remaining", "gw-ratelimit-reset"},
                                 {"PUBLIC", 2000, 30, "", "gw-ratelimit-remaining", "gw-ratelimit-reset"},
                                 {"LIST_ORDERS", 30, 3, ""},
                                 {"PLACE_ORDER", 45, 3, ""},
                                 {"CANCEL_ORDER", 60, 3, ""}},
                                kucoin_charges};
  return table;
}

}  // namespace qz
