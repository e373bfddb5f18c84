#include "qzstrat_base/quad_search.h"

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "qzhelper/strings.h"
#include "qzstrat_base/regression.h"
#include "qzstrat_base/window_cache.h"
#include "testsupport/pair_builder.h"

// What the strategies' own search tests do not show side by side: what each
// rule changes, on the same candles. The windows' walks are checked against
// the settings check in settings_check_test.cpp.
namespace qz {
namespace {

using testing::PairBuilder;

constexpr WindowSearch kWalk{"the quadratic trend search", 2, false, true, 1, true};

QZPair random_walk(std::size_t rows) {
  std::mt19937_64 gen(5);
  std::normal_distribution<double> step(0.0, 40.0);
  std::vector<double> prices(rows);
  double p = 30000.0;
  for (auto& v : prices) v = (p += step(gen));
  return PairBuilder("ETH/BTC").btc_usdt(1.0).prices(prices).build();
}

// Results and cache files stay the same to the last bit only when every
// strategy keeps its own rounding of the trends and its own search key.
TEST(QuadWindowSearch, EachRuleKeepsItsSearchKeyAndTheRoundingOfItsTrends) {
  const QZPair pair = random_walk(300);
  const double newest = pair.coinarray()(299, 2);
  const std::string search_key =
      "qs_" + std::to_string(PairBuilder::kStart + 299 * PairBuilder::kPeriod) + "_8_200";
  struct Case {
    bool factor_first, step_in_key;
    std::string key;
  };
  const std::vector<Case> cases{{false, false, search_key}, {true, true, search_key + "_4"}};
  int rounding_differs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    CacheCounters counters;
    CoinCache cache;
    const QuadSearchRules rules{.counters = counters,
                                .windows = kWalk,
                                .step_in_search_key = c.step_in_key,
                                .percent_factor_first = c.factor_first};
    quad_window_search(pair, &cache, 8, 200, rules);
    EXPECT_TRUE(cache.contains(c.key));
    EXPECT_EQ(counters.stats().first, 49);
    for (const auto& [key, text] : cache) {
      if (!starts_with(key, "q_")) continue;
      const std::int64_t n = std::stoll(split(key, "_").at(2));
      const auto v = read_floats(text, 7);  // r2, trend, trend2, curvature, a, b, c
      ASSERT_TRUE(v) << key;
      const double a = (*v)[4], b = (*v)[5];
      const auto percent = [&](double slope) {
        return c.factor_first ? slope * (100.0 / newest) : (100.0 * slope) / newest;
      };
      EXPECT_EQ((*v)[1], percent(qtrend(a, b, n))) << key;
      EXPECT_EQ((*v)[2], percent(qtrend(a, b, n + 1))) << key;
      rounding_differs += qtrend(a, b, n) * (100.0 / newest) != (100.0 * qtrend(a, b, n)) / newest;
    }
  }
  // The candles show the difference: a rule that lost its rounding would fail.
  EXPECT_GT(rounding_differs, 0);
}

// Without a cache the search fits the same windows, finds the same best one
// and counts the same fits as with an empty cache; a filled one answers the
// windows instead (the search entry removed, so that they are asked).
TEST(QuadWindowSearch, WithoutACacheAsWithAnEmptyOne) {
  const QZPair plain = random_walk(300);
  std::vector<double> gappy(300);
  for (std::size_t i = 0; i < gappy.size(); ++i)
    gappy[i] = plain.coinarray()(static_cast<Eigen::Index>(i), 2);
  for (std::size_t g : {150, 260, 261, 299}) gappy[g] = -1.0;
  const QZPair with_gaps = PairBuilder("ETH/BTC").btc_usdt(1.0).prices(gappy).build();
  struct Case {
    const char* what;
    const QZPair& pair;
    std::int64_t len_min, len_max;
  } cases[] = {
      {"no gaps", plain, 8, 200},
      {"gaps, the newest row one", with_gaps, 8, 200},
      {"one window", plain, 20, 20},
      {"windows to the matrix's first row", plain, 4, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CacheCounters off, on;
    CoinCache cache;
    const TrendQuad without = quad_window_search(c.pair, nullptr, c.len_min, c.len_max, {off, kWalk});
    const TrendQuad with = quad_window_search(c.pair, &cache, c.len_min, c.len_max, {on, kWalk});
    EXPECT_EQ(without, with);
    EXPECT_GT(without.len, 0);
    const auto fits = on.stats();
    EXPECT_EQ(off.stats(), fits);
    EXPECT_EQ(fits.second, 0);

    std::vector<std::string> searches;
    for (const auto& [key, text] : cache)
      if (starts_with(key, "qs_")) searches.push_back(key);
    ASSERT_EQ(searches.size(), 1U);
    cache.erase(searches[0]);
    EXPECT_EQ(quad_window_search(c.pair, &cache, c.len_min, c.len_max, {on, kWalk}), with);
    EXPECT_EQ(on.stats(), std::pair(fits.first, fits.first));
  }
}

TEST(QuadWindowSearch, APairWithoutCandlesGivesTheEmptyResultOrFails) {
  const QZPair empty("ETH/BTC", 0);
  CacheCounters counters;
  CoinCache cache;
  EXPECT_EQ(quad_window_search(empty, &cache, 8, 40, {.counters = counters, .windows = kWalk}), TrendQuad{});
  EXPECT_TRUE(cache.empty());
  try {
    quad_window_search(empty, &cache, 8, 40,
                       {.counters = counters, .windows = kWalk, .throw_without_candles = true});
    ADD_FAILURE() << "no error";
  } catch (const std::out_of_range& e) {
    EXPECT_EQ(std::string(e.what()), "checktrend_quad: pair ETH/BTC has no candles");
  }
}

}  // namespace
}  // namespace qz
