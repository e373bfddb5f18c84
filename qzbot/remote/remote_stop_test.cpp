#include <gtest/gtest.h>

#include "qzbot/start/entry.h"
#include "testsupport/remote_fixture.h"

namespace qz {
namespace {

TEST(RemoteStopTest, ShutdownAndRestartRecordTheCodeAndSignal) {
  testing::RemoteFixture r;
  r.start();
  int signals = 0;
  r.bot->terminate_self = [&] {
    ++signals;
    EXPECT_EQ(r.f.telegram.sent().size(), 3u + (signals - 1));  // the chat text went out first
  };
  bot::exitcode = 1;
  EXPECT_EQ(r.replies([&] { r.bot->remote_shutdown({"now"}); }),
            std::vector<std::string>{r.name + " - stopping bot (shutdown, exit code 0) ..."});
  EXPECT_TRUE(r.out.starts_with("\nReceived '/shutdown', waiting for telegram bridge to exit ...\n\nSent"))
      << r.out;
  EXPECT_EQ(bot::exitcode.load(), 0);
  EXPECT_EQ(r.replies([&] { r.bot->remote_restart({}); }),
            std::vector<std::string>{r.name + " - stopping bot  (restart, exit code 99) ..."});
  EXPECT_TRUE(r.out.starts_with("\nReceived '/restart', waiting for telegram bridge to exit ...\n\nSent"))
      << r.out;
  EXPECT_EQ(bot::exitcode.load(), 99);
  EXPECT_EQ(signals, 2);
  bot::exitcode = 1;
}

// The real seam: SIGTERM to the own process sets the bot's stop flag.
TEST(RemoteStopTest, DefaultSeamRaisesTheStopSignal) {
  testing::RemoteFixture r;
  r.start();
  r.f.telegram.fail_sends(1);
  while (bot::take_signal()) {
  }
  r.replies([&] { r.bot->remote_shutdown({}); });
  EXPECT_TRUE(bot::take_signal());
  EXPECT_EQ(bot::exitcode.load(), 0);
  bot::exitcode = 1;
}

}  // namespace
}  // namespace qz
