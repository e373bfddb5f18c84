// A pair's exponential moving average of its USDT close, one value per candle
// time, kept from check to check: each candle's value is computed once from
// the value of the candle before it, and rows that have one are passed over.
//
//   std::map<std::int64_t, double>& ema = *data.ema_short;
//   qz::extend_ema(pair, 3, ema);   // closes 10, 11, 13 -> 10, 10.5, 11.75
//
// The newest n rows are looked at (factor 2 / (n + 1)); the oldest of them
// without a value is seeded with its own close. A close that is not a
// positive price gets no value, and the row after it is seeded again. With n
// below 2 only a seed is made; nothing beyond the pair's rows is read.
#pragma once

#include <cstdint>
#include <map>

#include "qzpairs/qzpair.h"

namespace qz {

void extend_ema(const QZPair& onepair, std::int64_t n, std::map<std::int64_t, double>& ema);

}  // namespace qz
