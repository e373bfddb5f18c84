// The Binance adapter against the loopback fake exchange.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>

#include "qzexchange/client/exchange_client.h"
#include "qzhelper/http.h"
#include "qzsim/exchange.h"
#include "testsupport/fakes.h"

namespace {

using qz::sim::Binance;
using qz::sim::LoopbackAnswer;
using qz::sim::ManualClock;
using qz::testing::RecordingSleeper;

class BinanceClientTest : public ::testing::Test {
 protected:
  BinanceClientTest() {
    ex.add_market({"ETH", "BTC", "0.000001", "0.001", "0.001"});
    ex.add_market({"BTC", "USDT", "0.01", "0.00001", "0.00001"});
    ex.set_balance("BTC", 1.0);
    ex.set_balance("ETH", 5.0);
    ex.set_book("ETH/BTC", {{0.031, 2.0}, {0.032, 5.0}}, {{0.030, 3.0}, {0.029, 1.0}});
  }
  std::unique_ptr<qz::ExchangeClient> client(const std::string& secret = "test-secret",
                                             std::shared_ptr<qz::HttpClient> transport = nullptr) {
    return qz::make_exchange_client("binance", {"test-key", secret, ""},
                                    {ex.base_url(), std::move(transport), &clock, &sleeper});
  }

  // After a ban of 300 s: a request 200 s on is refused before it leaves,
  // one 301 s on goes out without a wait.
  void expect_a_ban_of_300_s(qz::ExchangeClient& c) {
    const auto sent = ex.server().request_count();
    clock.advance(200);
    EXPECT_THROW(c.fetch_ticker("ETH/BTC"), qz::RateLimitExceeded);
    EXPECT_EQ(ex.server().request_count(), sent);
    clock.advance(101);
    sleeper.calls.clear();
    EXPECT_NO_THROW(c.fetch_ticker("ETH/BTC"));
    EXPECT_TRUE(sleeper.calls.empty());
  }

  ManualClock clock{1'700'000'000.0};
  RecordingSleeper sleeper{&clock};
  Binance ex{clock};
};

TEST_F(BinanceClientTest, SignedRequestIsAcceptedAndKeepsTheSecretOffTheWire) {
  auto c = client();
  const qz::Balances b = c->fetch_balance();
  EXPECT_EQ(b.at("BTC").free, 1.0);
  EXPECT_EQ(b.at("ETH").total, 5.0);
  const auto requests = ex.server().requests("/api/v3/account");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("X-MBX-APIKEY"), "test-key");
  EXPECT_EQ(requests[0].param_names().back(), "signature");
  EXPECT_EQ(requests[0].target.find("test-secret"), std::string::npos);
  EXPECT_EQ(ex.refused_signatures(), 0);
}

TEST_F(BinanceClientTest, WrongSecretIsRefusedAsAuthenticationError) {
  auto c = client("other-secret");
  EXPECT_THROW(c->fetch_balance(), qz::AuthenticationError);
  EXPECT_EQ(ex.refused_signatures(), 1);
  auto no_key = qz::make_exchange_client("binance", {}, {ex.base_url(), nullptr, &clock, &sleeper});
  EXPECT_THROW(no_key->fetch_balance(), qz::AuthenticationError);  // never sent unsigned
  EXPECT_EQ(ex.server().requests("/api/v3/account").size(), 1u);
}

TEST_F(BinanceClientTest, TimestampAheadOfTheExchangeIsRefusedUnlessAdjusted) {
  ex.set_server_offset_ms(-1000);  // the exchange's clock is a second behind ours
  auto c = client();
  EXPECT_THROW(c->fetch_balance(), qz::ExchangeError);
  c->set_adjust_for_time_difference(true);
  EXPECT_NO_THROW(c->fetch_balance());
  EXPECT_EQ(ex.server().requests("/api/v3/time").size(), 1u);
}

TEST_F(BinanceClientTest, MarketDataIsReadIntoTheUnifiedForm) {
  auto c = client();
  const qz::Markets& m = c->load_markets();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m.begin()->first, "ETH/BTC");
  EXPECT_EQ(m.at("ETH/BTC").id, "ETHBTC");
  EXPECT_EQ(m.at("ETH/BTC").amount_step, "0.001");
  const qz::Ticker t = c->fetch_ticker("ETH/BTC");
  EXPECT_EQ(t.bid, 0.030);
  EXPECT_EQ(t.ask, 0.031);
  EXPECT_EQ(c->fetch_tickers().size(), 1u);  // BTC/USDT has no book, so no ticker
  const qz::OrderBook book = c->fetch_order_book("ETH/BTC", 50);
  EXPECT_EQ(book.asks.size(), 2u);
  EXPECT_EQ(book.bids[0], (qz::BookLevel{0.030, 3.0}));
  EXPECT_EQ(ex.server().requests("/api/v3/depth")[0].param("limit"), "50");
  ex.set_candles("ETH/BTC", {{1.7e12, 1, 2, 0.5, 1.5, 10}, {1.7e12 + 3.6e6, 1.5, 2, 1, 1.8, 12}});
  const auto candles = c->fetch_ohlcv("ETH/BTC", "1h", 1'700'000'000'000, 2);
  ASSERT_EQ(candles.size(), 2u);
  EXPECT_EQ(candles[1], (qz::Ohlcv{1.7e12 + 3.6e6, 1.5, 2, 1, 1.8, 12}));
  EXPECT_THROW(c->fetch_ticker("XRP/BTC"), qz::BadSymbol);
  EXPECT_THROW(c->fetch_ohlcv("ETH/BTC", "7m", 0, 1), qz::ExchangeError);
}

