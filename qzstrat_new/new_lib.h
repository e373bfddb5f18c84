// State of the qzstrat_new library as a whole, shared by every
// TradeNewStrategy object of the process, and its library functions.
//
//   if (qz::newstrat::dbg_module >= 4) qz::print("DBG ...");   // library functions only
//   qz::newstrat::logger()->info("...");
//   auto [fits, hits] = qz::newstrat::get_cache_stats();
//   qz::TrendQuad q = qz::newstrat::checktrend_quad(pair, strat.config, cc, 24, 96);
//   orders = qz::newstrat::qz_addorder(orders, order);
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
#include "qzhelper/tradeorder.h"
#include "qzpairs/qzpair.h"
#include "qzstrat_base/cache_counters.h"
#include "qzstrat_base/settings_check.h"
#include "qzstrat_base/strategy_types.h"

namespace qz::newstrat {

// The library's own debug level: 1 from load on; no program changes it.
inline DebugLevel dbg_module{1};

// The library's log channel "qzstrat_new", looked up once: a lookup takes the
// registry's lock, which the checks of parallel runs would queue on.
inline const std::shared_ptr<spdlog::logger>& logger() {
  static const std::shared_ptr<spdlog::logger> channel = qz::logger("qzstrat_new");
  return channel;
}

// Trend windows fitted (cache_new) and taken from a trend cache (cache_old)
// by this library's searches since it was loaded.
extern CacheCounters cache_counters;

// (cache_new, cache_old)
std::pair<std::int64_t, std::int64_t> get_cache_stats();

// The best parabola over the newest n candles, n = 4 * floor(len_min / 4) to
// len_max in steps of 4 (len_max raised to len_min when not above it, capped
// to the rows before the newest); see qzstrat_base/quad_search.h for the
// trends, the cache entries and prices that are not positive. `qzconfig` is
// not read. Throws std::invalid_argument naming len_min when it is below 4
// (no window could hold a candle) and std::out_of_range for a pair without
// candles.
TrendQuad checktrend_quad(const QZPair& onepair, const StratConfig& qzconfig, CoinCache* coincache,
                          std::int64_t len_min, std::int64_t len_max);
// How checktrend_quad walks its windows (the search walks by it, the settings
// check checks with it).
inline constexpr WindowSearch kQuadSearch{"the quadratic trend search", 2, false, false, 0, true};

// The best straight line over the n candles before the newest, n in steps of
// 4 from len_min (rounded down) up to but not including len_max (see
// qzstrat_base/linear_search.h); -1 reads the bound from the setting.
TrendLin checktrend_lin(const QZPair& onepair, const StratConfig& qzconfig, CoinCache* coincache,
                        std::int64_t len_min = -1, std::int64_t len_max = -1);

// Puts `neworder` into `orderlist` as qzstrat_base's qz_addorder does (only
// the last order is looked at; same side adds up, opposite sides net out),
// except that two opposite orders of equal amount give a new list without
// the last order and leave `orderlist` as it was. Every other case changes
// `orderlist` in place and returns a copy of it. Traces from dbg_module 4 on.
OrderList qz_addorder(OrderList& orderlist, const TradeOrder& neworder);

}  // namespace qz::newstrat
