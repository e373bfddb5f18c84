// The debug level of the backtester module, which its candle-file reader
// shares: 0 at start; the backtester's driver sets it from `debug_qzbacktest`
// of section "debug" (qz_setdebug, backtest_state.h). Level 4 and more: the
// candle reader's "looking for file" line; 2 and more: the simulated
// executions' and the engine's DBG lines.
#pragma once

#include "qzhelper/debuglevel.h"

namespace qz::backtest {

inline DebugLevel dbg_module;

}  // namespace qz::backtest