TEST_F(BinanceClientTest, OrdersAreRoundedToStepAndTickInDecimal) {
  auto c = client();
  qz::OrderRecord o = c->create_order("ETH/BTC", "limit", qz::Side::buy, 1.0019, 0.0312345);
  auto post = ex.server().requests("/api/v3/order").back();
  EXPECT_EQ(post.param("quantity"), "1.001");
  EXPECT_EQ(post.param("price"), "0.031235");
  EXPECT_EQ(o["status"], "closed");
  EXPECT_EQ(o["amount"], 1.001);
  EXPECT_EQ(o["filled"], 1.001);
  c->create_order("ETH/BTC", "limit", qz::Side::sell, 0.3, 0.03);
  EXPECT_EQ(ex.server().requests("/api/v3/order").back().param("quantity"), "0.3");
  EXPECT_EQ(ex.orders().size(), 2u);  // the fake checks step and tick exactly: both passed
  EXPECT_THROW(c->create_order("ETH/BTC", "limit", qz::Side::buy, 0.0004, 0.03), qz::InvalidOrder);
  EXPECT_THROW(c->create_order("ETH/BTC", "limit", qz::Side::buy, 1.0, -1.0), qz::InvalidOrder);
  EXPECT_EQ(ex.orders().size(), 2u);
}

