/*
 * Runs the time table's constructor on good and bad schedules and observes it from outside: the
 * stored seconds, the text on stdout, the exit code and the requested waits. The fixture puts a
 * recording sleeper in place of the default one, so the wait of 3 seconds is recorded and can be
 * compared. Two kinds of failure are kept apart: a broken rule prints, waits and throws
 * ExitRequest, while an unreadable or too large number throws ConversionError.
 */
#include "qzhelper/timetable.h"

#include <gtest/gtest.h>

#include "qzhelper/convert.h"
#include "qzhelper/exceptions.h"
#include "qzhelper/helperdebug.h"
#include "testsupport/capture.h"
#include "testsupport/fakes.h"

namespace qz {
namespace {

class TimeTable : public ::testing::Test {
 protected:
  // The debug level is global; without the reset, debug lines would leak into the exact output
  // comparisons of later tests.
  void TearDown() override { helper::dbg_module.set(0); }
  testing::RecordingSleeper sleeper;
  // Must stay below sleeper: members are destroyed in reverse order, so the guard goes before the
  // object it points to.
  ScopedDefaultSleeper guard{&sleeper};
};

TEST_F(TimeTable, ValidSchedules) {
  struct Case {
    const char *candle, *buy, *sell;
    std::int64_t candle_s, buy_s, sell_s;
  };
  // Seconds are the number times the unit: "90m" is 90 x 60 = 5400, which is six candles of 900
  // and therefore allowed on "15m".
  const Case cases[] = {
      {"1h", "4h", "1d", 3600, 14400, 86400},   {"15m", "90m", "15m", 900, 5400, 900},
      {"1m", "1m", "60m", 60, 60, 3600},        {"1d", "2d", "1d", 86400, 172800, 86400},
      {"1h", "1hh", " 2h", 3600, 3600, 7200},  // every unit letter goes; blanks are allowed
      {"4h", "+8h", "4h", 14400, 28800, 14400},
  };
  for (const auto& c : cases) {
    StratTimeTable tt(c.candle, c.buy, c.sell, 200);
    EXPECT_EQ(tt.candlelength, c.candle);
    EXPECT_EQ(tt.candleseconds, c.candle_s) << c.candle;
    EXPECT_EQ(tt.checkevery4buy, c.buy);
    EXPECT_EQ(tt.checkeveryseconds4buy, c.buy_s) << c.buy;
    EXPECT_EQ(tt.checkevery4sell, c.sell);
    EXPECT_EQ(tt.checkeveryseconds4sell, c.sell_s) << c.sell;
    EXPECT_EQ(tt.maxcandlecount, 200);
  }
  EXPECT_TRUE(sleeper.calls.empty());
}

TEST_F(TimeTable, MaxCandleCountIsNotValidated) {
  for (std::int64_t n : {0, -5}) EXPECT_EQ(StratTimeTable("1h", "1h", "1h", n).maxcandlecount, n);
}

TEST_F(TimeTable, BadSchedulePrintsWaitsAndRequestsExitWithStatusOne) {
  struct Case {
    const char *candle, *buy, *sell, *message;
  };
  // Both interval formats are read before either is measured against the candle. That is why "90m"
  // with "2w" reports the sell format, although 90 minutes do not fit an hourly candle either.
  const Case cases[] = {
      {"1H", "1h", "1h", R"(Error in Corvane config - unsupported  "candle_length": "1H")"},
      {"3m", "1h", "1h", R"(Error in Corvane config - unsupported  "candle_length": "3m")"},
      {"12h", "1d", "1d", R"(Error in Corvane config - unsupported  "candle_length": "12h")"},
      {"", "1h", "1h", R"(Error in Corvane config - unsupported  "candle_length": "")"},
      {"1h", "2w", "1h", R"(Error in Corvane config - "check_every4buy": "2w" is in wrong format)"},
      {"1h", "", "1h", R"(Error in Corvane config - "check_every4buy": "" is in wrong format)"},
      {"1h", "4H", "1h", R"(Error in Corvane config - "check_every4buy": "4H" is in wrong format)"},
      {"1h", "1h", "2w", R"(Error in Corvane config - "check_every4sell": "2w" is in wrong format)"},
      {"1h", "0m", "1h",
       R"(Error in Corvane config - "check_every4buy": "0m" must be the same or bigger as "candle_length")"},
      {"1h", "-5m", "1h",
       R"(Error in Corvane config - "check_every4buy": "-5m" must be the same or bigger as "candle_length")"},
      {"1h", "90m", "1h",
       R"(Error in Corvane config - "check_every4buy": "90m" must be a multiple of "candle_length")"},
      {"1h", "1h", "30m",
       R"(Error in Corvane config - "check_every4sell": "30m" must be the same or bigger as "candle_length")"},
      {"1h", "1h", "0d",
       R"(Error in Corvane config - "check_every4sell": "0d" must be the same or bigger as "candle_length")"},
      {"4h", "4h", "6h",
       R"(Error in Corvane config - "check_every4sell": "6h" must be a multiple of "candle_length")"},
      // The first failing test wins: the buy interval is tested before the sell interval.
      {"1h", "90m", "2w", R"(Error in Corvane config - "check_every4sell": "2w" is in wrong format)"},
  };
  for (const auto& c : cases) {
    // One sleeper serves all cases, so the waits of the case before must go.
    sleeper.calls.clear();
    // Stays -1 when no ExitRequest arrives, which the check for 1 then reports.
    int code = -1;
    const std::string printed = testing::stdout_of([&] {
      try {
        StratTimeTable(c.candle, c.buy, c.sell, 10);
      } catch (const ExitRequest& e) {
        code = e.code;
      }
    });
    EXPECT_EQ(code, 1) << c.candle << " " << c.buy << " " << c.sell;
    EXPECT_EQ(printed, std::string(c.message) + "\n");
    // Exactly one wait, of 3 seconds.
    EXPECT_EQ(sleeper.calls, (std::vector<double>{3}));
  }
}

TEST_F(TimeTable, NumberPartThatIsNoWholeNumberIsAConversionError) {
  // Each bad text ends in a unit letter and so passes the format test; what is left after removing
  // that letter fails. "1.5h" leaves "1.5", "h" and "m" leave nothing, and "1hm" ends in m and
  // leaves "1h".
  const std::pair<const char*, const char*> cases[] = {
      {"1.5h", "1h"}, {"h", "1h"}, {"1h", "1hm"}, {"1h", "m"}};
  for (const auto& c : cases) {
    const char* buy = c.first;
    const char* sell = c.second;
    bool conversion_error = false;
    const std::string printed = testing::stdout_of([&] {
      try {
        StratTimeTable("1h", buy, sell, 10);
      } catch (const ConversionError&) {
        conversion_error = true;
      }
    });
    EXPECT_TRUE(conversion_error) << buy << " " << sell;
    // This failure leaves the constructor as an exception only, with no message and, as checked
    // after the loop, no wait.
    EXPECT_EQ(printed, "");
  }
  EXPECT_TRUE(sleeper.calls.empty());
}

TEST_F(TimeTable, HugeIntervalIsAConversionErrorNotAnOverflow) {
  // The number is the largest 64-bit value, so it can be read; multiplying it by 86400 is what
  // overflows and is caught.
  EXPECT_THROW(StratTimeTable("1h", "9223372036854775807d", "1h", 10), ConversionError);
}

TEST_F(TimeTable, DebugLinesFromLevelOne) {
  EXPECT_EQ(testing::stdout_of([] { StratTimeTable("1h", "4h", "1d", 10); }), "");
  // Two levels show that the lines depend on a threshold, not on the exact value 1.
  for (int level : {1, 3}) {
    helper::dbg_module.set(level);
    EXPECT_EQ(testing::stdout_of([] { StratTimeTable("1h", "4h", "1d", 10); }),
              "\nDBG  StratTimeTable\n"
              "- candlelength:     '1h'\n"
              "- check_every4buy:  '4h'\n"
              "- check_every4sell: '1d'\n"
              "- candlelength in secs:     '3600'\n"
              "- check_every4buy in secs:  '14400'\n"
              "- check_every4sell in secs: '86400'\n");
  }
}

// The seconds are printed before the whole-candle check, so all debug lines come out ahead of the
// error: 5400 % 3600 leaves 1800.
TEST_F(TimeTable, DebugLinesStopAtTheFirstFailure) {
  helper::dbg_module.set(1);
  const std::string printed = testing::stdout_of([] {
    try {
      StratTimeTable("1h", "90m", "1h", 10);
    } catch (const ExitRequest&) {
    }
  });
  EXPECT_EQ(
      printed,
      "\nDBG  StratTimeTable\n"
      "- candlelength:     '1h'\n"
      "- check_every4buy:  '90m'\n"
      "- check_every4sell: '1h'\n"
      "- candlelength in secs:     '3600'\n"
      "- check_every4buy in secs:  '5400'\n"
      "- check_every4sell in secs: '3600'\n"
      "Error in Corvane config - \"check_every4buy\": \"90m\" must be a multiple of \"candle_length\"\n");
}

}  // namespace
}  // namespace qz
