// Pair maps for cross-checks and benchmarks: read from a folder of the
// backtester's candle files ("usdt_btc_1h.csv", "btc_<coin>_1h.csv"), or made
// up as random walks of the same shape. Both give the bot's live layout: one
// row per hour of the whole span, a missing candle as -1.0, "BTC/USDT" first.
//
//   auto pairs = qz::testing::load_candle_dir("../shared/data/real");   // no value without the files
//   auto made  = qz::testing::generated_pairs(9, 8760);
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qzhelper/ordered_map.h"
#include "qzpairs/qzpair.h"

namespace qz::testing {

using CandlePairs = OrderedMap<std::string, QZPair>;

// No value when the folder holds no "usdt_btc_1h.csv". A line that does not
// read throws std::runtime_error naming file and line.
std::optional<CandlePairs> load_candle_dir(const std::string& folder);

// "BTC/USDT" and coins-1 coin pairs over `hours` hourly candles, seeded
// random walks with a few missing candles.
CandlePairs generated_pairs(int coins, std::int64_t hours);

}  // namespace qz::testing
