// The regression library's trend-cache bookkeeping: its two counters, and the
// shared key and value texts and window look-ups bound to them.
//
// Keys name a window by its candle time and length only, so one fit serves
// every search over the same candles, whatever the search's settings:
//   "q_<time>_<n>"            quadratic window (time of the row before the window)
//   "qs_<time>_<min>_<max>_<step>"  whole quadratic search (time of the current row)
//   "l_<time>_<n>"            linear window (time of the window's first row)
// Values are numbers joined by ","; floats as their shortest exact text.
#pragma once

#include <cstdint>
#include <utility>

#include "qzstrat_base/cache_counters.h"
#include "qzstrat_base/window_cache.h"

namespace qz::quadreg {

// Window fits computed and window results taken from a cache, by this
// library's searches since it was loaded.
extern CacheCounters cache_counters;

// (cache_new, cache_old)
std::pair<std::int64_t, std::int64_t> get_cache_stats();

using qz::join_floats;
using qz::key_time;
using qz::read_floats;
using qz::read_search_entry;

// The shared window look-up, counting into this library's counters.
//   WindowCache wc(coincache, "q_", 4);
//   if (auto v = wc.find(time_of_key_row, n)) ... else { fit; wc.store({...}); }
class WindowCache : public qz::WindowCache {
 public:
  WindowCache(CoinCache* cache, const char* prefix, std::size_t fields)
      : qz::WindowCache(cache, prefix, fields, cache_counters) {}
};

}  // namespace qz::quadreg
