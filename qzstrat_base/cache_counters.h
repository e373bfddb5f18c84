// The two trend-cache counters a strategy library keeps: window fits computed
// (cache_new) and window results taken from a cache (cache_old). One pair per
// library, shared by its trend searches; atomic, so strategy objects on
// several threads may count into it.
//   inline qz::CacheCounters cache_counters;   (in the library's namespace)
//   cache_counters.cache_new += 1;   auto [fits, hits] = cache_counters.stats();
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace qz {

struct CacheCounters {
  std::atomic<std::int64_t> cache_new{0};
  std::atomic<std::int64_t> cache_old{0};
  // (cache_new, cache_old)
  std::pair<std::int64_t, std::int64_t> stats() const { return {cache_new.load(), cache_old.load()}; }
};

}  // namespace qz
