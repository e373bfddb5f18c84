#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qzbot/start/signals.h"
#include "qzhelper/convert.h"
#include "qzhelper/strings.h"
#include "testsupport/exchange_faults.h"
#include "testsupport/logged_lines.h"
#include "testsupport/loop_fixture.h"

namespace qz {
namespace {

using sim::TelegramServer;
using testing::count_with;
using testing::LoopFixture;

// A chat command from the authorised user, sent after the start and handled
// by the bridge (in the mailbox) when this returns.
void deliver(LoopFixture& lf, const std::string& text) {
  ASSERT_TRUE(lf.f.telegram.wait_listening());
  const auto id = lf.f.telegram.push_message(TelegramServer::kChatId, text);
  ASSERT_TRUE(lf.f.telegram.wait_confirmed(id)) << text;
}

// How often `part` stands in `text`.
int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class WaitTest : public ::testing::Test {
 protected:
  LoopFixture lf{{{"telegram", "remotecontrol", "1"}}};
  // Runs `at_wake` once, at the first wake 10 minutes into the first wait,
  // and stops the loop an hour later.
  void run_with(const std::function<void()>& at_wake) {
    bool done = false;
    lf.on_wake = [&](double now) {
      if (done || now < static_cast<double>(lf.hour(0)) + 600.0) return;
      done = true;
      at_wake();
    };
    lf.random.ints = {40, 40};
    ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(1)) + 600.0), State::STOPPED);
  }
};

TEST_F(WaitTest, OfTwoCommandsInOneSleepTheLaterRuns) {
  run_with([&] {
    deliver(lf, "/help first");
    deliver(lf,
            "/info b\x07"
            "c");
  });
  EXPECT_EQ(lf.printed.find("got telegram command 'help'"), std::string::npos);
  // The argument's control character is left out of console and log.
  EXPECT_NE(lf.printed.find("\ngot telegram command 'info' with args ['bc']\n"), std::string::npos)
      << lf.printed;
  // The sender of the one replaced is told, once.
  EXPECT_EQ(testing::count_with(lf.messages(), "[WARN]\n/help first not run: replaced by /info bc"), 1);
  EXPECT_EQ(testing::count_with(lf.messages(), "not run"), 1);
}

TEST_F(WaitTest, AStopWithACommandPendingEndsTheLoopWithoutRunningIt) {
  run_with([&] {
    deliver(lf, "/status");
    bot::request_stop();
  });
  EXPECT_NE(lf.printed.find("telegram notice: bot stopped via CTRL-C ..."), std::string::npos);
  EXPECT_EQ(lf.printed.find("got telegram command 'status'"), std::string::npos);
  EXPECT_NE(lf.messages().back().find("[SHUTDOWN]\nshutdown"), std::string::npos);
}

TEST_F(WaitTest, ACommandArrivingWhileAnotherRunsIsRunNext) {
  std::thread late;
  run_with([&] {
    deliver(lf, "/help");
    // The running command's answer is held back until the next command has
    // arrived.
    lf.f.telegram.delay_sends(std::chrono::seconds(30));
    late = std::thread([&] {
      EXPECT_TRUE(lf.f.telegram.wait_send_delayed());
      deliver(lf, "/price ETH/BTC");
      lf.f.telegram.delay_sends(std::chrono::milliseconds(0));
    });
  });
  late.join();
  const auto help = lf.printed.find("got telegram command 'help' with args []");
  const auto price = lf.printed.find("got telegram command 'price' with args ['ETH/BTC']");
  ASSERT_NE(help, std::string::npos) << lf.printed;
  ASSERT_NE(price, std::string::npos) << lf.printed;
  EXPECT_LT(help, price);
}

TEST_F(WaitTest, ARunPastItsStopLossTimeStartsTheNextAtOnce) {
  // The first run's planned stop-loss time lies behind it when the clock
  // jumps: the next run follows without a sleep.
  lf.random.ints = {40, 40, 40};
  bool jumped = false;
  lf.script().on_execute = [&](PairDict&) {
    if (!jumped) lf.f.clock.set(static_cast<double>(lf.hour(1)) + 100.0);
    jumped = true;
  };
  ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(1)) + 200.0), State::STOPPED);
  EXPECT_EQ(lf.equity_lines().size(), 1u + 2u);  // start-up row and the second run's
  EXPECT_NE(lf.printed.find("\n20231114_23:01:40 - next run ===="), std::string::npos) << lf.printed;
}

