#include "qzstrat_base/check_steps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "testsupport/capture.h"
#include "testsupport/test_strategy.h"

namespace qz {
namespace {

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
