// The REST core for both adapters against their loopback fakes: the clock
// offset (the fakes refuse a time stamp outside the window as the real
// exchanges do: Binance 1 s ahead or 5 s behind, -1021; KuCoin 5 s either way,
// 400002), and how a look-up tells an order the exchange does not hold.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qzexchange/client/exchange_client.h"
#include "qzexchange/client/rest_exchange.h"
#include "qzsim/exchange.h"
#include "testsupport/fakes.h"

namespace {

using qz::sim::Exchange;
using qz::sim::LoopbackAnswer;
using qz::sim::ManualClock;
using qz::testing::RecordingSleeper;

struct Venue {
  std::string id;
  std::string time_path;
  std::string account_path;
  std::string order_path;
  LoopbackAnswer refusal;   // the exchange's answer to a time stamp out of its window
  std::string lookup_path;  // where the fake answers the look-up of an order it does not hold
};

class ClockOffsetTest : public ::testing::TestWithParam<Venue> {
 protected:
  ClockOffsetTest() {
    if (GetParam().id == "binance") {
      ex = std::make_unique<qz::sim::Binance>(clock);
    } else {
      ex = std::make_unique<qz::sim::Kucoin>(clock);
    }
    ex->add_market({"ETH", "BTC", "0.000001", "0.001", "0.001"});
    ex->set_balance("BTC", 1.0);
    client = qz::make_exchange_client(GetParam().id, {"test-key", "test-secret", "test-pass"},
                                      {ex->base_url(), nullptr, &clock, &sleeper});
    client->set_adjust_for_time_difference(true);
  }
  std::size_t count(const std::string& path) const { return ex->server().requests(path).size(); }

