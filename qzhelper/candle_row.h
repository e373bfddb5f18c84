// One candle as the price-history service delivers it: open time in whole
// epoch seconds, then open, high, low, close and volume.
//   qz::CandleRow r{1700000000, 1.0, 2.0, 0.5, 1.5, 10.0};
// Callers that keep candles in a matrix copy the six values into one row
// (time, open, high, low, close, volume).
#pragma once

#include <cstdint>

namespace qz {

struct CandleRow {
  std::int64_t time = 0;
  double open = 0.0;
  double high = 0.0;
  double low = 0.0;
  double close = 0.0;
  double volume = 0.0;

  bool operator==(const CandleRow&) const = default;
};

}  // namespace qz
