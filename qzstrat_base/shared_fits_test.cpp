#include "qzstrat_base/shared_fits.h"

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "qzstrat_base/price_view.h"
#include "qzstrat_base/regression.h"
#include "testsupport/pair_builder.h"

namespace qz {
namespace {

using testing::PairBuilder;

constexpr WindowSearch kWalk{"the quadratic trend search", 2, true, false, 0, true};

// Random-walk closes; `seed` makes pairs of the same name and times whose
// prices differ.
QZPair walk(std::size_t rows, std::uint64_t seed, const char* name = "ETH/BTC") {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> step(0.0, 40.0);
  std::vector<double> prices(rows);
  double p = 30000.0;
  for (auto& v : prices) v = (p += step(gen));
  return PairBuilder(name).btc_usdt(1.0).prices(prices).build();
}

struct Searched {
  TrendQuad quad;
  TrendLin lin;
  std::pair<std::int64_t, std::int64_t> counted;
};

Searched search(const QZPair& pair, std::int64_t len_min, std::int64_t len_max, CoinCache* cache = nullptr) {
  CacheCounters counters;
  const QuadSearchRules quad{.counters = counters, .windows = kWalk, .percent_factor_first = true};
  const LinearSearchRules lin{counters, true};
  Searched s;
  s.quad = shared_quad_window_search(pair, cache, len_min, len_max, quad);
  s.lin = shared_linear_trend_search(pair, StratConfig{}, cache, len_min, len_max, lin);
  s.counted = counters.stats();
  return s;
}

void expect_same(const Searched& a, const Searched& b) {
  EXPECT_EQ(a.quad, b.quad);
  EXPECT_EQ(a.lin, b.lin);
  EXPECT_EQ(a.counted, b.counted);
}

// A result is taken by key: the pair's name, its newest candle's time, its
// window's rows, the search and its bounds. A pair under the same key with
// other prices (which a run never has: one store, one price table) shows
// what was taken; every other key is searched afresh, and taken results
// count the fits their search counted.
TEST(SharedFits, AResultIsTakenOnlyUnderEveryPartOfItsKey) {
  const QZPair first = walk(300, 1);
  const Searched plain = search(first, 8, 48);
  EXPECT_GT(plain.counted.first, 0);

  SharedFits fits(1 << 20);
  const SharedFitsScope bound(&fits);
  expect_same(search(first, 8, 48), plain);
  const std::size_t kept = fits.kept();
  EXPECT_EQ(kept, 2u);

  const QZPair other_prices = walk(300, 2);
  expect_same(search(other_prices, 8, 48), plain);
  EXPECT_EQ(fits.kept(), kept);

  struct Case {
    const char* what;
    QZPair pair;
    std::int64_t len_min, len_max;
  };
  const Case cases[] = {
      {"other bounds", walk(300, 2), 8, 44},
      {"other name", walk(300, 2, "XRP/BTC"), 8, 48},
      {"an earlier candle", walk(299, 2), 8, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SharedFitsScope unshared(nullptr);
    const Searched own = search(c.pair, c.len_min, c.len_max);
    {
      const SharedFitsScope again(&fits);
      expect_same(search(c.pair, c.len_min, c.len_max), own);
    }
    EXPECT_NE(own.quad, plain.quad);
  }
  EXPECT_EQ(fits.kept(), kept + 2 * std::size(cases));
}

// The stop-loss check's parabola through BTC's newest closes is keyed as a
// search is, with its number of closes as its bound.
TEST(SharedFits, TheStopLossParabolaIsTakenByTheSameKey) {
  const QZPair first = walk(300, 1, "BTC/USDT");
  const QZPair other_prices = walk(300, 2, "BTC/USDT");
  const PriceView usdt(first);
  const std::vector<double> fitted = polyfit_positions(usdt.window(usdt.size() - 1, 3), 2);
  const std::array<double, 3> plain = shared_newest_parabola(first, 3);
  EXPECT_EQ(std::vector<double>(plain.begin(), plain.end()), fitted);

  const std::array<double, 3> own_four = shared_newest_parabola(other_prices, 4);

  SharedFits fits(1 << 20);
  const SharedFitsScope bound(&fits);
  EXPECT_EQ(shared_newest_parabola(first, 3), plain);
  EXPECT_EQ(shared_newest_parabola(other_prices, 3), plain);
  EXPECT_EQ(shared_newest_parabola(other_prices, 4), own_four);
  EXPECT_EQ(fits.kept(), 2u);
}

// With a trend-cache map the set's own map sees every window: nothing is
// taken from the store or left in it.
TEST(SharedFits, ASearchWithACacheMapSearchesForItself) {
  SharedFits fits(1 << 20);
  const SharedFitsScope bound(&fits);
  search(walk(300, 1), 8, 48);
  CoinCache cache;
  const Searched cached = search(walk(300, 2), 8, 48, &cache);
  EXPECT_EQ(fits.kept(), 2u);
  EXPECT_FALSE(cache.empty());
  CoinCache fresh;
  SharedFitsScope unshared(nullptr);
  expect_same(search(walk(300, 2), 8, 48, &fresh), cached);
  EXPECT_EQ(fresh, cache);
}

// A store whose budget is spent keeps nothing more and takes no more than its
// budget; every search still gives its own result.
TEST(SharedFits, ASpentBudgetKeepsNothingMore) {
  const std::vector<QZPair> pairs{walk(300, 1), walk(300, 2, "XRP/BTC")};
  for (const std::size_t budget : {std::size_t{0}, std::size_t{5000}, std::size_t{1} << 20}) {
    SCOPED_TRACE(budget);
    SharedFits fits(budget);
    for (int round = 0; round < 2; ++round) {
      for (const QZPair& pair : pairs) {
        for (std::int64_t len_max = 12; len_max <= 200; len_max += 4) {
          Searched own;
          {
            const SharedFitsScope unshared(nullptr);
            own = search(pair, 8, len_max);
          }
          const SharedFitsScope bound(&fits);
          expect_same(search(pair, 8, len_max), own);
        }
      }
    }
    EXPECT_LE(fits.used_bytes(), budget);
    if (budget == 0) {
      EXPECT_EQ(fits.kept(), 0u);
    }
    if (budget == std::size_t{1} << 20) {
      EXPECT_EQ(fits.kept(), 2u * 2u * 48u);
    }
  }
}

}  // namespace
}  // namespace qz
