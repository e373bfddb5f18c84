// The regression library's trend-cache bookkeeping: its two counters and the
// key and value texts of the cache entries.
//
// Keys name a window by its candle time and length only, so one fit serves
// every search over the same candles, whatever the search's settings:
//   "q_<time>_<n>"            quadratic window (time of the row before the window)
//   "qs_<time>_<min>_<max>_<step>"  whole quadratic search (time of the current row)
//   "l_<time>_<n>"            linear window (time of the window's first row)
// Values are numbers joined by ","; floats as their shortest exact text.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qzstrat_base/cache_counters.h"
#include "qzstrat_base/strategy_types.h"

namespace qz::quadreg {

// Window fits computed and window results taken from a cache, by this
// library's searches since it was loaded.
extern CacheCounters cache_counters;

// (cache_new, cache_old)
std::pair<std::int64_t, std::int64_t> get_cache_stats();

// A candle time as it appears in a key: the whole seconds, plain decimal.
std::string key_time(double epoch);

// The first `count` fields of a value text read as floats; no value when the
// text has fewer fields or one of them is not a number.
std::optional<std::vector<double>> read_floats(const std::string& text, std::size_t count);

// Floats as the shortest text that reads back to the same value.
std::string join_floats(std::initializer_list<double> values);

// The window entries of one search in a pair's cache (or no cache): looks a
// window up before it is fitted and stores the fit after, counting both into
// cache_counters when the search ends. Without a cache it builds no key and
// no value text: it only counts.
//   WindowCache wc(coincache, "q_", 4);
//   if (auto v = wc.find(time_of_key_row, n)) ... else { fit; wc.store({...}); }
class WindowCache {
 public:
  // `prefix` starts the keys ("q_", "l_"); `fields` is how many leading
  // fields of a value are read back.
  WindowCache(CoinCache* cache, const char* prefix, std::size_t fields)
      : cache_(cache), prefix_(prefix), fields_(fields) {}
  ~WindowCache();
  WindowCache(const WindowCache&) = delete;
  WindowCache& operator=(const WindowCache&) = delete;

  // The leading fields of the entry for the window of `n` rows whose key
  // carries `epoch`, counted in cache_old; no value without a cache, without
  // the entry, or when the entry does not read (a miss, never an error).
  std::optional<std::vector<double>> find(double epoch, std::int64_t n);
  // Stores the fitted window's values under the key of the last find
  // (replacing an unreadable entry) and counts the fit in cache_new, with or
  // without a cache.
  void store(std::initializer_list<double> values);

 private:
  CoinCache* cache_;
  const char* prefix_;
  std::size_t fields_;
  std::string key_;
  std::int64_t fitted_ = 0;
  std::int64_t found_ = 0;
};

}  // namespace qz::quadreg
