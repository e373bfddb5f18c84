// The quadratic trend search of every strategy: for one pair, fit a parabola
// to the newest n candles for every n of a range and keep the window with the
// best r2 (ties go to the longer one). What the strategies do differently
// (how the lengths are walked, the search key, a pair without candles, the
// rounding of the trends) is data: each passes its QuadSearchRules. Each window
// grows out of the one before it (GrowingWindowFit), so a search costs about
// one pass over its longest window and no allocation per window.
//
//   const qz::QuadSearchRules rules{.counters = ma3::cache_counters, .windows = ma3::kQuadSearch};
//   qz::TrendQuad q = qz::quad_window_search(pair, cc, 10, 30, rules);
//   // windows 8, 12, ..., 28; cc may be nullptr (no caching)
//
// Trends are the slopes one and two candles past the newest, in percent of the
// newest close; curvature is 200 * a. Closes are read through PriceView: a
// close that is not positive, the newest one included, counts as the last
// positive close before it (a missing candle is an unchanged one). Windows
// that reach rows before the pair's first positive close are not tried, so a
// pair without any price gives the empty result (trend 0.0, r2 0.0, len 0).
//
// With a cache map: "q_<time of the row before the window>_<n>" =
// "r2,trend,trend2,curvature,a,b,c" per window and
// "qs_<newest time>_<len_min>_<len_max>" (with "_<step>" after it when the
// rules say so) = "r2,trend,trend2,len,curvature" per search, len_max as the
// windows' walk leaves it (raised, capped); an entry that does not read is a
// miss, fitted again and replaced. Fits count into the rules' counters'
// cache_new, window hits into their cache_old.
#pragma once

#include <cstdint>

#include "qzpairs/qzpair.h"
#include "qzstrat_base/cache_counters.h"
#include "qzstrat_base/strategy_types.h"
#include "qzstrat_base/window_search.h"

namespace qz {

struct QuadSearchRules {
  // The calling library's counters.
  CacheCounters& counters;
  // How the window lengths are walked; the strategy's settings check checks
  // the bounds with the same value.
  WindowSearch windows;
  // The whole search's key ends with "_<step>": with a step of 2 for narrow
  // bounds, a capped long search and a short one can share their bounds but
  // not their windows.
  bool step_in_search_key = false;
  // A pair without candles throws std::out_of_range naming the pair; without
  // this it gives the empty result (and has no time for a key).
  bool throw_without_candles = false;
  // Trends as slope * (100 / newest) instead of (100 * slope) / newest. The
  // two round differently in the last bit; each strategy keeps the one its
  // results and cache files were made with.
  bool percent_factor_first = false;
};

// Windows as rules.windows walks them from (len_min, len_max), len_max
// capped to the rows before the newest one (rounded down to the step).
// Throws std::invalid_argument naming len_min when the first window would
// have no rows (a walk without shortest_window_first and len_min below the
// step); a search entry found in the cache answers before that test.
TrendQuad quad_window_search(const QZPair& onepair, CoinCache* coincache, std::int64_t len_min,
                             std::int64_t len_max, const QuadSearchRules& rules);

}  // namespace qz
