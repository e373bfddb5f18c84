// The strategies' trend caches on disk: one text file per strategy, pair and
// candle length in the folder "cache" (file_names.h), one "key=value" line per
// entry. A key's second "_" field is its time (epoch seconds); loading keeps
// the entries whose time lies within the test times.
//
//   qz::TrendCache whole{{"BTC/USDT", {}}, {"ETH/BTC", {}}};
//   qz_loadallcaches("cache_1h.txt", whole, "quadreg", {-1, -1});   // everything
//   strategy.set_cache(std::move(whole));  ...
//   qz_saveallcaches("cache_1h.txt", strategy.get_cache(), "quadreg");
//
// Cache files are outside input: a line that cannot be taken apart, a last
// line without its line end (a cut file), and an entry of any kind the
// searches write ("q_", "qs_", "l_") whose value no search writes (a number
// that is not finite, an r2 outside [0, 1], a length that is no whole number;
// qz::sound_cache_entry) are reported and skipped (a cache miss); a file
// larger than kMaxCacheFileBytes is reported and loads as empty. Saving
// writes a temporary file beside the old one and renames it over it; a
// failing save throws and keeps the old file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qzstrat_base/strategy_types.h"

namespace qz::backtest {

inline constexpr std::uintmax_t kMaxCacheFileBytes = 1024ull * 1024 * 1024;
// Longer lines are no entries a strategy writes.
inline constexpr std::size_t kMaxCacheLineBytes = std::size_t{64} * 1024;

// (start, end) in epoch seconds, both included; start -1 keeps everything.
struct TestTimes {
  double start = -1;
  double end = -1;
};

void qz_saveonecache(const std::string& filename, const CoinCache& coincache);
void qz_saveallcaches(const std::string& filename, const TrendCache& wholecache, const std::string& strategy);

CoinCache qz_loadonecache(const std::string& filename, TestTimes testtimes);
// Replaces the coin cache of every pair already in `wholecache` with the one
// loaded from its file (empty when there is none). The pairs in `stale`
// (stale_caches) get an empty cache; their files are not read.
void qz_loadallcaches(const std::string& filename, TrendCache& wholecache, const std::string& strategy,
                      TestTimes testtimes, const std::vector<std::string>& stale = {});

// A pair's cache file and the candle file its entries were computed from.
struct CacheOfCandles {
  std::string pairname;
  std::string candlefile;
};
// The pairs whose cache file is older than their candle file: the candles
// may have changed since the entries were computed, so the run reads none
// of them (a miss) and -w writes the file anew. One line each says so. File
// times are compared to the nanosecond the file system keeps, so a cache
// written just after its candle file in the same second is not stale; the
// same time counts as older. A pair without a cache file is not stale.
std::vector<std::string> stale_caches(const std::string& filename, const std::vector<CacheOfCandles>& pairs,
                                      const std::string& strategy);

// What qz_loadonecache does with a file's content; `filename` for messages.
CoinCache parse_cache_text(std::string_view text, const std::string& filename, TestTimes testtimes);

}  // namespace qz::backtest
