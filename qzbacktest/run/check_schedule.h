// When a backtest run's scheduled sell or buy check is due: pure arithmetic on
// the candle index, counted from the run's first candle and shifted by the
// configured offset in candles (`strat_firststratcheck` of section [test]).
//
//   qz::backtest::check_due(104, 100, 0, 4)  -> true   (every 4th candle from 100)
//   qz::backtest::check_due(100, 100, 2, 4)  -> false  (due at 102, 106, ...)
//
// The remainder is C++'s `%`, which truncates; only whether it is 0 counts,
// and a remainder is 0 under truncated and floored division alike, so an
// offset beyond the start still finds the earliest due candle:
// check_due(102, 100, 6, 4) is true (-4 % 4 is 0).
#pragma once

#include <cstdint>

namespace qz::backtest {

// Throws std::invalid_argument for a skip count below 1.
bool check_due(std::int64_t i, std::int64_t idx_start, std::int64_t offset, std::int64_t skip_candles);

}  // namespace qz::backtest
