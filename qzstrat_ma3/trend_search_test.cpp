/*
 * Tests the straight-line and quadratic trend searches through three things they leave behind: the
 * returned trend, the entries in the cache map, and the change in the fit and hit counters. Most
 * tests build a pair from generated prices, run a search with explicit bounds and compare the
 * counters with the number of windows those bounds allow. Others plant cache entries, or put
 * missing candles in the prices, and compare the result with an undisturbed run. The two searches
 * differ in their upper bound, which is exclusive for lines and inclusive for parabolas.
 */
#include "qzstrat_ma3/trend_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "qzstrat_base/regression.h"
#include "qzstrat_base/window_cache.h"
#include "qzstrat_ma3/ma3_lib.h"
#include "testsupport/pair_builder.h"

namespace {

using qz::testing::PairBuilder;

// Row i of a built pair has the time kT0 + i * kH, which is what lets the tests predict cache
// keys.
constexpr std::int64_t kT0 = PairBuilder::kStart;
constexpr std::int64_t kH = PairBuilder::kPeriod;

// For newest row N and length n both searches use row N - n. The straight-line window ends one row
// before the newest, so N - n is its first row; the quadratic window includes the newest, so N - n
// is the row before it.
std::string key(const char* prefix, std::int64_t row, std::int64_t n) {
  return prefix + std::to_string(kT0 + row * kH) + "_" + std::to_string(n);
}

// Noisy rising USDT prices, so that r2 differs from window to window.
qz::QZPair noisy(int rows) {
  std::vector<double> p;
  p.reserve(static_cast<std::size_t>(rows));
  for (int i = 0; i < rows; ++i) p.push_back(100.0 + 0.3 * i + 2.0 * std::sin(i * 0.7));
  return PairBuilder("BTC/USDT").prices(p).build();
}

// Counter changes of one call.
struct Counted {
  // A fit is a window computed by least squares; a hit is one answered from its cache entry.
  std::int64_t fits, hits;
};
template <class Fn>
Counted counted(Fn&& fn) {
  // The counters keep running across calls and tests, so only the difference around the call is
  // meaningful.
  const auto [n0, o0] = qz::ma3::get_cache_stats();
  fn();
  const auto [n1, o1] = qz::ma3::get_cache_stats();
  return {n1 - n0, o1 - o0};
}

// Has no entries, so a search that went to the settings for a bound would throw
// `std::out_of_range`.
const qz::StratConfig kNoConfig;

// Counts separators plus one, so it tells a rewritten entry from a planted one by its shape
// without fixing the fitted numbers.
std::size_t fields(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1;
}

// 30 rounds down to 28 and 60 is excluded, leaving 28, 32, ... 56: eight windows.
TEST(Ma3CheckTrendLin, WindowsStepByFourBelowTheUpperBound) {
  const qz::QZPair pair = noisy(200);
  qz::CoinCache cache;
  qz::TrendLin first;
  Counted c = counted([&] { first = qz::ma3::checktrend_lin(pair, kNoConfig, &cache, 30, 60); });
  EXPECT_EQ(c.fits, 8);
  EXPECT_EQ(c.hits, 0);
  ASSERT_EQ(cache.size(), 8u);
  for (std::int64_t n = 28; n <= 56; n += 4) EXPECT_TRUE(cache.contains(key("l_", 199 - n, n))) << n;

  qz::TrendLin again;
  c = counted([&] { again = qz::ma3::checktrend_lin(pair, kNoConfig, &cache, 30, 60); });
  EXPECT_EQ(c.fits, 0);
  EXPECT_EQ(c.hits, 8);
  EXPECT_EQ(again, first);

  // The windows 40 to 96 number fifteen. Entries depend on a window's start and length, not on the
  // bounds that asked for it, so the five shared with the first search are reused.
  c = counted([&] { qz::ma3::checktrend_lin(pair, kNoConfig, &cache, 40, 100); });
  EXPECT_EQ(c.hits, 5);   // 40 .. 56
  EXPECT_EQ(c.fits, 10);  // 60 .. 96
}

TEST(Ma3CheckTrendLin, WindowBeforeTheNewestRow) {
  std::vector<double> p(10, 7.0);
  // The fitted closes are 1, 2, 3, 4 and the newest, 50, must not affect them. The slope of 1 over
  // the last fitted close 4 gives a trend of 25 percent, and the line reaches 5 at the newest
  // candle.
  p[5] = 1.0, p[6] = 2.0, p[7] = 3.0, p[8] = 4.0, p[9] = 50.0;
  const qz::QZPair pair = PairBuilder("BTC/USDT").prices(p).build();
  qz::CoinCache cache;
  EXPECT_EQ(qz::ma3::checktrend_lin(pair, kNoConfig, &cache, 4, 8), (qz::TrendLin{25.0, 1.0, 4, 5.0}));
  EXPECT_EQ(cache.at(key("l_", 5, 4)), "25.0,1.0,5.0");

  // A flat window: r2 is the whole number 1 in the cache.
  p[5] = p[6] = p[7] = p[8] = 2.0;
  qz::CoinCache flat;
  const qz::QZPair flatpair = PairBuilder("BTC/USDT").prices(p).build();
  EXPECT_EQ(qz::ma3::checktrend_lin(flatpair, kNoConfig, &flat, 4, 8), (qz::TrendLin{0.0, 1.0, 4, 2.0}));
  EXPECT_EQ(flat.at(key("l_", 5, 4)), "0.0,1,2.0");
}

TEST(Ma3CheckTrendLin, BoundsTable) {
  // `windows` lists the lengths that must be fitted; an empty list means that the search has to
  // return its default result.
  struct Case {
    const char* name;
    int rows;
    std::int64_t len_min, len_max;
    std::vector<std::int64_t> windows;
  } cases[] = {
      {"equal bounds 31", 200, 31, 31, {28}},
      {"equal bounds 30: none", 200, 30, 30, {}},
      {"capped to the rows", 200, 180, 300, {180, 184, 188, 192}},
      {"lower bound beyond the rows", 10, 40, 100, {}},
      {"no rows", 0, 4, 20, {}},
      {"windows below 4 are skipped", 200, 0, 12, {4, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A pair without candles is constructed directly instead of from a price series.
    const qz::QZPair pair = c.rows > 0 ? noisy(c.rows) : qz::QZPair("BTC/USDT", 0);
    qz::CoinCache cache;
    qz::TrendLin r;
    const Counted n =
        counted([&] { r = qz::ma3::checktrend_lin(pair, kNoConfig, &cache, c.len_min, c.len_max); });
    // The cache starts empty, so the fit count together with the expected keys also rules out
    // windows that are not listed.
    EXPECT_EQ(n.fits, static_cast<std::int64_t>(c.windows.size()));
    for (std::int64_t w : c.windows) EXPECT_TRUE(cache.contains(key("l_", c.rows - 1 - w, w))) << w;
    if (c.windows.empty()) {
      EXPECT_EQ(r, qz::TrendLin{});
    }
  }
}

TEST(Ma3CheckTrendLin, BoundsFromSettingsAndNoCache) {
  const qz::QZPair pair = noisy(100);
  const qz::StratConfig config{{"len_min", "8"}, {"len_max", "20"}};
  qz::TrendLin r;
  // Both bounds are left at -1 and so come from the settings. Fits are counted even when there is
  // no cache map.
  const Counted c = counted([&] { r = qz::ma3::checktrend_lin(pair, config, nullptr); });
  EXPECT_EQ(c.fits, 3);  // 8, 12, 16
  EXPECT_GT(r.len, 0);
  EXPECT_THROW(qz::ma3::checktrend_lin(pair, kNoConfig, nullptr), std::out_of_range);
}

TEST(Ma3CheckTrendLin, CacheEntriesThatDoNotReadAreFittedAgain) {
  const qz::QZPair pair = noisy(28);
  qz::CoinCache cache;
  // The one entry that reads. The others have too few fields, a field that is no number, or too
  // many fields, and each must count as a miss.
  cache.insert_or_assign(key("l_", 27 - 8, 8), "0.5,1.0,120.0");
  cache.insert_or_assign(key("l_", 27 - 12, 12), "0.5,0.9");
  cache.insert_or_assign(key("l_", 27 - 4, 4), "x,0.9,1.0");
  // More fields than a search writes: not an entry of its kind.
  cache.insert_or_assign(key("l_", 27 - 16, 16), "0.5,1.0,120.0,extra");
  qz::TrendLin r;
  const Counted c = counted([&] { r = qz::ma3::checktrend_lin(pair, kNoConfig, &cache, 4, 20); });
  EXPECT_EQ(c.hits, 1);
  EXPECT_EQ(c.fits, 3);
  // The planted r2 of 1.0 cannot be beaten by a fit of the wavy prices, so getting exactly these
  // values back shows that the entry was used as stored.
  EXPECT_EQ(r, (qz::TrendLin{0.5, 1.0, 8, 120.0}));
  EXPECT_EQ(fields(cache.at(key("l_", 27 - 12, 12))), 3u);
  EXPECT_EQ(fields(cache.at(key("l_", 27 - 16, 16))), 3u);
}

TEST(Ma3CheckTrendLin, TiesGoToTheLongerWindow) {
  // Constant prices fit perfectly at every length, so 4, 8, 12 and 16 all tie at r2 = 1 and the
  // longest must win.
  const std::vector<double> p(40, 5.0);
  const qz::TrendLin r =
      qz::ma3::checktrend_lin(PairBuilder("BTC/USDT").prices(p).build(), kNoConfig, nullptr, 4, 20);
  EXPECT_EQ(r, (qz::TrendLin{0.0, 1.0, 16, 5.0}));
}

// Windows reaching rows before the first price are not fitted; a missing
// candle inside a window counts as an unchanged one.
TEST(Ma3CheckTrendLin, PricesThatAreNoPrices) {
  const double gap = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> p;
  p.reserve(34);
  for (int i = 0; i < 34; ++i) p.push_back(100.0 + i + std::sin(i));
  // Rows 0 to 5 have no price, so the first usable row is 6. With the newest row at 33, a window
  // of 24 starts at row 9 and is allowed, while 28 would start at row 5.
  for (int i = 0; i < 6; ++i) p[i] = gap;
  const qz::QZPair pair = PairBuilder("BTC/USDT").prices(p).build_live();
  qz::CoinCache cache;
  qz::ma3::checktrend_lin(pair, kNoConfig, &cache, 4, 40);
  EXPECT_TRUE(cache.contains(key("l_", 33 - 24, 24)));
  EXPECT_FALSE(cache.contains(key("l_", 33 - 28, 28)));  // would reach row 5

  // The start gets prices again, leaving a single gap at row 20. It lies inside the 16-candle
  // window, which spans rows 17 to 32.
  for (int i = 0; i < 6; ++i) p[i] = 100.0;
  p[20] = gap;
  std::vector<double> same = p;
  same[20] = same[19];
  const qz::TrendLin with_gap =
      qz::ma3::checktrend_lin(PairBuilder("BTC/USDT").prices(p).build_live(), kNoConfig, nullptr, 4, 20);
  const qz::TrendLin unchanged =
      qz::ma3::checktrend_lin(PairBuilder("BTC/USDT").prices(same).build_live(), kNoConfig, nullptr, 4, 20);
  EXPECT_EQ(with_gap, unchanged);
}

// A missing candle counts as an unchanged one wherever it lies, the last
// close a window ends with included: both searches and their cache entries
// see the close before it, in the bot's layout (-1.0) and the backtester's
// (0.0).
TEST(Ma3TrendSearches, MissingCandleReadsAsTheCloseBeforeIt) {
  const double gap = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    // Of the 40 rows, 38 is the last one a line is fitted to and 39 is the newest, which only the
    // parabolas fit.
    std::vector<int> rows;
    bool live;
  } cases[] = {
      {"last fitted close missing", {38}, true}, {"last fitted close 0.0", {38}, false},
      {"newest close missing", {39}, true},      {"newest close 0.0", {39}, false},
      {"both missing", {38, 39}, true},          {"a gap inside the windows", {30, 31}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> p;
    p.reserve(40);
    for (int i = 0; i < 40; ++i) p.push_back(100.0 + 0.3 * i + 2.0 * std::sin(i * 0.7));
    std::vector<double> carried = p;
    // The rows must be listed in ascending order, since each takes the already carried value
    // before it: with 38 and 39 both missing, both end up with the close of row 37.
    for (int r : c.rows) p[r] = c.live ? gap : 0.0, carried[r] = carried[r - 1];
    auto build = [&](const std::vector<double>& v) {
      PairBuilder b("BTC/USDT");
      b.prices(v);
      return c.live ? b.build_live() : b.build();
    };
    const qz::QZPair with_gap = build(p), unchanged = build(carried);

    // One map can serve both searches because their keys start with different prefixes.
    qz::CoinCache cache_gap, cache_unchanged;
    const qz::TrendLin lin = qz::ma3::checktrend_lin(with_gap, kNoConfig, &cache_gap, 4, 40);
    EXPECT_EQ(lin, qz::ma3::checktrend_lin(unchanged, kNoConfig, &cache_unchanged, 4, 40));
    // Guards against a comparison that holds only because both runs returned an empty result.
    EXPECT_GT(lin.r2, 0.0);
    EXPECT_NE(lin.trend, 0.0);
    const qz::TrendQuad quad = qz::ma3::checktrend_quad(with_gap, kNoConfig, &cache_gap, 4, 40);
    EXPECT_EQ(quad, qz::ma3::checktrend_quad(unchanged, kNoConfig, &cache_unchanged, 4, 40));
    EXPECT_GT(quad.r2, 0.0);
    EXPECT_NE(quad.trend, 0.0);
    // Compares every window's entry, so a difference in a window that did not win is caught as
    // well.
    EXPECT_EQ(cache_gap, cache_unchanged);
  }
}

TEST(Ma3CheckTrendQuad, WindowsUpToTheUpperBoundAndAResultEntry) {
  const qz::QZPair pair = noisy(200);
  qz::CoinCache cache;
  qz::TrendQuad first;
  Counted c = counted([&] { first = qz::ma3::checktrend_quad(pair, kNoConfig, &cache, 40, 100); });
  EXPECT_EQ(c.fits, 16);
  EXPECT_EQ(c.hits, 0);
  // Sixteen windows, 40 to 100 with the upper bound included, plus one entry for the whole search.
  EXPECT_EQ(cache.size(), 17u);
  for (std::int64_t n = 40; n <= 100; n += 4) EXPECT_TRUE(cache.contains(key("q_", 199 - n, n))) << n;
  EXPECT_TRUE(cache.contains("qs_" + std::to_string(kT0 + 199 * kH) + "_40_100"));

  qz::TrendQuad again;
  c = counted([&] { again = qz::ma3::checktrend_quad(pair, kNoConfig, &cache, 40, 100); });
  EXPECT_EQ(c.fits + c.hits, 0);  // the result entry answers
  EXPECT_EQ(again, first);

  // The first search stores its overall result under the bounds 40 and 60, which cannot answer for
  // 40 and 100. The windows are therefore walked again: 40 to 60 are hits and 64 to 100 are
  // fitted.
  qz::CoinCache other;
  counted([&] { qz::ma3::checktrend_quad(pair, kNoConfig, &other, 40, 60); });
  c = counted([&] { qz::ma3::checktrend_quad(pair, kNoConfig, &other, 40, 100); });
  EXPECT_EQ(c.hits, 6);
  EXPECT_EQ(c.fits, 10);
}

TEST(Ma3CheckTrendQuad, BoundsTable) {
  struct Case {
    const char* name;
    int rows;
    std::int64_t len_min, len_max;
    // The key keeps the lower bound as given but the upper one after raising or capping. Bounds 42
    // and 42 become "_42_43" although the only window fitted is 40.
    const char* result_key;  // bounds part of the result key
    std::int64_t fits;
  } cases[] = {
      {"equal bounds", 200, 42, 42, "_42_43", 1},
      {"capped to the rows", 200, 40, 300, "_40_196", 40},
      {"no room: start values stored", 10, 40, 100, "_40_8", 0},
      {"windows below 4 are skipped", 200, 2, 8, "_2_8", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qz::QZPair pair = noisy(c.rows);
    qz::CoinCache cache;
    const Counted n =
        counted([&] { qz::ma3::checktrend_quad(pair, kNoConfig, &cache, c.len_min, c.len_max); });
    EXPECT_EQ(n.fits, c.fits);
    const std::string rk = "qs_" + std::to_string(kT0 + (c.rows - 1) * kH) + c.result_key;
    ASSERT_TRUE(cache.contains(rk));
    // A search that finds no window still stores its start values.
    if (c.fits == 0) {
      EXPECT_EQ(cache.at(rk), "0.0,0.0,0.0,0,0.0");
    }
  }
  qz::CoinCache cache;
  qz::ma3::checktrend_quad(noisy(200), kNoConfig, &cache, 40, 300);
  // The longest window in 200 rows is 196, keyed by row 3: the key needs a row before the window.
  EXPECT_TRUE(cache.contains(key("q_", 3, 196)));
}

// Windows are fitted by growing one window into the next: every window's
// entry agrees with a fresh least-squares fit of its own candles, also for
// long windows far from the origin of the price scale.
TEST(Ma3CheckTrendQuad, EveryWindowMatchesAFreshFit) {
  // A fixed seed makes the walk, and so the rounding error of the grown fits, the same on each run
  // with a given library.
  std::mt19937_64 gen(7);
  std::normal_distribution<double> step(0.0, 40.0);
  std::vector<double> p(901);
  double level = 30000.0;
  for (double& v : p) v = (level += step(gen));
  const qz::QZPair pair = PairBuilder("BTC/USDT").prices(p).build();
  qz::CoinCache cache;
  qz::ma3::checktrend_quad(pair, kNoConfig, &cache, 8, 800);
  for (std::int64_t n = 8; n <= 800; n += 4) {
    SCOPED_TRACE(n);
    // The last n closes take positions 0 to n - 1, so the newest is n - 1 and the two trends below
    // are slopes at n and n + 1.
    const std::vector<double> y(p.end() - n, p.end());
    const std::vector<double> c = qz::polyfit_positions(y, 2);
    std::vector<std::int64_t> x(static_cast<std::size_t>(n));
    for (std::int64_t k = 0; k < n; ++k) x[static_cast<std::size_t>(k)] = k;
    const auto v = qz::read_floats(cache.at(key("q_", 900 - n, n)), 7);
    // Stops here when the entry does not read, since the lines below dereference it.
    ASSERT_TRUE(v);
    EXPECT_NEAR((*v)[0], qz::r2_metric_quad(x, y, c), 1e-9);
    EXPECT_NEAR((*v)[1], 100.0 * qz::qtrend(c[0], c[1], n) / y.back(), 1e-9);
    EXPECT_NEAR((*v)[2], 100.0 * qz::qtrend(c[0], c[1], n + 1) / y.back(), 1e-9);
    // Curvature is the second derivative 2a times 100, not divided by the close as the trends are.
    EXPECT_NEAR((*v)[3], 200.0 * c[0], 1e-9);
  }
}

TEST(Ma3CheckTrendQuad, UnreadableEntriesAreMisses) {
  const qz::QZPair pair = noisy(50);
  qz::CoinCache cache;
  const std::string rk = "qs_" + std::to_string(kT0 + 49 * kH) + "_8_12";
  // An unreadable result entry sends the search back to its windows and does not count as a hit.
  cache.insert_or_assign(rk, "0.9,1.0,broken");
  // A window entry of four fields is accepted although the search itself writes seven; the
  // three-field entry below is too short and is fitted again.
  cache.insert_or_assign(key("q_", 49 - 8, 8), "0.99,1.5,1.6,0.2");
  cache.insert_or_assign(key("q_", 49 - 12, 12), "0.99,1.5,1.6");
  qz::TrendQuad r;
  const Counted c = counted([&] { r = qz::ma3::checktrend_quad(pair, kNoConfig, &cache, 8, 12); });
  EXPECT_EQ(c.hits, 1);
  EXPECT_EQ(c.fits, 1);
  EXPECT_EQ(fields(cache.at(key("q_", 49 - 12, 12))), 7u);
  EXPECT_EQ(fields(cache.at(rk)), 5u);
}

}  // namespace
