// State of the qzstrat_rebal library as a whole, shared by every
// TradeRebalStrategy object of the process, and its trend search.
//
//   auto [fits, hits] = qz::rebal::get_cache_stats();
//   qz::TrendLin l = qz::rebal::checktrend_lin(pair, config, coincache, 20, 29);  // steps of 2
//   qz::rebal::logger()->warn("...");
//
// Strategy objects test their own `dbg_module` (TradeAbstractStrategy); only
// the order merge tests the library's. The market range a check remembers
// lives in the strategy object, so objects and backtest runs stay independent.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include <spdlog/logger.h>

#include "qzhelper/debuglevel.h"
#include "qzhelper/logging.h"
#include "qzpairs/qzpair.h"
#include "qzstrat_base/cache_counters.h"
#include "qzstrat_base/strategy_types.h"

namespace qz::rebal {

// The library's own debug level: 1 from load on; no program changes it.
inline DebugLevel dbg_module{1};

// The library's log channel "qzstrat_rebal", looked up once: a lookup takes the
// registry's lock, which the checks of parallel runs would queue on.
inline const std::shared_ptr<spdlog::logger>& logger() {
  static const std::shared_ptr<spdlog::logger> channel = qz::logger("qzstrat_rebal");
  return channel;
}

// Window fits computed and window results taken from a cache by this
// library's trend search since it was loaded.
inline CacheCounters cache_counters;
// (cache_new, cache_old)
inline std::pair<std::int64_t, std::int64_t> get_cache_stats() { return cache_counters.stats(); }

// The shared linear search (qzstrat_base/linear_search.h) with this
// library's counters, steps of 2 for a range narrower than 10 candles, and
// trend 0.0, r2 0.0 for a window whose last close is no price.
TrendLin checktrend_lin(const QZPair& onepair, const StratConfig& qzconfig, CoinCache* coincache,
                        std::int64_t len_min = -1, std::int64_t len_max = -1);

}  // namespace qz::rebal
