#include "qzstrat_base/check_steps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "qzstrat_base/check_mode.h"
#include "testsupport/capture.h"
#include "testsupport/test_strategy.h"

namespace qz {
namespace {

// The bot's and the backtester's check words; each word counts wherever it
// stands, and an idle check ("---") asks for nothing.
TEST(CheckMode, ReadsEachWordWhereverItStands) {
  struct Case {
    const char* strattype;
    bool buy, sell, backtest;
  } cases[] = {
      {"buy", true, false, false},          {"sell", false, true, false},
      {"sell/buy", true, true, false},      {"buy/backtest", true, false, true},
      {"sell/backtest", false, true, true}, {"stoploss/backtest", false, false, true},
      {"---", false, false, false},         {"", false, false, false},
      {"BUY", false, false, false},
  };
  for (const Case& c : cases) {
    const CheckMode m = check_mode(c.strattype);
    EXPECT_EQ(m.buy, c.buy) << c.strattype;
    EXPECT_EQ(m.sell, c.sell) << c.strattype;
    EXPECT_EQ(m.backtest, c.backtest) << c.strattype;
  }
}

// Thresholds bull 0.25, side 0.0, bear -0.25; a strategy starts in side.
// Each check stores its range and trends; only a change is announced.
TEST(SwitchRange, AnnouncesAndKeepsOnlyAChangeButStoresEveryCheck) {
  struct Step {
    double trend_all;
    bool switched;
    std::int64_t code;
    const char* name;
    const char* printed;
  } steps[] = {
      {0.1, false, 0, "side", ""},
      {0.3, true, 1, "bull", "Switching range from 0 to bull\n"},
      {0.25, false, 1, "bull", ""},
      {-1.0, true, -2, "badbear", "Switching range from 1 to badbear\n"},
  };
  testing::MinimalStrategy s;
  s.dbg_module = 2;
  for (const Step& step : steps) {
    const RangeTrends trends{step.trend_all, 0.5, 0.0, 0.0};
    bool switched = false;
    EXPECT_EQ(
        testing::stdout_of([&] { switched = switch_range(s, step.trend_all, 0.25, 0.0, -0.25, trends); }),
        step.printed);
    EXPECT_EQ(switched, step.switched) << step.trend_all;
    EXPECT_EQ(s.range_cur, step.code);
    EXPECT_EQ(s.range_cur_name, step.name);
    const MarketRange stored = s.strat_getrange();
    EXPECT_EQ(stored.i_range, step.code);
    EXPECT_EQ(stored.s_range, step.name);
    EXPECT_EQ(stored.o_range, trends);
  }
  s.strat_clearstrat();
  EXPECT_EQ(s.range_cur, 0);
  EXPECT_EQ(s.range_cur_name, "side");
}

}  // namespace
}  // namespace qz