  ManualClock clock{1'700'000'000.0};
  RecordingSleeper sleeper{&clock};
  std::unique_ptr<Exchange> ex;
  std::unique_ptr<qz::ExchangeClient> client;
};

// Measured at the first signed request and kept: an exchange clock 1.5 s or
// 7 s behind or ahead of ours is no refusal.
TEST_P(ClockOffsetTest, OffsetIsMeasuredOnceAndUsed) {
  for (const std::int64_t offset : {-1500, 1500, -7000, 7000}) {
    ex->set_server_offset_ms(offset);
    client->set_adjust_for_time_difference(true);  // forgets the last offset
    const std::size_t times = count(GetParam().time_path);
    EXPECT_EQ(client->fetch_balance().at("BTC").free, 1.0) << offset;
    EXPECT_EQ(client->fetch_balance().at("BTC").free, 1.0) << offset;
    EXPECT_EQ(count(GetParam().time_path), times + 1) << offset;
    EXPECT_EQ(client->time_offset_ms(), offset);
  }
  EXPECT_EQ(ex->refused_signatures(), 0);
}

// After an hour the offset is measured again at the next signed request.
TEST_P(ClockOffsetTest, OffsetIsRefreshedHourly) {
  client->fetch_balance();
  clock.advance(qz::RestExchange::kTimeOffsetLifetime - 1.0);
  ex->set_server_offset_ms(800);  // drifted, still inside the window
  client->fetch_balance();
  EXPECT_EQ(count(GetParam().time_path), 1u);
  clock.advance(1.0);
  client->fetch_balance();
  EXPECT_EQ(count(GetParam().time_path), 2u);
  EXPECT_EQ(client->time_offset_ms(), 800);
}

// This computer's wall clock set forward or back by an hour after the
// offset was measured (the exchange's clock goes on): the offset follows the
// step at once, with no new measurement, and a signed request is taken.
TEST_P(ClockOffsetTest, TheOffsetFollowsAStepOfTheWallClockAtOnce) {
  std::int64_t offset = 1500;
  ex->set_server_offset_ms(offset);
  client->fetch_balance();
  for (const double step : {3600.0, -7200.0}) {
    clock.step(step);
    offset -= std::llround(step * 1000.0);
    ex->set_server_offset_ms(offset);
    EXPECT_EQ(client->time_offset_ms(), offset) << step;
    EXPECT_EQ(client->fetch_balance().at("BTC").free, 1.0) << step;
  }
  EXPECT_EQ(count(GetParam().time_path), 1u);
  EXPECT_EQ(ex->refused_signatures(), 0);
}

// The exchange's clock jumps by 7 s mid-run: the one refused request is sent
// again with the newly measured offset; an order goes out exactly once more
// and is taken once.
TEST_P(ClockOffsetTest, AJumpIsCorrectedByRepeatingTheRefusedRequestOnce) {
  client->fetch_balance();
  for (const std::int64_t jump : {7000, -7000}) {
    ex->set_server_offset_ms(jump);
    const std::size_t accounts = count(GetParam().account_path);
    EXPECT_NO_THROW(client->fetch_balance()) << jump;
    EXPECT_EQ(count(GetParam().account_path), accounts + 2) << jump;
    EXPECT_EQ(client->time_offset_ms(), jump);
  }
  EXPECT_EQ(ex->refused_signatures(), 2);

  ex->set_server_offset_ms(0);
  const std::size_t posts = count(GetParam().order_path);
  const qz::OrderRecord o = client->create_order("ETH/BTC", "limit", qz::Side::buy, 1.0, 0.03);
  EXPECT_EQ(count(GetParam().order_path), posts + 2);
  ASSERT_EQ(ex->orders().size(), 1u);
  EXPECT_EQ(o["id"], ex->orders()[0].id);
  EXPECT_EQ(ex->refused_signatures(), 3);
}

// A request refused for its time stamp again and again (a clock that jumps
// on, a request that came late) is sent again after each new reading of the
// exchange's clock, up to three times in a row: an order refused three times
// is taken at the fourth sending, once. A fourth refusal is the caller's
// error, and an order so refused was never taken.
TEST_P(ClockOffsetTest, ARefusedRequestIsSentAgainUpToThreeTimes) {
  client->fetch_balance();
  for (int i = 0; i < 3; ++i) ex->fail_next(GetParam().order_path, GetParam().refusal);
  const qz::OrderRecord o = client->create_order("ETH/BTC", "limit", qz::Side::buy, 1.0, 0.03, "qzsame1");
  EXPECT_EQ(count(GetParam().order_path), 4u);
  EXPECT_EQ(count(GetParam().time_path), 1u + 3u);
  ASSERT_EQ(ex->orders().size(), 1u);
  EXPECT_EQ(ex->orders()[0].client_id, "qzsame1");
  EXPECT_EQ(o["id"], ex->orders()[0].id);

  for (int i = 0; i < 4; ++i) ex->fail_next(GetParam().account_path, GetParam().refusal);
  EXPECT_THROW(client->fetch_balance(), qz::ExchangeError);
  EXPECT_EQ(count(GetParam().account_path), 1u + 4u);
  for (int i = 0; i < 4; ++i) ex->fail_next(GetParam().order_path, GetParam().refusal);
  try {
    client->create_order("ETH/BTC", "limit", qz::Side::buy, 1.0, 0.03);
    ADD_FAILURE() << "no error";
  } catch (const qz::NetworkError& e) {
    ADD_FAILURE() << "reported as a lost answer: " << e.what();
  } catch (const qz::ExchangeError&) {
  }
  EXPECT_EQ(ex->orders().size(), 1u);
}

// Without time adjustment a refusal is not repeated (the setting is off).
TEST_P(ClockOffsetTest, WithoutAdjustmentNothingIsMeasuredOrRepeated) {
  client->set_adjust_for_time_difference(false);
  ex->set_server_offset_ms(-7000);
  EXPECT_THROW(client->fetch_balance(), qz::ExchangeError);
  EXPECT_EQ(count(GetParam().account_path), 1u);
  EXPECT_EQ(count(GetParam().time_path), 0u);
  EXPECT_EQ(client->time_offset_ms(), std::nullopt);
}

// A wait for the request rate before the time request (the exchange
// refused it once, asking for 4 s) is no part of the round trip the offset
// is measured over: the offset is the exchange's, not off by half the wait.
TEST_P(ClockOffsetTest, ARateWaitBeforeTheTimeRequestIsNotMeasured) {
  ex->set_server_offset_ms(1500);
  ex->limit_rate_next(GetParam().time_path, 4.0, 429);
  client->fetch_balance();
  EXPECT_EQ(count(GetParam().time_path), 2u);
  EXPECT_EQ(client->time_offset_ms(), 1500);
}

// A wait the exchange asked for (an order refused for the request rate,
// 30 s) ends when as many seconds have passed, whatever this computer's wall
// clock is set to meanwhile (the exchange's clock goes on): set back hours
// after the wait ended, it does not bring the wait back (every request
// refused, "asked to wait until ..."); set forward or back during the wait,
// it neither cuts the wait short nor stretches it.
TEST_P(ClockOffsetTest, AWaitsEndStandsWhateverTheWallClockDoes) {
  struct Case {
    const char* name;
    double before;  // seconds after the refusal when the wall clock is set
    double step;
    std::vector<double> slept;  // before the next request goes out
  };
  const Case cases[] = {
      {"set back 8 h 41 min two hours after the wait ended", 2 * 3600.0 + 30.0, -31260.0, {}},
      {"set forward an hour in the wait", 10.0, 3600.0, {20.0}},
      {"set back an hour in the wait", 10.0, -3600.0, {20.0}},
  };
  std::int64_t server_offset = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fresh = qz::make_exchange_client(GetParam().id, {"test-key", "test-secret", "test-pass"},
                                          {ex->base_url(), nullptr, &clock, &sleeper});
    fresh->set_adjust_for_time_difference(true);
    fresh->fetch_balance();
    ex->limit_rate_next(GetParam().order_path, 30.0, 429, "POST");
    EXPECT_THROW(fresh->create_order("ETH/BTC", "limit", qz::Side::buy, 0.01, 0.03), qz::RateLimitExceeded);
    clock.advance(c.before);
    clock.step(c.step);
    server_offset -= std::llround(c.step * 1000.0);
    ex->set_server_offset_ms(server_offset);
    sleeper.calls.clear();
    EXPECT_NO_THROW(fresh->fetch_balance());
    EXPECT_EQ(sleeper.calls, c.slept);
    EXPECT_FALSE(fresh->rate_wait_until());
  }
}

// With the limiter on, a step of the wall clock in a burst of orders
// neither empties the windows of the exchange's published limits (set
// forward, the orders after it would pass them and be refused) nor holds
// them longer than a window.
TEST_P(ClockOffsetTest, AStepOfTheWallClockKeepsThePublishedLimitsWindows) {
  client->set_enable_rate_limit(true);
  ex->set_fill_mode(qz::sim::FillMode::open);
  std::int64_t server_offset = 0;
  for (const double step : {3600.0, -3600.0}) {
    SCOPED_TRACE(step);
    sleeper.calls.clear();
    for (int i = 0; i < 80; ++i) {
      if (i == 40) {
        clock.step(step);
        server_offset -= std::llround(step * 1000.0);
        ex->set_server_offset_ms(server_offset);
      }
      ASSERT_NO_THROW(client->create_order("ETH/BTC", "limit", qz::Side::buy, 0.01, 0.03)) << "order " << i;
    }
    EXPECT_FALSE(sleeper.calls.empty());
    for (const double slept : sleeper.calls) EXPECT_LE(slept, 10.0);
    clock.advance(60.0);
  }
}

// An order the exchange does not hold is OrderNotFound, by id and by client
// order id: the exchange's own answer (Binance -2013, -2026 for an archived
// order; KuCoin 404 "order not exist."). A 404 page that is not the
// exchange's answer (a proxy's HTML, a bare 404 of a gateway) is no word
// about the order, nor is a 404 of any other call; a 403 page that is not
// the exchange's answer is its firewall's refusal, not a bad key.
class OrderLookupTest : public ClockOffsetTest {};

TEST_P(OrderLookupTest, AnOrderTheExchangeDoesNotHoldIsNotFound) {
  EXPECT_THROW(client->fetch_order("999999", "ETH/BTC"), qz::OrderNotFound);
  EXPECT_THROW(client->fetch_order_by_client_id("qz0123", "ETH/BTC"), qz::OrderNotFound);
  if (GetParam().id == "binance") {
    ex->fail_next(GetParam().lookup_path,
                  LoopbackAnswer(400, R"({"code":-2026,"msg":"Order was archived."})"));
    EXPECT_THROW(client->fetch_order("999999", "ETH/BTC"), qz::OrderNotFound);
  }
  auto no_word_on_the_order = [&](const char* what, const std::string& path, LoopbackAnswer page,
                                  const std::function<void()>& call) {
    SCOPED_TRACE(what);
    ex->fail_next(path, std::move(page));
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const qz::OrderNotFound&) {
      ADD_FAILURE() << "a page that is not the exchange's answer told of an order";
    } catch (const qz::ExchangeError&) {
    }
  };
  const LoopbackAnswer proxy(404, "<html><head><title>404 Not Found</title></head><body>nginx</body></html>",
                             "text/html");
  no_word_on_the_order("a proxy's page", GetParam().lookup_path, proxy,
                       [&] { client->fetch_order_by_client_id("qz0123", "ETH/BTC"); });
  no_word_on_the_order("a bare 404", GetParam().lookup_path, LoopbackAnswer(404, "", "text/plain"),
                       [&] { client->fetch_order_by_client_id("qz0123", "ETH/BTC"); });
  no_word_on_the_order("a balance read", GetParam().account_path, LoopbackAnswer(404, "", "text/plain"),
                       [&] { client->fetch_balance(); });
  ex->fail_next(GetParam().account_path,
                LoopbackAnswer(403, "<html><body>403 Forbidden</body></html>", "text/html"));
  try {
    client->fetch_balance();
    ADD_FAILURE() << "no error";
  } catch (const qz::RequestRefused& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("the exchange's firewall refused the request"));
  } catch (const qz::ExchangeError& e) {
    ADD_FAILURE() << e.kind() << ": " << e.what();
  }
}

