// The trend searches of the regression strategy: for one pair, fit every
// window length of a range by least squares and keep the window with the best
// r2 (ties go to the longer window).
//
//   qz::CoinCache* cc = strat.cache_enabled ? &strat.cache[name] : nullptr;
//   qz::TrendQuad q = qz::quadreg::checktrend_quad(pair, strat.config, cc, 24, 96);
//   qz::TrendLin l = qz::quadreg::checktrend_lin(pair, strat.config, cc, 24, 96);
//
// Each search costs about one pass over its longest window: windows share
// their sums as they grow. With a cache map, window results (and, for the
// quadratic search, the whole search) are looked up before they are fitted and
// stored after; unreadable entries are fitted again and replaced. Both count
// into quadreg::cache_counters.
//
// Prices are read through qz::PriceView: a missing candle (-1.0, or 0.0 in a
// backtest) counts as unchanged, and a search stops at the longest window
// whose rows all lie at or after the pair's first positive price. Without
// such a window the result is the empty tuple.
#pragma once

#include <cstdint>

#include "qzpairs/qzpair.h"
#include "qzstrat_base/settings_check.h"
#include "qzstrat_base/strategy_types.h"

namespace qz::quadreg {

// Parabolas over the newest rows, window lengths in steps of 4 (2 for a range
// narrower than 10) from len_min (rounded down to the step) to len_max (capped
// to the rows before the newest one). Trends are the slope one and two candles
// past the window, in percent of the newest price: the shared search of
// qzstrat_base/quad_search.h with this strategy's rules. `qzconfig` is not read.
// Throws std::invalid_argument when the first window would have no rows
// (len_min below the step) and std::out_of_range for a pair without candles.
TrendQuad checktrend_quad(const QZPair& onepair, const StratConfig& qzconfig, CoinCache* coincache,
                          std::int64_t len_min = -1, std::int64_t len_max = -1);
// How checktrend_quad walks its windows (the search walks by it, the settings
// check checks with it): a len_max not above len_min is len_min, windows run
// up to len_max itself, and a len_min below the step fails.
inline constexpr WindowSearch kQuadSearch{"the quadratic trend search", 2, true, false, 0, true};

// Straight lines over windows that end one row before the newest, lengths in
// steps of 4 from len_min (rounded down) up to but not including len_max
// (rounded down; raised to len_min + 1 when not above it). A length of -1 is
// read from the setting of the same name in `qzconfig`. The trend is the slope
// in percent of the window's last price per candle.
TrendLin checktrend_lin(const QZPair& onepair, const StratConfig& qzconfig, CoinCache* coincache,
                        std::int64_t len_min = -1, std::int64_t len_max = -1);

}  // namespace qz::quadreg
