// The market range a check decides from its market trend.
//
//   qz::RangeChoice r = qz::choose_range(0.3, 0.25, 0.0, -0.25);  // {1, "bull"}
#pragma once

#include <cstdint>

namespace qz {

struct RangeChoice {
  std::int64_t code;  // 1 bull, 0 side, -1 bear, -2 badbear
  const char* name;
};

// The first threshold that trend_all reaches (>=) wins, in the order bull,
// side, bear; none reached is "badbear". The thresholds need not be ordered.
inline RangeChoice choose_range(double trend_all, double market_bull_trend, double market_side_trend,
                                double market_bear_trend) {
  if (trend_all >= market_bull_trend) return {1, "bull"};
  if (trend_all >= market_side_trend) return {0, "side"};
  if (trend_all >= market_bear_trend) return {-1, "bear"};
  return {-2, "badbear"};
}

}  // namespace qz
