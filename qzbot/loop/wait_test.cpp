#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "qzbot/start/signals.h"
#include "testsupport/logged_lines.h"
#include "testsupport/loop_fixture.h"

namespace qz {
namespace {

using sim::TelegramServer;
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

}  // namespace
}  // namespace qz
