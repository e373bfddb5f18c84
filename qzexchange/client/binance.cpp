// Binance spot, REST v3. Private calls carry the key in X-MBX-APIKEY and an
// HMAC-SHA256 signature (hex) of the percent-encoded query exactly as sent,
// which ends with recvWindow and timestamp. Requests are spaced by the
// exchange's published limits (binance_limits, published_limits.h).
#include <algorithm>

#include "qzexchange/client/answer.h"
#include "qzexchange/client/binance_answers.h"
#include "qzexchange/client/internal/adapters.h"
#include "qzexchange/client/rest_exchange.h"
#include "qzexchange/client/signing.h"
#include "qzhelper/strings.h"

namespace qz {

namespace {

using json = nlohmann::json;

constexpr const char* kBaseUrl = "https://api.binance.com";
constexpr const char* kRecvWindow = "5000";

bool valid_interval(const std::string& tf) {
  static const char* const known[] = {"1m", "3m", "5m",  "15m", "30m", "1h", "2h", "4h",
                                      "6h", "8h", "12h", "1d",  "3d",  "1w", "1M"};
  return std::find(std::begin(known), std::end(known), tf) != std::end(known);
}

class BinanceClient : public RestExchange {
 public:
  BinanceClient(const ExchangeCredentials& credentials, const ExchangeClientSettings& settings)
      : RestExchange(credentials, settings, kBaseUrl, RestLimits{&binance_limits(), 60, 2}) {}

  std::string id() const override { return "binance"; }
  std::string name() const override { return "Binance"; }

  const Markets& load_markets() override {
    set_markets(binance::parse_markets(send({"GET", "/api/v3/exchangeInfo", {}, "", false, 20})));
    return markets();
  }

  Balances fetch_balance() override {
    return binance::parse_account(send(signed_call("GET", "/api/v3/account", {}, 20)));
  }

  Tickers fetch_tickers() override {
    if (markets().empty()) load_markets();
    return binance::parse_book_tickers(send({"GET", "/api/v3/ticker/bookTicker", {}, "", false, 4}),
                                       lookup());
  }

  Ticker fetch_ticker(const std::string& symbol) override {
    const Market& m = market(symbol);
    return binance::parse_book_ticker(
        send({"GET", "/api/v3/ticker/bookTicker", {{"symbol", m.id}}, "", false, 2}), symbol);
  }

  std::vector<Ohlcv> fetch_ohlcv(const std::string& symbol, const std::string& timeframe,
                                 std::int64_t since_ms, std::int64_t limit) override {
    const Market& m = market(symbol);
    if (!valid_interval(timeframe))
      throw ExchangeError("binance has no candle length '" + strip_control(timeframe) + "'");
    Params q{{"symbol", m.id}, {"interval", timeframe}, {"startTime", std::to_string(since_ms)}};
    // The exchange gives at most 1000 candles a request.
    if (limit > 0) q.emplace_back("limit", std::to_string(std::min<std::int64_t>(limit, 1000)));
    return binance::parse_klines(send({"GET", "/api/v3/klines", q, "", false, 2}));
  }

  OrderBook fetch_order_book(const std::string& symbol, int depth) override {
    const Market& m = market(symbol);
    // The exchange takes only these depths; ask the next larger and cut.
    static const int depths[] = {5, 10, 20, 50, 100, 500, 1000, 5000};
    int asked = 5000;
    for (int d : depths) {
      if (d >= depth) {
        asked = d;
        break;
      }
    }
    const double weight = asked <= 100 ? 5 : asked <= 500 ? 25 : asked <= 1000 ? 50 : 250;
    return binance::parse_depth(send({"GET",
                                      "/api/v3/depth",
                                      {{"symbol", m.id}, {"limit", std::to_string(asked)}},
                                      "",
                                      false,
                                      weight}),
                                depth);
  }

  OrderRecord create_order(const std::string& symbol, const std::string& type, Side side, double amount,
                           double price, const std::string& given_client_id = "") override {
    require_credentials();
    const Market& m = market(symbol);
    if (type != "limit" && type != "market") {
      throw InvalidOrder("binance: only limit and market orders are placed, not '" + strip_control(type) +
                         "'");
    }
    const std::string client_id = client_id_or_new(given_client_id);
    // A market order names no price and no time in force: the exchange
    // refuses a MARKET order that carries either.
    const bool market_order = type == "market";
    Params q{{"symbol", m.id},
             {"side", side == Side::buy ? "BUY" : "SELL"},
             {"type", market_order ? "MARKET" : "LIMIT"}};
    if (!market_order) q.emplace_back("timeInForce", "GTC");
    q.emplace_back("quantity", amount_text(m, amount));
    if (!market_order) q.emplace_back("price", price_text(m, price));
    q.emplace_back("newClientOrderId", client_id);
    // RESULT: the answer holds the order's type, status and fill, which
    // parse_order reads. ACK (ids and a time only) is never asked for: its
    // answer would be read as a bad one, not as an order taken.
    q.emplace_back("newOrderRespType", "RESULT");
    return binance::parse_order(send(signed_call("POST", "/api/v3/order", q, 1)), lookup());
  }

