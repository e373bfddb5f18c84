// The limits each exchange publishes, and what each request the clients make
// counts against them.
#include "qzexchange/client/published_limits.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qz::LimitCharges;

std::string limits_text(const qz::LimitTable& t) {
  std::string out;
  for (const qz::PublishedLimit& l : t.limits) {
    out += l.name + " " + std::to_string(static_cast<int>(l.capacity)) + "/" +
           std::to_string(static_cast<int>(l.window_seconds)) + "s" +
           (l.used_header.empty() ? "" : " " + l.used_header) + "; ";
  }
  return out;
}

TEST(PublishedLimits, TheExchangesLimits) {
  EXPECT_EQ(limits_text(qz::binance_limits()),
            "REQUEST_WEIGHT 6000/60s X-MBX-USED-WEIGHT-1M; RAW_REQUESTS 61000/300s; "
            "ORDERS_10S 50/10s X-MBX-ORDER-COUNT-10S; ORDERS_1D 160000/86400s X-MBX-ORDER-COUNT-1D; ");
  EXPECT_EQ(limits_text(qz::kucoin_limits()),
            "SPOT 4000/30s; MANAGEMENT 2000/30s; PUBLIC 2000/30s; LIST_ORDERS 30/3s; PLACE_ORDER 45/3s; "
            "CANCEL_ORDER 60/3s; ");
}

struct Row {
  const char* venue;
  const char* method;
  std::string path;
  qz::Params query;
  LimitCharges expected;
};

// Every request the clients make, as they make it.
TEST(PublishedLimits, WhatEachRequestCounts) {
  auto w = [](double weight) { return LimitCharges{{"REQUEST_WEIGHT", weight}, {"RAW_REQUESTS", 1}}; };
  const LimitCharges new_order{
      {"REQUEST_WEIGHT", 1}, {"RAW_REQUESTS", 1}, {"ORDERS_10S", 1}, {"ORDERS_1D", 1}};
  const Row rows[] = {
      {"binance", "GET", "/api/v3/time", {}, w(1)},
      {"binance", "GET", "/api/v3/exchangeInfo", {}, w(20)},
      {"binance", "GET", "/api/v3/ticker/bookTicker", {}, w(4)},
      {"binance", "GET", "/api/v3/ticker/bookTicker", {{"symbol", "ETHBTC"}}, w(2)},
      {"binance", "GET", "/api/v3/klines", {{"symbol", "ETHBTC"}, {"interval", "1h"}}, w(2)},
      {"binance", "GET", "/api/v3/depth", {{"symbol", "ETHBTC"}, {"limit", "100"}}, w(5)},
      {"binance", "GET", "/api/v3/depth", {{"symbol", "ETHBTC"}, {"limit", "500"}}, w(25)},
      {"binance", "GET", "/api/v3/depth", {{"symbol", "ETHBTC"}, {"limit", "1000"}}, w(50)},
      {"binance", "GET", "/api/v3/depth", {{"symbol", "ETHBTC"}, {"limit", "5000"}}, w(250)},
      {"binance", "GET", "/api/v3/account", {}, w(20)},
      {"binance", "POST", "/api/v3/order", {{"symbol", "ETHBTC"}}, new_order},
      {"binance", "GET", "/api/v3/order", {{"symbol", "ETHBTC"}, {"orderId", "1"}}, w(4)},
      {"binance", "DELETE", "/api/v3/order", {{"symbol", "ETHBTC"}, {"origClientOrderId", "qz1"}}, w(1)},
      {"binance", "GET", "/api/v3/openOrders", {{"symbol", "ETHBTC"}}, w(6)},
      {"binance", "GET", "/api/v3/openOrders", {}, w(80)},
      {"binance", "GET", "/api/v3/allOrders", {{"symbol", "ETHBTC"}}, w(20)},
      {"binance", "GET", "/api/v3/unknown", {}, {}},
      {"kucoin", "GET", "/api/v2/symbols", {}, {{"PUBLIC", 4}}},
      {"kucoin", "GET", "/api/v1/market/allTickers", {}, {{"PUBLIC", 15}}},
      {"kucoin", "GET", "/api/v1/market/orderbook/level1", {}, {{"PUBLIC", 2}}},
      {"kucoin", "GET", "/api/v1/market/orderbook/level2_20", {}, {{"PUBLIC", 2}}},
      {"kucoin", "GET", "/api/v1/market/orderbook/level2_100", {}, {{"PUBLIC", 2}}},
      {"kucoin", "GET", "/api/v1/market/candles", {}, {{"PUBLIC", 3}}},
      {"kucoin", "GET", "/api/v1/timestamp", {}, {{"PUBLIC", 3}}},
      {"kucoin", "GET", "/api/v1/accounts", {{"type", "trade"}}, {{"MANAGEMENT", 5}}},
      {"kucoin", "POST", "/api/v1/orders", {}, {{"SPOT", 2}, {"PLACE_ORDER", 1}}},
      {"kucoin", "GET", "/api/v1/orders", {{"status", "active"}}, {{"SPOT", 2}, {"LIST_ORDERS", 1}}},
      {"kucoin", "GET", "/api/v1/orders/5c35c02703aa673ceec2a168", {}, {{"SPOT", 2}}},
      {"kucoin", "DELETE", "/api/v1/orders/5c35c02703aa673ceec2a168", {}, {{"SPOT", 3}, {"CANCEL_ORDER", 1}}},
      {"kucoin", "GET", "/api/v1/order/client-order/qz1", {}, {{"SPOT", 3}}},
      {"kucoin", "DELETE", "/api/v1/order/client-order/qz1", {}, {{"SPOT", 3}}},
      {"kucoin", "GET", "/api/v1/unknown", {}, {}},
  };
  for (const Row& r : rows) {
    const qz::LimitTable& t = std::string(r.venue) == "binance" ? qz::binance_limits() : qz::kucoin_limits();
    EXPECT_EQ(t.charges(r.method, r.path, r.query), r.expected)
        << r.venue << " " << r.method << " " << r.path;
    for (const auto& [name, amount] : r.expected) {
      EXPECT_TRUE(limits_text(t).find(name + " ") != std::string::npos) << name;
    }
  }
}

}  // namespace
