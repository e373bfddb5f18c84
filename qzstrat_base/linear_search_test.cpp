/*
 * Runs the linear trend search over generated prices, once without a cache, once with an empty one
 * and once more with the cache that run filled. All three must agree on the best window, and the
 * counters must show where each window's values came from.
 */
#include "qzstrat_base/linear_search.h"

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/pair_builder.h"

namespace qz {
namespace {

using testing::PairBuilder;

std::vector<double> random_walk(std::size_t rows) {
  std::mt19937_64 gen(11);
  std::normal_distribution<double> step(0.0, 40.0);
  std::vector<double> prices(rows);
  double p = 30000.0;
  for (auto& v : prices) v = (p += step(gen));
  return prices;
}

// Without a cache the search fits the same windows, finds the same best one
// and counts the same fits as with an empty cache; a filled one answers every
// window instead.
TEST(LinearTrendSearch, WithoutACacheAsWithAnEmptyOne) {
  const std::vector<double> walk = random_walk(300);
  std::vector<double> gappy = walk;
  // Row 299 is the newest and windows end at row 298, so the last gap puts a missing candle
  // exactly where they end.
  for (std::size_t g : {150, 260, 261, 298}) gappy[g] = -1.0;
  struct Case {
    const char* what;
    std::vector<double> prices;
    std::int64_t len_min, len_max;
    bool narrow;
  } cases[] = {
      {"no gaps", walk, 8, 200, false},
      {"gaps, the windows' last row one", gappy, 8, 200, false},
      {"narrow bounds, steps of 2", walk, 20, 26, true},
      {"windows to the matrix's first row", walk, 4, 400, false},
  };
  // Empty, since each case passes its own bounds and no setting is looked up.
  const StratConfig config;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QZPair pair = PairBuilder("ETH/BTC").btc_usdt(1.0).prices(c.prices).build();
    CacheCounters off, on;
    CoinCache cache;
    const TrendLin without =
        linear_trend_search(pair, config, nullptr, c.len_min, c.len_max, {off, c.narrow});
    const TrendLin with = linear_trend_search(pair, config, &cache, c.len_min, c.len_max, {on, c.narrow});
    EXPECT_EQ(without, with);
    // Two searches that both gave up early would also be equal; this rules that out.
    EXPECT_GT(without.len, 0);
    const auto fits = on.stats();
    EXPECT_EQ(off.stats(), fits);
    EXPECT_GT(fits.first, 0);
    EXPECT_EQ(fits.second, 0);

    EXPECT_EQ(linear_trend_search(pair, config, &cache, c.len_min, c.len_max, {on, c.narrow}), with);
    // The counters run on from the first search: the fits stay as they were and each window adds
    // one hit.
    EXPECT_EQ(on.stats(), std::pair(fits.first, fits.first));
  }
}

}  // namespace
}  // namespace qz