// Market orders name side and quantity only, and fill at the best price at
// once (whatever the fake's fill mode).
TEST_F(BinanceClientTest, MarketOrdersCarryNoPriceAndComeBackFilled) {
  auto c = client();
  ex.set_fill_mode(qz::sim::FillMode::open);
  const qz::OrderRecord buy = c->create_order("ETH/BTC", "market", qz::Side::buy, 1.0019, 0.5);
  const auto post = ex.server().requests("/api/v3/order").back();
  EXPECT_EQ(post.param("type"), "MARKET");
  EXPECT_EQ(post.param("side"), "BUY");
  EXPECT_EQ(post.param("quantity"), "1.001");
  EXPECT_EQ(post.param("newOrderRespType"), "RESULT");
  EXPECT_EQ(post.param("newClientOrderId").rfind("qz", 0), 0u);
  EXPECT_EQ(post.target.find("price="), std::string::npos);
  EXPECT_EQ(post.target.find("timeInForce="), std::string::npos);
  EXPECT_EQ(buy["type"], "market");
  EXPECT_EQ(buy["side"], "buy");
  EXPECT_EQ(buy["status"], "closed");
  EXPECT_EQ(buy["filled"], 1.001);
  EXPECT_DOUBLE_EQ(ex.balance("ETH").free, 6.001);
  EXPECT_DOUBLE_EQ(ex.balance("BTC").free, 1.0 - 1.001 * 0.031);  // at the ask

  const qz::OrderRecord sell = c->create_order("ETH/BTC", "market", qz::Side::sell, 2.0, 0.0);
  EXPECT_EQ(sell["status"], "closed");
  EXPECT_EQ(sell["filled"], 2.0);
  EXPECT_DOUBLE_EQ(ex.balance("ETH").free, 4.001);
  EXPECT_DOUBLE_EQ(ex.balance("BTC").free, 1.0 - 1.001 * 0.031 + 2.0 * 0.030);  // at the bid

  EXPECT_THROW(c->create_order("ETH/BTC", "market", qz::Side::sell, 100.0, 0.0), qz::InsufficientFunds);
  try {
    c->create_order("ETH/BTC", "stop", qz::Side::buy, 1.0, 0.031);
    ADD_FAILURE() << "a stop order was placed";
  } catch (const qz::InvalidOrder& e) {
    EXPECT_STREQ(e.what(), "binance: only limit and market orders are placed, not 'stop'");
  }
  EXPECT_EQ(ex.orders().size(), 2u);
}

TEST_F(BinanceClientTest, OrderErrorsAreTold) {
  auto c = client();
  EXPECT_THROW(c->create_order("ETH/BTC", "limit", qz::Side::buy, 100.0, 0.031), qz::InsufficientFunds);
  EXPECT_THROW(c->fetch_order("99999", "ETH/BTC"), qz::OrderNotFound);
  EXPECT_THROW(c->fetch_order("1000"), qz::ExchangeError);  // Binance needs the pair
  ex.set_fill_mode(qz::sim::FillMode::open);
  const qz::OrderRecord o = c->create_order("ETH/BTC", "limit", qz::Side::buy, 1.0, 0.031);
  EXPECT_EQ(o["status"], "open");
  ASSERT_EQ(c->fetch_open_orders("ETH/BTC").size(), 1u);
  EXPECT_EQ(c->cancel_order(o["id"], "ETH/BTC")["status"], "canceled");
  EXPECT_TRUE(c->fetch_open_orders("ETH/BTC").empty());
  EXPECT_EQ(ex.balance("BTC").free, 1.0);
}

TEST_F(BinanceClientTest, RateLimitBackOffWaitsOnReadsAndNeverResendsOrders) {
  auto c = client();
  c->load_markets();
  ex.fail_next(
      "/api/v3/depth",
      LoopbackAnswer(429, R"({"code":-1003,"msg":"Too many requests."})").header("Retry-After", "7"));
  EXPECT_EQ(c->fetch_order_book("ETH/BTC", 50).asks.size(), 2u);
  EXPECT_EQ(sleeper.calls, (std::vector<double>{7}));
  EXPECT_EQ(ex.server().requests("/api/v3/depth").size(), 2u);

  ex.fail_next(
      "/api/v3/order",
      LoopbackAnswer(429, R"({"code":-1003,"msg":"Too many requests."})").header("Retry-After", "5"));
  EXPECT_THROW(c->create_order("ETH/BTC", "limit", qz::Side::buy, 1.0, 0.031), qz::RateLimitExceeded);
  EXPECT_EQ(ex.server().requests("/api/v3/order").size(), 1u);
  EXPECT_TRUE(ex.orders().empty());

  // A ban longer than the client waits: refused at once, until it is over.
  ex.fail_next("/api/v3/depth", LoopbackAnswer(418, "{}").header("Retry-After", "600"));
  EXPECT_THROW(c->fetch_order_book("ETH/BTC", 50), qz::RateLimitExceeded);
  const auto sent = ex.server().request_count();
  EXPECT_THROW(c->fetch_ticker("ETH/BTC"), qz::RateLimitExceeded);
  EXPECT_EQ(ex.server().request_count(), sent);
  clock.advance(601);
  EXPECT_NO_THROW(c->fetch_ticker("ETH/BTC"));
}

