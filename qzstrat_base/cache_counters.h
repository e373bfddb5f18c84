// The two trend-cache counters a strategy library keeps: window fits computed
// (cache_new) and window results taken from a cache (cache_old). One pair per
// library, shared by its trend searches; strategy objects on several threads
// may count into it at once.
//   inline qz::CacheCounters cache_counters;   (in the library's namespace)
//   cache_counters.add(fits, hits);   auto [fits, hits] = cache_counters.stats();
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace qz {

class CacheCounters {
 public:
  void add(std::int64_t fits, std::int64_t hits) {
    Shard& s = shards_[thread_shard()];
    if (fits != 0) s.cache_new.fetch_add(fits, std::memory_order_relaxed);
    if (hits != 0) s.cache_old.fetch_add(hits, std::memory_order_relaxed);
  }
  // (cache_new, cache_old): the sums over all threads; exact once the
  // counting threads have finished (joined).
  std::pair<std::int64_t, std::int64_t> stats() const {
    std::int64_t fits = 0;
    std::int64_t hits = 0;
    for (const Shard& s : shards_) {
      fits += s.cache_new.load(std::memory_order_relaxed);
      hits += s.cache_old.load(std::memory_order_relaxed);
    }
    return {fits, hits};
  }

 private:
  // Every search counts when it ends, thousands of times a run: threads
  // counting into one shared cache line would wait on each other, so each
  // thread counts into a line of its own (threads beyond kShards share).
  static constexpr std::size_t kShards = 16;
  struct alignas(64) Shard {
    std::atomic<std::int64_t> cache_new{0};
    std::atomic<std::int64_t> cache_old{0};
  };
  static std::size_t thread_shard() {
    static std::atomic<std::size_t> next{0};
    thread_local const std::size_t mine = next.fetch_add(1, std::memory_order_relaxed) % kShards;
    return mine;
  }
  std::array<Shard, kShards> shards_{};
};

}  // namespace qz