// This computer's wall clock set back or forward (as a user or a time
// service sets it; the exchange's clock goes on) ten minutes into the wait
// after the start's run, or during that run's strategy check (after the
// next stop-loss time is planned; a buy's follow-ups can take minutes
// there): the wait for the next stop-loss check is counted on the monotonic
// clock, the step is said once, and the run after the wait takes its next
// times from the exchange's clock, shown on the wall clock as it now stands.
TEST(ClockStep, TheWaitIsCountedOnTheClockThatIsNotSet) {
  struct Case {
    const char* name;
    double step;
    bool in_run;           // set during the start's strategy check, else in the wait
    const char* said;      // the console's and the log's word on it ("": none)
    const char* next_run;  // the second run's start, as the console shows it
    const char* next_sl;   // the stop-loss time that run plans
    int runs;              // till ten minutes past the planned second run
  };
  const Case cases[] = {
      {"back in the wait", -7200.0, false,
       "the system clock stepped back by 2:00:00 - the next stop-loss check stays due in 3039 s",
       "20231114_21:00:41 - next run", "sl: 20231114_22:00:40", 2},
      {"back in the run", -7200.0, true,
       "the system clock stepped back by 2:00:00 - the next stop-loss check stays due in 3517 s",
       "20231114_21:00:41 - next run", "sl: 20231114_22:00:40", 2},
      {"forward in the wait", 7200.0, false,
       "the system clock stepped forward by 2:00:00 - the next stop-loss check is due now",
       "20231115_00:10:01 - next run", "sl: 20231115_01:00:40", 3},
      // A time service's small correction is not said; the wait is counted
      // on the monotonic clock all the same, and the next check is 40 s
      // after the exchange's hour, which the corrected clock shows 20 s earlier.
      {"small step back", -20.0, false, "", "20231114_23:00:21 - next run", "sl: 20231115_00:00:20", 2},
      {"none", 0.0, false, "", "20231114_23:00:41 - next run", "sl: 20231115_00:00:40", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopFixture lf;
    testing::LoggedLines log;
    lf.random.ints = {40, 40, 40};
    const auto hour = [&](int n) { return static_cast<double>(lf.hour(n)); };
    bool stepped = false;
    const auto step_once = [&] {
      if (!stepped && c.step != 0.0) {
        lf.f.clock.step(c.step);
        lf.f.exchange.set_server_offset_ms(-std::llround(c.step * 1000.0));
      }
      stepped = true;
    };
    if (c.in_run) lf.script().on_execute = [&](PairDict&) { step_once(); };
    bool stop_asked = false;
    lf.on_wake = [&](double now) {
      if (!c.in_run && now >= hour(0) + 600.0) step_once();
      // Ten minutes past the planned second run, on the clock that is not set.
      if (!stop_asked && lf.f.clock.monotonic() >= hour(1) + 600.0) {
        stop_asked = true;
        bot::request_stop();
      }
    };
    ASSERT_EQ(lf.run_until(std::numeric_limits<double>::infinity()), State::STOPPED);
    ASSERT_TRUE(stepped);
    EXPECT_EQ(occurrences(lf.printed, " - next run ===="), c.runs) << lf.printed;
    EXPECT_NE(lf.printed.find("\n" + std::string(c.next_run) + " ===="), std::string::npos) << lf.printed;
    EXPECT_NE(lf.printed.find(c.next_sl), std::string::npos) << lf.printed;
    const std::string said = *c.said ? c.said : "the system clock stepped";
    const int times = *c.said ? 1 : 0;
    EXPECT_EQ(occurrences(lf.printed, said), times) << lf.printed;
    EXPECT_EQ(testing::count_with(log.take(), "WARNING: " + said), times);
  }
}

// A command sent while the bot was down never runs: /sellmarket ETH waiting
// at the chat service is confirmed there and sells nothing, also when this
// computer's clock is behind the service's (the message then seems to be
// sent after the start).
TEST(Backlog, ASaleSentBeforeTheStartSellsNothing) {
  for (const double chat_ahead : {5.0, 30.0}) {
    SCOPED_TRACE(chat_ahead);
    std::int64_t id = 0;
    LoopFixture lf{{{"telegram", "remotecontrol", "1"}, {"common", "trademode", "real"}},
                   nullptr,
                   [&](testing::BotFixture& f) {
                     f.exchange.set_balance("ETH", 2.0);
                     f.chat_clock.set_offset(chat_ahead);
                     id = f.telegram.push_message(TelegramServer::kChatId, "/sellmarket ETH");
                   }};
    ASSERT_TRUE(lf.f.telegram.wait_confirmed(id));
    lf.random.ints = {40, 40};
    ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(1)) + 600.0), State::STOPPED);
    EXPECT_EQ(lf.printed.find("got telegram command 'sellmarket'"), std::string::npos) << lf.printed;
    for (const auto& o : lf.f.exchange.orders()) EXPECT_NE(o.type, "market") << o.symbol << " " << o.side;
    EXPECT_EQ(testing::count_with(lf.messages(), "Skipped 1 command(s) sent before the bot started"), 1);
  }
}

