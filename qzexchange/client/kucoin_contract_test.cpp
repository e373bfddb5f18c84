// KuCoin's own answers (testsupport/exchange_answers/kucoin: its API's
// documented examples and answers recorded from the live exchange) read
// through the client and the order's one transition: every figure, state,
// time and refusal the bot acts on is checked against what the exchange
// sends. Then the simulated KuCoin of the other tests is asked for the same
// things, and its answers must have the published shapes and headers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "qzexchange/client/exchange_client.h"
#include "qzexchange/order/order_transition.h"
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

// The published markets, with LTC-USDT (the recorded orders' market) added
// as a copy of the published BTC-USDT.
json markets_answer() {
  json symbols = published("kucoin/doc_symbols.json");
  json ltc = symbols["data"][0];
  ltc["symbol"] = ltc["name"] = "LTC-USDT";
  ltc["baseCurrency"] = "LTC";
  symbols["data"].push_back(ltc);
  return symbols;
}

class KucoinContract : public ::testing::Test {
 protected:
  KucoinContract() {
    server.answer("/api/v2/symbols", LoopbackAnswer(200, markets_answer().dump()));
    client->load_markets();
  }
  // The published answer `file` to every `method` request of `path`.
  void serve(const std::string& method, const std::string& path, const std::string& file, int status = 200) {
    testing::serve_published(server, method, path, "kucoin/" + file, status);
  }

  ManualClock clock{1'700'000'000.0};
  RecordingSleeper sleeper{&clock};
  LoopbackServer server;
  std::unique_ptr<ExchangeClient> client = make_exchange_client(
      "kucoin", {"key", "secret", "pass"}, {server.base_url(), nullptr, &clock, &sleeper});
};

TEST_F(KucoinContract, MarketDataIsReadAsPublished) {
  const Market& btc = client->markets().at("BTC/USDT");
  EXPECT_EQ(btc.id, "BTC-USDT");
  EXPECT_EQ(btc.base, "BTC");
  EXPECT_EQ(btc.quote, "USDT");
  EXPECT_TRUE(btc.active);
  EXPECT_EQ(btc.amount_step, "0.00000001");
  EXPECT_EQ(btc.price_tick, "0.1");
  EXPECT_EQ(btc.min_amount, "0.00001");
  EXPECT_EQ(btc.min_cost, "0.1");
  EXPECT_EQ(btc.max_amount, "10000000000");

  serve("GET", "/api/v1/market/allTickers", "doc_all_tickers.json");
  const Tickers all = client->fetch_tickers();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all.at("BTC/USDT").bid, 67192.5);
  EXPECT_EQ(all.at("BTC/USDT").ask, 67192.6);
  serve("GET", "/api/v1/market/orderbook/level1", "doc_level1.json");
  const Ticker t = client->fetch_ticker("BTC/USDT");
  EXPECT_EQ(t.bid, 67267.5);
  EXPECT_EQ(t.ask, 67267.6);

  // Only the trade account counts: the main account's USDT is not the bot's.
  serve("GET", "/api/v1/accounts", "doc_accounts.json");
  const Balances doc = client->fetch_balance();
  ASSERT_EQ(doc.size(), 1u);
  EXPECT_EQ(doc.at("USDT").free, 26.66759503);
  EXPECT_EQ(doc.at("USDT").total, 26.66759503);
  // An account the exchange upgraded keeps its funds in its high-frequency
  // trade account: no trade balance, and those funds named as untraded.
  serve("GET", "/api/v1/accounts", "doc_hf_accounts.json");
  EXPECT_TRUE(client->fetch_balance().empty());
  const UntradedFunds hf = client->untraded_funds();
  EXPECT_EQ(hf.account, "the exchange's high-frequency trade account (trade_hf)");
  ASSERT_EQ(hf.held.size(), 1u);
  EXPECT_EQ(hf.held.at("USDT").total, 3027.25165335);
  EXPECT_EQ(hf.held.at("USDT").free, 3027.25165335);
  serve("GET", "/api/v1/accounts", "rec_accounts.json");
  const Balances rec = client->fetch_balance();
  ASSERT_EQ(rec.size(), 4u);
  EXPECT_EQ(rec.at("LTC").free, 0.171021);
  EXPECT_EQ(rec.at("USDT").used, 0.0);
  EXPECT_EQ(rec.at("BTC").total, 0.0);

  // Newest first, [time (s), open, close, high, low, volume, turnover]: read
  // oldest first in ms, open, high, low, close, volume.
  serve("GET", "/api/v1/market/candles", "rec_candles_1h.json");
  const std::vector<Ohlcv> hours = client->fetch_ohlcv("BTC/USDT", "1h", 1706630400000, 3);
  ASSERT_EQ(hours.size(), 3u);
  EXPECT_EQ(hours[0], (Ohlcv{1706630400000.0, 43383.7, 43521.9, 43222.8, 43501, 101.30420492}));
  EXPECT_EQ(hours[2][0], 1706637600000.0);
  serve("GET", "/api/v1/market/candles", "doc_candles.json");
  const std::vector<Ohlcv> minutes = client->fetch_ohlcv("BTC/USDT", "1m", 1566789600000, 3);
  ASSERT_EQ(minutes.size(), 3u);
  EXPECT_EQ(minutes[0], (Ohlcv{1566789600000.0, 10408.6, 10416, 10405.4, 10416, 12.45584973}));

