// The figures a backtest run is judged by, from its trade counters and its
// drawdown accumulator: profit factor, Kelly criterion and ulcer index.
//
//   qz::RunMetrics m = qz::backtest::compute_run_metrics({30.0, 5.0, 3, 4}, 0.0, 0.1, 0.5, 40);
//   // m.proffac == 6.0, m.kelly == 0.625, m.ulcer == 0.0, m.no_losstrades == 1
//
// A run whose drawdown passed its limit gets -1 for all three figures.
#pragma once

#include <cstdint>

#include "qzbacktest/backtest_state.h"

namespace qz::backtest {

struct RunMetrics {
  double proffac = 0.0;
  double kelly = 0.0;
  double ulcer = 0.0;
  std::int64_t no_losstrades = 0;
};

// `stats` are the run's trade counters after its final sales; `sumsq` is the sum of the squared percentage
// drawdowns of the run's candles, `candles` the length of the test interval in candles (at least 1; throws
// std::invalid_argument otherwise), also when the run stopped early.
RunMetrics compute_run_metrics(const TradeStats& stats, double sumsq, double maxdd, double abort_at_maxdd,
                               std::int64_t candles);

}  // namespace qz::backtest
