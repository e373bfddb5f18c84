// Rows of the converted candle data (qz_convertcandles, candle_file.h): USDT
// side [time, close, volume], BTC side [time, open, high, low, close, volume];
// one buffer per pair.
#pragma once

#include "qzpairs/flat_rows.h"

namespace qz::backtest {

using CandleRows = FlatRows;

}  // namespace qz::backtest
