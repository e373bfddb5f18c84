// Candle files made up in the form of the real ones (../shared/data/real):
// the header, one row per hour from 2020-02-26 00:00 UTC, CR LF, prices as
// eight significant digits and the row's UTC date in the last column. Each
// pair is a random walk (BTC/USDT from 5000, every coin from 0.02 BTC),
// drawn pair after pair from one seeded generator: a folder is the same on
// every machine. There are no gaps (the real set misses 12 of 8,680 hours).
//
//   qz::bench::write_generated_candles("/tmp/qzbench-9", 9, 8700);      // a year of the real set's pairs
//   qz::bench::write_generated_candles("/tmp/qzbench-30", 30, 26280);   // 30 pairs over three years
//
// The candle reader lower-cases the whole path: give a folder with a
// lower-case name.
#pragma once

#include <string>
#include <vector>

namespace qz::bench {

// BTC/USDT, then the eight coins of the real set, then further coins against
// BTC, `pairs` names in all (at most 30; std::invalid_argument beyond).
std::vector<std::string> generated_pair_names(int pairs);

// Writes the candle file of each of generated_pair_names(pairs) into `folder`
// (which must exist), `rows` candles each.
void write_generated_candles(const std::string& folder, int pairs, int rows);

}  // namespace qz::bench
