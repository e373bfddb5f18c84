// Fills the shared price matrix `coinprices` (backtest_state.h): the time
// column, then the three columns of each pair, "BTC/USDT" first (a coin's
// USDT price is its BTC close times column 2 of the same row).
//
//   data.create_matrix(arraysize, period_secs);
//   qz_createtimestamps(data, timestamp_first, arraysize, period_secs);
//   qz_addprices(data, "BTC/USDT", 0, data.candledata["BTC/USDT"]);
//   qz_addprices(data, "ETH/BTC", 1, data.candledata["ETH/BTC"]);
//
// Candles are placed by their time: row = (time - time of row 0) / period. A
// candle missing inside the pair's data is filled with the close before it
// and volume 0.0 (one line per gap); so are the rows before the pair's first
// candle when data.close_before holds the close of a candle before row 0.
// Other rows before the first and after the last candle stay 0.0. Candles off the grid are reported one by
// one, candles outside the matrix by their count; both are left out. The rows come in time order, each
// time once (the candle reader refuses files that are not): rows that are not throw before anything is
// written.
//
// qz_addprices then screens the closes that are placed, in matrix order (a
// close before row 0 that fills rows first, then the placed ones): a
// close that falls back to zero after being positive, or a change by more
// than a factor of five between two placed candles, rejects the pair. A
// rejected pair writes nothing, keeps its index and zero columns and joins
// data.rejected: no run trades it. An accepted pair's last candle row goes
// into data.last_candle_row.
//
// Last, for a pair whose rows data.candledata_btc holds (the driver stores
// both candle lists before adding the prices), qz_addprices stores the pair's
// full-price rows (data.fullprices() and data.fullprices_btc): one row per
// matrix row, holding what the pair's columns hold (a rejected pair: zeros),
// so that a run's full-price window of rows a .. b holds the same candles as
// the matrix rows a .. b. The BTC side is the pair's table of
// data.candledata_btc itself, its rows moved to their matrix rows (it grows
// only when the matrix has more rows than it has room for): the pair leaves
// data.candledata_btc, and a pair listed twice keeps the rows of its first
// place.
#pragma once

#include <cstdint>
#include <string>

#include "qzbacktest/backtest_state.h"

namespace qz::backtest {

// Column 0 of rows 0 .. arraysize - 1: startdate + r x period_secs. Throws
// std::invalid_argument when arraysize exceeds the matrix's rows.
void qz_createtimestamps(PriceData& data, double startdate, std::int64_t arraysize, std::int64_t period_secs);

// Screens and writes one pair's [time, close, volume] rows into columns
// 3i + 1 .. 3i + 3. Throws std::out_of_range for an index without columns and
// std::invalid_argument for a row without a close or with an unusable time, a
// row not after the one before, or for rows of the pair in
// data.candledata_btc of fewer than six values (before anything is written). Rows of two values are placed
// without volume, each with its message.
void qz_addprices(PriceData& data, const std::string& pairname, std::size_t i, const CandleRows& rows);

}  // namespace qz::backtest
