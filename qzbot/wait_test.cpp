#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "qzbot/signals.h"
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
