// Binance's own answers (testsupport/exchange_answers/binance) read through
// the client and the order's one transition: every figure, state, time and
// refusal the bot acts on is checked against what the exchange sends. Then
// the simulated Binance of the other tests is asked for the same things, and
// its answers must have the published shapes: every field the client reads,
// with the same JSON type, and no field the exchange does not send.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <tuple>

#include <nlohmann/json.hpp>

#include "qzexchange/client/exchange_client.h"
#include "qzexchange/internal/order_lines.h"
#include "qzexchange/order/order_transition.h"
#include "qzhelper/convert.h"
#include "qzsim/exchange.h"
#include "qzsim/loopback_server.h"
#include "testsupport/fakes.h"
#include "testsupport/published_answers.h"

namespace qz {
namespace {

using json = nlohmann::ordered_json;
using sim::LoopbackAnswer;
using sim::LoopbackServer;
using sim::ManualClock;
using testing::error_of;
using testing::published;
using testing::published_text;
using testing::RecordingSleeper;

// The published markets, with the symbol of the published orders (LTCBTC)
// and of the published placement (BTCUSDT) added as copies of the published
// ETHBTC, so that the client knows every symbol the answers name.
json markets_answer() {
  json info = published("binance/exchange_info_all_filters.json");
  const json eth = info["symbols"][0];
  for (const auto& [id, base, quote] : {std::tuple{"LTCBTC", "LTC", "BTC"}, {"BTCUSDT", "BTC", "USDT"}}) {
    json s = eth;
    s["symbol"] = id;
    s["baseAsset"] = base;
    s["quoteAsset"] = quote;
    info["symbols"].push_back(s);
  }
  return info;
}

class BinanceContract : public ::testing::Test {
 protected:
  BinanceContract() {
    server.answer("/api/v3/exchangeInfo", LoopbackAnswer(200, markets_answer().dump()));
    client->load_markets();
  }
  // The published answer `file` to every `method` request of `path`.
  void serve(const std::string& method, const std::string& path, const std::string& file) {
    testing::serve_published(server, method, path, "binance/" + file);
  }
  void serve_text(const std::string& method, const std::string& path, const std::string& body,
                  int status = 200) {
    testing::serve_text(server, method, path, body, status);
  }

  ManualClock clock{1'700'000'000.0};
  RecordingSleeper sleeper{&clock};
  LoopbackServer server;
  std::unique_ptr<ExchangeClient> client =
      make_exchange_client("binance", {"key", "secret", ""}, {server.base_url(), nullptr, &clock, &sleeper});
};

TEST_F(BinanceContract, MarketDataIsReadAsPublished) {
  const Market& eth = client->markets().at("ETH/BTC");
  EXPECT_EQ(eth.id, "ETHBTC");
  EXPECT_EQ(eth.base, "ETH");
  EXPECT_EQ(eth.quote, "BTC");
  EXPECT_TRUE(eth.active);
  EXPECT_EQ(eth.price_tick, "0.00000100");
  EXPECT_EQ(eth.max_price, "100000.00000000");
  EXPECT_EQ(eth.amount_step, "0.00100000");
  EXPECT_EQ(eth.min_amount, "0.00100000");
  EXPECT_EQ(eth.max_amount, "100000.00000000");
  EXPECT_EQ(eth.min_cost, "10.00000000");  // the NOTIONAL filter

  // A symbol without a value filter has no smallest order value.
  server.answer("/api/v3/exchangeInfo", LoopbackAnswer(200, published_text("binance/exchange_info.json")));
  const Markets& bnb = client->load_markets();
  ASSERT_EQ(bnb.size(), 1u);
  EXPECT_EQ(bnb.at("BNB/BTC").min_cost, "");
  EXPECT_EQ(bnb.at("BNB/BTC").amount_step, "0.00100000");
  EXPECT_TRUE(bnb.at("BNB/BTC").active);
  // A market in a break does not trade.
  server.answer("/api/v3/exchangeInfo",
                LoopbackAnswer(200, published_text("binance/exchange_info_break.json")));
  EXPECT_FALSE(client->load_markets().at("BNB/BTC").active);
  server.answer("/api/v3/exchangeInfo", LoopbackAnswer(200, markets_answer().dump()));
  client->load_markets();

  serve("GET", "/api/v3/ticker/bookTicker", "book_ticker.json");
  const Ticker t = client->fetch_ticker("LTC/BTC");
  EXPECT_EQ(t.bid, 4.0);
  EXPECT_EQ(t.ask, 4.000002);
  serve_text("GET", "/api/v3/ticker/bookTicker", "[" + published_text("binance/book_ticker.json") + "]");
  const Tickers all = client->fetch_tickers();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all.at("LTC/BTC").ask, 4.000002);

  serve("GET", "/api/v3/account", "account.json");
  const Balances b = client->fetch_balance();
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b.at("BTC").free, 4723846.89208129);
  EXPECT_EQ(b.at("BTC").used, 0.0);
  EXPECT_EQ(b.at("LTC").total, 4763368.68006011);

