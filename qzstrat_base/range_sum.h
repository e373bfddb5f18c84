// The mean linear trend and r2 of one window range over the range coins, as
// the market's range is judged by them:
//
//   qz::RangeSum sum_long;
//   for (...) sum_long.add(checktrend_lin(...));
//   qz::RangeTrends t{sum_long.mean_trend(), sum_long.mean_r2(), ...};
//
// A coin whose trend is exactly 0.0 does not count: 0.0 means no window could
// be fitted. The means are 0.0 while no coin counts.
#pragma once

#include <cstdint>

#include "qzstrat_base/strategy_types.h"

namespace qz {

// sum / count, 0.0 for no count.
inline double mean_or_zero(double sum, std::int64_t count) {
  return count > 0 ? sum / static_cast<double>(count) : 0.0;
}

struct RangeSum {
  double trend = 0.0;
  double r2 = 0.0;
  std::int64_t count = 0;

  void add(const TrendLin& fit) {
    if (fit.trend == 0.0) return;
    trend += fit.trend;
    r2 += fit.r2;
    ++count;
  }
  double mean_trend() const { return mean_or_zero(trend, count); }
  double mean_r2() const { return mean_or_zero(r2, count); }
};

}  // namespace qz
