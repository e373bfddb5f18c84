/*
 * Pins down check_due by listing the due candles of a nine-candle window that starts at row 100,
 * by intersecting two schedules, and by passing skip counts it must refuse.
 */
#include "qzbacktest/run/check_schedule.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace qz::backtest {
namespace {

std::vector<std::int64_t> due_candles(std::int64_t start, std::int64_t offset, std::int64_t skip,
                                      std::int64_t n) {
  std::vector<std::int64_t> due;
  for (std::int64_t i = start; i < start + n; ++i) {
    if (check_due(i, start, offset, skip)) due.push_back(i);
  }
  return due;
}

TEST(CheckSchedule, DueCandlesByCountAndOffset) {
  struct Case {
    std::int64_t skip, offset;
    std::vector<std::int64_t> due;
  };
  // In the last case, skip 2 and offset 5, row 100 leaves 0 - 5 = -5, which is odd, and row 101
  // leaves -4, so 101 is due first.
  const Case cases[] = {
      {1, 0, {100, 101, 102, 103, 104, 105, 106, 107, 108}},
      {4, 0, {100, 104, 108}},
      {4, 2, {102, 106}},  // not at 100: the left side -2 leaves 2
      {4, 6, {102, 106}},  // -4 at 102 is a whole multiple
      {3, 1, {101, 104, 107}},
      {2, 5, {101, 103, 105, 107}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "skip " << c.skip << " offset " << c.offset);
    EXPECT_EQ(due_candles(100, c.offset, c.skip, 9), c.due);
  }
}

TEST(CheckSchedule, TwoCountsMeetAtTheirCommonMultiple) {
  std::vector<std::int64_t> both;
  for (std::int64_t i = 0; i < 13; ++i) {
    if (check_due(i, 0, 0, 2) && check_due(i, 0, 0, 3)) both.push_back(i);
  }
  EXPECT_EQ(both, (std::vector<std::int64_t>{0, 6, 12}));
}

TEST(CheckSchedule, ASkipCountBelowOneIsRefused) {
  // Zero has to throw before the remainder is taken, since an integer remainder by zero is
  // undefined behaviour.
  EXPECT_THROW(check_due(5, 0, 0, 0), std::invalid_argument);
  EXPECT_THROW(check_due(5, 0, 0, -2), std::invalid_argument);
}

}  // namespace
}  // namespace qz::backtest
