/*
 * Checks how /dontbuy and /dontsell set, lift and refuse a pause, by the reply and by the stored
 * dontbuy_ts and dontsell_ts. The fixture's simulated clock makes end times exact: advance lets
 * time pass, while step shifts the wall clock alone, and /status shows whether a pause still
 * holds.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/remote_fixture.h"

namespace qz {
namespace {

class RemotePausesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    r.start();
    // The stored ends are on the monotonic clock; comparing them with this wall time works because
    // both simulated clocks agree until step is called.
    now = r.f.clock.now();
  }
  testing::RemoteFixture r;
  double now = 0;
};

// kStart is 2023-11-14 22:02:03.7 UTC.
TEST_F(RemotePausesTest, DurationsSetTheEndTime) {
  struct Case {
    const char* word;
    double seconds;
    const char* date;
  };
  // Every m is removed before the number is read, so 1m5m becomes 15 minutes. A negative duration
  // is accepted and gives an end already past.
  const Case cases[] = {
      {"6h", 6 * 3600, "20231115_04:02:03"},  {"6H", 6 * 3600, "20231115_04:02:03"},
      {"2m", 120, "20231114_22:04:03"},       {"1m5m", 15 * 60, "20231114_22:17:03"},
      {"+3h", 3 * 3600, "20231115_01:02:03"}, {"-2h", -2 * 3600, "20231114_20:02:03"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(r.replies([&] {
      r.bot->remote_dontbuy({c.word, "30m"});
    }),
              std::vector<std::string>{r.name + "  -   [INFO]\nBuying temporarily disabled until " + c.date})
        << c.word;
    EXPECT_DOUBLE_EQ(r.bot->dontbuy_ts, now + c.seconds) << c.word;
  }
  // -1 stands for no pause; pausing the buy side must leave the sell side at it.
  EXPECT_EQ(r.bot->dontsell_ts, -1);
  EXPECT_EQ(r.replies([&] { r.bot->remote_dontsell({"1h"}); }),
            std::vector<std::string>{
                r.name + "  -   [INFO]\nSelling temporarily disabled until 20231114_23:02:03\n(Don't "
                         "forget to adapt stop loss also;\n/dontsell stops the strategy only!)"});
  EXPECT_DOUBLE_EQ(r.bot->dontsell_ts, now + 3600);
}

TEST_F(RemotePausesTest, OffLiftsThePauseOfItsSideOnly) {
  r.bot->remote_dontbuy({"6h"});
  r.bot->remote_dontsell({"6h"});
  EXPECT_EQ(r.replies([&] { r.bot->remote_dontsell({"off"}); }),
            std::vector<std::string>{r.name + "  -   [INFO]\nSelling allowed again"});
  EXPECT_EQ(r.bot->dontsell_ts, -1);
  EXPECT_DOUBLE_EQ(r.bot->dontbuy_ts, now + 6 * 3600);
  EXPECT_EQ(r.replies([&] { r.bot->remote_dontsell({"off"}); }),
            std::vector<std::string>{r.name + "  -   [INFO]\nSelling allowed again"});
}

// A pause lasts the hours it was set for, whatever this computer's clock is
// set to meanwhile: set back 8 h 41 min, the pause neither lasts those hours
// longer nor is shown ending at its old date (nor, set forward, does it end
// early); /status shows its end on the clock as it now stands.
TEST_F(RemotePausesTest, APauseLastsItsHoursWhateverTheWallClockDoes) {
  struct Case {
    double step;
    const char* shown;  // the end /status shows after the step
  };
  // The pause would end at 23:02:03 and has 50 minutes left after the advance. Set back 31,260 s,
  // the clock reads 13:31:03, so the end shows as 14:21; set forward 7,200 s, it reads 00:12:03
  // and the end shows as 01:02.
  for (const Case& c : {Case{-31260.0, "20231114_14:21"}, Case{7200.0, "20231115_01:02"}}) {
    SCOPED_TRACE(c.step);
    testing::RemoteFixture f;
    f.start();
    f.bot->remote_dontbuy({"1h"});
    f.f.clock.advance(600.0);
    f.f.clock.step(c.step);
    auto buy_line = [&] {
      const std::vector<std::string> got = f.replies([&] { f.bot->remote_status({"strat"}); });
      const std::string text = got.empty() ? "" : got[0];
      const auto at = text.find("Buy Check every:");
      // The slice runs from the heading to the end of the line after it, so text further down the
      // status cannot satisfy a check.
      return at == std::string::npos ? text : text.substr(at, text.find("</pre>", text.find('\n', at)) - at);
    };
    EXPECT_NE(buy_line().find(std::string("Disabled until:   ") + c.shown), std::string::npos) << buy_line();
    // One second of the pause is left here; the next advance goes one second past its end.
    f.f.clock.advance(3000.0 - 1.0);
    EXPECT_NE(buy_line().find("Disabled until:"), std::string::npos) << buy_line();
    f.f.clock.advance(2.0);
    EXPECT_NE(buy_line().find("Next check:"), std::string::npos) << buy_line();
  }
}

TEST_F(RemotePausesTest, BadWordsWarnAndKeepThePause) {
  r.bot->remote_dontbuy({"1h"});
  const double before = r.bot->dontbuy_ts;
  const std::string usage = r.name + "  -  [WARN]\nUsage: /dontbuy &lt;number&gt;h, e.g. /dontbuy 6h";
  auto bad = [&](const std::string& shown) {
    return r.name + "  -  [WARN]\n'" + shown + " is no correct duration, e.g. 1h or 12h";
  };
  // The word off is compared before lowering the case, so OFF falls through to the usage text. 2hm
  // loses its m and leaves 2h, which is no number. The last two are whole numbers refused for
  // their range: one count is too large, and -9,000,000 hours would end before 1970.
  const std::pair<const char*, std::string> cases[] = {
      {"OFF", usage},
      {"6", usage},
      {"2d", usage},
      {"1.5h", bad("1.5h")},
      {"2hm", bad("2hm")},
      {"h", bad("h")},
      {"<b>h", bad("&lt;b&gt;h")},
      {"99999999999999999999h", bad("99999999999999999999h")},
      {"9000000000000000h", bad("9000000000000000h")},
      {"-9000000h", bad("-9000000h")},
  };
  for (const auto& [word, reply] : cases) {
    EXPECT_EQ(r.replies([&, w = word] { r.bot->remote_dontbuy({w}); }), std::vector<std::string>{reply})
        << word;
    // Compared exactly, since a refused word must not touch the stored end at all.
    EXPECT_EQ(r.bot->dontbuy_ts, before) << word;
  }
}

}  // namespace
}  // namespace qz