// The wait is what the exchange states, in either form Retry-After takes,
// and for a ban without it, until the end its message names: asking again
// before (after the 120 s assumed otherwise) lengthens the ban.
TEST_F(BinanceClientTest, AWaitIsTakenAsTheExchangeStatesIt) {
  auto c = client();
  c->load_markets();
  ex.fail_next("/api/v3/depth",
               LoopbackAnswer(429, R"({"code":-1003,"msg":"Too many requests."})")
                   .header("Retry-After", "Tue, 14 Nov 2023 22:13:27 GMT"));  // 7 s after the clock's now
  EXPECT_EQ(c->fetch_order_book("ETH/BTC", 50).asks.size(), 2u);
  EXPECT_EQ(sleeper.calls, (std::vector<double>{7}));

  const auto until = static_cast<std::int64_t>(clock.now() * 1000.0) + 300'000;
  ex.fail_next("/api/v3/depth",
               LoopbackAnswer(418, R"({"code":-1003,"msg":"Way too much request weight used; IP )"
                                   R"(banned until )" +
                                       std::to_string(until) + R"(. Please use WebSocket."})"));
  EXPECT_THROW(c->fetch_order_book("ETH/BTC", 50), qz::RateLimitExceeded);
  expect_a_ban_of_300_s(*c);
}

// A ban's end as Binance names it ("banned until <ms>" in a 418's message,
// or Retry-After as an HTTP date) is a time on the exchange's clock: with
// this computer's clock 40 minutes off it, either way, the ban lasts the
// 300 s the exchange states (a request before its end would lengthen it).
TEST_F(BinanceClientTest, ABansEndIsTakenOnTheExchangesClock) {
  auto http_date = [](double t) {
    const auto s = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&s, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return std::string(buf);
  };
  for (const std::int64_t ahead : {2400, -2400}) {
    for (const bool date : {false, true}) {
      SCOPED_TRACE(std::to_string(ahead) + (date ? " s, Retry-After as a date" : " s, banned until"));
      ex.set_server_offset_ms(ahead * 1000);
      auto c = client();
      c->set_adjust_for_time_difference(true);
      c->fetch_balance();  // the exchange's clock measured
      const double end = clock.now() + static_cast<double>(ahead) + 300.0;
      const LoopbackAnswer refusal =
          date ? LoopbackAnswer(429, R"({"code":-1003,"msg":"Too many requests."})")
                     .header("Retry-After", http_date(end))
               : LoopbackAnswer(418,
                                R"({"code":-1003,"msg":"Way too much request weight used; IP banned until )" +
                                    std::to_string(static_cast<std::int64_t>(end * 1000.0)) +
                                    R"(. Please use WebSocket."})");
      ex.fail_next("/api/v3/depth", refusal);
      EXPECT_THROW(c->fetch_order_book("ETH/BTC", 50), qz::RateLimitExceeded);
      expect_a_ban_of_300_s(*c);
    }
  }
}

TEST_F(BinanceClientTest, RateLimitSpacesRequestsByWeight) {
  auto c = client();
  c->set_enable_rate_limit(true);
  c->load_markets();                                                  // weight 20
  for (int i = 0; i < 1196; ++i) c->fetch_order_book("ETH/BTC", 50);  // 5 each: 6000 in all
  EXPECT_TRUE(sleeper.calls.empty());
  c->fetch_order_book("ETH/BTC", 50);
  ASSERT_EQ(sleeper.calls.size(), 1u);
  EXPECT_DOUBLE_EQ(sleeper.calls[0], 60.0);
}