// With the limiter on, bursts stay under the exchanges' published limits:
// 80 new orders (Binance counts 50 per 10 s; KuCoin 45 placings per 3 s) and
// 100 listings of open orders (KuCoin: 30 per 3 s) all go out, spaced by
// waits, and the exchange refuses none of them.
class PublishedLimitTest : public ClockOffsetTest {};

TEST_P(PublishedLimitTest, BurstsOfOrdersAndListingsAreNeverRefused) {
  client->set_enable_rate_limit(true);
  ex->set_fill_mode(qz::sim::FillMode::open);
  for (int i = 0; i < 80; ++i) {
    ASSERT_NO_THROW(client->create_order("ETH/BTC", "limit", qz::Side::buy, 0.01, 0.03)) << "order " << i;
  }
  for (int i = 0; i < 100; ++i) ASSERT_NO_THROW(client->fetch_open_orders("ETH/BTC")) << "listing " << i;
  // A read refused for the rate is sent again after the wait: each went once.
  auto sent = [&](const std::string& method, const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : ex->server().requests(path)) n += r.method == method ? 1 : 0;
    return n;
  };
  EXPECT_EQ(sent("GET", GetParam().id == "binance" ? "/api/v3/openOrders" : "/api/v1/orders"), 100u);
  EXPECT_EQ(sent("POST", GetParam().order_path), 80u);
  EXPECT_EQ(ex->orders().size(), 80u);
  EXPECT_FALSE(sleeper.calls.empty());
}