  OrderRecord fetch_order_by_client_id(const std::string& client_order_id,
                                       const std::string& symbol) override {
    require_credentials();
    const Market& m = market(symbol);
    return binance::parse_order(
        send(order_call(signed_call("GET", "/api/v3/order",
                                    {{"symbol", m.id}, {"origClientOrderId", client_order_id}}, 4))),
        lookup());
  }

  OrderRecord fetch_order(const std::string& order_id, const std::string& symbol) override {
    require_credentials();
    if (symbol.empty()) throw ExchangeError("binance: looking an order up needs its pair");
    const Market& m = market(symbol);
    return binance::parse_order(
        send(order_call(signed_call("GET", "/api/v3/order", {{"symbol", m.id}, {"orderId", order_id}}, 4))),
        lookup());
  }

  std::vector<OrderRecord> fetch_open_orders(const std::string& symbol) override {
    require_credentials();
    const Market& m = market(symbol);
    const json answer = send(signed_call("GET", "/api/v3/openOrders", {{"symbol", m.id}}, 6));
    std::vector<OrderRecord> orders;
    for (const json& o : array_at(answer, "binance openOrders"))
      orders.push_back(binance::parse_order(o, lookup()));
    return orders;
  }

  std::vector<OrderRecord> fetch_all_open_orders() override {
    require_credentials();
    if (markets().empty()) load_markets();
    // Without a symbol the exchange lists every market's open orders, at a
    // higher weight.
    const json answer = send(signed_call("GET", "/api/v3/openOrders", {}, 80));
    std::vector<OrderRecord> orders;
    for (const json& o : array_at(answer, "binance openOrders"))
      orders.push_back(binance::parse_order(o, lookup()));
    return orders;
  }

  std::vector<OrderRecord> fetch_order_history(const std::string& symbol, std::int64_t since_ms) override {
    require_credentials();
    const Market& m = market(symbol);
    // The span may not exceed 24 hours; its end is inclusive.
    const json answer = send(signed_call("GET", "/api/v3/allOrders",
                                         {{"symbol", m.id},
                                          {"startTime", std::to_string(since_ms)},
                                          {"endTime", std::to_string(since_ms + kHistorySpanMs - 1)},
                                          {"limit", "1000"}},
                                         20));
    std::vector<OrderRecord> orders;
    for (const json& o : array_at(answer, "binance allOrders"))
      orders.push_back(binance::parse_order(o, lookup()));
    return orders;
  }

  OrderRecord cancel_order_by_client_id(const std::string& client_order_id,
                                        const std::string& symbol) override {
    require_credentials();
    const Market& m = market(symbol);
    return binance::parse_order(
        send(signed_call("DELETE", "/api/v3/order",
                         {{"symbol", m.id}, {"origClientOrderId", client_order_id}}, 1)),
        lookup());
  }

  OrderRecord cancel_order(const std::string& order_id, const std::string& symbol) override {
    require_credentials();
    if (symbol.empty()) throw ExchangeError("binance: cancelling an order needs its pair");
    const Market& m = market(symbol);
    return binance::parse_order(
        send(signed_call("DELETE", "/api/v3/order", {{"symbol", m.id}, {"orderId", order_id}}, 1)), lookup());
  }

 protected:
  HttpRequest build_request(const RestCall& call, const std::string& query) override {
    HttpRequest r{call.method, base_url() + call.path, {}, call.body};
    if (!call.is_private) {
      if (!query.empty()) r.url += "?" + query;
      return r;
    }
    // The signature covers the query exactly as it goes on the wire.
    std::string signed_query = query;
    if (!signed_query.empty()) signed_query += '&';
    signed_query += std::string("recvWindow=") + kRecvWindow + "&timestamp=" + std::to_string(now_ms());
    r.url += "?" + signed_query + "&signature=" + hmac_sha256_hex(credentials().secret, signed_query);
    r.headers.emplace_back("X-MBX-APIKEY", credentials().apiKey);
    return r;
  }

  void check_answer(const RestCall& call, long status, const json& answer) override {
    binance::check_error(status, answer, "binance " + call.method + " " + call.path);
  }

  bool timestamp_refused(long, const json& answer) const override {
    // -1021: "Timestamp for this request is outside of the recvWindow."
    return answer.is_object() && answer.contains("code") && answer["code"] == -1021;
  }

  std::int64_t fetch_server_time_ms() override {
    const json answer = send({"GET", "/api/v3/time", {}, "", false, 1});
    return integer_at(field(answer, "serverTime", "binance time"), "binance serverTime");
  }

 private:
  RestCall signed_call(std::string method, std::string path, Params query, double weight) {
    require_credentials();
    return RestCall{std::move(method), std::move(path), std::move(query), "", true, weight};
  }
  binance::SymbolLookup lookup() const {
    return [this](const std::string& exchange_id) { return symbol_of(exchange_id); };
  }
};

}  // namespace

namespace internal {
std::unique_ptr<ExchangeClient> make_binance_client(const ExchangeCredentials& credentials,
                                                    const ExchangeClientSettings& settings) {
  return std::make_unique<BinanceClient>(credentials, settings);
}
}  // namespace internal

}  // namespace qz
