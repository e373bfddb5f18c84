// Names of the backtester's per-pair files, built only from checked names: a
// pair is letters and digits around one "/" ("BTC/USDT" or COIN/BTC), a
// strategy and a candle length are letters and digits. Anything else throws
// std::invalid_argument naming the text, so no name reaches outside its folder.
//
//   candle_filename("data", "ETH/BTC", "1h")                      -> "data/btc_eth_1h.csv"
//   candle_filename("data", "BTC/USDT", "1h")                     -> "data/usdt_btc_1h.csv"
//   cache_filename("ETH/BTC", "cache_1h.txt", "quadreg")          -> "cache/quadreg_BTC_ETH_cache_1h.txt"
#pragma once

#include <string>

namespace qz::backtest {

// Throws std::invalid_argument unless `pairname` is "BTC/USDT" or a coin
// traded against BTC (letters and digits, then "/BTC").
void check_backtest_pairname(const std::string& pairname);

// The candle file of a pair: dir_data + "/usdt_btc_" + interval + ".csv" for
// "BTC/USDT", else dir_data + "/btc_" + coin in lower case + "_" + interval + ".csv".
std::string candle_filename(const std::string& dir_data, const std::string& pairname,
                            const std::string& interval);

// The coin part of a cache file: "USDT_BTC" for "BTC/USDT", else "BTC_" and
// the pair without "/BTC" (case kept).
std::string cache_coinpart(const std::string& pairname);
// "cache/" + strategy + "_" + coin part + "_" + filename; `filename` is a bare
// file name (no folder).
std::string cache_filename(const std::string& pairname, const std::string& filename,
                           const std::string& strategy);

}  // namespace qz::backtest