  serve("GET", "/api/v3/klines", "klines.json");
  const std::vector<Ohlcv> k = client->fetch_ohlcv("LTC/BTC", "1d", 1499040000000, 1);
  ASSERT_EQ(k.size(), 1u);
  EXPECT_EQ(k[0], (Ohlcv{1499040000000.0, 0.0163479, 0.8, 0.015758, 0.015771, 148976.11427815}));

  serve("GET", "/api/v3/depth", "depth.json");
  const OrderBook book = client->fetch_order_book("LTC/BTC", 50);
  EXPECT_EQ(book.bids, (std::vector<BookLevel>{{4.0, 431.0}}));
  EXPECT_EQ(book.asks, (std::vector<BookLevel>{{4.000002, 12.0}}));

  serve("GET", "/api/v3/time", "server_time.json");
  client->set_adjust_for_time_difference(true);
  client->fetch_balance();
  EXPECT_EQ(client->time_offset_ms(), 1499827319559 - 1'700'000'000'000);
}

TEST_F(BinanceContract, OrderAnswersAreReadAsPublished) {
  serve("POST", "/api/v3/order", "order_new_result_market_filled.json");
  const OrderRecord placed = client->create_order("BTC/USDT", "market", qz::Side::sell, 10.0, 0.0);
  EXPECT_EQ(placed["id"], "28");
  EXPECT_EQ(placed["clientOrderId"], "6gCrw2kRUAF9CvJDGP16IP");
  EXPECT_EQ(placed["timestamp"], 1507725176595);  // transactTime
  EXPECT_EQ(placed["datetime"], "2017-10-11T12:32:56.595Z");
  EXPECT_EQ(placed["symbol"], "BTC/USDT");
  EXPECT_EQ(placed["type"], "market");
  EXPECT_EQ(placed["side"], "sell");
  EXPECT_EQ(placed["status"], "closed");
  EXPECT_EQ(placed["amount"], 10.0);
  EXPECT_EQ(placed["filled"], 10.0);
  EXPECT_EQ(placed["cost"], 10.0);

  serve("GET", "/api/v3/order", "order_query.json");
  const OrderRecord looked = client->fetch_order("1", "LTC/BTC");
  EXPECT_EQ(looked["id"], "1");
  EXPECT_EQ(looked["clientOrderId"], "myOrder1");
  EXPECT_EQ(looked["timestamp"], 1499827319559);  // time
  EXPECT_EQ(looked["symbol"], "LTC/BTC");
  EXPECT_EQ(looked["type"], "limit");
  EXPECT_EQ(looked["side"], "buy");
  EXPECT_EQ(looked["price"], 0.1);
  EXPECT_EQ(looked["amount"], 1.0);
  EXPECT_EQ(looked["filled"], 0.0);
  EXPECT_EQ(looked["remaining"], 1.0);
  EXPECT_EQ(looked["status"], "open");
  EXPECT_EQ(client->fetch_order_by_client_id("myOrder1", "LTC/BTC"), looked);

  serve("GET", "/api/v3/openOrders", "open_orders.json");
  const std::vector<OrderRecord> open = client->fetch_all_open_orders();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0], looked);

  // The cancelled order's client id is origClientOrderId; clientOrderId is
  // the cancel request's own.
  serve("DELETE", "/api/v3/order", "order_cancel.json");
  const OrderRecord cancelled = client->cancel_order("4", "LTC/BTC");
  EXPECT_EQ(cancelled["id"], "4");
  EXPECT_EQ(cancelled["clientOrderId"], "myOrder1");
  EXPECT_EQ(cancelled["timestamp"], 1684804350068);  // transactTime
  EXPECT_EQ(cancelled["status"], "canceled");
  EXPECT_EQ(cancelled["filled"], 0.0);
  EXPECT_EQ(cancelled["price"], 2.0);
  // A cancel by client order id gets the same answer.
  const OrderRecord by_client_id = client->cancel_order_by_client_id("myOrder1", "LTC/BTC");
  EXPECT_EQ(server.requests().back().param("origClientOrderId"), "myOrder1");
  EXPECT_EQ(by_client_id, cancelled);
}

// The order history (allOrders) reads as the look-ups read an order, and
// asks for one market and a span of at most 24 hours.
TEST_F(BinanceContract, TheOrderHistoryIsReadAsPublished) {
  serve("GET", "/api/v3/allOrders", "all_orders.json");
  const std::vector<OrderRecord> history = client->fetch_order_history("LTC/BTC", 1499827000000);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["id"], "1");
  EXPECT_EQ(history[0]["clientOrderId"], "myOrder1");
  EXPECT_EQ(history[0]["symbol"], "LTC/BTC");
  EXPECT_EQ(history[0]["status"], "open");
  EXPECT_EQ(history[0]["filled"], 0.0);
  const sim::RecordedRequest asked = server.requests().back();
  EXPECT_EQ(asked.param("symbol"), "LTCBTC");
  EXPECT_EQ(asked.param("startTime"), "1499827000000");
  EXPECT_EQ(to_int(asked.param("endTime")) - to_int(asked.param("startTime")), 24 * 3600 * 1000 - 1);
}

