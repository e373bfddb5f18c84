// One seed, one run: the main loop in the deterministic world (the
// exchange and the chat answered in process on the simulated clock, the chat
// polled at each wake) with faults drawn from a seed, run twice, says and
// keeps the same, byte for byte: the chat's messages, the console, the order
// journal and the exchange's orders.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "testsupport/loop_fixture.h"
#include "testsupport/sqlite_query.h"

namespace qz {
namespace {

using testing::LoopFixture;

constexpr int kHours = 30;
// The exchange clients give up after this long: a delay this long is a timeout.
constexpr std::chrono::milliseconds kTimeout{100};

// What a run said and kept, with what differs between two fixtures and is
// not the run's (the folder, the servers' ports) masked.
struct Outcome {
  std::string messages;
  std::string printed;
  std::string journal;
  std::string orders;
};

Outcome run_world(const std::string& venue, unsigned seed) {
  LoopFixture lf({{"common", "trademode", "real"}, {"telegram", "remotecontrol", "1"}}, nullptr, nullptr,
                 venue, LoopFixture::InProcess{kTimeout});
  lf.f.exchange.set_balance("USDT", 1000.0);
  for (int h = 1; h < kHours; h += 4) {
    lf.script().answer(lf.hour(h), "sell", {TradeOrder("BTC/USDT", "buy", -1.0, 0.0, 100.0, 0)});
    lf.script().answer(lf.hour(h + 2), "sell",
                       {TradeOrder("BTC/USDT", "sell", 0.0, 0.0, 0.0, TradeOrder::IMMEDIATELY)});
  }
  const bool kucoin = venue == "kucoin";
  const std::vector<std::string> reads =
      kucoin ? std::vector<std::string>{"/api/v1/market/orderbook/level1", "/api/v1/accounts",
                                        "/api/v1/market/candles", "/api/v1/orders"}
             : std::vector<std::string>{"/api/v3/ticker/bookTicker", "/api/v3/account", "/api/v3/klines",
                                        "/api/v3/order"};
  const std::string place = kucoin ? "/api/v1/orders" : "/api/v3/order";
  const sim::LoopbackAnswer busy(
      503, kucoin ? R"({"code":"500000","msg":"busy"})" : R"({"code":-1000,"msg":"busy"})");
  const sim::LoopbackAnswer late = sim::LoopbackAnswer(200, "{}").delayed(kTimeout * 3);
  const sim::LoopbackAnswer slow_but_in_time = sim::LoopbackAnswer(503, busy.body).delayed(kTimeout / 2);

  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pct(0, 99);
  std::uniform_int_distribution<int> hour_of(2, kHours - 4);
  const int chat_down = hour_of(rng);
  // The user types each command once, at the first wake past hh:40 of its hour.
  std::vector<std::pair<int, std::string>> typed = {{hour_of(rng), "/balance"},
                                                    {hour_of(rng), "/buy BTC/USDT 0.00123 market"}};
  long long last_hour = -1;
  lf.on_wake = [&, down = testing::chat_down_between(lf.f, static_cast<double>(lf.hour(chat_down)) + 600.0,
                                                     static_cast<double>(lf.hour(chat_down + 2)))](
                   double now) mutable {
    down(now);
    const long long hour = (static_cast<long long>(now) - lf.hour(0)) / 3600;
    const double into = now - static_cast<double>(lf.hour(0) + 3600 * hour);
    for (auto& [at, text] : typed) {
      if (into < 2400.0 || hour != at || text.empty()) continue;
      lf.f.telegram.push_message(sim::TelegramServer::kChatId, text);
      text.clear();
    }
    if (hour == last_hour) return;
    last_hour = hour;
    if (pct(rng) < 50) lf.f.exchange.fail_next(reads[rng() % reads.size()], busy);
    if (pct(rng) < 15) lf.f.exchange.fail_next(reads[rng() % reads.size()], late);
    if (pct(rng) < 15) lf.f.exchange.fail_next(reads[rng() % reads.size()], slow_but_in_time);
    if (pct(rng) < 15) lf.f.exchange.lose_answer_next(place, busy);
    if (pct(rng) < 10) lf.f.exchange.lose_answer_next(place, late);
    if (pct(rng) < 10) lf.f.telegram.fail_updates(2, 502, "<html>bad gateway</html>");
  };

  Outcome out;
  EXPECT_EQ(lf.run_until(static_cast<double>(lf.hour(kHours / 2)) + 1200.0), State::STOPPED);
  std::string printed = lf.printed;
  lf.restart();
  EXPECT_EQ(lf.run_until(static_cast<double>(lf.hour(kHours)) + 30.0), State::STOPPED);
  printed += lf.printed;

  auto masked = [&lf](std::string text) {
    text = replace_all(text, lf.f.dir.path().string(), "<dir>");
    text = replace_all(text, lf.f.exchange.base_url(), "<exchange>");
    return replace_all(text, lf.f.telegram.base_url(), "<chat>");
  };
  for (const std::string& m : lf.messages()) out.messages += m + "\n---\n";
  out.printed = masked(printed);
  out.journal = join(
      testing::query((lf.f.dir.path() / "candles.db").string(), "SELECT * FROM orders ORDER BY 1"), "\n");
  for (const sim::Order& o : lf.f.exchange.orders()) {
    out.orders += pyfmt("{} {} {} {} {} {} {} {} {} {} {}\n", o.id, o.client_id, o.symbol, o.side, o.type,
                        o.price, o.amount, o.filled, o.status, o.time_ms, o.ended_ms);
  }
  return out;
}

class OneSeedOneRun : public ::testing::TestWithParam<std::string> {};

TEST_P(OneSeedOneRun, TwoRunsOfOneSeedAreTheSame) {
  const Outcome first = run_world(GetParam(), 20261216);
  const Outcome second = run_world(GetParam(), 20261216);
  // The scenario reached what it is about: orders, timeouts, lost answers,
  // the chat's outage and its commands.
  EXPECT_NE(first.orders, "");
  EXPECT_NE(first.printed.find("Operation timed out after 100 milliseconds"), std::string::npos);
  EXPECT_NE(first.printed.find("got telegram command 'balance'"), std::string::npos);
  EXPECT_NE(first.printed.find("got telegram command 'buy'"), std::string::npos);
  EXPECT_NE(first.printed.find("Internal Server Error"), std::string::npos);

  EXPECT_EQ(first.messages, second.messages);
  EXPECT_EQ(first.printed, second.printed);
  EXPECT_EQ(first.journal, second.journal);
  EXPECT_EQ(first.orders, second.orders);
}

INSTANTIATE_TEST_SUITE_P(Venues, OneSeedOneRun, ::testing::Values("binance", "kucoin"));

// In the deterministic world every step of a strategy sale passes its
// boundary (what a test kills the bot at in process): the journal's write
// before it is sent, its placement, the chat's report of its fill, the waits.
TEST(InProcessBoundaries, EveryStepOfASalePassesOne) {
  for (const char* venue : {"binance", "kucoin"}) {
    SCOPED_TRACE(venue);
    testing::CrashPoints points(-1, "", true);
    LoopFixture lf({{"common", "trademode", "real"}}, nullptr, nullptr, venue,
                   LoopFixture::InProcess{kTimeout, &points});
    lf.f.exchange.set_balance("BTC", 0.01);
    lf.script().answer(lf.hour(1), "sell", {TradeOrder("BTC/USDT", "sell", 0.0, 0.0, 0.0, 0)});
    ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(1)) + 1200.0), State::STOPPED);
    const std::string place = venue == std::string("kucoin") ? "/api/v1/orders" : "/api/v3/order";
    std::vector<std::string> wanted = {"before write order 1 sending", "after request POST " + place,
                                       "after chat ", "after sleep "};
    std::size_t next = 0;
    for (const std::string& label : points.record())
      if (next < wanted.size() && starts_with(label, wanted[next]) &&
          (next != 2 || label.find("<b>sold</b>") != std::string::npos))
        ++next;
    EXPECT_EQ(next, wanted.size()) << "missing '" << (next < wanted.size() ? wanted[next] : "") << "' in\n"
                                   << join(points.record(), "\n");
  }
}

}  // namespace
}  // namespace qz