// A real bot on the test's exchange in the deterministic world, 1000 USDT
// free, buys of 100 USDT of BTC planned at the runs of `hours` (two in the
// list of the first, `twice`); a wake hook sees the bot's journal as it
// stands.
class DoubtLookUps : public ::testing::TestWithParam<std::string> {
 protected:
  explicit DoubtLookUps(const std::vector<int>& hours = {1, 2}, bool twice = true) {
    lf.f.exchange.set_balance("USDT", 1000.0);
    const TradeOrder buy("BTC/USDT", "buy", -1.0, 0.0, 100.0, 0);
    for (const int h : hours) {
      OrderList list{buy};
      if (twice && h == hours.front()) list.push_back(buy);
      lf.script().answer(lf.hour(h), "sell", list);
    }
    lf.random.ints = {40, 40, 40, 40};
  }
  std::string placement() const { return GetParam() == "kucoin" ? "/api/v1/orders" : "/api/v3/order"; }
  // The bot's first buy, as the journal keeps it; null before it was sent.
  const TrackedOrder* first_buy() {
    for (const TrackedOrder& t : lf.bot().exchange->journal().orders())
      if (t.side == Side::buy && t.bots_own()) return &t;
    return nullptr;
  }
  // The look-ups of orders the exchange was asked for so far (by id or
  // client order id, and its order history).
  std::size_t look_ups() const {
    std::size_t n = 0;
    for (const auto& r : lf.f.exchange.server().requests()) {
      if (r.method != "GET") continue;
      n += GetParam() == "kucoin"
               ? starts_with(r.path, "/api/v1/order/client-order/") || starts_with(r.path, "/api/v1/orders")
               : r.path == "/api/v3/order" || r.path == "/api/v3/allOrders";
    }
    return n;
  }

  // The wake at which a message holding `text` first came to the chat, and
  // the look-ups of orders asked for after it in the rest of that wait
  // (before the run of hour 2): see() at every wake.
  struct FirstTold {
    std::optional<double> at;
    std::size_t looked_at = 0, looked_after = 0;
  };
  void see(FirstTold& told, const std::string& text, double now) {
    if (!told.at) {
      if (count_with(lf.messages(), text) == 0) return;
      told.at = now;
      told.looked_at = look_ups();
    } else if (now < static_cast<double>(lf.hour(2))) {
      told.looked_after = look_ups() - told.looked_at;
    }
  }

  LoopFixture lf{{{"common", "trademode", "real"}},
                 nullptr,
                 nullptr,
                 GetParam(),
                 LoopFixture::InProcess{testing::kQuickTimeout}};
};