// Each published refusal is the error the bot acts on: a refusal of the
// order (not placed, in the class of placement outcome it is), an order the
// exchange does not hold, a rate limit.
TEST_F(BinanceContract, RefusalsAreTheErrorsTheBotActsOn) {
  using Kind = qz::PlacementOutcome::Kind;
  struct Case {
    const char* file;
    int status;
    const char* method;
    std::function<void()> call;  // none: a placement
    const char* error;
    std::optional<Kind> placed = std::nullopt;
  };
  const std::function<void()> place;
  const std::vector<Case> cases = {
      {"err_1013_notional.json", 400, "POST", place,
       "InvalidOrder: binance POST /api/v3/order: -1013 Filter failure: NOTIONAL", Kind::refused},
      {"err_2010_insufficient.json", 400, "POST", place,
       "InsufficientFunds: binance POST /api/v3/order: -2010 Account has insufficient balance for requested "
       "action.",
       Kind::funds_refused},
      {"err_2010_market_closed.json", 400, "POST", place,
       "InvalidOrder: binance POST /api/v3/order: -2010 Market is closed.", Kind::market_closed},
      {"err_2011_unknown_order.json", 400, "DELETE", [this] { client->cancel_order("4", "LTC/BTC"); },
       "OrderNotFound: binance DELETE /api/v3/order: -2011 Unknown order sent."},
      // -2011 is any refused cancel: the account's words refuse it, the order stands.
      {"err_2011_account_disabled.json", 400, "DELETE", [this] { client->cancel_order("4", "LTC/BTC"); },
       "InvalidOrder: binance DELETE /api/v3/order: -2011 This account may not place or cancel orders."},
      {"err_2011_action_disabled.json", 400, "DELETE",
       [this] { client->cancel_order_by_client_id("myOrder1", "LTC/BTC"); },
       "InvalidOrder: binance DELETE /api/v3/order: -2011 This action is disabled on this account."},
      {"err_2013_no_such_order.json", 400, "GET", [this] { client->fetch_order("4", "LTC/BTC"); },
       "OrderNotFound: binance GET /api/v3/order: -2013 Order does not exist."},
      {"err_2026_archived.json", 400, "GET", [this] { client->fetch_order("4", "LTC/BTC"); },
       "OrderNotFound: binance GET /api/v3/order: -2026 Order was canceled or expired with no executed qty "
       "over "
       "90 days ago and has been archived."},
      // The exchange's words tell the weight limit from the count of new
      // orders (refused with 429 and no Retry-After, as documented).
      {"err_1003_429.json", 429, "POST", place,
       "RateLimitExceeded: binance POST /api/v3/order: HTTP 429, retry after 10 s: -1003 Too much request "
       "weight "
       "used; current limit is 1200 request weight per 1 MINUTE. Please use WebSocket Streams for live "
       "updates "
       "to avoid polling the API.",
       Kind::rate_refused},
      {"err_1015_orders.json", 429, "POST", place,
       "RateLimitExceeded: binance POST /api/v3/order: HTTP 429, retry after 10 s: -1015 Too many new "
       "orders; "
       "current limit is 50 orders per 10 SECOND.",
       Kind::rate_refused},
      // The firewall's page is no answer of the exchange's, and no bad key.
      {"waf_403.html", 403, "POST", place,
       "RequestRefused: binance POST /api/v3/order: HTTP 403, the exchange's firewall refused the request",
       Kind::refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    serve_text(c.method, "/api/v3/order", published_text("binance/" + std::string(c.file)), c.status);
    if (c.placed) {
      const qz::PlacementOutcome out = client->place("LTC/BTC", "limit", qz::Side::buy, 1.0, 0.1, "");
      EXPECT_EQ(out.failure(), c.error);
      EXPECT_EQ(out.kind, *c.placed);
    } else {
      EXPECT_EQ(error_of<ExchangeError>(c.call), c.error);
    }
    clock.advance(10);
  }
  EXPECT_EQ(server.requests("/api/v3/order").size(), cases.size());  // no order sent twice

  // Too much weight: a read waits what Retry-After says and asks again; a
  // ban longer than the client waits fails at once.
  server.script("/api/v3/depth",
                {LoopbackAnswer(429, published_text("binance/err_1003_429.json")).header("Retry-After", "7"),
                 LoopbackAnswer(200, published_text("binance/depth.json"))});
  EXPECT_EQ(client->fetch_order_book("LTC/BTC", 5).bids.size(), 1u);
  EXPECT_EQ(sleeper.calls, (std::vector<double>{7}));
  server.answer(
      "/api/v3/depth",
      LoopbackAnswer(418, published_text("binance/err_1003_418.json")).header("Retry-After", "600"));
  EXPECT_EQ(
      error_of<ExchangeError>([&] { client->fetch_order_book("LTC/BTC", 5); }),
      "RateLimitExceeded: binance GET /api/v3/depth: HTTP 418, retry after 600 s: -1003 Way too much request "
      "weight used; IP banned until 1659146823476. Please use WebSocket Streams for live updates to avoid "
      "bans.");
  EXPECT_EQ(sleeper.calls.size(), 1u);
}

// -1007 (the exchange does not know whether it carried the order out) and
// -2010 "Duplicate order sent." (an order stands under that client id) are
// no refusal: the placement's fate is open (the account looks the order up
// by the client id it was sent with). The client asks nothing more itself.
TEST_F(BinanceContract, AnOrderOfUnknownExecutionIsLeftOpenNotRefused) {
  json duplicate = published("binance/err_2010_insufficient.json");
  duplicate["msg"] = "Duplicate order sent.";
  using Kind = qz::PlacementOutcome::Kind;
  for (const auto& [body, status, kind] :
       {std::tuple{published_text("binance/err_1007_timeout.json"), 503, Kind::unknown},
        std::tuple{duplicate.dump(), 400, Kind::repeated_id}}) {
    SCOPED_TRACE(body);
    server.clear_requests();
    serve_text("POST", "/api/v3/order", body, status);
    const qz::PlacementOutcome out = client->place("LTC/BTC", "limit", qz::Side::buy, 1.0, 0.1, "myOrder1");
    EXPECT_EQ(out.kind, kind);
    EXPECT_EQ(server.requests("/api/v3/order").size(), 1u);
  }
}

// -1021: the time stamp is outside the window. The request was not carried
// out: the exchange's clock is read again and the request sent once more.
TEST_F(BinanceContract, ATimeStampRefusalIsSentAgainOnTheExchangesClock) {
  serve("GET", "/api/v3/time", "server_time.json");
  server.script("/api/v3/account", {LoopbackAnswer(400, published_text("binance/err_1021_timestamp.json")),
                                    LoopbackAnswer(200, published_text("binance/account.json"))});
  client->set_adjust_for_time_difference(true);
  EXPECT_EQ(client->fetch_balance().size(), 2u);
  EXPECT_EQ(server.requests("/api/v3/account").size(), 2u);
  EXPECT_EQ(server.requests("/api/v3/time").size(), 2u);  // before the first, and after the refusal
}

// The order as the journal knows it, open, with the published ids.
TrackedOrder open_order(const std::string& id, const std::string& client_id, double amount) {
  TrackedOrder o;
  o.key = 1;
  o.id = id;
  o.client_id = client_id;
  o.pairname = "LTC/BTC";
  o.state = OrderState::open;
  o.amount = amount;
  o.price = 0.1;
  return o;
}

TEST_F(BinanceContract, EachAnswerMovesTheOrderAsItTells) {
  const TransitionRules rules{1'700'000'000.0};

  serve("DELETE", "/api/v3/order", "order_cancel.json");
  TrackedOrder c = open_order("4", "myOrder1", 1.0);
  Transition t = advance(c, OrderEvent::cancel_answer(client->cancel_order("4", "LTC/BTC")), rules);
  EXPECT_EQ(t.bad, "");
  EXPECT_TRUE(t.ended);
  EXPECT_EQ(c.state, OrderState::cancelled);
  EXPECT_EQ(c.filled, 0.0);

  serve("GET", "/api/v3/order", "order_query.json");
  TrackedOrder q = open_order("1", "myOrder1", 1.0);
  q.state = OrderState::sending;
  t = advance(q, OrderEvent::looked_up(client->fetch_order("1", "LTC/BTC")), rules);
  EXPECT_EQ(t.bad, "");
  EXPECT_FALSE(t.ended);
  EXPECT_EQ(q.state, OrderState::open);

  serve("POST", "/api/v3/order", "order_new_result_market_filled.json");
  TrackedOrder p = open_order("", "6gCrw2kRUAF9CvJDGP16IP", 10.0);
  p.state = OrderState::sending;
  t = advance(p, OrderEvent::placed(client->create_order("BTC/USDT", "market", qz::Side::sell, 10.0, 0.0)),
              rules);
  EXPECT_EQ(t.bad, "");
  EXPECT_TRUE(t.ended);
  EXPECT_EQ(p.id, "28");
  EXPECT_EQ(p.state, OrderState::filled);
  EXPECT_EQ(p.filled, 10.0);
  EXPECT_EQ(p.cost, 10.0);
  EXPECT_EQ(p.mean_price(), 1.0);
}

// Every order status Binance documents, read as the state it names.
// PENDING_CANCEL (documented as unused) is an order still on the book: a
// cancel asked for is not one done.
TEST_F(BinanceContract, EachDocumentedOrderStatusReadsAsTheStateItNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"NEW", "open"},
      {"PENDING_NEW", "open"},
      {"PARTIALLY_FILLED", "open"},
      {"PENDING_CANCEL", "open"},
      {"FILLED", "closed"},
      {"CANCELED", "canceled"},
      {"EXPIRED", "expired"},
      {"EXPIRED_IN_MATCH", "expired"},
      {"REJECTED", "rejected"},
  };
  for (const auto& [word, status] : cases) {
    SCOPED_TRACE(word);
    json o = published("binance/order_query.json");
    o["status"] = word;
    serve_text("GET", "/api/v3/order", o.dump());
    EXPECT_EQ(client->fetch_order("1", "LTC/BTC")["status"], status);
  }
}

