/*
 * Turns the trade counters and drawdown sum of a run into its closing figures. Profit factor and
 * Kelly value come from the counters alone, the ulcer index from the squared drawdowns. The
 * drawdown limit is applied last, so it overrides whatever was computed.
 */
#include "qzbacktest/run/run_metrics.h"

#include <cmath>
#include <stdexcept>

#include "qzhelper/pyformat.h"

namespace qz::backtest {

namespace {

// Without a lost trade or without costs the ratio has no divisor: a run that
// won something scores the fixed 7.77, one that did nothing 1.0.
double profit_factor(const TradeStats& t) {
  if (t.sum_loss > 0) return t.sum_win / t.sum_loss;
  return t.sum_win > 0.0 ? 7.77 : 1.0;
}

double kelly_criterion(const TradeStats& t) {
  const std::int64_t w = t.no_wintrades;
  const std::int64_t a = t.no_alltrades;
  const std::int64_t l = a - w;
  if (l > 0 && t.sum_win > 0 && t.sum_loss != 0.0 && a > 0) {
    const double probwin = static_cast<double>(w) / static_cast<double>(a);
    const double winlossration = (t.sum_win / static_cast<double>(w)) / (t.sum_loss / static_cast<double>(l));
    // With 3 wins of 4, 30 won and 5 lost, probwin is 0.75 and the ratio (30 / 3) / (5 / 1) = 2,
    // giving 0.75 - 0.25 / 2 = 0.625.
    if (winlossration > 0.0) return probwin - (1 - probwin) / winlossration;
    return t.sum_loss > 0 ? -1.0 : 0.0;
  }
  return (w > 0 && t.sum_loss == 0.0) ? 1.0 : 0.0;
}

}  // namespace

RunMetrics compute_run_metrics(const TradeStats& stats, double sumsq, double maxdd, double abort_at_maxdd,
                               std::int64_t candles) {
  // Refused up front, because zero candles would be a division by zero below.
  if (candles < 1) {
    throw std::invalid_argument(
        pyfmt("the test interval holds {} candles; the ulcer index needs at least one", candles));
  }
  RunMetrics m;
  m.proffac = profit_factor(stats);
  m.kelly = kelly_criterion(stats);
  m.ulcer = std::sqrt(sumsq / static_cast<double>(candles));
  m.no_losstrades = stats.no_alltrades - stats.no_wintrades;
  // A drawdown equal to the limit still passes. The count of lost trades is kept in either case.
  if (maxdd > abort_at_maxdd) {
    m.proffac = -1;
    m.kelly = -1;
    m.ulcer = -1;
  }
  return m;
}

}  // namespace qz::backtest
