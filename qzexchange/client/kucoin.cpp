// KuCoin spot. Private calls carry KC-API-KEY, KC-API-TIMESTAMP (ms), the pass
// phrase signed with the secret (key version 2) and KC-API-SIGN: base64
// HMAC-SHA256 of timestamp + method + path with the decoded query + body. The
// exchange wants the time within 5 s of its own (adjustForTimeDifference).
#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include "qzexchange/client/answer.h"
#include "qzexchange/client/internal/adapters.h"
#include "qzexchange/client/kucoin_answers.h"
#include "qzexchange/client/rest_exchange.h"
#include "qzexchange/client/signing.h"
#include "qzhelper/strings.h"

namespace qz {

namespace {

using json = nlohmann::json;

constexpr const char* kBaseUrl = "https://api.kucoin.com";
// The most pages of 500 orders one listing reads.
constexpr std::int64_t kMaxOrderPages = 20;

// The pages a listing's answer says it has (1 when it says none).
std::int64_t page_count(const json& d) {
  return d.is_object() && d.contains("totalPage") && d["totalPage"].is_number_integer()
             ? d["totalPage"].get<std::int64_t>()
             : 1;
}

struct CandleType {
  const char* name;
  std::int64_t seconds;
};

const std::map<std::string, CandleType>& candle_types() {
  static const std::map<std::string, CandleType> types = {
      {"1m", {"1min", 60}},      {"3m", {"3min", 180}},      {"5m", {"5min", 300}},
      {"15m", {"15min", 900}},   {"30m", {"30min", 1800}},   {"1h", {"1hour", 3600}},
      {"2h", {"2hour", 7200}},   {"4h", {"4hour", 14400}},   {"6h", {"6hour", 21600}},
      {"8h", {"8hour", 28800}},  {"12h", {"12hour", 43200}}, {"1d", {"1day", 86400}},
      {"1w", {"1week", 604800}},
  };
  return types;
}

class KucoinClient : public RestExchange {
 public:
  KucoinClient(const ExchangeCredentials& credentials, const ExchangeClientSettings& settings)
      : RestExchange(credentials, settings, kBaseUrl, RestLimits{&kucoin_limits(), 60, 2}) {}

  std::string id() const override { return "kucoin"; }
  std::string name() const override { return "KuCoin"; }

  const Markets& load_markets() override {
    set_markets(kucoin::parse_markets(data(send({"GET", "/api/v2/symbols", {}, "", false, 1}), "symbols")));
    return markets();
  }

  // Every account of the user in one request: the trade account's balances
  // are what orders draw on; the high-frequency trade account's (an account
  // the exchange upgraded keeps its funds there) are named, never traded.
  Balances fetch_balance() override {
    const json accounts = data(send(signed_call("GET", "/api/v1/accounts", {})), "accounts");
    Balances trade = kucoin::parse_accounts(accounts);
    hf_ = kucoin::parse_accounts(accounts, "trade_hf");
    return trade;
  }

  UntradedFunds untraded_funds() const override {
    UntradedFunds out{"the exchange's high-frequency trade account (trade_hf)", {}};
    for (const auto& [currency, b] : hf_)
      if (b.total > 0.0) out.held.insert_or_assign(currency, b);
    return out;
  }

  Tickers fetch_tickers() override {
    if (markets().empty()) load_markets();
    return kucoin::parse_all_tickers(
        data(send({"GET", "/api/v1/market/allTickers", {}, "", false, 1}), "allTickers"), lookup());
  }

  Ticker fetch_ticker(const std::string& symbol) override {
    const Market& m = market(symbol);
    return kucoin::parse_level1(
        data(send({"GET", "/api/v1/market/orderbook/level1", {{"symbol", m.id}}, "", false, 1}), "level1"),
        symbol);
  }