// Binance documents a negative cummulativeQuoteQty for some historical
// orders: the cost is not known. The fill and the status still are: the order
// ends filled, its cost unknown, and its report values it at the order's
// price and says so.
TEST_F(BinanceContract, HistoricalOrderWithNegativeCostStillTellsItsFill) {
  json old = published("binance/order_query.json");
  old["status"] = "FILLED";
  old["executedQty"] = "1.0";
  old["cummulativeQuoteQty"] = "-1.00000000";
  serve_text("GET", "/api/v3/order", old.dump());
  const OrderRecord r = client->fetch_order("1", "LTC/BTC");
  EXPECT_EQ(r["status"], "closed");
  EXPECT_EQ(r["filled"], 1.0);
  EXPECT_TRUE(r["cost"].is_null());

  TrackedOrder o = open_order("1", "myOrder1", 1.0);
  const Transition t = advance(o, OrderEvent::looked_up(r), TransitionRules{1'700'000'000.0});
  EXPECT_EQ(t.bad, "");
  EXPECT_TRUE(t.ended);
  EXPECT_EQ(o.state, OrderState::filled);
  EXPECT_EQ(o.filled, 1.0);
  EXPECT_EQ(o.cost, 0.0);  // not known
  EXPECT_EQ(
      internal::order_line(o, "BTC", o.price),
      "<b>bought</b> 1.0000 of planned amount of 1.0000 LTC/BTC for 0.1000000 btc (at the order's price: "
      "the exchange did not tell the cost), id 1");
}

// The simulated Binance, asked through the client for what the bot asks;
// the wire keeps each raw answer.
class SimulatedBinanceContract : public ::testing::Test {
 protected:
  SimulatedBinanceContract() {
    ex.add_market({"ETH", "BTC", "0.000001", "0.001", "0.001"});
    ex.set_balance("BTC", 1.0);
    ex.set_balance("ETH", 5.0);
    ex.set_book("ETH/BTC", {{0.031, 2.0}, {0.032, 5.0}}, {{0.030, 3.0}, {0.029, 1.0}});
    ex.set_candles("ETH/BTC", {{1.7e12, 1, 2, 0.5, 1.5, 10}});
    client->load_markets();
  }
  // The last raw answer, which must have the shape of the published `file`
  // and hold every field of `read` as it does.
  void expect_published_shape(const std::string& file, const std::vector<std::string>& read) {
    expect_shape_of(published("binance/" + file), read, file);
  }
  // The same against `real`, a published answer as the exchange lists it.
  void expect_shape_of(const json& real, const std::vector<std::string>& read, const std::string& what) {
    const json answer = wire->last_json();
    EXPECT_EQ(testing::joined(testing::shape_outside(answer, real)), "") << what << ": " << answer.dump();
    EXPECT_EQ(testing::joined(testing::paths_differing(answer, real, read)), "") << what;
  }

  ManualClock clock{1'700'000'000.0};
  RecordingSleeper sleeper{&clock};
  sim::Binance ex{clock};
  std::shared_ptr<testing::RecordingTransport> wire = std::make_shared<testing::RecordingTransport>();
  std::unique_ptr<ExchangeClient> client = make_exchange_client("binance", {"test-key", "test-secret", ""},
                                                                {ex.base_url(), wire, &clock, &sleeper});
};

// What the client reads of an order, in every answer that holds one.
const std::vector<std::string> kOrderFields = {"symbol",  "orderId",     "clientOrderId",       "price",
                                               "origQty", "executedQty", "cummulativeQuoteQty", "status",
                                               "type",    "side"};
std::vector<std::string> order_fields(const std::vector<std::string>& more, const std::string& prefix = "") {
  std::vector<std::string> out;
  out.reserve(kOrderFields.size() + more.size());
  for (const std::string& f : kOrderFields) out.push_back(prefix + f);
  for (const std::string& f : more) out.push_back(prefix + f);
  return out;
}

TEST_F(SimulatedBinanceContract, MarketDataHasThePublishedShapes) {
  client->load_markets();
  expect_published_shape(
      "exchange_info_all_filters.json",
      {"symbols[].symbol", "symbols[].status", "symbols[].baseAsset", "symbols[].quoteAsset",
       "symbols[].filters[].filterType", "symbols[].filters[].tickSize", "symbols[].filters[].maxPrice",
       "symbols[].filters[].stepSize", "symbols[].filters[].minQty", "symbols[].filters[].maxQty",
       "symbols[].filters[].minNotional"});
  client->fetch_ticker("ETH/BTC");
  expect_published_shape("book_ticker.json", {"symbol", "bidPrice", "askPrice"});
  // Every market's ticker: a list of the same.
  client->fetch_tickers();
  ASSERT_FALSE(wire->last_json().empty());
  expect_shape_of(json::array({published("binance/book_ticker.json")}),
                  {"[].symbol", "[].bidPrice", "[].askPrice"}, "every book_ticker.json");
  client->fetch_balance();
  expect_published_shape("account.json", {"balances[].asset", "balances[].free", "balances[].locked"});
  client->fetch_ohlcv("ETH/BTC", "1h", 1'700'000'000'000, 10);
  expect_published_shape("klines.json", {"[][0]", "[][1]", "[][2]", "[][3]", "[][4]", "[][5]"});
  client->fetch_order_book("ETH/BTC", 50);
  expect_published_shape("depth.json", {"bids[][0]", "bids[][1]", "asks[][0]", "asks[][1]"});
  client->set_adjust_for_time_difference(true);
  client->fetch_balance();
  const auto replies = wire->replies();  // the time, then the balances
  const json time = json::parse(replies.at(replies.size() - 2).body);
  EXPECT_EQ(
      testing::joined(testing::paths_differing(time, published("binance/server_time.json"), {"serverTime"})),
      "");
}

TEST_F(SimulatedBinanceContract, OrderAnswersHaveThePublishedShapes) {
  client->create_order("ETH/BTC", "limit", qz::Side::buy, 1.0, 0.031);
  expect_published_shape("order_new_result_market_filled.json", order_fields({"transactTime"}));
  client->create_order("ETH/BTC", "market", qz::Side::sell, 1.0, 0.0);
  expect_published_shape("order_new_result_market_filled.json", order_fields({"transactTime"}));
  ex.set_fill_mode(sim::FillMode::open);
  const OrderRecord open = client->create_order("ETH/BTC", "limit", qz::Side::buy, 1.0, 0.031);
  expect_published_shape("order_new_result_market_filled.json", order_fields({"transactTime"}));
  client->fetch_order(open["id"], "ETH/BTC");
  expect_published_shape("order_query.json", order_fields({"time"}));
  client->fetch_order_by_client_id(open["clientOrderId"], "ETH/BTC");
  expect_published_shape("order_query.json", order_fields({"time"}));
  client->fetch_all_open_orders();
  expect_published_shape("open_orders.json", order_fields({"time"}, "[]."));
  client->fetch_open_orders("ETH/BTC");
  expect_published_shape("open_orders.json", order_fields({"time"}, "[]."));

  // The cancel: the order's client id in origClientOrderId, the cancel's own
  // in clientOrderId, and transactTime.
  const OrderRecord cancelled = client->cancel_order(open["id"], "ETH/BTC");
  expect_published_shape("order_cancel.json", order_fields({"origClientOrderId", "transactTime"}));
  const json answer = wire->last_json();
  EXPECT_EQ(answer["origClientOrderId"], open["clientOrderId"]);
  EXPECT_NE(answer["clientOrderId"], open["clientOrderId"]);
  EXPECT_EQ(cancelled["clientOrderId"], open["clientOrderId"]);
  EXPECT_EQ(cancelled["status"], "canceled");
  // By client order id, the same answer.
  const OrderRecord other = client->create_order("ETH/BTC", "limit", qz::Side::buy, 1.0, 0.031);
  EXPECT_EQ(client->cancel_order_by_client_id(other["clientOrderId"], "ETH/BTC")["id"], other["id"]);
  expect_published_shape("order_cancel.json", order_fields({"origClientOrderId", "transactTime"}));
}

// Binance numbers orders per market: two markets' orders can carry the
// same id, and a look-up names its market. The history lists one market's
// orders, open and ended, in the published shape.
TEST_F(SimulatedBinanceContract, OrdersAreNumberedPerMarketAndListedInTheHistory) {
  ex.add_market({"LTC", "BTC", "0.000001", "0.001", "0.001"});
  ex.set_book("LTC/BTC", {{0.004, 20.0}}, {{0.0039, 20.0}});
  client->load_markets();
  const OrderRecord eth = client->create_order("ETH/BTC", "limit", qz::Side::buy, 1.0, 0.031);
  ex.set_fill_mode(sim::FillMode::open);
  const OrderRecord ltc = client->create_order("LTC/BTC", "limit", qz::Side::buy, 2.0, 0.004);
  EXPECT_EQ(eth["id"], ltc["id"]);
  EXPECT_EQ(client->fetch_order(ltc["id"], "LTC/BTC")["status"], "open");
  EXPECT_EQ(client->fetch_order(eth["id"], "ETH/BTC")["status"], "closed");

  const std::vector<OrderRecord> history = client->fetch_order_history("ETH/BTC", 1'699'999'000'000);
  expect_published_shape("all_orders.json", order_fields({"time"}, "[]."));
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["clientOrderId"], eth["clientOrderId"]);
  EXPECT_EQ(history[0]["status"], "closed");
  // An order purged from the records with a fill stays in the history.
  ex.fill_order(ltc["id"], 0.5, "LTC/BTC");
  ex.forget_order(ltc["id"], "LTC/BTC");
  EXPECT_NE(error_of<OrderNotFound>([&] { client->fetch_order(ltc["id"], "LTC/BTC"); }), "");
  const std::vector<OrderRecord> ltc_history = client->fetch_order_history("LTC/BTC", 1'699'999'000'000);
  ASSERT_EQ(ltc_history.size(), 1u);
  EXPECT_EQ(ltc_history[0]["status"], "canceled");
  EXPECT_EQ(ltc_history[0]["filled"], 0.5);
}

// Each refusal the simulated Binance gives is one the exchange sends: the same
// HTTP status, the same body (a filter refusal naming its own filter), and the
// headers the client reads.
TEST_F(SimulatedBinanceContract, RefusalsAreThePublishedOnes) {
  struct Case {
    const char* what;
    std::function<void()> call;
    int status;
    const char* file;
    const char* msg = nullptr;  // the published refusal's code with this message
  };
  ex.set_limits("ETH/BTC", "0.01", "", "", "0.01");
  const std::vector<Case> cases = {
      {"too small a value", [&] { client->create_order("ETH/BTC", "limit", qz::Side::buy, 0.1, 0.031); }, 400,
       "err_1013_notional.json"},
      {"too small an amount", [&] { client->create_order("ETH/BTC", "limit", qz::Side::buy, 0.005, 0.031); },
       400, "err_1013_notional.json", "Filter failure: LOT_SIZE"},
      {"too little money", [&] { client->create_order("ETH/BTC", "limit", qz::Side::buy, 100.0, 0.031); },
       400, "err_2010_insufficient.json"},
      {"cancel of no order", [&] { client->cancel_order("99", "ETH/BTC"); }, 400,
       "err_2011_unknown_order.json"},
      {"look-up of no order", [&] { client->fetch_order("99", "ETH/BTC"); }, 400,
       "err_2013_no_such_order.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(error_of<ExchangeError>(c.call), "");
    EXPECT_EQ(wire->last().status, c.status);
    json expected = published("binance/" + std::string(c.file));
    if (c.msg != nullptr) expected["msg"] = c.msg;
    EXPECT_EQ(testing::sorted(wire->last_json()), testing::sorted(expected));
  }
  EXPECT_TRUE(ex.orders().empty());

  // A client id an open order holds: -2010 "Duplicate order sent.", in the
  // shape of the published -2010.
  ex.set_fill_mode(sim::FillMode::open);
  client->create_order("ETH/BTC", "limit", qz::Side::buy, 1.0, 0.031, "held1");
  EXPECT_EQ(client->place("ETH/BTC", "limit", qz::Side::buy, 1.0, 0.031, "held1").kind,
            qz::PlacementOutcome::Kind::repeated_id);
  const HttpReply duplicate = wire->last();
  EXPECT_EQ(duplicate.status, 400);
  const json refused = json::parse(duplicate.body);
  EXPECT_EQ(testing::joined(testing::paths_differing(refused, published("binance/err_2010_insufficient.json"),
                                                     {"code", "msg"})),
            "");
  EXPECT_EQ(refused["code"], -2010);
  EXPECT_EQ(refused["msg"], "Duplicate order sent.");
  EXPECT_EQ(ex.orders().size(), 1u);

  // An account that may not trade: its cancels (-2011) and placements
  // (-2010) refused in the published words; the order stands.
  const std::string standing = ex.orders()[0].id;
  for (const char* file : {"err_2011_account_disabled.json", "err_2011_action_disabled.json"}) {
    SCOPED_TRACE(file);
    const json words = published("binance/" + std::string(file));
    ex.refuse_trading(words["msg"].get<std::string>());
    EXPECT_EQ(
        error_of<ExchangeError>([&] { client->cancel_order(standing, "ETH/BTC"); }).rfind("InvalidOrder", 0),
        0u);
    EXPECT_EQ(wire->last().status, 400);
    EXPECT_EQ(testing::sorted(wire->last_json()), testing::sorted(words));
    EXPECT_EQ(error_of<ExchangeError>([&] {
                client->create_order("ETH/BTC", "limit", qz::Side::buy, 1.0, 0.031);
              }).rfind("InvalidOrder", 0),
              0u);
    json placing = words;
    placing["code"] = -2010;
    EXPECT_EQ(testing::sorted(wire->last_json()), testing::sorted(placing));
  }
  ex.refuse_trading("");
  ASSERT_EQ(ex.orders().size(), 1u);
  EXPECT_EQ(ex.orders()[0].status, "open");

  // A market in a break: listed with the published status, and an order
  // placed on it refused with the published -2010 "Market is closed.".
  ex.set_trading("ETH/BTC", false);
  EXPECT_FALSE(client->load_markets().at("ETH/BTC").active);
  const json break_status = published("binance/exchange_info_break.json")["symbols"][0]["status"];
  const json listed = wire->last_json();  // a copy: the loop must not run over a temporary's part
  for (const json& s : listed["symbols"]) {
    if (s["symbol"] == "ETHBTC") {
      EXPECT_EQ(s["status"], break_status);
    }
  }
  EXPECT_NE(
      error_of<ExchangeError>([&] { client->create_order("ETH/BTC", "limit", qz::Side::buy, 1.0, 0.031); }),
      "");
  EXPECT_EQ(wire->last().status, 400);
  EXPECT_EQ(testing::sorted(wire->last_json()),
            testing::sorted(published("binance/err_2010_market_closed.json")));
  ex.set_trading("ETH/BTC", true);
  EXPECT_TRUE(client->load_markets().at("ETH/BTC").active);
  EXPECT_EQ(ex.orders().size(), 1u);

  ex.set_server_offset_ms(-2000);
  EXPECT_NE(error_of<ExchangeError>([&] { client->fetch_balance(); }), "");
  EXPECT_EQ(wire->last().status, 400);
  EXPECT_EQ(testing::sorted(wire->last_json()),
            testing::sorted(published("binance/err_1021_timestamp.json")));
}

// Too many requests: HTTP 429 with the weight's refusal and Retry-After; a
// ban, HTTP 418 with the time it ends and Retry-After.
TEST_F(SimulatedBinanceContract, RateLimitRefusalsAreThePublishedOnes) {
  ex.limit_rate_next("/api/v3/depth", 7);
  EXPECT_EQ(client->fetch_order_book("ETH/BTC", 50).asks.size(), 2u);  // after the wait
  EXPECT_EQ(sleeper.calls, (std::vector<double>{7}));
  const HttpReply refused = wire->replies().end()[-2];
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.header("Retry-After"), "7");
  EXPECT_EQ(testing::sorted(json::parse(refused.body)),
            testing::sorted(published("binance/err_1003_429.json")));

  const auto now_ms = static_cast<std::int64_t>(clock.now() * 1000);
  ex.limit_rate_next("/api/v3/depth", 600, 418);
  EXPECT_EQ(
      error_of<ExchangeError>([&] { client->fetch_order_book("ETH/BTC", 50); }).rfind("RateLimitExceeded", 0),
      0u);
  EXPECT_EQ(wire->last().status, 418);
  EXPECT_EQ(wire->last().header("Retry-After"), "600");
  const json ban = wire->last_json();
  EXPECT_EQ(testing::joined(testing::shape_outside(ban, published("binance/err_1003_418.json"))), "");
  EXPECT_EQ(ban["msg"], "Way too much request weight used; IP banned until " +
                            std::to_string(now_ms + 600'000) +
                            ". Please use WebSocket Streams for live updates to avoid bans.");
}

// Past the count of new orders (50 in 10 s), the published -1015 with HTTP
// 429 and no Retry-After; an order's answer tells the counts, every answer
// the minute's weight.
TEST_F(SimulatedBinanceContract, TheOrderCountIsThePublishedOne) {
  ex.set_fill_mode(sim::FillMode::open);
  auto place = [&] { client->create_order("ETH/BTC", "limit", qz::Side::buy, 0.01, 0.03); };
  for (int i = 1; i <= 50; ++i) {
    place();
    ASSERT_EQ(wire->last().header("X-MBX-ORDER-COUNT-10S"), std::to_string(i));
  }
  EXPECT_EQ(wire->last().header("X-MBX-ORDER-COUNT-1D"), "50");
  EXPECT_EQ(wire->last().header("X-MBX-USED-WEIGHT-1M"), "70");  // the markets 20, 50 orders 1 each
  EXPECT_EQ(error_of<ExchangeError>(place).rfind("RateLimitExceeded", 0), 0u);
  EXPECT_EQ(wire->last().status, 429);
  EXPECT_EQ(wire->last().header("Retry-After"), "");
  EXPECT_EQ(testing::sorted(wire->last_json()), testing::sorted(published("binance/err_1015_orders.json")));
  clock.advance(10);
  EXPECT_NO_THROW(place());
  EXPECT_EQ(ex.orders().size(), 51u);
}

}  // namespace
}  // namespace qz