  serve("GET", "/api/v1/market/orderbook/level2_100", "doc_level2.json");
  const OrderBook book = client->fetch_order_book("BTC/USDT", 50);
  EXPECT_EQ(book.bids, (std::vector<BookLevel>{{66976.4, 0.69109872}, {66976.3, 0.14377}}));
  EXPECT_EQ(book.asks, (std::vector<BookLevel>{{66976.5, 0.05408199}, {66976.8, 0.0005}}));
  serve("GET", "/api/v1/market/orderbook/level2_20", "rec_level2_20.json");
  EXPECT_EQ(client->fetch_order_book("BTC/USDT", 20).asks[1], (BookLevel{67539.9, 0.0001}));
}

TEST_F(KucoinContract, OrderAnswersAreReadAsPublished) {
  // The placement tells the id only.
  serve("POST", "/api/v1/orders", "doc_place_order.json");
  const OrderRecord placed = client->create_order("BTC/USDT", "limit", qz::Side::buy, 0.0001, 50000, "qz1");
  EXPECT_EQ(placed["id"], "674a8635b38d120007709c0f");
  EXPECT_EQ(placed["clientOrderId"], "qz1");
  EXPECT_EQ(placed["status"], "open");
  EXPECT_TRUE(placed["filled"].is_null());

  // Inactive with a cancel: cancelled, nothing filled.
  const std::string id = "674a97dfef434f0007efc431";
  serve("GET", "/api/v1/orders/" + id, "doc_order.json");
  const OrderRecord looked = client->fetch_order(id, "BTC/USDT");
  EXPECT_EQ(looked["id"], id);
  EXPECT_EQ(looked["clientOrderId"], "3d07008668054da6b3cb12e432c2b13a");
  EXPECT_EQ(looked["timestamp"], 1732941791518);
  EXPECT_EQ(looked["datetime"], "2024-11-30T04:43:11.518Z");
  EXPECT_EQ(looked["symbol"], "BTC/USDT");
  EXPECT_EQ(looked["type"], "limit");
  EXPECT_EQ(looked["side"], "buy");
  EXPECT_EQ(looked["price"], 50000.0);
  EXPECT_EQ(looked["amount"], 0.0001);
  EXPECT_EQ(looked["filled"], 0.0);
  EXPECT_EQ(looked["cost"], 0.0);
  EXPECT_EQ(looked["status"], "canceled");
  serve("GET", "/api/v1/order/client-order/3d07008668054da6b3cb12e432c2b13a", "doc_order_by_client_oid.json");
  EXPECT_EQ(client->fetch_order_by_client_id("3d07008668054da6b3cb12e432c2b13a", "BTC/USDT"), looked);

  // Inactive without a cancel: filled, with what it cost.
  serve("GET", "/api/v1/orders/65e371dd0ddaa40007cb437b", "rec_order_market_buy_filled.json");
  const OrderRecord filled = client->fetch_order("65e371dd0ddaa40007cb437b", "LTC/USDT");
  EXPECT_EQ(filled["symbol"], "LTC/USDT");
  EXPECT_EQ(filled["type"], "market");
  EXPECT_EQ(filled["status"], "closed");
  EXPECT_EQ(filled["amount"], 0.01);
  EXPECT_EQ(filled["filled"], 0.01);
  EXPECT_EQ(filled["cost"], 0.91937);
  EXPECT_EQ(filled["clientOrderId"], "6d92a4dc-7c44-40e9-afd8-a25cfb86384a");

  serve("GET", "/api/v1/orders", "rec_open_orders.json");
  const std::vector<OrderRecord> open = client->fetch_all_open_orders();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0]["id"], "6556088034d111000738f7b8");
  EXPECT_EQ(open[0]["status"], "open");
  EXPECT_EQ(open[0]["price"], 55.0);
  EXPECT_EQ(open[0]["timestamp"], 1700137089012);
  serve("GET", "/api/v1/orders", "doc_orders_list.json");
  EXPECT_EQ(client->fetch_open_orders("BTC/USDT").at(0)["clientOrderId"], "5c52e11203aa677f33e4923fb");
  serve("GET", "/api/v1/orders", "rec_closed_orders_market_buy.json");
  EXPECT_EQ(client->fetch_open_orders("LTC/USDT").at(0)["status"], "closed");

  serve("DELETE", "/api/v1/orders/" + id, "doc_cancel.json");
  const OrderRecord cancelled = client->cancel_order(id, "BTC/USDT");
  EXPECT_EQ(cancelled["id"], id);
  EXPECT_EQ(cancelled["status"], "canceled");
  EXPECT_EQ(cancelled["cancelledOrderIds"], json::array({id}));
}

