#include <gtest/gtest.h>

#include "testsupport/remote_fixture.h"

namespace qz {
namespace {

class RemotePausesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    r.start();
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

TEST_F(RemotePausesTest, BadWordsWarnAndKeepThePause) {
  r.bot->remote_dontbuy({"1h"});
  const double before = r.bot->dontbuy_ts;
  const std::string usage = r.name + "  -  [WARN]\nUsage: /dontbuy &lt;number&gt;h, e.g. /dontbuy 6h";
  auto bad = [&](const std::string& shown) {
    return r.name + "  -  [WARN]\n'" + shown + " is no correct duration, e.g. 1h or 12h";
  };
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
    EXPECT_EQ(r.bot->dontbuy_ts, before) << word;
  }
}

}  // namespace
}  // namespace qz