  std::vector<Ohlcv> fetch_ohlcv(const std::string& symbol, const std::string& timeframe,
                                 std::int64_t since_ms, std::int64_t limit) override {
    const Market& m = market(symbol);
    auto type = candle_types().find(timeframe);
    if (type == candle_types().end()) {
      throw ExchangeError("kucoin has no candle length '" + strip_control(timeframe) + "'");
    }
    // The exchange answers at most 1500 candles, newest first, and none for
    // an interval without trades.
    const std::int64_t count = std::min<std::int64_t>(std::max<std::int64_t>(limit, 1), 1500);
    const std::int64_t start = since_ms / 1000;
    const std::int64_t end = start + count * type->second.seconds;
    std::vector<Ohlcv> rows = kucoin::parse_candles(data(send({"GET",
                                                               "/api/v1/market/candles",
                                                               {{"type", type->second.name},
                                                                {"symbol", m.id},
                                                                {"startAt", std::to_string(start)},
                                                                {"endAt", std::to_string(end)}},
                                                               "",
                                                               false,
                                                               1}),
                                                         "candles"));
    std::vector<Ohlcv> out;
    for (const Ohlcv& r : rows) {
      if (r[0] >= static_cast<double>(start) * 1000 && static_cast<std::int64_t>(out.size()) < count)
        out.push_back(r);
    }
    return out;
  }

  OrderBook fetch_order_book(const std::string& symbol, int depth) override {
    const Market& m = market(symbol);
    const char* path =
        depth <= 20 ? "/api/v1/market/orderbook/level2_20" : "/api/v1/market/orderbook/level2_100";
    return kucoin::parse_level2(data(send({"GET", path, {{"symbol", m.id}}, "", false, 1}), "level2"), depth);
  }

  OrderRecord create_order(const std::string& symbol, const std::string& type, Side side, double amount,
                           double price, const std::string& given_client_id = "") override {
    const Market& m = market(symbol);
    if (type != "limit" && type != "market") {
      throw InvalidOrder("kucoin: only limit and market orders are placed, not '" + strip_control(type) +
                         "'");
    }
    const std::string client_id = client_id_or_new(given_client_id);
    const std::string size = amount_text(m, amount);
    const bool market_order = type == "market";
    // A market order is sized only: it carries no price.
    const std::string price_text_ = market_order ? "" : price_text(m, price);
    json body = {{"clientOid", client_id},
                 {"side", side_text(side)},
                 {"symbol", m.id},
                 {"type", type},
                 {"size", size}};
    if (!market_order) body["price"] = price_text_;
    RestCall call = signed_call("POST", "/api/v1/orders", {});
    call.body = body.dump();
    const json d = data(send(call), "orders");
    OrderRecord r;
    r["id"] = text_at(field(d, "orderId", "kucoin orders"), "kucoin orderId");
    r["clientOrderId"] = client_id;
    r["timestamp"] = now_ms();
    r["datetime"] = iso8601(r["timestamp"].get<std::int64_t>());
    r["symbol"] = symbol;
    r["type"] = type;
    r["side"] = side_text(side);
    r["price"] = market_order ? json(nullptr) : json(std::stod(price_text_));
    r["amount"] = std::stod(size);
    r["filled"] = nullptr;  // the answer tells only the id
    r["remaining"] = nullptr;
    r["status"] = "open";
    return r;
  }

  OrderRecord fetch_order_by_client_id(const std::string& client_order_id, const std::string&) override {
    const json d = data(
        send(order_call(signed_call("GET", "/api/v1/order/client-order/" + url_encode(client_order_id), {}))),
        "order");
    // The exchange answers an unknown client order id with no data.
    if (d.is_null()) throw OrderNotFound("kucoin: no order with client order id " + client_order_id);
    return kucoin::parse_order(d, lookup());
  }

  OrderRecord fetch_order(const std::string& order_id, const std::string&) override {
    return kucoin::parse_order(
        data(send(order_call(signed_call("GET", "/api/v1/orders/" + url_encode(order_id), {}))), "order"),
        lookup());
  }

  std::vector<OrderRecord> fetch_open_orders(const std::string& symbol) override {
    const Market& m = market(symbol);
    return kucoin::parse_order_page(
        data(send(signed_call("GET", "/api/v1/orders",
                              {{"status", "active"}, {"symbol", m.id}, {"pageSize", "500"}})),
             "orders"),
        lookup());
  }