// Every answer to a placement is classed once, and the client asks nothing
// after it: a lost or unreadable answer, or a code no rule names, leaves the
// order's fate open (the account looks it up); only the exchange's own
// refusals say it is not there.
TEST_F(BinanceClientTest, APlacementsAnswerIsClassedAndNothingIsLookedUp) {
  using Kind = qz::PlacementOutcome::Kind;
  struct Case {
    const char* what;
    bool carried_out;  // the exchange took the order, whatever it answered
    LoopbackAnswer answer;
    Kind kind;
  };
  const Case cases[] = {
      {"server error, taken", true, LoopbackAnswer(503, R"({"code":-1000,"msg":"Unknown error"})"),
       Kind::unknown},
      {"a proxy's page", false, LoopbackAnswer(502, "<html><body>502 Bad Gateway</body></html>"),
       Kind::unknown},
      {"an answer cut short", true, LoopbackAnswer(200, R"({"symbol":"ETHBTC","orderId":)"), Kind::unknown},
      {"a code no rule names", false, LoopbackAnswer(400, R"({"code":-3333,"msg":"Something else."})"),
       Kind::unknown},
      {"insufficient funds", false,
       LoopbackAnswer(400,
                      R"({"code":-2010,"msg":"Account has insufficient balance for requested action."})"),
       Kind::funds_refused},
      {"duplicate", false, LoopbackAnswer(400, R"({"code":-2010,"msg":"Duplicate order sent."})"),
       Kind::repeated_id},
      {"a filter", false, LoopbackAnswer(400, R"({"code":-1013,"msg":"Filter failure: LOT_SIZE"})"),
       Kind::refused},
      {"market closed", false, LoopbackAnswer(400, R"({"code":-2010,"msg":"Market is closed."})"),
       Kind::market_closed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Binance fresh{clock};
    fresh.add_market({"ETH", "BTC", "0.000001", "0.001", "0.001"});
    fresh.set_balance("BTC", 1.0);
    auto client = qz::make_exchange_client("binance", {"test-key", "test-secret", ""},
                                           {fresh.base_url(), nullptr, &clock, &sleeper});
    client->load_markets();
    if (c.carried_out) {
      fresh.lose_answer_next("/api/v3/order", c.answer);
    } else {
      fresh.fail_next("/api/v3/order", c.answer);
    }
    const qz::PlacementOutcome out = client->place("ETH/BTC", "limit", qz::Side::buy, 1.0, 0.031, "qz1");
    EXPECT_EQ(out.kind, c.kind) << out.failure();
    EXPECT_TRUE(out.error);
    EXPECT_EQ(fresh.orders().size(), c.carried_out ? 1u : 0u);
    EXPECT_EQ(fresh.server().requests("/api/v3/order").size(), 1u);  // nothing asked after it
  }
  EXPECT_TRUE(sleeper.calls.empty());
}

TEST_F(BinanceClientTest, BadAnswersAreClearErrors) {
  auto c = client();
  c->load_markets();
  const std::pair<const char*, const char*> answers[] = {
      {"not json", "no valid JSON"},
      {R"({"bids":[["0.03","1"]]})", "'asks' missing"},
      {R"({"bids":[["x","1"]],"asks":[]})", "is no number"},
      {R"({"bids":[[0.03]],"asks":[]})", "no [price, amount]"},
  };
  for (const auto& [body, text] : answers) {
    ex.fail_next("/api/v3/depth", LoopbackAnswer(200, body));
    try {
      c->fetch_order_book("ETH/BTC", 50);
      ADD_FAILURE() << body;
    } catch (const qz::BadResponse& e) {
      EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
    }
  }
  ex.fail_next("/api/v3/depth", LoopbackAnswer(200, std::string(100, '[') + std::string(100, ']')));
  EXPECT_THROW(c->fetch_order_book("ETH/BTC", 50), qz::BadResponse);
}

TEST_F(BinanceClientTest, TimeoutIsANetworkError) {
  qz::HttpOptions quick;
  quick.total_timeout = std::chrono::milliseconds(300);
  auto c = client("test-secret", std::make_shared<qz::CurlHttpClient>(quick));
  ex.fail_next("/api/v3/exchangeInfo", LoopbackAnswer(200, "{}").delayed(std::chrono::seconds(20)));
  EXPECT_THROW(c->load_markets(), qz::NetworkError);
}

}  // namespace