// The order as the journal knows it, open, with the published ids.
TrackedOrder open_order(const std::string& id, const std::string& client_id, double amount) {
  TrackedOrder o;
  o.key = 1;
  o.id = id;
  o.client_id = client_id;
  o.pairname = "BTC/USDT";
  o.state = OrderState::open;
  o.amount = amount;
  o.price = 50000;
  return o;
}

TEST_F(KucoinContract, EachAnswerMovesTheOrderAsItTells) {
  const TransitionRules rules{1'700'000'000.0};
  const std::string id = "674a97dfef434f0007efc431";

  // A cancel's answer does not tell the fill: the order waits for a look-up.
  serve("DELETE", "/api/v1/orders/" + id, "doc_cancel.json");
  TrackedOrder o = open_order(id, "3d07008668054da6b3cb12e432c2b13a", 0.0001);
  Transition t = advance(o, OrderEvent::cancel_answer(client->cancel_order(id, "BTC/USDT")), rules);
  EXPECT_EQ(t.bad, "");
  EXPECT_TRUE(t.end_untold);
  EXPECT_EQ(o.state, OrderState::open);

  serve("GET", "/api/v1/orders/" + id, "doc_order.json");
  t = advance(o, OrderEvent::looked_up(client->fetch_order(id, "BTC/USDT")), rules);
  EXPECT_EQ(t.bad, "");
  EXPECT_TRUE(t.ended);
  EXPECT_EQ(o.state, OrderState::cancelled);
  EXPECT_EQ(o.filled, 0.0);

  serve("GET", "/api/v1/orders/65e371dd0ddaa40007cb437b", "rec_order_market_buy_filled.json");
  TrackedOrder m = open_order("65e371dd0ddaa40007cb437b", "6d92a4dc-7c44-40e9-afd8-a25cfb86384a", 0.01);
  m.pairname = "LTC/USDT";
  t = advance(m, OrderEvent::looked_up(client->fetch_order(m.id, "LTC/USDT")), rules);
  EXPECT_TRUE(t.ended);
  EXPECT_EQ(m.state, OrderState::filled);
  EXPECT_EQ(m.filled, 0.01);
  EXPECT_EQ(m.cost, 0.91937);
  EXPECT_DOUBLE_EQ(m.mean_price(), 91.937);

  // The placement's answer: taken, its fill still to be read.
  serve("POST", "/api/v1/orders", "doc_place_order.json");
  TrackedOrder p = open_order("", "qz1", 0.0001);
  p.state = OrderState::sending;
  t = advance(
      p, OrderEvent::placed(client->create_order("BTC/USDT", "limit", qz::Side::buy, 0.0001, 50000, "qz1")),
      rules);
  EXPECT_EQ(t.bad, "");
  EXPECT_EQ(p.id, "674a8635b38d120007709c0f");
  EXPECT_EQ(p.state, OrderState::open);
}

// Each published refusal is the error the bot acts on; KuCoin sends them
// with HTTP 200 (and an order it does not hold, looked up, with 404).
// The list of done orders (the published list) reads as the open orders do,
// and asks for one market's settled orders from the given time.
TEST_F(KucoinContract, TheDoneOrdersAreReadAsPublished) {
  serve("GET", "/api/v1/orders", "rec_closed_orders_market_buy.json");
  const std::vector<OrderRecord> done = client->fetch_order_history("LTC/USDT", 1'700'000'000'000);
  ASSERT_FALSE(done.empty());
  for (const OrderRecord& r : done) {
    EXPECT_EQ(r["symbol"], "LTC/USDT");
    EXPECT_NE(r["status"], "open");
  }
  const sim::RecordedRequest asked = server.requests().back();
  EXPECT_EQ(asked.param("status"), "done");
  EXPECT_EQ(asked.param("symbol"), "LTC-USDT");
  EXPECT_EQ(asked.param("startAt"), "1700000000000");
}

// A long list of done orders (the published page, its list 30 pages long)
// is searched page by page: an order on the first page is found there, with
// one request; one in no page read stays unknown once the bound of pages is
// read.
TEST_F(KucoinContract, ALongListOfDoneOrdersIsSearchedPageByPage) {
  json page = published("kucoin/doc_orders_list.json");
  page["data"]["totalPage"] = 30;
  server.answer("/api/v1/orders", LoopbackAnswer(200, page.dump()));
  auto named = [](const std::string& client_id) {
    return [client_id](const OrderRecord& r) { return r.value("clientOrderId", OrderRecord()) == client_id; };
  };
  const std::optional<OrderRecord> found =
      client->find_in_order_history("BTC/USDT", 1'700'000'000'000, named("5c52e11203aa677f33e4923fb"));
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)["id"], "674a9a872033a50007e2790d");
  EXPECT_EQ(server.requests("/api/v1/orders").size(), 1u);
  EXPECT_EQ(error_of<BadResponse>(
                [&] { client->find_in_order_history("BTC/USDT", 1'700'000'000'000, named("qz-not-there")); }),
            "BadResponse: kucoin orders: more than 20 pages of done orders");
  EXPECT_EQ(server.requests("/api/v1/orders").size(), 21u);
}

