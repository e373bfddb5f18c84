// The quadratic trend search that the MA3 and the range-index strategies share:
// for one pair, fit a parabola to the newest n candles for every n of a range
// (steps of 4) and keep the window with the best r2 (ties go to the longer one).
// Each window grows out of the one before it (GrowingWindowFit), so a search
// costs about one pass over its longest window and no allocation per window.
//
//   qz::TrendQuad q = qz::quad_window_search(pair, cc, 10, 30, 1, ma3::cache_counters);
//   // windows 8, 12, ..., 28; cc may be nullptr (no caching)
//
// Trends are the slopes one and two candles past the newest, in percent of the
// newest close; curvature is 200 * a. Closes are read through PriceView: a
// close that is not positive, the newest one included, counts as the last
// positive close before it (a missing candle is an unchanged one). Windows
// shorter than 4 candles and windows that reach rows before the pair's first
// positive close are not tried, so a pair without any price gives the empty
// result (trend 0.0, r2 0.0, len 0).
//
// With a cache map: "q_<time of the row before the window>_<n>" =
// "r2,trend,trend2,curvature,a,b,c" per window and
// "qs_<newest time>_<len_min>_<len_max>" = "r2,trend,trend2,len,curvature" per
// search; an entry that does not read is a miss, fitted again and replaced.
// Fits count into counters.cache_new, window hits into counters.cache_old.
#pragma once

#include <cstdint>

#include "qzpairs/qzpair.h"
#include "qzstrat_base/cache_counters.h"
#include "qzstrat_base/strategy_types.h"

namespace qz {

// `len_max` not above `len_min` becomes len_min + `len_max_raise` (the MA3
// search raises it by 1, the range-index search by 0); a `len_max` beyond the
// rows before the newest is capped to them, rounded down to 4. A pair without
// candles gives the empty result.
TrendQuad quad_window_search(const QZPair& onepair, CoinCache* coincache, std::int64_t len_min,
                             std::int64_t len_max, std::int64_t len_max_raise, CacheCounters& counters);

}  // namespace qz
