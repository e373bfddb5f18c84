/*
 * Checks the closing figures of a run against values worked out by hand. A table covers profit
 * factor and Kelly value, including the cases where a divisor is missing, and single tests cover
 * the ulcer index, the drawdown limit and the refused empty interval. TradeStats is filled by
 * position: won sum, lost sum, won trades, all trades.
 */
#include "qzbacktest/run/run_metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace qz::backtest {
namespace {

struct MetricsCase {
  const char* name;
  TradeStats stats;
  double proffac;
  double kelly;
};

TEST(RunMetrics, ProfitFactorAndKellyTable) {
  // Three wins on four trades appear as 3, 4: the lost trades are the difference, not a field of
  // their own. Costs can stand in the lost sum without a lost trade, which lowers the profit
  // factor to 12 / 3 = 4 and makes Kelly 0.
  const MetricsCase cases[] = {
      {"no trades, no costs", {0.0, 0.0, 0, 0}, 1.0, 0.0},
      {"wins without losses or costs", {12.0, 0.0, 2, 2}, 7.77, 1.0},
      {"wins, no lost trade, but buy costs", {12.0, 3.0, 2, 2}, 4.0, 0.0},
      {"only lost trades", {0.0, 5.0, 0, 2}, 0.0, 0.0},
      {"3 wins of 30, 1 loss of 5", {30.0, 5.0, 3, 4}, 6.0, 0.625},
      // A final sale at the buy price is a lost trade of 0: no sum_loss, so no ratio.
      {"win plus a zero loss", {10.0, 0.0, 1, 2}, 7.77, 1.0},
      {"costs only", {0.0, 2.0, 0, 0}, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The drawdown 0.1 stays below the limit 0.5, so the -1 marks cannot hide the figures under
    // test.
    const RunMetrics m = compute_run_metrics(c.stats, 0.0, 0.1, 0.5, 40);
    EXPECT_DOUBLE_EQ(m.proffac, c.proffac);
    EXPECT_DOUBLE_EQ(m.kelly, c.kelly);
    EXPECT_EQ(m.no_losstrades, c.stats.no_alltrades - c.stats.no_wintrades);
  }
}

TEST(RunMetrics, KellyOfALosingEdgeIsNegative) {
  // 1 win of 1.0, 3 losses of 9.0: probwin 0.25, ratio 1 / 3 -> 0.25 - 0.75 * 3.
  EXPECT_DOUBLE_EQ(compute_run_metrics({1.0, 9.0, 1, 4}, 0.0, 0.0, 0.5, 10).kelly, 0.25 - 0.75 * 3.0);
}

TEST(RunMetrics, UlcerDividesByTheWholeInterval) {
  // The root of 400 / 25 = 16 is 4.
  EXPECT_DOUBLE_EQ(compute_run_metrics({}, 400.0, 0.2, 0.5, 25).ulcer, 4.0);
  EXPECT_DOUBLE_EQ(compute_run_metrics({}, 0.0, 0.0, 0.5, 25).ulcer, 0.0);
}

TEST(RunMetrics, DrawdownAboveTheLimitMarksAllThree) {
  // Exactly at the limit the figures stand; the next call goes over it by a hair to pin the strict
  // comparison.
  const RunMetrics at = compute_run_metrics({30.0, 5.0, 3, 4}, 100.0, 0.5, 0.5, 4);
  EXPECT_DOUBLE_EQ(at.proffac, 6.0);
  const RunMetrics above = compute_run_metrics({30.0, 5.0, 3, 4}, 100.0, 0.5000001, 0.5, 4);
  EXPECT_EQ(above.proffac, -1.0);
  EXPECT_EQ(above.kelly, -1.0);
  EXPECT_EQ(above.ulcer, -1.0);
  EXPECT_EQ(above.no_losstrades, 1);
}

TEST(RunMetrics, AnIntervalWithoutCandlesIsRefused) {
  EXPECT_THROW(compute_run_metrics({}, 0.0, 0.0, 0.5, 0), std::invalid_argument);
}

}  // namespace
}  // namespace qz::backtest
