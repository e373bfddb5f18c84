// State of the qzstrat_quadreg library as a whole, shared by every
// TradeQuadRegStrategy object of the process (the trend-cache counters are in
// trend_cache.h).
//
//   if (qz::quadreg::dbg_module >= 4) qz::print("DBG ...");   // library-level functions only
//   qz::quadreg::logger()->warn("...");
//   auto [fits, hits] = qz::quadreg::get_cache_stats();   (trend_cache.h)
//
// Strategy objects test their own `dbg_module` (TradeAbstractStrategy), not
// this one. The market range that a check remembers between checks lives in
// the strategy object (TradeAbstractStrategy::range_cur), so that separate
// objects and separate backtest runs never see each other's range.
#pragma once

#include <memory>

#include <spdlog/logger.h>

#include "qzhelper/debuglevel.h"
#include "qzhelper/logging.h"

namespace qz::quadreg {

// The library's own debug level: 1 from load on; no program changes it.
inline DebugLevel dbg_module{1};

// The library's log channel "qzstrat_quadreg", looked up once: a lookup takes
// the registry's lock, which the checks of parallel runs would queue on.
inline const std::shared_ptr<spdlog::logger>& logger() {
  static const std::shared_ptr<spdlog::logger> channel = qz::logger("qzstrat_quadreg");
  return channel;
}

}  // namespace qz::quadreg