// The user withdraws the USDT just before the strategy's first buy of hour 1
// and pays it in again at once: the buy is refused for funds, which an
// earlier copy of it could have taken, so the pair's buys are held (the
// second buy of the list is, and the chat hears it). Three look-ups over at
// least ten minutes, in the wait and minutes apart, find no copy: the hold
// ends, told once, within 15 minutes of the refusal with the figures of the
// look-ups, and the buy of hour 2 goes out. Nothing is looked up in the
// rest of that wait.
TEST_P(DoubtLookUps, TheHoldOfAFundsRefusalEndsWithinFifteenMinutes) {
  lf.f.exchange.withdraw_before_next(placement(), "USDT", 0.0, "POST");
  std::optional<double> refused;
  FirstTold ended;
  lf.on_wake = [&](double now) {
    if (!refused) {
      const TrackedOrder* b = first_buy();
      if (b && b->ended()) {
        refused = b->ended_at;
        lf.f.exchange.return_withdrawn();
      }
    } else {
      see(ended, "holds no earlier copy", now);
    }
  };
  ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(2)) + 600.0), State::STOPPED);
  const std::vector<std::string> msgs = lf.messages();
  ASSERT_TRUE(refused && ended.at) << join(msgs, "\n----\n");
  EXPECT_GE(*ended.at - *refused, 10 * 60.0);
  EXPECT_LE(*ended.at - *refused, 15 * 60.0);
  EXPECT_EQ(count_with(msgs,
                       "was refused for funds, and the exchange may hold an earlier copy of it: buys "
                       "of BTC/USDT wait"),
            1);
  ASSERT_EQ(count_with(msgs, "holds no earlier copy"), 1) << join(msgs, "\n----\n");
  // "... (3 look-ups over the last 10 minutes, its order history included) ..."
  for (const std::string& m : msgs) {
    const auto at = m.find(" look-ups over the last ");
    if (at == std::string::npos) continue;
    EXPECT_GE(to_int(m.substr(at - 1, 1)), 3) << m;
    const std::int64_t minutes = to_int(m.substr(at + 24, m.find(' ', at + 24) - at - 24));
    EXPECT_GE(minutes, 10) << m;
    EXPECT_LE(minutes, 15) << m;
  }
  EXPECT_EQ(ended.looked_after, 0u);
  // The second buy of hour 1 held, the planned buy of hour 2 sent.
  const std::vector<sim::Order> orders = lf.f.exchange.orders();
  ASSERT_EQ(orders.size(), 1u) << join(msgs, "\n----\n");
  EXPECT_GE(orders[0].time_ms / 1000, lf.hour(2));
}

// The placement of the first buy of hour 1 is answered with a 503 and never
// carried out. Its fate unknown, the buy holds the pair's buys (the second
// of hour 1 waits) and is looked up in the wait, minutes apart: three
// look-ups, its order history searched each time, find nothing over ten
// minutes, and it is given up as not taken within 15 minutes of its
// sending. Then it holds its pair for its day (the buy of hour 2 waits, the
// chat told once), and the rest of that wait asks the exchange nothing.
TEST_P(DoubtLookUps, ABuyWhoseAnswerWasLostAndNeverTakenIsGivenUpWithinFifteenMinutes) {
  lf.f.exchange.hold_next(placement(), testing::fault_paths(GetParam()).busy, "POST");
  std::optional<double> sent;
  FirstTold given_up;
  lf.on_wake = [&](double now) {
    const TrackedOrder* b = first_buy();
    if (!sent && b) sent = b->sent_at;
    if (sent) see(given_up, "not taken by the exchange", now);
  };
  ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(2)) + 600.0), State::STOPPED);
  const std::vector<std::string> msgs = lf.messages();
  ASSERT_TRUE(sent && given_up.at) << join(msgs, "\n----\n");
  EXPECT_GE(*given_up.at - *sent, 10 * 60.0);
  EXPECT_LE(*given_up.at - *sent, 15 * 60.0);
  EXPECT_EQ(count_with(msgs, "buy order for BTC/USDT not taken by the exchange, id qz"), 1)
      << join(msgs, "\n----\n");
  EXPECT_EQ(given_up.looked_after, 0u);
  EXPECT_EQ(count_with(msgs, "was never found on the exchange, which may still book it"), 1)
      << join(msgs, "\n----\n");
  EXPECT_TRUE(lf.f.exchange.orders().empty()) << join(msgs, "\n----\n");
}

