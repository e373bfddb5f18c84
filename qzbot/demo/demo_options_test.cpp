#include "qzbot/demo/demo_options.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string error_of(const std::vector<std::string>& args) {
  try {
    qz::demo::parse_demo_options(args);
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "(accepted)";
}

// Each refusal names the option, the value and the range as it is checked.
TEST(DemoOptionsTest, OutOfRangeValuesNameTheCheckedRange) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--days", "0"}, "--days: '0' is outside 0.01 to 365"},
      {{"--days", "365.5"}, "--days: '365.5' is outside 0.01 to 365"},
      {{"--warmup-days", "-1"}, "--warmup-days: '-1' is outside 0 to 365"},
      {{"--days", "nan"}, "--days: 'nan' is outside 0.01 to 365"},
      {{"--days", "two"}, "--days: 'two' is no number"},
      {{"--days", "0.01"}, "(accepted)"},
      {{"--warmup-days", "0"}, "(accepted)"},
      {{"--from", "31-09-2020"}, "--from: '31-09-2020' is no date: month 9 of 2020 has 30 days"},
      {{"--from", "2020-09-08"}, "--from: '2020-09-08' is no date of the form day-month-year (31-01-2020)"},
      {{"--from", "8-9-2020"}, "(accepted)"},
      {{"--from", "08-09-2020"}, "(accepted)"},
      {{"--dayz", "2"}, "unknown option '--dayz': --help lists the options"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.args), c.error) << c.args[0] << " " << c.args[1];
}

// The start day is its midnight UTC, whatever the zone the demo runs in.
TEST(DemoOptionsTest, TheStartDayIsItsMidnightUtc) {
  EXPECT_EQ(qz::demo::parse_demo_options({"--from", "08-09-2020"}).from, 1599523200.0);
  // One-digit day and month, as the backtester takes its dates.
  EXPECT_EQ(qz::demo::parse_demo_options({"--from", "8-9-2020"}).from, 1599523200.0);
  EXPECT_FALSE(qz::demo::parse_demo_options({}).from.has_value());
}

}  // namespace
