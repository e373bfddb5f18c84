/*
 * Gives the long runs of the main loop their fault material: request paths and ready-made bad
 * answers for a venue, and an HTTP client that gives up quickly. Both tables are function statics,
 * built on the first call and handed out by const reference, so a test may keep the reference
 * while it runs.
 */
#include "testsupport/exchange_faults.h"

namespace qz::testing {

std::shared_ptr<HttpClient> quick_transport() {
  HttpOptions quick;
  quick.total_timeout = kQuickTimeout;
  quick.max_redirects = 0;
  quick.max_body_bytes = 16u << 20;
  return std::make_shared<CurlHttpClient>(quick);
}

const FaultPaths& fault_paths(const std::string& venue) {
  static const FaultPaths binance{
      {"/api/v3/ticker/bookTicker", "/api/v3/account", "/api/v3/klines", "/api/v3/depth", "/api/v3/order"},
      "/api/v3/order",
      "/api/v3/account",
      {{500, R"({"code":-1000,"msg":"busy"})"},
       sim::LoopbackAnswer(
           429, R"({"code":-1003,"msg":"Too much request weight used; current limit is 1200 request )"
                R"(weight per 1 MINUTE. Please use WebSocket Streams for live updates to avoid )"
                R"(polling the API."})")
           .header("Retry-After", "10"),
       {200, R"({"bidPrice": )"},
       {502, "<html>bad gateway</html>"}},
      {503, R"({"code":-1000,"msg":"busy"})"}};
  // Keep the answers in the same order as in the table above: tests pick them by index, so
  // answers[1] has to be the 429 for either venue. The wait is told here in gw-ratelimit headers,
  // not in Retry-After.
  static const FaultPaths kucoin{
      {"/api/v1/market/orderbook/level1", "/api/v1/accounts", "/api/v1/market/candles",
       "/api/v1/market/orderbook/level2_100", "/api/v1/orders"},
      "/api/v1/orders",
      "/api/v1/accounts",
      {{500, R"({"code":"500000","msg":"busy"})"},
       sim::LoopbackAnswer(429, R"({"code":"429000","msg":"Too Many Requests"})")
           .header("gw-ratelimit-limit", "4000")
           .header("gw-ratelimit-remaining", "0")
           .header("gw-ratelimit-reset", "10000"),
       {200, R"({"code":"200000","data": )"},
       {502, "<html>bad gateway</html>"}},
      {503, R"({"code":"500000","msg":"busy"})"}};
  return venue == "kucoin" ? kucoin : binance;
}

}  // namespace qz::testing