// The published answer to a cancel by client order id names the order: the
// journal's order whose id was not known learns it, and waits for a look-up
// to tell the fill.
TEST_F(KucoinContract, ACancelByClientOidNamesTheOrder) {
  serve("DELETE", "/api/v1/order/client-order/5c52e11203aa677f33e4923fb", "doc_cancel_by_client_oid.json");
  TrackedOrder o = open_order("", "5c52e11203aa677f33e4923fb", 0.00001);
  const Transition t = advance(
      o,
      OrderEvent::cancel_answer(client->cancel_order_by_client_id("5c52e11203aa677f33e4923fb", "BTC/USDT")),
      TransitionRules{1'700'000'000.0});
  EXPECT_EQ(t.bad, "");
  EXPECT_TRUE(t.end_untold);
  EXPECT_EQ(o.id, "674a9a872033a50007e2790d");
}

TEST_F(KucoinContract, RefusalsAreTheErrorsTheBotActsOn) {
  using Kind = qz::PlacementOutcome::Kind;
  struct Case {
    const char* file;
    const char* method;
    std::string path;
    std::function<void()> call;  // none: a placement
    const char* error;
    int status = 200;
    std::optional<Kind> placed = std::nullopt;
  };
  const std::string id = "674a97dfef434f0007efc431";
  auto place = [this] { client->create_order("BTC/USDT", "limit", qz::Side::buy, 0.0001, 50000); };
  const std::function<void()> placement;
  const std::vector<Case> cases = {
      {"err_balance_insufficient.json", "POST", "/api/v1/orders", placement,
       "InsufficientFunds: kucoin POST /api/v1/orders: 200004 Balance insufficient!", 200,
       Kind::funds_refused},
      {"err_size_below_minimum.json", "POST", "/api/v1/orders", placement,
       "InvalidOrder: kucoin POST /api/v1/orders: 400100 Order size below the minimum requirement.", 200,
       Kind::refused},
      // Refusals of the placing itself (the account's or the market's state):
      // the order is surely not there.
      {"err_200003_order_limit.json", "POST", "/api/v1/orders", placement,
       "InvalidOrder: kucoin POST /api/v1/orders: 200003 Number of orders breached the limit", 200,
       Kind::refused},
      {"err_400200_forbidden.json", "POST", "/api/v1/orders", placement,
       "InvalidOrder: kucoin POST /api/v1/orders: 400200 Forbidden to place an order", 200, Kind::refused},
      {"err_400600_not_available.json", "POST", "/api/v1/orders", placement,
       "InvalidOrder: kucoin POST /api/v1/orders: 400600 validation.createOrder.symbolNotAvailable", 200,
       Kind::market_closed},
      {"err_400700_restricted.json", "POST", "/api/v1/orders", placement,
       "InvalidOrder: kucoin POST /api/v1/orders: 400700 Transaction restricted, there's a risk problem in "
       "your "
       "account",
       200, Kind::refused},
      {"err_cancel_not_allowed.json", "DELETE", "/api/v1/orders/" + id,
       [&] { client->cancel_order(id, "BTC/USDT"); },
       "OrderNotFound: kucoin DELETE /api/v1/orders/674a97dfef434f0007efc431: 400100 "
       "order_not_exist_or_not_allow_to_cancel"},
      {"err_order_not_exist.json", "GET", "/api/v1/orders/" + id,
       [&] { client->fetch_order(id, "BTC/USDT"); },
       "OrderNotFound: kucoin GET /api/v1/orders/674a97dfef434f0007efc431: 400100 order not exist."},
      {"err_order_not_exist.json", "GET", "/api/v1/orders/" + id,
       [&] { client->fetch_order(id, "BTC/USDT"); },
       "OrderNotFound: kucoin GET /api/v1/orders/674a97dfef434f0007efc431: 400100 order not exist.", 404},
      {"err_order_not_exist_code.json", "GET", "/api/v1/orders/" + id,
       [&] { client->fetch_order(id, "BTC/USDT"); },
       "OrderNotFound: kucoin GET /api/v1/orders/674a97dfef434f0007efc431: order_not_exist order_not_exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " with HTTP " + std::to_string(c.status));
    serve(c.method, c.path, c.file, c.status);
    if (c.placed) {
      const qz::PlacementOutcome out = client->place("BTC/USDT", "limit", qz::Side::buy, 0.0001, 50000, "");
      EXPECT_EQ(out.failure(), c.error);
      EXPECT_EQ(out.kind, *c.placed);
    } else {
      EXPECT_EQ(error_of<ExchangeError>(c.call), c.error);
    }
  }
  EXPECT_EQ(server.requests("/api/v1/orders").size(), 6u);  // no order sent twice
  // A clientOid an active order holds is no refusal of the order sent: that
  // order may be the one the exchange holds, and only a look-up (the
  // account's) tells.
  serve("POST", "/api/v1/orders", "err_400100_client_oid_duplicated.json");
  EXPECT_EQ(error_of<ExchangeError>(place),
            "DuplicateOrder: kucoin POST /api/v1/orders: 400100 validation.createOrder.clientOidDuplicated");
  EXPECT_EQ(client->place("BTC/USDT", "limit", qz::Side::buy, 0.0001, 50000, "").kind,
            qz::PlacementOutcome::Kind::repeated_id);
  EXPECT_EQ(server.requests("/api/v1/orders").size(), 8u);  // nothing asked after them
}

// 429000, under HTTP 429 or 200: a read waits what gw-ratelimit-reset says
// (milliseconds) and asks again; an order is refused and never resent.
TEST_F(KucoinContract, TooManyRequestsWaitsTheWindowsRest) {
  for (const int status : {429, 200}) {
    SCOPED_TRACE(status);
    sleeper.calls.clear();
    const LoopbackAnswer refusal = LoopbackAnswer(status, published_text("kucoin/err_429000.json"))
                                       .header("gw-ratelimit-limit", "4000")
                                       .header("gw-ratelimit-remaining", "0")
                                       .header("gw-ratelimit-reset", "1250");
    server.script("/api/v1/market/orderbook/level1",
                  {refusal, LoopbackAnswer(200, published_text("kucoin/doc_level1.json"))});
    EXPECT_EQ(client->fetch_ticker("BTC/USDT").bid, 67267.5);
    EXPECT_EQ(sleeper.calls, (std::vector<double>{1.25}));

    server.answer("/api/v1/orders", refusal);
    EXPECT_EQ(error_of<ExchangeError>([&] {
                client->create_order("BTC/USDT", "limit", qz::Side::buy, 0.0001, 50000);
              }).rfind("RateLimitExceeded: kucoin POST /api/v1/orders: HTTP " + std::to_string(status), 0),
              0u);
    EXPECT_EQ(server.requests("/api/v1/orders").size(), status == 429 ? 1u : 2u);
    clock.advance(2);
  }
}

// 200002, one endpoint's own request limit, under HTTP 200 or 429: the
// endpoint is blocked for 10 s, so a read waits that long (or what
// Retry-After says) and asks again; an order is refused for the rate and
// never resent. The same code with "Order cancel for this pair suspended"
// (its other documented meaning) is no rate refusal: nothing waits for it.
TEST_F(KucoinContract, AnEndpointsOwnLimitWaitsItsBlock) {
  for (const int status : {200, 429}) {
    SCOPED_TRACE(status);
    for (const std::string retry_after : {"", "3"}) {
      sleeper.calls.clear();
      LoopbackAnswer refusal(status, published_text("kucoin/err_200002_rate_limit.json"));
      if (!retry_after.empty()) refusal.header("Retry-After", retry_after);
      server.script("/api/v1/market/orderbook/level1",
                    {refusal, LoopbackAnswer(200, published_text("kucoin/doc_level1.json"))});
      EXPECT_EQ(client->fetch_ticker("BTC/USDT").bid, 67267.5);
      EXPECT_EQ(sleeper.calls, (std::vector<double>{retry_after.empty() ? 10.0 : 3.0}));
      clock.advance(10);
    }
    const std::size_t sent = server.requests("/api/v1/orders").size();
    server.answer("/api/v1/orders",
                  LoopbackAnswer(status, published_text("kucoin/err_200002_rate_limit.json")));
    EXPECT_EQ(error_of<ExchangeError>([&] {
                client->create_order("BTC/USDT", "limit", qz::Side::buy, 0.0001, 50000);
              }).rfind("RateLimitExceeded: kucoin POST /api/v1/orders: ", 0),
              0u);
    EXPECT_EQ(server.requests("/api/v1/orders").size(), sent + 1);
    clock.advance(10);
  }
  sleeper.calls.clear();
  const std::string id = "674a97dfef434f0007efc431";
  serve("DELETE", "/api/v1/orders/" + id, "err_200002_cancel_suspended.json");
  EXPECT_EQ(
      error_of<ExchangeError>([&] { client->cancel_order(id, "BTC/USDT"); }),
      "ExchangeError: kucoin DELETE /api/v1/orders/" + id + ": 200002 Order cancel for this pair suspended");
  EXPECT_TRUE(sleeper.calls.empty());
}

// The simulated KuCoin, asked through the client for what the bot asks;
// the wire keeps each raw answer.
class SimulatedKucoinContract : public ::testing::Test {
 protected:
  SimulatedKucoinContract() {
    ex.add_market({"ETH", "BTC", "0.000001", "0.0001", "0.0001"});
    ex.set_balance("BTC", 1.0);
    ex.set_balance("ETH", 5.0);
    ex.set_book("ETH/BTC", {{0.031, 2.0}, {0.032, 5.0}}, {{0.030, 3.0}});
    ex.set_candles("ETH/BTC", {{1.7e12, 1, 2, 0.5, 1.5, 10}});
    client->set_adjust_for_time_difference(true);
    client->load_markets();
  }
  // The last raw answer, which must have the shape of the published `file`,
  // hold every field of `read` as it does, and tell the pool's state in the
  // published headers (whole numbers).
  void expect_published_shape(const std::string& file, const std::vector<std::string>& read,
                              const std::set<std::string>& nullable = {}) {
    const HttpReply reply = wire->last();
    const json answer = wire->last_json();
    const json real = published("kucoin/" + file);
    EXPECT_EQ(testing::joined(testing::shape_outside(answer, real, nullable)), "")
        << file << ": " << reply.body;
    // Every answer's code tells the client whether it is a refusal.
    std::vector<std::string> paths = read;
    paths.emplace_back("code");
    EXPECT_EQ(testing::joined(testing::paths_differing(answer, real, paths)), "") << file;
    const json headers = published("kucoin/doc_ratelimit_headers.json");
    for (const auto& [h, example] : headers.items()) {
      const std::string told = reply.header(h);
      EXPECT_TRUE(example.is_number_unsigned() && !told.empty() &&
                  told.find_first_not_of("0123456789") == std::string::npos)
          << file << " " << h << ": " << told;
    }
  }

  ManualClock clock{1'700'000'000.0};
  RecordingSleeper sleeper{&clock};
  sim::Kucoin ex{clock};
  std::shared_ptr<testing::RecordingTransport> wire = std::make_shared<testing::RecordingTransport>();
  std::unique_ptr<ExchangeClient> client = make_exchange_client(
      "kucoin", {"test-key", "test-secret", "test-pass"}, {ex.base_url(), wire, &clock, &sleeper});
};

// What the client reads of an order, in every answer that holds one.
std::vector<std::string> order_fields(const std::string& prefix) {
  std::vector<std::string> out;
  for (const char* f : {"id", "clientOid", "createdAt", "symbol", "type", "side", "price", "size", "dealSize",
                        "dealFunds", "isActive", "cancelExist"})
    out.push_back(prefix + f);
  return out;
}

TEST_F(SimulatedKucoinContract, MarketDataHasThePublishedShapes) {
  client->load_markets();
  expect_published_shape("doc_symbols.json",
                         {"data[].symbol", "data[].baseCurrency", "data[].quoteCurrency",
                          "data[].enableTrading", "data[].baseIncrement", "data[].priceIncrement",
                          "data[].baseMinSize", "data[].minFunds", "data[].baseMaxSize"});
  client->fetch_tickers();
  expect_published_shape("doc_all_tickers.json",
                         {"data.ticker[].symbol", "data.ticker[].buy", "data.ticker[].sell"},
                         {"data.ticker[].buy", "data.ticker[].sell"});  // a market without trades
  client->fetch_ticker("ETH/BTC");
  expect_published_shape("doc_level1.json", {"data.bestBid", "data.bestAsk"});
  client->fetch_balance();
  expect_published_shape("doc_accounts.json", {"data[].currency", "data[].type", "data[].balance",
                                               "data[].available", "data[].holds"});
  ex.set_hf_balance("USDT", 25.0);
  client->fetch_balance();
  expect_published_shape("doc_hf_accounts.json", {"data[].currency", "data[].type", "data[].balance",
                                                  "data[].available", "data[].holds"});
  EXPECT_EQ(client->untraded_funds().held.at("USDT").free, 25.0);
  client->fetch_ohlcv("ETH/BTC", "1h", 1'700'000'000'000, 10);
  expect_published_shape("doc_candles.json",
                         {"data[][0]", "data[][1]", "data[][2]", "data[][3]", "data[][4]", "data[][5]"});
  client->fetch_order_book("ETH/BTC", 20);
  expect_published_shape("doc_level2.json", {"data.bids[][0]", "data.bids[][1]", "data.asks[][0]"});
  client->fetch_order_book("ETH/BTC", 50);
  expect_published_shape("doc_level2.json", {"data.bids[][0]", "data.bids[][1]", "data.asks[][0]"});
}

TEST_F(SimulatedKucoinContract, OrderAnswersHaveThePublishedShapes) {
  ex.set_fill_mode(sim::FillMode::open);
  const OrderRecord o = client->create_order("ETH/BTC", "limit", qz::Side::buy, 1.0, 0.031);
  expect_published_shape("doc_place_order.json", {"data.orderId"});
  client->fetch_order(o["id"], "ETH/BTC");
  expect_published_shape("doc_order.json", order_fields("data."));
  client->fetch_order_by_client_id(o["clientOrderId"], "ETH/BTC");
  expect_published_shape("doc_order_by_client_oid.json", order_fields("data."));
  client->fetch_all_open_orders();
  std::vector<std::string> page = order_fields("data.items[].");
  page.emplace_back("data.totalPage");  // how many pages the list has
  expect_published_shape("doc_orders_list.json", page);
  client->fetch_open_orders("ETH/BTC");
  expect_published_shape("doc_orders_list.json", order_fields("data.items[]."));
  client->cancel_order(o["id"], "ETH/BTC");
  expect_published_shape("doc_cancel.json", {"data.cancelledOrderIds[0]"});
  EXPECT_EQ(wire->last_json()["data"]["cancelledOrderIds"], json::array({o["id"]}));
  const OrderRecord other = client->create_order("ETH/BTC", "limit", qz::Side::buy, 1.0, 0.031);
  client->cancel_order_by_client_id(other["clientOrderId"], "ETH/BTC");
  expect_published_shape("doc_cancel_by_client_oid.json", {"data.cancelledOrderId", "data.clientOid"});
  EXPECT_EQ(wire->last_json()["data"]["cancelledOrderId"], other["id"]);
}

// As KuCoin documents, the look-up by client order id knows active orders
// only: a settled one is "order not exist." there, found by its id and in
// the list of done orders (the published list's shape).
TEST_F(SimulatedKucoinContract, ASettledOrderIsFoundInTheDoneOrdersNotByItsClientId) {
  const OrderRecord filled = client->create_order("ETH/BTC", "limit", qz::Side::buy, 1.0, 0.031);
  EXPECT_NE(
      error_of<OrderNotFound>([&] { client->fetch_order_by_client_id(filled["clientOrderId"], "ETH/BTC"); }),
      "");
  EXPECT_EQ(wire->last().status, 404);
  EXPECT_EQ(testing::sorted(wire->last_json()),
            testing::sorted(published("kucoin/err_order_not_exist.json")));
  EXPECT_EQ(client->fetch_order(filled["id"], "ETH/BTC")["status"], "closed");

  const std::vector<OrderRecord> done = client->fetch_order_history("ETH/BTC", 1'699'999'000'000);
  std::vector<std::string> page = order_fields("data.items[].");
  page.emplace_back("data.totalPage");
  expect_published_shape("doc_orders_list.json", page);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["clientOrderId"], filled["clientOrderId"]);
  EXPECT_EQ(done[0]["status"], "closed");
  EXPECT_EQ(done[0]["filled"], 1.0);
  // Only settled orders: an open one is not in the list.
  ex.set_fill_mode(sim::FillMode::open);
  client->create_order("ETH/BTC", "limit", qz::Side::buy, 1.0, 0.031);
  EXPECT_EQ(client->fetch_order_history("ETH/BTC", 1'699'999'000'000).size(), 1u);
}

// Each refusal the simulated KuCoin gives is one the exchange sends.
TEST_F(SimulatedKucoinContract, RefusalsAreThePublishedOnes) {
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* file;
  };
  const std::vector<Case> cases = {
      {"too little money", [&] { client->create_order("ETH/BTC", "limit", qz::Side::buy, 100.0, 0.031); },
       "err_balance_insufficient.json"},
      {"too small an amount", [&] { client->create_order("ETH/BTC", "limit", qz::Side::buy, 0.0001, 0.031); },
       "err_size_below_minimum.json"},
      {"look-up of no order", [&] { client->fetch_order("99", "ETH/BTC"); }, "err_order_not_exist.json"},
      {"an order on a market not trading",
       [&] {
         ex.set_trading("ETH/BTC", false);
         client->create_order("ETH/BTC", "limit", qz::Side::buy, 1.0, 0.031);
       },
       "err_400600_not_available.json"},
  };
  ex.set_limits("ETH/BTC", "0.0001", "", "", "0.001");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(error_of<ExchangeError>(c.call), "");
    EXPECT_EQ(testing::sorted(wire->last_json()),
              testing::sorted(published("kucoin/" + std::string(c.file))));
  }
  ex.set_trading("ETH/BTC", true);
  EXPECT_TRUE(ex.orders().empty());
  // A clientOid an active order holds, sent again: refused as a repeated
  // client id.
  ex.set_fill_mode(sim::FillMode::open);
  client->create_order("ETH/BTC", "limit", qz::Side::buy, 1.0, 0.031, "qzheld1");
  const std::size_t before = wire->replies().size();
  EXPECT_EQ(client->place("ETH/BTC", "limit", qz::Side::buy, 1.0, 0.031, "qzheld1").kind,
            qz::PlacementOutcome::Kind::repeated_id);
  ASSERT_EQ(wire->replies().size(), before + 1);
  EXPECT_EQ(testing::sorted(json::parse(wire->replies()[before].body)),
            testing::sorted(published("kucoin/err_400100_client_oid_duplicated.json")));
  EXPECT_EQ(ex.orders().size(), 1u);
  ex.set_fill_mode(sim::FillMode::fill);
  const OrderRecord filled = client->create_order("ETH/BTC", "limit", qz::Side::buy, 1.0, 0.031);
  EXPECT_NE(error_of<ExchangeError>([&] { client->cancel_order(filled["id"], "ETH/BTC"); }), "");
  EXPECT_EQ(testing::sorted(wire->last_json()),
            testing::sorted(published("kucoin/err_cancel_not_allowed.json")));
}

// 429000 with its headers, under HTTP 429 or 200; and past the pool of a
// window, the exchange refuses on its own until the window ends.
TEST_F(SimulatedKucoinContract, RateLimitRefusalsAreThePublishedOnes) {
  for (const int status : {429, 200}) {
    SCOPED_TRACE(status);
    ex.limit_rate_next("/api/v1/market/orderbook/level1", 1.5, status);
    EXPECT_EQ(error_of<ExchangeError>([&] { client->fetch_ticker("ETH/BTC"); }), "");
    const HttpReply refused = wire->replies().end()[-2];
    EXPECT_EQ(refused.status, status);
    EXPECT_EQ(testing::sorted(json::parse(refused.body)),
              testing::sorted(published("kucoin/err_429000.json")));
    EXPECT_EQ(refused.header("gw-ratelimit-remaining"), "0");
    EXPECT_EQ(refused.header("gw-ratelimit-reset"), "1500");
  }
  EXPECT_EQ(sleeper.calls, (std::vector<double>{1.5, 1.5}));

  ex.set_request_pool(20);
  client->fetch_ticker("ETH/BTC");
  const std::string left = wire->last().header("gw-ratelimit-remaining");
  for (int i = std::stoi(left); i > 0; --i) client->fetch_ticker("ETH/BTC");
  const std::int64_t reset = std::stoll(wire->last().header("gw-ratelimit-reset"));
  EXPECT_EQ(wire->last().header("gw-ratelimit-remaining"), "0");
  sleeper.calls.clear();
  EXPECT_EQ(client->fetch_ticker("ETH/BTC").bid, 0.030);  // refused, waited, asked again
  EXPECT_EQ(sleeper.calls, (std::vector<double>{static_cast<double>(reset) / 1000.0}));
}

// Every answer tells what is left of the pool the request drew on and when
// its window starts afresh (another program of the account draws on it
// too): with nothing left, the client's next request waits for that, and
// the exchange refuses none.
TEST_F(SimulatedKucoinContract, WhatIsLeftOfThePoolIsKept) {
  client->set_enable_rate_limit(true);
  ex.set_request_pool(20);
  client->fetch_balance();
  const int left = std::stoi(wire->last().header("gw-ratelimit-remaining"));
  auto other = make_exchange_client("kucoin", {"test-key", "test-secret", "test-pass"},
                                    {ex.base_url(), nullptr, &clock, &sleeper});
  for (int i = 1; i < left; ++i) other->fetch_balance();
  client->fetch_balance();
  ASSERT_EQ(wire->last().header("gw-ratelimit-remaining"), "0");
  const double reset = std::stod(wire->last().header("gw-ratelimit-reset")) / 1000.0;
  EXPECT_GT(reset, 0.0);
  sleeper.calls.clear();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(client->fetch_balance().at("BTC").free, 1.0);
  EXPECT_EQ(sleeper.calls, (std::vector<double>{reset}));
  for (const HttpReply& r : wire->replies()) EXPECT_EQ(r.status, 200) << r.body;
}

// Past an endpoint's own limit (listing orders: 30 in 3 s) the same refusal
// as past the pool, until the endpoint's interval ends.
TEST_F(SimulatedKucoinContract, AnEndpointsLimitIsRefusedAsThePoolIs) {
  for (int i = 0; i < 30; ++i) client->fetch_open_orders("ETH/BTC");
  EXPECT_TRUE(sleeper.calls.empty());
  EXPECT_TRUE(client->fetch_open_orders("ETH/BTC").empty());  // refused, waited, asked again
  const HttpReply refused = wire->replies().end()[-2];
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(testing::sorted(json::parse(refused.body)), testing::sorted(published("kucoin/err_429000.json")));
  EXPECT_EQ(refused.header("gw-ratelimit-remaining"), "0");
  const std::int64_t reset = std::stoll(refused.header("gw-ratelimit-reset"));
  EXPECT_GT(reset, 0);
  EXPECT_LE(reset, 3000);
  EXPECT_EQ(sleeper.calls, (std::vector<double>{static_cast<double>(reset) / 1000.0}));
}

}  // namespace
}  // namespace qz
