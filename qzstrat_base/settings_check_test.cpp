/*
 * Runs check_settings over small hand-made grids and compares the key and value of the
 * SettingsError it raises with the expected text. The grids go through one helper that turns the
 * outcome into a string, so a table row can state a pass and a refusal in the same form. The first
 * tests list their expected answers; the time table and window tests compute them instead, by
 * building a StratTimeTable or running the trend searches on the same input. A change to what
 * those accept therefore has to be matched in the rules, and the other way round. Message texts
 * are checked separately, in try blocks.
 */
#include "qzstrat_base/settings_check.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qzhelper/exceptions.h"
#include "qzhelper/timetable.h"
#include "qzstrat_base/cache_counters.h"
#include "qzstrat_base/linear_search.h"
#include "qzstrat_base/quad_search.h"
#include "testsupport/capture.h"
#include "testsupport/fakes.h"
#include "testsupport/pair_builder.h"

namespace qz {
namespace {

using testing::PairBuilder;

// The key and value of the error that `grid` raises, or "ok".
std::string refusal(const SettingsGrid& grid, const std::vector<SettingRule>& rules) {
  try {
    // Only SettingsError becomes text; an exception of another type leaves the helper and fails
    // the test that called it.
    check_settings(grid, rules);
  } catch (const SettingsError& e) {
    return e.key() + "=" + e.value();
  }
  return "ok";
}

// Builds a grid from key and candidate-list pairs; a key given twice keeps its last list, as each
// assignment replaces the one before.
SettingsGrid grid_of(std::initializer_list<std::pair<std::string, std::vector<Value>>> entries) {
  SettingsGrid g;
  for (const auto& [k, v] : entries) g[k] = v;
  return g;
}

TEST(SettingsCheck, StopDistancesMustLieBelowTheHigh) {
  std::vector<SettingRule> rules;
  add_limit_rules(rules, kStopLossLimits);
  struct Case {
    const char* key;
    Value value;
    const char* refused;
  };
  // Values come both as text and as numbers, since a grid can hold either; the double 5.0 is
  // reported as "5.0", the text "5" as it was written. For sl_candlecount the form counts too: "3"
  // passes and "3.0" does not.
  const std::vector<Case> cases{
      {"sl_loss", "-5", "ok"},
      {"sl_loss", -0.5, "ok"},
      {"sl_loss", "5", "sl_loss=5"},
      {"sl_loss", "0", "sl_loss=0"},
      {"sl_loss", "nan", "sl_loss=nan"},
      {"sl_loss", "-inf", "sl_loss=-inf"},
      {"sl_loss", -1e300, "ok"},
      {"sl_loss", 5.0, "sl_loss=5.0"},
      {"sl_loss", "-5%", "sl_loss=-5%"},
      {"sl_side_sl", "-3", "ok"},
      {"sl_side_sl", "3", "sl_side_sl=3"},
      {"sl_candlecount", "3", "ok"},
      {"sl_candlecount", "2", "sl_candlecount=2"},
      {"sl_candlecount", "0", "sl_candlecount=0"},
      {"sl_candlecount", "3.0", "sl_candlecount=3.0"},
  };
  for (const auto& c : cases) {
    // All three keys start with accepted values and one is then replaced, so a refusal can only
    // come from the value under test.
    SettingsGrid g = grid_of({{"sl_loss", {"-5"}}, {"sl_side_sl", {"-3"}}, {"sl_candlecount", {"3"}}});
    g[c.key] = {c.value};
    EXPECT_EQ(refusal(g, rules), c.refused) << c.key;
  }
  // Absent keys fail where they are read, not here.
  EXPECT_EQ(refusal(SettingsGrid{}, rules), "ok");
  // The message names key, value and the rule.
  try {
    check_settings(grid_of({{"sl_loss", {"5"}}}), rules);
    // Reached only when nothing was thrown; without it a missing refusal would let the test pass
    // unnoticed.
    FAIL() << "no error";
  } catch (const SettingsError& e) {
    // 45 is the exact length of the expected beginning, so the two must change together; the rest
    // of the sentence is left open.
    EXPECT_EQ(std::string(e.what()).substr(0, 45), "setting 'sl_loss' = '5': a stop distance must");
  }
}

TEST(SettingsCheck, EveryCandidateOfAGridIsChecked) {
  const std::vector<SettingRule> rules{
      SettingRule::window_bounds("len_short_min", "len_short_max", kLinearSearch)};
  // Passes only if all four pairs, 4 or 8 with 12 or 16, give a window.
  EXPECT_EQ(refusal(grid_of({{"len_short_min", {"4", "8"}}, {"len_short_max", {"12", "16"}}}), rules), "ok");
  // One bad candidate among good ones, whichever set would draw it.
  EXPECT_EQ(refusal(grid_of({{"len_short_min", {"4", "3", "8"}}, {"len_short_max", {"12", "16"}}}), rules),
            "len_short_min=3");
  // A bound that gives no window with one of the other bound's candidates.
  EXPECT_EQ(refusal(grid_of({{"len_short_min", {"4", "8"}}, {"len_short_max", {"16", "9"}}}), rules),
            "len_short_max=9");
  // Text that is no number is blamed on its own key, although the other bound is fine.
  EXPECT_EQ(refusal(grid_of({{"len_short_min", {"x"}}, {"len_short_max", {"16"}}}), rules),
            "len_short_min=x");
  try {
    check_settings(grid_of({{"len_short_min", {"3"}}, {"len_short_max", {"12"}}}), rules);
    FAIL() << "no error";
  } catch (const SettingsError& e) {
    // In steps of 4 a minimum of 3 comes down to a first window of 0 rows, while 4 stays 4; hence
    // 3 is refused here and 4 passes above.
    EXPECT_STREQ(
        e.what(),
        "setting 'len_short_min' = '3': with 'len_short_max' = '12' the straight-line trend search starts "
        "with a window of 0 rows: a line needs at least 2 closes, and with windows in steps of 4 the first "
        "must "
        "hold 4");
  }
}

// Python's float() reads "nan" and "inf": no setting may hold such a number,
// whatever its key; texts that are no number are the rules' business.
TEST(SettingsCheck, NumbersThatAreNotFiniteAreRefusedWhateverTheKey) {
  // "1e400" is written as a plain number but overflows a double to infinity, while "1e300" still
  // fits. "info" shows that beginning with "inf" is not enough to be refused, and " NaN " that the
  // value is reported with its blanks.
  const struct {
    Value value;
    const char* refused;
  } cases[] = {
      {"nan", "bull_trend_min_r2=nan"},
      {" NaN ", "bull_trend_min_r2= NaN "},
      {"inf", "bull_trend_min_r2=inf"},
      {"-Infinity", "bull_trend_min_r2=-Infinity"},
      {"1e400", "bull_trend_min_r2=1e400"},
      {std::numeric_limits<double>::quiet_NaN(), "bull_trend_min_r2=nan"},
      {-std::numeric_limits<double>::infinity(), "bull_trend_min_r2=-inf"},
      {"0.8", "ok"},
      {"1e300", "ok"},
      {"20%", "ok"},
      {"yes", "ok"},
      {"info", "ok"},
      {Value(5), "ok"},
  };
  // The rule list is empty, so a refusal comes from the check itself. The value stands second,
  // behind a good "0.8", so looking at the first candidate alone would miss it.
  for (const auto& c : cases)
    EXPECT_EQ(refusal(grid_of({{"len_min", {"8"}}, {"bull_trend_min_r2", {"0.8", c.value}}}), {}), c.refused)
        << c.value.to_text();
  try {
    check_settings(grid_of({{"fees", {"nan"}}}), {});
    FAIL() << "no error";
  } catch (const SettingsError& e) {
    EXPECT_STREQ(e.what(),
                 "setting 'fees' = 'nan': is not a finite number; no setting can be nan or infinite");
  }
}

// The schedule's rules accept exactly the check intervals the time table is
// built with, and name the candle length they do not fit.
TEST(SettingsCheck, CheckIntervalRulesAgreeWithTheTimeTable) {
  // Declared before the guard that holds its address, so it is destroyed after the guard.
  testing::RecordingSleeper sleeper;
  ScopedDefaultSleeper guard(&sleeper);
  std::vector<SettingRule> rules;
  add_schedule_rules(rules);
  for (const char* candle : {"1h", "15m", "1d", "60m"}) {
    for (const char* interval : {"1h", "4h", "30m", "0h", "-1h", "90m", "2d", "1hh", " 2h", "+8h", "1x", "",
                                 "1.5h", "h", "99999999999999999d"}) {
      // The sell interval equals the candle length, which leaves the buy interval or the candle
      // length itself as the cause of a refusal.
      const std::string refused = refusal(
          grid_of(
              {{"candle_length", {candle}}, {"check_every4buy", {interval}}, {"check_every4sell", {candle}}}),
          rules);
      bool built = true;
      testing::stdout_of([&] {
        try {
          // The table is a temporary, dropped at once: only whether its constructor throws
          // matters, and both exception types count as a refusal.
          StratTimeTable(candle, interval, candle, 10);
        } catch (const ExitRequest&) {
          built = false;
        } catch (const std::invalid_argument&) {
          built = false;
        }
      });
      EXPECT_EQ(refused == "ok", built) << candle << " / '" << interval << "': " << refused;
      // A candle length that reads as zero seconds must be the key named, even when the interval
      // tried with it is bad as well.
      if (!built && candle_length_seconds(candle) == 0) {
        EXPECT_EQ(refused, std::string("candle_length=") + candle);
      }
    }
  }
  try {
    // check_every4buy is left out, and the error still names the sell interval: an absent key
    // raises nothing on its way there.
    check_settings(grid_of({{"candle_length", {"1h"}}, {"check_every4sell", {"30m"}}}), rules);
    FAIL() << "no error";
  } catch (const SettingsError& e) {
    EXPECT_STREQ(e.what(),
                 "setting 'check_every4sell' = '30m': must be the same or bigger as candle_length '1h'");
  }
}

// What the shared searches do with bounds over plentiful candles: a window,
// none, or a failure. The settings check accepts exactly the bounds that give
// a window.
enum class Outcome { window, none, fails };

const char* name(Outcome o) {
  return o == Outcome::window ? "window" : o == Outcome::none ? "none" : "fails";
}

// Sorts a search's end into the three outcomes: a result with a positive len is a window, any
// other len is none, and std::invalid_argument is a failure. Other exceptions pass through and
// fail the test.
template <class Search>
Outcome outcome_of(Search&& search) {
  try {
    return search().len > 0 ? Outcome::window : Outcome::none;
  } catch (const std::invalid_argument&) {
    return Outcome::fails;
  }
}

TEST(SettingsCheck, WindowRulesAgreeWithTheSharedSearches) {
  std::vector<double> prices(200);
  // The closes run 100, 101.5, 103, 103, 104.5 and so on: rising, but not on an exact line. With
  // 200 of them, the largest bound tried, 30, never runs short of rows.
  for (int i = 0; i < 200; ++i) prices[i] = 100.0 + i + (i % 3) * 0.5;
  const QZPair pair = PairBuilder("BTC/USDT").prices(prices).build();
  CacheCounters counters;
  struct Search {
    const char* what;
    WindowSearch rule;
    std::function<Outcome(std::int64_t, std::int64_t)> run;
  };
  // A bound of -1 reads the setting of the same name: here the same bound.
  StratConfig bounds;
  const auto parabola = [&](const char* what, WindowSearch rule) {
    // The rule is captured by value because the parameter is gone once this lambda returns, while
    // the stored function is called later. The same rule goes to the check and to the search, so
    // the two cannot drift apart.
    return Search{what, rule, [&pair, &counters, rule](std::int64_t lo, std::int64_t hi) {
                    return outcome_of([&] {
                      return quad_window_search(pair, nullptr, lo, hi,
                                                {.counters = counters, .windows = rule});
                    });
                  }};
  };
  const std::vector<Search> searches{
      {"line, steps of 4", kLinearSearch,
       [&](std::int64_t lo, std::int64_t hi) {
         return outcome_of([&] { return linear_trend_search(pair, bounds, nullptr, lo, hi, {counters}); });
       }},
      {"line, narrow steps of 2", kLinearSearchNarrow,
       [&](std::int64_t lo, std::int64_t hi) {
         return outcome_of([&] {
           // The true switches on the narrow steps of 2 and has to agree with the
           // kLinearSearchNarrow given beside it; otherwise the rule would be compared with a
           // different search.
           return linear_trend_search(pair, bounds, nullptr, lo, hi, {counters, true});
         });
       }},
      parabola("parabola, len_max raised by 1", {"the quadratic trend search", 2, false, true, 1, true}),
      parabola("parabola, len_max raised by 0", {"the quadratic trend search", 2, false, true, 0, true}),
      parabola("parabola, no window below one step",
               {"the quadratic trend search", 2, false, false, 0, true}),
  };
  for (const auto& s : searches) {
    const std::vector<SettingRule> rules{SettingRule::window_bounds("len_min", "len_max", s.rule)};
    for (std::int64_t lo = -3; lo <= 14; ++lo) {
      // 18 minimums by 34 maximums make 612 pairs for each search, among them negative bounds,
      // zeros and minimums above the maximum.
      for (std::int64_t hi = -3; hi <= 30; ++hi) {
        // g++ 12 at -O3 takes the string of a Value holding an integer for unset when
        // it destroys these temporaries (a false -Wmaybe-uninitialized).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
        const bool accepted =
            refusal(grid_of({{"len_min", {Value(lo)}}, {"len_max", {Value(hi)}}}), rules) == "ok";
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
        // Set before the run, because the straight-line searches hold this config by reference and
        // read it for a bound of -1; insert_or_assign replaces the value of the previous round.
        bounds.insert_or_assign("len_min", lo);
        bounds.insert_or_assign("len_max", hi);
        const Outcome o = s.run(lo, hi);
        // A search that finds no window and one that throws both have to be refused; the outcome's
        // name in the message tells which it was.
        EXPECT_EQ(accepted, o == Outcome::window)
            << s.what << ": len_min " << lo << ", len_max " << hi << " " << name(o);
      }
    }
  }
}

}  // namespace
}  // namespace qz
