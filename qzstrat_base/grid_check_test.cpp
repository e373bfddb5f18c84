#include "qzstrat_base/grid_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qz {
namespace {

// The rules of a strategy whose long windows feed a quadratic search (its
// len_max reached) and a straight-line search (its len_max not reached).
std::vector<SettingRule> two_searches() {
  std::vector<SettingRule> rules{
      SettingRule::window_bounds("len_min", "len_max",
                                 {"the quadratic trend search", 2, false, false, 0, true}),
      SettingRule::window_bounds("len_min", "len_max", kLinearSearch),
      SettingRule::window_bounds("len_short_min", "len_short_max", kLinearSearch)};
  add_limit_rules(rules, kStopLossLimits);
  return rules;
}

SettingsGrid grid_of(const std::string& len_min, const std::string& len_max,
                     const std::string& sl_loss = "-5") {
  SettingsGrid g;
  const auto candidates = [](const std::string& text) {
    std::vector<Value> v;
    std::size_t start = 0;
    for (std::size_t blank = text.find(' ');; blank = text.find(' ', start)) {
      v.emplace_back(text.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
      if (blank == std::string::npos) break;
      start = blank + 1;
    }
    return v;
  };
  g["len_min"] = candidates(len_min);
  g["len_max"] = candidates(len_max);
  g["len_short_min"] = {Value("4")};
  g["len_short_max"] = {Value("12")};
  g["sl_loss"] = candidates(sl_loss);
  return g;
}

// What the grid check says: the pairs left out ("48/48" each), or the refusal.
std::string outcome(const SettingsGrid& grid) {
  try {
    std::string out;
    for (const LeftOutBounds& b : check_grid_settings(grid, two_searches())) {
      EXPECT_EQ(b.min_key, "len_min");
      EXPECT_EQ(b.max_key, "len_max");
      out += (out.empty() ? "" : " ") + b.min_value + "/" + b.max_value;
    }
    return out.empty() ? "ok" : "left out " + out;
  } catch (const SettingsError& e) {
    return std::string("refused: ") + e.what();
  }
}

// A grid is not refused whole for the pairs of bounds its searches cannot
// run: those pairs are left out, named with their reason, as long as the two
// keys keep a pair every search runs (once len_min = 24 48 with len_max = 48
// 72 was refused whole for its one pair 48/48). A grid with no pair left, a
// bound that is no whole number and every other rule refuse as a set does.
TEST(GridCheck, PairsOfBoundsNoSearchRunsAreLeftOut) {
  const std::string no_window =
      "setting 'len_max' = '48': with 'len_min' = '48' the straight-line trend search has no window; its "
      "windows grow in steps of 4 from 'len_min' up to below 'len_max'";
  const struct {
    const char* label;
    SettingsGrid grid;
    std::string outcome;
  } cases[] = {
      {"every pair runs", grid_of("24 36", "48 72"), "ok"},
      {"equal bounds", grid_of("24 48", "48 72"), "left out 48/48"},
      {"crossed bounds", grid_of("24 60 80", "48 72"), "left out 60/48 80/48 80/72"},
      {"a bound that runs with no partner", grid_of("2 24", "48"), "left out 2/48"},
      {"nothing left", grid_of("48", "48"), "refused: " + no_window},
      {"nothing left of two", grid_of("48 72", "48"), "refused: " + no_window},
      {"no whole number", grid_of("24 x", "48 72"), "refused: setting 'len_min' = 'x': is no whole number"},
      {"another rule", grid_of("24 48", "48 72", "-5 5"),
       "refused: setting 'sl_loss' = '5': a stop distance must be below 0: the stop lies that far below the "
       "all-time high (-5 is 5 % below it, or 5 average moves with sl_useatr = yes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(outcome(c.grid), c.outcome);
  }
  // The reason is the one a set of those bounds is refused with.
  const auto left = check_grid_settings(grid_of("24 48", "48 72"), two_searches());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0], (LeftOutBounds{"len_min", "48", "len_max", "48",
                                    no_window.substr(std::string("setting 'len_max' = '48': ").size())}));
  try {
    check_settings(grid_of("48", "48"), two_searches());
    FAIL() << "no refusal";
  } catch (const SettingsError& e) {
    EXPECT_EQ(e.what(), no_window);
  }
}

}  // namespace
}  // namespace qz