// Binance tells in its answers what it counts (another program on the same
// address or account counts too): the client waits by those counts.
TEST_P(PublishedLimitTest, BinanceCountsInTheAnswersAreKept) {
  if (GetParam().id != "binance") GTEST_SKIP() << "only Binance tells its counts";
  client->set_enable_rate_limit(true);
  ex->set_fill_mode(qz::sim::FillMode::open);
  auto other = qz::make_exchange_client("binance", {"test-key", "test-secret", ""},
                                        {ex->base_url(), nullptr, &clock, &sleeper});
  for (int i = 0; i < 40; ++i) other->create_order("ETH/BTC", "limit", qz::Side::buy, 0.01, 0.03);
  for (int i = 0; i < 11; ++i) {
    ASSERT_NO_THROW(client->create_order("ETH/BTC", "limit", qz::Side::buy, 0.01, 0.03)) << "order " << i;
  }
  for (int i = 0; i < 290; ++i) other->load_markets();  // 20 each: 5800 of the minute's 6000
  const std::size_t accounts = count(GetParam().account_path);
  client->fetch_open_orders("ETH/BTC");  // its answer tells the weight used
  for (int i = 0; i < 10; ++i) client->fetch_balance();
  EXPECT_EQ(count(GetParam().account_path), accounts + 10) << "a balance read was refused and sent again";
  EXPECT_EQ(ex->orders().size(), 51u);
}

const auto kVenues = ::testing::Values(
    Venue{"binance", "/api/v3/time", "/api/v3/account", "/api/v3/order",
          LoopbackAnswer(
              400, R"({"code":-1021,"msg":"Timestamp for this request is outside of the recvWindow."})"),
          "/api/v3/order"},
    Venue{"kucoin", "/api/v1/timestamp", "/api/v1/accounts", "/api/v1/orders",
          LoopbackAnswer(200, R"({"code":"400002","msg":"KC-API-TIMESTAMP Invalid"})"),
          "/api/v1/order/client-order/"});
std::string venue_name(const ::testing::TestParamInfo<Venue>& info) { return info.param.id; }

INSTANTIATE_TEST_SUITE_P(Exchanges, ClockOffsetTest, kVenues, venue_name);
INSTANTIATE_TEST_SUITE_P(Exchanges, OrderLookupTest, kVenues, venue_name);
INSTANTIATE_TEST_SUITE_P(Exchanges, PublishedLimitTest, kVenues, venue_name);

}  // namespace
