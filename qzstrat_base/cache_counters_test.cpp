#include "qzstrat_base/cache_counters.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qz {
namespace {

// More threads than the counters have lines of their own: every count is
// still in the sums once the threads are joined.
TEST(CacheCounters, SumsTheCountsOfEveryThread) {
  CacheCounters counters;
  counters.add(5, 0);
  std::vector<std::thread> threads;
  threads.reserve(24);
  for (int t = 0; t < 24; ++t) {
    threads.emplace_back([&counters, t] {
      for (int k = 0; k < 1000; ++k) counters.add(t, 1);
    });
  }
  for (auto& th : threads) th.join();
  // fits: 5 + 1000 x (0 + 1 + ... + 23); hits: 24 x 1000
  EXPECT_EQ(counters.stats(), std::make_pair(std::int64_t{5 + 1000 * 276}, std::int64_t{24000}));
}

}  // namespace
}  // namespace qz
