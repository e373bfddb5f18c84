// The straight-line trend search over a range of window lengths that the
// regression, rebalancing and range-index strategies share: every window
// ends one row before the newest candle (still forming), the window with
// the best r2 wins (ties go to the longer one).
//
//   qz::LinearSearchRules rules{rebal::cache_counters, /*narrow_step_2=*/true,
//                               /*zero_without_last_close=*/true};
//   qz::TrendLin l = qz::linear_trend_search(pair, config, coincache, 20, 60, rules);
//
// Window lengths are multiples of the step (4; 2 for a range narrower than 10
// when the rules ask for it) from len_min rounded down up to but not including
// len_max rounded down; len_max is raised to len_min + 1 when not above it and
// capped to the rows before the newest one. A bound of -1 is read from the
// setting of the same name. Prices are read through PriceView: a missing
// candle counts as unchanged, and windows reaching rows before the pair's
// first positive close are not tried. Cache entries "l_<time of the window's
// first row>_<n>" = "trend,r2"; an entry that does not read is fitted again
// and replaced. Fits and hits count into the rules' counters.
#pragma once

#include <cstdint>

#include "qzpairs/qzpair.h"
#include "qzstrat_base/cache_counters.h"
#include "qzstrat_base/strategy_types.h"

namespace qz {

struct LinearSearchRules {
  CacheCounters& counters;
  // Step 2 between window lengths when len_max - len_min < 10 (decided before
  // the cap to the rows); 4 otherwise.
  bool narrow_step_2 = false;
  // A window whose last close (the candle itself, row newest - 1) is not a
  // positive price scores trend 0.0 and r2 0.0 instead of being fitted.
  bool zero_without_last_close = false;
};

// Throws std::out_of_range for a missing bound setting, ConversionError for
// one that is no whole number, and std::invalid_argument naming len_min when
// the first window would have no rows (len_min below the step).
TrendLin linear_trend_search(const QZPair& onepair, const StratConfig& qzconfig, CoinCache* coincache,
                             std::int64_t len_min, std::int64_t len_max, const LinearSearchRules& rules);

}  // namespace qz
