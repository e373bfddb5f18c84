// The KuCoin adapter against the loopback fake exchange.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "qzexchange/client/exchange_client.h"
#include "qzsim/exchange.h"
#include "testsupport/fakes.h"

namespace {

using qz::sim::Kucoin;
using qz::sim::LoopbackAnswer;
using qz::sim::ManualClock;
using qz::testing::RecordingSleeper;

class KucoinClientTest : public ::testing::Test {
 protected:
  KucoinClientTest() {
    ex.add_market({"ETH", "BTC", "0.000001", "0.0001", "0.0001"});
    ex.add_market({"XRP", "BTC", "0.00000001", "1", "1"});
    ex.set_balance("BTC", 1.0);
    ex.set_book("ETH/BTC", {{0.031, 2.0}, {0.032, 5.0}}, {{0.030, 3.0}});
  }
  std::unique_ptr<qz::ExchangeClient> client(const std::string& secret = "test-secret",
                                             const std::string& pass = "test-pass") {
    auto c = qz::make_exchange_client("kucoin", {"test-key", secret, pass},
                                      {ex.base_url(), nullptr, &clock, &sleeper});
    c->set_adjust_for_time_difference(true);
    return c;
  }

  ManualClock clock{1'700'000'000.0};
  RecordingSleeper sleeper{&clock};
  Kucoin ex{clock};
};

TEST_F(KucoinClientTest, SignedHeadersAreAccepted) {
  const qz::Balances b = client()->fetch_balance();
  EXPECT_EQ(b.at("BTC").free, 1.0);
  const auto r = ex.server().requests("/api/v1/accounts").at(0);
  EXPECT_FALSE(r.has_param("type"));  // every account: the trade account's, and those it names untraded
  EXPECT_EQ(r.header("KC-API-KEY-VERSION"), "2");
  EXPECT_NE(r.header("KC-API-PASSPHRASE"), "test-pass");  // signed, never sent as it is
  EXPECT_EQ(ex.refused_signatures(), 0);
}

TEST_F(KucoinClientTest, WrongSecretOrPassPhraseIsRefused) {
  EXPECT_THROW(client("other-secret")->fetch_balance(), qz::AuthenticationError);
  EXPECT_THROW(client("test-secret", "other-pass")->fetch_balance(), qz::AuthenticationError);
  EXPECT_THROW(client("test-secret", "")->fetch_balance(), qz::AuthenticationError);  // not even sent
  EXPECT_EQ(ex.refused_signatures(), 2);
}

TEST_F(KucoinClientTest, ClockMoreThanFiveSecondsOffIsRefusedUnlessAdjusted) {
  ex.set_server_offset_ms(-6000);
  auto c = client();
  c->set_adjust_for_time_difference(false);
  EXPECT_THROW(c->fetch_balance(), qz::AuthenticationError);
  c->set_adjust_for_time_difference(true);
  EXPECT_NO_THROW(c->fetch_balance());
}

TEST_F(KucoinClientTest, ErrorsComeWithStatus200AndACode) {
  auto c = client();
  EXPECT_THROW(c->create_order("ETH/BTC", "limit", qz::Side::buy, 100.0, 0.031), qz::InsufficientFunds);
  ex.fail_next("/api/v1/market/orderbook/level2_100",
               LoopbackAnswer(200, R"({"code":"900001","msg":"Symbol Not Exists"})"));
  EXPECT_THROW(c->fetch_order_book("ETH/BTC", 50), qz::BadSymbol);
  ex.fail_next("/api/v2/symbols", LoopbackAnswer(200, R"({"code":"200000"})"));
  EXPECT_THROW(c->load_markets(), qz::BadResponse);
}

// The exchange's refusals of a placement are refusals, with its words: the
// order is surely not there, and nothing is looked up.
TEST_F(KucoinClientTest, PlacingRefusalsAreRefusalsInTheExchangesWords) {
  auto c = client();
  c->load_markets();
  for (const char* refusal : {R"({"code":"200003","msg":"Number of orders breached the limit"})",
                              R"({"code":"400200","msg":"Forbidden to place an order"})",
                              R"({"code":"400600","msg":"validation.createOrder.symbolNotAvailable"})",
                              R"({"code":"400700","msg":"Transaction restricted"})"}) {
    SCOPED_TRACE(refusal);
    ex.server().clear_requests();
    ex.fail_next("/api/v1/orders", LoopbackAnswer(200, refusal), "POST");
    try {
      c->create_order("ETH/BTC", "limit", qz::Side::buy, 1.0, 0.031);
      ADD_FAILURE() << "placed";
    } catch (const qz::InvalidOrder& e) {
      const std::string msg = nlohmann::json::parse(refusal)["msg"];
      EXPECT_NE(std::string(e.what()).find(msg), std::string::npos) << e.what();
    }
    for (const auto& r : ex.server().requests())  // the placement only: no look-up
      EXPECT_FALSE(r.method == "GET" && r.target.rfind("/api/v1/order", 0) == 0) << r.target;
  }
  EXPECT_TRUE(ex.orders().empty());
}

TEST_F(KucoinClientTest, CandlesAreReorderedAndGapsStayGaps) {
  const double t0 = 1'699'920'000'000.0;
  ex.set_candles("ETH/BTC",
                 {{t0, 1, 4, 0.5, 2, 10}, {t0 + 7.2e6, 2, 5, 1.5, 3, 11}});  // no candle at t0 + 1 h
  auto c = client();
  const auto rows = c->fetch_ohlcv("ETH/BTC", "1h", static_cast<std::int64_t>(t0), 3);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (qz::Ohlcv{t0, 1, 4, 0.5, 2, 10}));  // open, high, low, close, volume
  EXPECT_EQ(rows[1][0], t0 + 7.2e6);
  const auto req = ex.server().requests("/api/v1/market/candles").at(0);
  EXPECT_EQ(req.param("type"), "1hour");
  EXPECT_EQ(req.param("symbol"), "ETH-BTC");
  EXPECT_EQ(req.param("startAt"), "1699920000");
  EXPECT_EQ(req.param("endAt"), "1699930800");
}

TEST_F(KucoinClientTest, OrdersAreRoundedLookedUpAndCancelled) {
  auto c = client();
  ex.set_fill_mode(qz::sim::FillMode::open);
  const qz::OrderRecord o = c->create_order("ETH/BTC", "limit", qz::Side::buy, 1.00019, 0.0312345);
  ASSERT_EQ(ex.orders().size(), 1u);
  EXPECT_EQ(ex.orders()[0].amount, "1.0001");
  EXPECT_EQ(ex.orders()[0].price, "0.031235");
  EXPECT_EQ(o["status"], "open");
  EXPECT_TRUE(o["filled"].is_null());
  const qz::OrderRecord looked = c->fetch_order(o["id"]);
  EXPECT_EQ(looked["amount"], 1.0001);
  EXPECT_EQ(looked["filled"], 0.0);
  EXPECT_EQ(c->fetch_open_orders("ETH/BTC").size(), 1u);
  EXPECT_EQ(c->cancel_order(o["id"])["status"], "canceled");
  EXPECT_EQ(c->fetch_order(o["id"])["status"], "canceled");
  EXPECT_THROW(c->cancel_order(o["id"]), qz::OrderNotFound);
  EXPECT_THROW(c->create_order("XRP/BTC", "limit", qz::Side::buy, 0.5, 0.00001),
               qz::InvalidOrder);  // below the lot of 1
}

// Market orders are sized only; the answer tells the id, the look-up tells
// the fill, which comes at once at the best price.
TEST_F(KucoinClientTest, MarketOrdersCarryNoPriceAndFillAtOnce) {
  auto c = client();
  ex.set_balance("ETH", 2.0);
  ex.set_fill_mode(qz::sim::FillMode::open);
  for (const qz::Side side : {qz::Side::buy, qz::Side::sell}) {
    SCOPED_TRACE(qz::side_text(side));
    const qz::OrderRecord o = c->create_order("ETH/BTC", "market", side, 1.00019, 0.5);
    const nlohmann::json body = nlohmann::json::parse(ex.server().requests("/api/v1/orders").back().body);
    EXPECT_EQ(body, (nlohmann::json{{"clientOid", o["clientOrderId"]},
                                    {"side", qz::side_text(side)},
                                    {"symbol", "ETH-BTC"},
                                    {"type", "market"},
                                    {"size", "1.0001"}}));
    EXPECT_EQ(o["type"], "market");
    EXPECT_TRUE(o["price"].is_null());
    EXPECT_EQ(o["status"], "open");  // until looked up
    const qz::OrderRecord looked = c->fetch_order(o["id"]);
    EXPECT_EQ(looked["type"], "market");
    EXPECT_EQ(looked["status"], "closed");
    EXPECT_EQ(looked["filled"], 1.0001);
  }
  EXPECT_DOUBLE_EQ(ex.balance("ETH").free, 2.0);
  EXPECT_DOUBLE_EQ(ex.balance("BTC").free,
                   1.0 - 1.0001 * 0.031 + 1.0001 * 0.030);  // bought at the ask, sold at the bid
  try {
    c->create_order("ETH/BTC", "stop", qz::Side::buy, 1.0, 0.031);
    ADD_FAILURE() << "a stop order was placed";
  } catch (const qz::InvalidOrder& e) {
    EXPECT_STREQ(e.what(), "kucoin: only limit and market orders are placed, not 'stop'");
  }
  EXPECT_EQ(ex.orders().size(), 2u);
}

// An answer to a placement that is not the order leaves its fate open, and
// the client asks nothing after it (the account looks the order up); a
// settled order is not known by its client id (as KuCoin documents it), so
// that look-up reads the done orders too.
TEST_F(KucoinClientTest, ALostOrderAnswerIsLeftOpenAndNothingIsLookedUp) {
  using Kind = qz::PlacementOutcome::Kind;
  auto c = client();
  c->load_markets();
  ex.lose_answer_next("/api/v1/orders", LoopbackAnswer(500, "internal error"));
  const qz::PlacementOutcome out = c->place("ETH/BTC", "limit", qz::Side::buy, 1.0, 0.031, "qz1");
  EXPECT_EQ(out.kind, Kind::unknown);
  EXPECT_EQ(ex.orders().size(), 1u);
  EXPECT_EQ(ex.server().requests("/api/v1/orders").size(), 1u);
  EXPECT_THROW(c->fetch_order_by_client_id("qz1", "ETH/BTC"), qz::OrderNotFound);

  ex.fail_next("/api/v1/orders", LoopbackAnswer(200, R"({"code":"333333","msg":"something else"})"));
  EXPECT_EQ(c->place("ETH/BTC", "limit", qz::Side::buy, 1.0, 0.031, "qz2").kind, Kind::unknown);
  ex.fail_next("/api/v1/orders", LoopbackAnswer(200, R"({"code":"200004","msg":"Balance insufficient!"})"));
  EXPECT_EQ(c->place("ETH/BTC", "limit", qz::Side::buy, 1.0, 0.031, "qz3").kind, Kind::funds_refused);
  // A market not open to orders now: refused as closed, in its words.
  ex.set_trading("ETH/BTC", false);
  const qz::PlacementOutcome closed = c->place("ETH/BTC", "limit", qz::Side::buy, 1.0, 0.031, "qz4");
  ex.set_trading("ETH/BTC", true);
  EXPECT_EQ(closed.kind, Kind::market_closed);
  EXPECT_EQ(closed.words, "400600 validation.createOrder.symbolNotAvailable");
  EXPECT_EQ(ex.orders().size(), 1u);
  EXPECT_EQ(ex.server().requests("/api/v1/orders").size(), 4u);
}

// KuCoin refuses for the rate with 429000, under HTTP 429 or 200, and says
// in gw-ratelimit-reset (milliseconds) when its window is full again: a read
// waits that long and is asked again; an order is refused, never resent.
TEST_F(KucoinClientTest, TooManyRequestsWaitsWhatTheExchangeSays) {
  auto c = client();
  c->load_markets();
  for (const int status : {429, 200}) {
    SCOPED_TRACE(status);
    sleeper.calls.clear();
    ex.limit_rate_next("/api/v1/market/orderbook/level1", 3.5, status);
    EXPECT_EQ(c->fetch_ticker("ETH/BTC").bid, 0.030);
    EXPECT_EQ(sleeper.calls, (std::vector<double>{3.5}));

    ex.limit_rate_next("/api/v1/orders", 2.0, status, "POST");
    EXPECT_THROW(c->create_order("ETH/BTC", "limit", qz::Side::buy, 1.0, 0.031), qz::RateLimitExceeded);
    EXPECT_TRUE(ex.orders().empty());
    clock.advance(2.0);
  }
  // The window is 30 s: a reset far beyond it is waited for a minute at most.
  sleeper.calls.clear();
  ex.limit_rate_next("/api/v1/market/orderbook/level1", 900.0);
  EXPECT_EQ(c->fetch_ticker("ETH/BTC").bid, 0.030);
  EXPECT_EQ(sleeper.calls, (std::vector<double>{60.0}));
}

}  // namespace
