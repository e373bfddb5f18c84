// The regression library's trend-cache bookkeeping: its two counters and the
// key and value texts of the cache entries.
//
// Keys name a window by its candle time and length only, so one fit serves
// every search over the same candles, whatever the search's settings:
//   "q_<time>_<n>"            quadratic window (time of the row before the window)
//   "qs_<time>_<min>_<max>"   whole quadratic search (time of the current row)
//   "l_<time>_<n>"            linear window (time of the window's first row)
// Values are numbers joined by ","; floats as their shortest exact text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qzstrat_base/cache_counters.h"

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
std::string join_floats(const std::vector<double>& values);

}  // namespace qz::quadreg