// The placement of hour 1 is carried twice by the network; the first copy
// fills, the second is refused for the funds the first took, and the
// exchange shows the first only two minutes after it was placed. The buy
// in doubt is looked up in the wait: the second look-up, five minutes after
// the first, finds it, and its fill is reported then, not with the next run.
class DoubtLookUpsOfOneBuy : public DoubtLookUps {
 protected:
  DoubtLookUpsOfOneBuy() : DoubtLookUps({1}, false) {}
  // Runs to ten minutes past hour 2: the buy, placed once on the exchange,
  // is reported bought once, by the second look-up of the wait, a spacing
  // after `from` (when its doubt began, read from the journal's first buy;
  // none while it does not tell yet).
  void expect_found_by_second_look_up(const std::function<std::optional<double>(const TrackedOrder&)>& from) {
    std::optional<double> since, found;
    lf.on_wake = [&](double now) {
      const TrackedOrder* b = first_buy();
      if (!since && b) since = from(*b);
      if (since && !found && count_with(lf.messages(), "<b>bought</b>") > 0) found = now;
    };
    ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(2)) + 600.0), State::STOPPED);
    const std::vector<std::string> msgs = lf.messages();
    ASSERT_TRUE(since && found) << join(msgs, "\n----\n");
    EXPECT_GE(*found - *since, QZExchange::kDoubtLookUpSecs);
    EXPECT_LE(*found - *since, QZExchange::kDoubtLookUpSecs + 60.0);
    const std::vector<sim::Order> orders = lf.f.exchange.orders();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(count_with(msgs, "<b>bought</b>"), 1) << join(msgs, "\n----\n");
    EXPECT_EQ(testing::with_id(msgs, "<b>bought</b>", orders[0].id).size(), 1u) << join(msgs, "\n----\n");
  }
};

TEST_P(DoubtLookUpsOfOneBuy, ACopyFoundByTheSecondLookUpIsReportedThen) {
  lf.f.exchange.set_balance("USDT", 150.0);  // pays for one copy
  lf.f.exchange.set_new_order_lag(120.0);
  lf.f.exchange.repeat_next(placement(), "POST");
  expect_found_by_second_look_up([](const TrackedOrder& b) -> std::optional<double> {
    if (!b.ended()) return std::nullopt;
    return b.ended_at;  // refused
  });
}

// The placement of hour 1 is carried out, its answer lost (a 503), and the
// exchange shows the order only two minutes after it was placed. The buy,
// its fate unknown, is looked up in the wait: the second look-up, five
// minutes after the first, finds it, and its fill is reported then, not
// with the next run.
TEST_P(DoubtLookUpsOfOneBuy, ABuyWhoseAnswerWasLostIsFoundByTheSecondLookUpAndReportedThen) {
  lf.f.exchange.set_new_order_lag(120.0);
  lf.f.exchange.lose_answer_next(placement(), testing::fault_paths(GetParam()).busy, "POST");
  expect_found_by_second_look_up([](const TrackedOrder& b) -> std::optional<double> { return b.sent_at; });
}

// Nothing in doubt - the buy of hour 1 rests open on the exchange, followed
// at the runs: the wait between the runs asks the exchange nothing.
TEST_P(DoubtLookUpsOfOneBuy, NothingIsLookedUpBetweenTheRunsWhileNothingIsInDoubt) {
  lf.f.exchange.set_fill_mode(sim::FillMode::open);
  std::optional<std::size_t> looked;
  std::size_t looked_in_wait = 0;
  lf.on_wake = [&](double now) {
    if (!first_buy() || now >= static_cast<double>(lf.hour(2)) ||
        now < static_cast<double>(lf.hour(1)) + 600.0)
      return;
    if (!looked) looked = look_ups();
    looked_in_wait = look_ups() - *looked;
  };
  ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(2)) + 600.0), State::STOPPED);
  ASSERT_TRUE(looked);
  EXPECT_EQ(looked_in_wait, 0u);
  EXPECT_EQ(lf.f.exchange.orders().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Wait, DoubtLookUps, ::testing::Values("binance", "kucoin"));
INSTANTIATE_TEST_SUITE_P(Wait, DoubtLookUpsOfOneBuy, ::testing::Values("binance", "kucoin"));

}  // namespace
}  // namespace qz
