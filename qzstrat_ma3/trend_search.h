// The MA3 trend searches: for one pair, fit every window length of a range
// (steps of 4 candles) by least squares and keep the window with the best r2
// (ties go to the longer window).
//
//   qz::CoinCache* cc = strat.cache_enabled ? &strat.cache[name] : nullptr;
//   qz::TrendLin l = qz::ma3::checktrend_lin(pair, strat.config, cc, 30, 60);
//   qz::TrendQuad q = qz::ma3::checktrend_quad(pair, strat.config, cc);   // bounds from the settings
//
// A bound of -1 is read from the setting `len_min` or `len_max`. Windows
// shorter than 4 candles, and windows that reach rows before the pair's first
// positive close, are not tried; closes that are not positive, a window's
// last one included, count as the last positive close before them (a missing
// candle is an unchanged one). With a cache map, window
// results (and, for the quadratic search, the whole search) are looked up
// before they are fitted and stored after; an entry that does not read is
// fitted again and replaced. Both count into ma3::cache_counters.
#pragma once

#include <cstdint>

#include "qzpairs/qzpair.h"
#include "qzstrat_base/settings_check.h"
#include "qzstrat_base/strategy_types.h"

namespace qz::ma3 {

// Straight lines (`coefficients`) over the n candles before the newest one,
// n from len_min (rounded down to 4) up to but not including len_max
// (rounded down; raised to len_min + 1 when not above it; capped to the
// rows). Trend in percent of the last fitted close per candle; curr_y the
// line at the newest candle. Cache entries "l_<time of the window's first
// row>_<n>" = "trend,r2,curr_y" (a flat window's r2 as "1").
TrendLin checktrend_lin(const QZPair& onepair, const StratConfig& qzconfig, CoinCache* coincache,
                        std::int64_t len_min = -1, std::int64_t len_max = -1);
// How the two searches walk their windows (the searches walk by them, the
// settings check checks with them): a len_min below 4 starts at 4.
inline constexpr WindowSearch kLinSearch{"the straight-line trend search", 1, false, true, 1, false};
inline constexpr WindowSearch kQuadSearch{"the quadratic trend search", 2, false, true, 1, true};

// Parabolas over the newest n candles, n from len_min (rounded down to 4) to
// len_max (rounded down; raised to len_min + 1 when not above it; capped to
// the rows). Trends are the slopes one and two candles past the newest, in
// percent of the newest close; a pair without candles gives the empty result
// (the shared search of qzstrat_base/quad_search.h with this strategy's
// rules). Entries "q_<time of the row before the window>_<n>" =
// "r2,trend,trend2,curvature,a,b,c" and "qs_<newest time>_<min>_<max>" =
// "r2,trend,trend2,len,curvature".
TrendQuad checktrend_quad(const QZPair& onepair, const StratConfig& qzconfig, CoinCache* coincache,
                          std::int64_t len_min = -1, std::int64_t len_max = -1);

}  // namespace qz::ma3
