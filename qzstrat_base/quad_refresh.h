// The refresh of every pair's quadratic trend (`trend_q`) that the strategies'
// calc_trends_quad share: at most once per newest candle, however many checks
// run on it.
//
//   std::int64_t last = 0;   // the strategy's last_trendcheck_quad
//   bool done = qz::refresh_trends_quad(strat, pairs, last, [&] {
//     const std::int64_t lo = qz::setting_int(strat.config, "len_min");   // read once the gate is passed
//     return [&, lo](const qz::QZPair& p, qz::CoinCache* cc) { return search(p, cc, lo, ...); };
//   });
#pragma once

#include <cstdint>
#include <functional>

#include "qzstrat_base/strategy.h"

namespace qz {

// One pair's search: the pair and its trend-cache map (nullptr while the
// strategy's cache is off).
using QuadTrendSearch = std::function<TrendQuad(const QZPair&, CoinCache*)>;

// The time of the first pair's newest candle is "now". Only when it lies more
// than a fifth of a candle (the strategy's time table, truncated to whole
// seconds) from `last_trendcheck_quad`, either way, does the refresh run:
// `make_search` is called once (it reads the settings the search needs), then
// every pair in map order gets its search result as `trend_q` in its pair data
// (a pair's cache map is created on first use while caching is on), with the
// line "  - owning ..." for a held pair from the strategy's debug level 2 on;
// last `last_trendcheck_quad` becomes now and the result is true. A refresh
// that fails part-way leaves `last_trendcheck_quad` as it was. Throws
// std::invalid_argument for an empty pair map and std::logic_error for a
// strategy without a time table, before anything changes.
bool refresh_trends_quad(TradeAbstractStrategy& strat, PairDict& pairdict, std::int64_t& last_trendcheck_quad,
                         const std::function<QuadTrendSearch()>& make_search);

}  // namespace qz
