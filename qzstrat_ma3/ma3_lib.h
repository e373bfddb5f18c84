// State of the qzstrat_ma3 library as a whole, shared by every
// TradeMA3Strategy object of the process.
//
//   if (qz::ma3::dbg_module >= 4) qz::print("DBG ...");   // library-level functions only
//   qz::ma3::logger()->info("...");
//   auto [fits, hits] = qz::ma3::get_cache_stats();
//
// Strategy objects test their own `dbg_module` (TradeAbstractStrategy), not
// this one. The market range that a check remembers lives in the strategy
// object (TradeAbstractStrategy::range_cur), so objects and backtest runs stay
// independent.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include <spdlog/logger.h>

#include "qzhelper/debuglevel.h"
#include "qzhelper/logging.h"
#include "qzstrat_base/cache_counters.h"

namespace qz::ma3 {

// The library's own debug level: 1 from load on; no program changes it.
inline DebugLevel dbg_module{1};

// The library's log channel "qzstrat_ma3", looked up once: a lookup takes the
// registry's lock, which the checks of parallel runs would queue on.
inline const std::shared_ptr<spdlog::logger>& logger() {
  static const std::shared_ptr<spdlog::logger> channel = qz::logger("qzstrat_ma3");
  return channel;
}

// Trend windows fitted (cache_new) and taken from a trend cache (cache_old)
// by this library's searches since it was loaded.
extern CacheCounters cache_counters;

// (cache_new, cache_old)
std::pair<std::int64_t, std::int64_t> get_cache_stats();

}  // namespace qz::ma3
