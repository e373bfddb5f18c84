#include "qzbacktest/run/check_schedule.h"

#include <stdexcept>

#include "qzhelper/pyformat.h"

namespace qz::backtest {

bool check_due(std::int64_t i, std::int64_t idx_start, std::int64_t offset, std::int64_t skip_candles) {
  if (skip_candles < 1) {
    throw std::invalid_argument(
        pyfmt("check interval of {} candles: it must be at least one candle", skip_candles));
  }
  const std::int64_t r = ((i - idx_start) - offset) % skip_candles;
  return r == 0;  // a remainder of 0 is 0 under floored and truncated division alike
}

}  // namespace qz::backtest
