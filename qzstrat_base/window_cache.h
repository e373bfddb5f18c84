// The trend-cache entries of a window search: key and value texts, and the
// look-up-or-store step every search makes per window, counted in the
// calling library's own counters.
//
// Keys name a window by a candle time and its length:
//   "<prefix><time>_<n>"   e.g. "q_1700000000_24", "l_1700000000_24"
// Values are numbers joined by ","; floats as their shortest exact text.
//
//   qz::WindowCache wc(coincache, "q_", 4, ma3::cache_counters);   // the library's own counters
//   if (auto v = wc.find(time_of_key_row, n)) ... else { fit; wc.store({...}); }
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qzstrat_base/cache_counters.h"
#include "qzstrat_base/strategy_types.h"

namespace qz {

// A candle time as it appears in a key: the whole seconds, plain decimal.
std::string key_time(double epoch);

// The first `count` fields of a value text read as floats; no value when the
// text has fewer fields or one of them is not a number.
std::optional<std::vector<double>> read_floats(const std::string& text, std::size_t count);

// The kinds of entries the trend searches write, one rule for all of them:
//   "q_..."   quadratic window  "r2,trend,trend2,curvature[,a,b,c]"
//   "qs_..."  quadratic search  "r2,trend,trend2,len,curvature"
//   "l_..."   linear window     "trend,r2[,curr_y]"
// A value is one a search writes when it has the kind's number of fields,
// every number is finite, the length is a whole number >= 0 (as Python's
// int() reads it) and r2 lies within [-1e-6, 1 + 1e-6] (a least-squares r2
// is in [0, 1]; rounding moves it by far less).
struct CacheEntryKind {
  std::string_view prefix;
  std::size_t min_fields;
  std::size_t max_fields;
  std::size_t r2_field;
  std::optional<std::size_t> len_field;
};
// The kind of `key` (by its prefix); nullptr for a key of no known kind.
const CacheEntryKind* cache_entry_kind(std::string_view key);
// Every field of a value of `kind`; no value when it is not one a search
// writes (a cache miss).
std::optional<std::vector<double>> read_cache_entry(const CacheEntryKind& kind, std::string_view value);
// Whether `value` may stand under `key`: a value a search writes, or any
// value under a key of no known kind (no search reads it).
bool sound_cache_entry(std::string_view key, std::string_view value);

// A whole quadratic search's entry "r2,trend,trend2,len,curvature"; no value
// when it is not one a search writes (a cache miss).
std::optional<TrendQuad> read_search_entry(const std::string& text);

// Floats as the shortest text that reads back to the same value.
std::string join_floats(std::initializer_list<double> values);

// Counts go into `counters` once, when the search ends (errors included).
// Without a cache no key or value text is built: it only counts.
class WindowCache {
 public:
  // `cache` may be nullptr (caching off); `prefix` starts the keys, the
  // prefix of a known kind ("q_", "l_"; std::invalid_argument otherwise);
  // `fields` is how many leading fields of a value are read back.
  WindowCache(CoinCache* cache, const char* prefix, std::size_t fields, CacheCounters& counters);
  ~WindowCache();
  WindowCache(const WindowCache&) = delete;
  WindowCache& operator=(const WindowCache&) = delete;

  // The leading fields of the entry for the window of `n` rows whose key
  // carries `epoch`, counted in cache_old; no value without a cache, without
  // the entry, or when the entry is not one a search writes
  // (read_cache_entry) or has fewer than `fields` fields (a miss, never an
  // error).
  std::optional<std::vector<double>> find(double epoch, std::int64_t n) {
    if (cache_ == nullptr) return std::nullopt;
    return find_in_cache(epoch, n);
  }
  // Stores the fitted window's value text under the key of the last find
  // (replacing an unreadable entry) and counts the fit in cache_new, with or
  // without a cache.
  void store(std::initializer_list<double> values) {
    if (cache_ != nullptr) store_text(join_floats(values));
    ++fitted_;
  }
  // With a cache only: stores a value text of the caller's own under the
  // key of the last find; the fit is counted with counted_fit().
  bool caching() const { return cache_ != nullptr; }
  void store_text(const std::string& value);
  void counted_fit() { ++fitted_; }

 private:
  std::optional<std::vector<double>> find_in_cache(double epoch, std::int64_t n);

  CoinCache* cache_;
  const char* prefix_;
  const CacheEntryKind& kind_;
  std::size_t fields_;
  CacheCounters& counters_;
  std::string key_;
  std::int64_t fitted_ = 0;
  std::int64_t found_ = 0;
};

}  // namespace qz