  std::vector<OrderRecord> fetch_all_open_orders() override {
    if (markets().empty()) load_markets();
    // Without a symbol the exchange lists every market's active orders, a
    // page at a time; a bounded number of pages is read.
    std::vector<OrderRecord> orders;
    for (std::int64_t page = 1; page <= kMaxOrderPages; ++page) {
      const json d =
          data(send(signed_call(
                   "GET", "/api/v1/orders",
                   {{"status", "active"}, {"pageSize", "500"}, {"currentPage", std::to_string(page)}})),
               "orders");
      for (OrderRecord& r : kucoin::parse_order_page(d, lookup())) orders.push_back(std::move(r));
      if (page >= page_count(d)) return orders;
    }
    throw BadResponse("kucoin orders: more than " + std::to_string(kMaxOrderPages) + " pages of open orders");
  }

  std::vector<OrderRecord> fetch_order_history(const std::string& symbol, std::int64_t since_ms) override {
    std::vector<OrderRecord> orders;
    done_pages(symbol, since_ms, [&](std::vector<OrderRecord> page) {
      for (OrderRecord& r : page) orders.push_back(std::move(r));
      return false;
    });
    return orders;
  }

  std::optional<OrderRecord> find_in_order_history(
      const std::string& symbol, std::int64_t since_ms,
      const std::function<bool(const OrderRecord&)>& wanted) override {
    std::optional<OrderRecord> found;
    done_pages(symbol, since_ms, [&](std::vector<OrderRecord> page) {
      for (OrderRecord& r : page) {
        if (wanted(r)) {
          found = std::move(r);
          return true;
        }
      }
      return false;
    });
    return found;
  }

  OrderRecord cancel_order_by_client_id(const std::string& client_order_id, const std::string&) override {
    const json d =
        data(send(signed_call("DELETE", "/api/v1/order/client-order/" + url_encode(client_order_id), {})),
             "cancel");
    // The answer names the order: its id and the client order id.
    OrderRecord r;
    r["clientOrderId"] = client_order_id;
    r["status"] = "canceled";
    r["cancelledOrderIds"] = OrderRecord::array();
    if (d.is_object() && d.contains("cancelledOrderId") && d["cancelledOrderId"].is_string()) {
      const std::string id = d["cancelledOrderId"].get<std::string>();
      r["id"] = id;
      r["cancelledOrderIds"].push_back(id);
    }
    return r;
  }

  OrderRecord cancel_order(const std::string& order_id, const std::string&) override {
    const json d = data(send(signed_call("DELETE", "/api/v1/orders/" + url_encode(order_id), {})), "cancel");
    OrderRecord r;
    r["id"] = order_id;
    r["status"] = "canceled";
    r["cancelledOrderIds"] =
        d.is_object() && d.contains("cancelledOrderIds") ? d["cancelledOrderIds"] : json::array();
    return r;
  }

 protected:
  HttpRequest build_request(const RestCall& call, const std::string& query) override {
    HttpRequest r{call.method, base_url() + call.path + (query.empty() ? "" : "?" + query), {}, call.body};
    if (!call.body.empty()) r.headers.emplace_back("Content-Type", "application/json");
    if (!call.is_private) return r;
    const std::string ts = std::to_string(now_ms());
    // KuCoin signs the query as it reads it: decoded.
    const std::string endpoint = call.path + (query.empty() ? "" : "?" + url_decode(query));
    r.headers.emplace_back("KC-API-KEY", credentials().apiKey);
    r.headers.emplace_back("KC-API-SIGN",
                           hmac_sha256_base64(credentials().secret, ts + call.method + endpoint + call.body));
    r.headers.emplace_back("KC-API-TIMESTAMP", ts);
    r.headers.emplace_back("KC-API-PASSPHRASE",
                           hmac_sha256_base64(credentials().secret, credentials().password));
    r.headers.emplace_back("KC-API-KEY-VERSION", "2");
    return r;
  }

  void check_answer(const RestCall& call, long status, const json& answer) override {
    kucoin::check_error(status, answer, "kucoin " + call.method + " " + call.path);
  }

  // KuCoin refuses for the rate under HTTP 429 or 200: with the code 429000
  // (the account's pool, or the server's capacity), telling in
  // gw-ratelimit-reset when its window is full again (milliseconds); or
  // with 200002, the limit of one endpoint, which then stays blocked for
  // 10 s.
  std::optional<double> rate_limit_wait(const HttpReply& reply) const override {
    std::string code;
    if ((reply.status == 429 || reply.status == 200) &&
        (reply.body.find("429000") != std::string::npos || reply.body.find("200002") != std::string::npos)) {
      try {
        code = kucoin::rate_refusal_code(parse_answer(reply.body, "kucoin answer"));
      } catch (const BadResponse&) {
        // Read, and refused, as any other answer.
      }
    }
    if (reply.status != 429 && code.empty()) return std::nullopt;
    // The block an endpoint's own limit sets, as KuCoin documents it.
    constexpr double kEndpointBlock = 10.0;
    if (code == "200002") return header_number(reply, "Retry-After").value_or(kEndpointBlock);
    // The window is 30 s: a reset far beyond it is no reading of it.
    if (const auto ms = header_number(reply, "gw-ratelimit-reset")) return std::min(*ms / 1000.0, 60.0);
    return header_number(reply, "Retry-After").value_or(10.0);
  }

  bool timestamp_refused(long, const json& answer) const override {
    // 400002: "KC-API-TIMESTAMP Invalid" (more than 5 s from the exchange's clock).
    if (!answer.is_object() || !answer.contains("code")) return false;
    const json& code = answer["code"];
    return code == "400002" || code == 400002;
  }

  std::int64_t fetch_server_time_ms() override {
    return integer_at(data(send({"GET", "/api/v1/timestamp", {}, "", false, 1}), "timestamp"),
                      "kucoin timestamp");
  }

 private:
  // The high-frequency trade account's balances, as the last balance read found them.
  Balances hf_;

  RestCall signed_call(std::string method, std::string path, Params query) {
    require_credentials();
    if (credentials().password.empty())
      throw AuthenticationError("kucoin: this call needs the API pass phrase");
    return RestCall{std::move(method), std::move(path), std::move(query), "", true, 1};
  }
  // The pages of the list of `symbol`'s done orders from `since_ms` on for
  // a day, each handed to `take` as it comes until `take` says it found
  // what it looked for; a list longer than the bound throws once its pages
  // are read.
  void done_pages(const std::string& symbol, std::int64_t since_ms,
                  const std::function<bool(std::vector<OrderRecord>)>& take) {
    const Market& m = market(symbol);
    for (std::int64_t page = 1; page <= kMaxOrderPages; ++page) {
      const json d = data(send(signed_call("GET", "/api/v1/orders",
                                           {{"status", "done"},
                                            {"symbol", m.id},
                                            {"startAt", std::to_string(since_ms)},
                                            {"endAt", std::to_string(since_ms + kHistorySpanMs)},
                                            {"pageSize", "500"},
                                            {"currentPage", std::to_string(page)}})),
                          "orders");
      if (take(kucoin::parse_order_page(d, lookup()))) return;
      if (page >= page_count(d)) return;
    }
    throw BadResponse("kucoin orders: more than " + std::to_string(kMaxOrderPages) + " pages of done orders");
  }
  static const json& data(const json& answer, const std::string& what) {
    return kucoin::data_of(answer, "kucoin " + what);
  }
  kucoin::SymbolLookup lookup() const {
    return [this](const std::string& exchange_id) { return symbol_of(exchange_id); };
  }
};

}  // namespace

namespace internal {
std::unique_ptr<ExchangeClient> make_kucoin_client(const ExchangeCredentials& credentials,
                                                   const ExchangeClientSettings& settings) {
  return std::make_unique<KucoinClient>(credentials, settings);
}
}  // namespace internal

}  // namespace qz
