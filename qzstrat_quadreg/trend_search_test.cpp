/*
 * Checks the quadratic and the linear trend search on synthetic candles, against fresh fits of
 * every window, closed-form prices and hand-written cache entries. Each test turns a price list
 * into a pair, searches it with or without a cache map, and looks at the returned trend and at the
 * keys left in the map. The work done is read from get_cache_stats(): its first number grows with
 * each window fitted, its second with each window entry reused. The counters run on from call to
 * call, so the tests compare differences taken around a search. The last tests put missing candles
 * into both price layouts.
 */
#include "qzstrat_quadreg/trend_search.h"

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qzhelper/convert.h"
#include "qzhelper/strings.h"
#include "qzstrat_base/regression.h"
#include "qzstrat_quadreg/trend_cache.h"
#include "testsupport/pair_builder.h"

namespace qz::quadreg {
namespace {

using testing::PairBuilder;

// Candle i starts at kStart + i hours; its USDT price is prices[i].
QZPair pair_of(std::vector<double> prices) {
  // The list is taken by value, so moving it leaves the caller's own vector intact; several tests
  // change theirs afterwards and search again.
  return PairBuilder("ETH/BTC").btc_usdt(1.0).prices(std::move(prices)).build();
}

// Cache keys hold a row's start time as decimal text: row 27 gives kStart + 27 * kPeriod.
std::string time_of(std::int64_t row) {
  return std::to_string(PairBuilder::kStart + row * PairBuilder::kPeriod);
}

// The same seed gives the same walk on every call, and a shorter walk is the beginning of a longer
// one. The standard leaves the algorithm of normal_distribution open, so the prices may differ
// between standard libraries; compare with a reference fit, not with literal results.
std::vector<double> random_walk(std::size_t n, unsigned seed = 11) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> step(0.0, 30.0);
  std::vector<double> y(n);
  double p = 25000.0;
  for (auto& v : y) v = (p += step(gen));
  return y;
}

// Window lengths of the cached window entries with the given prefix ("q_",
// "l_"), after checking that each names the row it should.
std::vector<std::int64_t> window_lengths(const CoinCache& cache, const std::string& prefix,
                                         std::int64_t key_row_offset, std::int64_t idx_cur) {
  // Lengths come out in the cache's own iteration order, and the callers compare them with an
  // ascending list, so that order is checked too.
  std::vector<std::int64_t> out;
  for (const auto& [key, value] : cache) {
    // Search entries start with "qs_", which does not match the prefix "q_", so they are left out
    // here.
    if (!starts_with(key, prefix)) continue;
    const auto f = split(key, "_");
    const std::int64_t n = std::stoll(f.at(2));
    // A quadratic window of n rows ends at the newest row and starts at idx_cur - n + 1, so its
    // key names the row just before it. A linear window ends one row earlier, which makes idx_cur
    // - n its first row. Both therefore fit an offset of 0.
    EXPECT_EQ(f.at(1), time_of(idx_cur - n + key_row_offset)) << key;
    out.push_back(n);
  }
  return out;
}

// The end is included only when a step lands on it: 24, 32, 4 gives 24, 28, 32, while 24, 30, 4
// stops at 28.
std::vector<std::int64_t> steps(std::int64_t from, std::int64_t to, std::int64_t step) {
  std::vector<std::int64_t> v;
  for (std::int64_t n = from; n <= to; n += step) v.push_back(n);
  return v;
}

// Pins which windows a quadratic search fits and which bounds its search key carries. The first
// window is rounded down to a multiple of the step, but the key keeps the requested length: 25 ..
// 50 starts at window 24 and is stored under "_25_50_4".
TEST(CheckTrendQuad, WindowTable) {
  struct Case {
    std::int64_t len_min, len_max, rows;
    std::vector<std::int64_t> windows;
    std::string search_key_end;
  };
  // With 61 rows the newest index is 60, which caps 96 to 60. With 20 rows the index 19 comes down
  // to 16, below 24, so no window remains. A len_max below len_min is raised to it, so 30, 20 fits
  // the single window 30.
  const std::vector<Case> cases{
      {24, 96, 97, steps(24, 96, 4), "_24_96_4"},
      {25, 50, 51, steps(24, 48, 4), "_25_50_4"},
      {10, 18, 19, steps(10, 18, 2), "_10_18_2"},
      {24, 96, 61, steps(24, 60, 4), "_24_60_4"},
      {24, 96, 20, {}, "_24_16_4"},
      {30, 20, 31, {30}, "_30_30_2"},
  };
  for (const auto& c : cases) {
    const QZPair pair = pair_of(random_walk(static_cast<std::size_t>(c.rows)));
    const std::int64_t idx_cur = c.rows - 1;
    CoinCache cache;
    const auto before = get_cache_stats();
    const TrendQuad q = checktrend_quad(pair, {}, &cache, c.len_min, c.len_max);
    const auto after = get_cache_stats();

    EXPECT_EQ(window_lengths(cache, "q_", 0, idx_cur), c.windows)
        << c.len_min << "/" << c.len_max << "/" << c.rows;
    EXPECT_EQ(after.first - before.first, static_cast<std::int64_t>(c.windows.size()));
    EXPECT_EQ(after.second, before.second);
    const std::string skey = "qs_" + time_of(idx_cur) + c.search_key_end;
    ASSERT_TRUE(cache.contains(skey)) << skey;
    // One entry for each window and one for the search itself, which is stored even when no window
    // fitted.
    EXPECT_EQ(cache.size(), c.windows.size() + 1);
    if (c.windows.empty()) {
      EXPECT_EQ(q, TrendQuad{});
      // A search entry holds r2, trend, trend2, length and curvature, in this order and not in
      // that of the TrendQuad fields.
      EXPECT_EQ(cache.at(skey), "0.0,0.0,0.0,0,0.0");
    }
  }
}

// A fresh least-squares fit of every window, as the searches are defined.
TrendQuad reference_quad(const std::vector<double>& prices, std::int64_t first, std::int64_t last,
                         std::int64_t step) {
  TrendQuad best;
  for (std::int64_t n = first; n <= last; n += step) {
    const std::span<const double> y(prices.data() + prices.size() - static_cast<std::size_t>(n),
                                    static_cast<std::size_t>(n));
    std::vector<std::int64_t> x(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) x[static_cast<std::size_t>(i)] = i;
    const auto c = polyfit_positions(y, 2);
    const double r2 = r2_metric_quad(x, y, c);
    const double last_price = y.back();
    // Positions run from 0 to n - 1, so n is one candle past the window and n + 1 two past. The
    // slopes are percentages of the last price, and the curvature is 100 times the second
    // derivative 2 * c[0], not divided by the price.
    const TrendQuad q{100.0 * qtrend(c[0], c[1], n) / last_price, r2, n,
                      100.0 * qtrend(c[0], c[1], n + 1) / last_price, 200.0 * c[0]};
    // With >= a later, longer window wins a tie; a plain > would keep the shortest.
    if (r2 >= best.r2) best = q;
  }
  return best;
}

// Row 300 of 450 lies only in windows of 150 rows or more, so the searched lengths from 152 up
// contain the missing candle and the shorter ones do not.
TEST(CheckTrendQuad, AgreesWithAFreshFitOfEveryWindow) {
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    std::vector<double> prices = random_walk(450, seed);
    prices[300] = 0.0;  // a missing candle counts as an unchanged one
    const TrendQuad got = checktrend_quad(pair_of(prices), {}, nullptr, 20, 400);
    // The reference fit takes prices as they are, so the gap is filled by hand with the price
    // before it.
    prices[300] = prices[299];
    const TrendQuad want = reference_quad(prices, 20, 400, 4);
    EXPECT_EQ(got.len, want.len) << seed;
    EXPECT_NEAR(got.r2, want.r2, 1e-9) << seed;
    EXPECT_NEAR(got.trend, want.trend, 1e-9 * std::abs(want.trend) + 1e-12) << seed;
    EXPECT_NEAR(got.trend2, want.trend2, 1e-9 * std::abs(want.trend2) + 1e-12) << seed;
    EXPECT_NEAR(got.curvature, want.curvature, 1e-9 * std::abs(want.curvature) + 1e-12) << seed;
  }
}

TEST(CheckTrendQuad, ClosedFormParabola) {
  // 1, 2, 5, 10 is x^2 + 1: slope 8 one candle past the window, 10 two past.
  const TrendQuad q = checktrend_quad(pair_of({7, 1, 2, 5, 10}), {}, nullptr, 4, 4);
  // 100 * 8 / 10, the slope over the last price. The leading 7 is outside the window: the longest
  // window is capped at the newest row's index, so four rows need a fifth before them.
  EXPECT_NEAR(q.trend, 80.0, 1e-9);
  EXPECT_NEAR(q.r2, 1.0, 1e-12);
  EXPECT_EQ(q.len, 4);
  EXPECT_NEAR(q.trend2, 100.0, 1e-9);
  EXPECT_NEAR(q.curvature, 200.0, 1e-9);
}

// Every window of a line or of constant prices must reach exactly 1.0, or rounding would decide
// the winner. Constant prices have no variance to explain, so their r2 rests on a rule and not on
// the usual quotient.
TEST(CheckTrendQuad, EqualFitsGoToTheLongestWindow) {
  std::vector<double> line(120), flat(120, 5.0);
  for (std::size_t i = 0; i < line.size(); ++i) line[i] = 20000.0 + 7.5 * static_cast<double>(i);
  const TrendQuad l = checktrend_quad(pair_of(line), {}, nullptr, 24, 96);
  EXPECT_EQ(l.len, 96);
  EXPECT_EQ(l.r2, 1.0);
  EXPECT_NEAR(l.trend, 100.0 * 7.5 / line.back(), 1e-9);
  const TrendQuad f = checktrend_quad(pair_of(flat), {}, nullptr, 24, 96);
  EXPECT_EQ(f.len, 96);
  EXPECT_EQ(f.r2, 1.0);
  EXPECT_NEAR(f.trend, 0.0, 1e-9);
}

// Equal bounds of 12 leave one window, so each case has one window key and one search key. The
// search entry is looked up first; the window entry matters only if that one is absent or
// unusable.
TEST(CheckTrendQuad, CacheHitsMissesAndUnreadableEntries) {
  const QZPair pair = pair_of(random_walk(40));
  const std::string wkey = "q_" + time_of(39 - 12) + "_12";
  const std::string skey = "qs_" + time_of(39) + "_12_12_2";
  struct Case {
    const char* what;
    CoinCache cache;
    std::int64_t fits, hits;
    std::optional<TrendQuad> result;
  };
  // A window entry starts with r2, trend, trend2 and curvature; its length comes from the key, and
  // four fields are enough to read it. An answer from the search entry counts neither as a fit nor
  // as a hit.
  const std::vector<Case> cases{
      // Values no fit gives are misses, whatever the kind of entry.
      {"window entry with r2 nan", {{wkey, "nan,0.5,0.6,0.1,1,2,3"}}, 1, 0, std::nullopt},
      {"window entry with r2 9", {{wkey, "9,0.5,0.6,0.1,1,2,3"}}, 1, 0, std::nullopt},
      {"window entry with a trend inf", {{wkey, "0.9,inf,0.6,0.1"}}, 1, 0, std::nullopt},
      {"search entry with r2 nan", {{skey, "nan,1.5,1.6,12,-2.5"}}, 1, 0, std::nullopt},
      {"search entry with a negative length", {{skey, "0.8,1.5,1.6,-12,-2.5"}}, 1, 0, std::nullopt},
      {"window entry", {{wkey, "0.9,0.5,0.6,0.1,1,2,3"}}, 0, 1, TrendQuad{0.5, 0.9, 12, 0.6, 0.1}},
      {"window entry of four fields", {{wkey, "0.9,0.5,0.6,1e-1"}}, 0, 1, TrendQuad{0.5, 0.9, 12, 0.6, 0.1}},
      {"window entry too short", {{wkey, "0.5"}}, 1, 0, std::nullopt},
      {"window entry not a number", {{wkey, "x,0.5,0.6,0.1"}}, 1, 0, std::nullopt},
      {"search entry", {{skey, "0.8,1.5,1.6,12,-2.5"}}, 0, 0, TrendQuad{1.5, 0.8, 12, 1.6, -2.5}},
      {"search entry too short", {{skey, "0.8,1.5"}}, 1, 0, std::nullopt},
      {"search entry with a float length", {{skey, "0.8,1.5,1.6,12.0,-2.5"}}, 1, 0, std::nullopt},
  };
  // Fitted before the counters are read, so this fit is not part of the differences below.
  const TrendQuad fitted = checktrend_quad(pair, {}, nullptr, 12, 12);
  // Each case is copied because the search writes into its cache.
  for (auto c : cases) {
    const auto before = get_cache_stats();
    const TrendQuad q = checktrend_quad(pair, {}, &c.cache, 12, 12);
    const auto after = get_cache_stats();
    EXPECT_EQ(after.first - before.first, c.fits) << c.what;
    EXPECT_EQ(after.second - before.second, c.hits) << c.what;
    EXPECT_EQ(q, c.result.value_or(fitted)) << c.what;
    if (c.fits == 1) {
      EXPECT_EQ(split(c.cache.at(wkey), ",").size(), 7u) << c.what;  // refitted and replaced
      EXPECT_EQ(split(c.cache.at(skey), ",").size(), 5u) << c.what;
    }
  }
}

TEST(CheckTrendQuad, RepeatedAndOverlappingSearchesReuseTheCache) {
  const QZPair pair = pair_of(random_walk(120));
  CoinCache cache;
  auto before = get_cache_stats();
  const TrendQuad first = checktrend_quad(pair, {}, &cache, 24, 96);
  auto after = get_cache_stats();
  // 24 .. 96 in steps of 4 is (96 - 24) / 4 + 1 = 19 windows.
  EXPECT_EQ(after.first - before.first, 19);

  before = after;
  EXPECT_EQ(checktrend_quad(pair, {}, &cache, 24, 96), first);
  after = get_cache_stats();
  EXPECT_EQ(after, before);  // the search entry answers

  before = after;
  checktrend_quad(pair, {}, &cache, 12, 48);  // 12 .. 48: 24 .. 48 are known
  after = get_cache_stats();
  // 12, 16 and 20 are new; the seven lengths 24 .. 48 come from the first search, since window
  // keys do not depend on the bounds of a search.
  EXPECT_EQ(after.first - before.first, 3);
  EXPECT_EQ(after.second - before.second, 7);

  before = after;
  checktrend_quad(pair, {}, nullptr, 24, 96);
  checktrend_quad(pair, {}, nullptr, 24, 96);
  after = get_cache_stats();
  // Without a map nothing is remembered, so both searches fit all 19 windows.
  EXPECT_EQ(after.first - before.first, 38);
  EXPECT_EQ(after.second, before.second);
}

TEST(CheckTrendQuad, Failures) {
  const QZPair pair = pair_of(random_walk(40));
  EXPECT_THROW(checktrend_quad(pair, {}, nullptr, 1, 1), std::invalid_argument);  // a window of 0 rows
  EXPECT_THROW(checktrend_quad(pair, {}, nullptr), std::invalid_argument);        // the defaults -1, -1
  CoinCache cache;
  EXPECT_THROW(checktrend_quad(pair, {}, &cache, 2, 30), std::invalid_argument);
  // A search that throws leaves no entry behind, not even for the search itself.
  EXPECT_TRUE(cache.empty());
  const QZPair empty("ETH/BTC", 0);
  EXPECT_THROW(checktrend_quad(empty, {}, nullptr, 12, 48), std::out_of_range);
}

// Unlike the quadratic search, the linear one leaves out its upper end: 12 .. 48 stops at 44, and
// 48, 48 has no window.
TEST(CheckTrendLin, WindowTable) {
  struct Case {
    std::int64_t len_min, len_max, rows;
    std::vector<std::int64_t> windows;
  };
  // 47, 47 rounds its start down to 44, which is still below 47, so one window remains. With 17
  // rows the newest index 16 is the excluded end and only 12 is left; with 16 rows the end comes
  // down to 12 and nothing is.
  const std::vector<Case> cases{
      {12, 48, 200, steps(12, 44, 4)},
      {48, 48, 200, {}},
      {47, 47, 200, {44}},
      {12, 100, 30, steps(12, 24, 4)},
      {12, 100, 17, {12}},
      {12, 100, 16, {}},
      {12, 100, 5, {}},
  };
  for (const auto& c : cases) {
    const QZPair pair = pair_of(random_walk(static_cast<std::size_t>(c.rows)));
    CoinCache cache;
    const auto before = get_cache_stats();
    const TrendLin l = checktrend_lin(pair, {}, &cache, c.len_min, c.len_max);
    const auto after = get_cache_stats();
    // Keys carry the time of the window's first row: windows end one row
    // before the newest.
    EXPECT_EQ(window_lengths(cache, "l_", 0, c.rows - 1), c.windows)
        << c.len_min << "/" << c.len_max << "/" << c.rows;
    // The linear search stores windows only, with no entry for the search as a whole.
    EXPECT_EQ(cache.size(), c.windows.size());
    EXPECT_EQ(after.first - before.first, static_cast<std::int64_t>(c.windows.size()));
    EXPECT_EQ(after.second, before.second);
    if (c.windows.empty()) {
      EXPECT_EQ(l, TrendLin{});
    }
  }
  // The single window of 17 rows covers rows 4 to 15.
  CoinCache cache;
  checktrend_lin(pair_of(random_walk(17)), {}, &cache, 12, 100);
  EXPECT_TRUE(cache.contains("l_" + time_of(4) + "_12"));
}

TEST(CheckTrendLin, LineRisingToOneHundredExcludingTheNewestRow) {
  std::vector<double> prices(20);
  for (std::size_t i = 0; i < prices.size(); ++i) prices[i] = 100.0 - static_cast<double>(18 - i);
  prices.back() = 3.0;  // the newest candle plays no part
  CoinCache cache;
  // The end 16 is excluded, so only the window of 12 is fitted: rows 7 to 18, rising by 1 to the
  // price 100, which makes the trend 100 * 1 / 100.
  const TrendLin l = checktrend_lin(pair_of(prices), {}, &cache, 12, 16);
  EXPECT_NEAR(l.trend, 1.0, 1e-12);
  EXPECT_EQ(l.r2, 1.0);
  EXPECT_EQ(l.len, 12);

  prices.back() = 5000.0;
  CoinCache cache2;
  EXPECT_EQ(checktrend_lin(pair_of(prices), {}, &cache2, 12, 16), l);
  // The newest price must not reach the cached text either.
  EXPECT_EQ(cache2, cache);
}

TEST(CheckTrendLin, AgreesWithAFreshFitOfEveryWindow) {
  std::vector<double> prices = random_walk(450, 5);
  const TrendLin got = checktrend_lin(pair_of(prices), {}, nullptr, 20, 400);
  TrendLin want;
  for (std::int64_t n = 20; n < 400; n += 4) {
    // The extra - 1 drops the newest row, so y.back() is the price one candle back, which the
    // trend is divided by.
    const std::span<const double> y(prices.data() + prices.size() - 1 - n, static_cast<std::size_t>(n));
    std::vector<std::int64_t> x(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) x[static_cast<std::size_t>(i)] = i;
    const auto c = polyfit_positions(y, 1);
    const double r2 = r2_metric_lin(x, y, c);
    if (r2 >= want.r2) want = TrendLin{100.0 * c[0] / y.back(), r2, n};
  }
  EXPECT_EQ(got.len, want.len);
  EXPECT_NEAR(got.r2, want.r2, 1e-9);
  EXPECT_NEAR(got.trend, want.trend, 1e-9 * std::abs(want.trend));
}

TEST(CheckTrendLin, FlatPricesTakeTheLongestWindow) {
  const TrendLin flat = checktrend_lin(pair_of(std::vector<double>(60, 5.0)), {}, nullptr, 12, 48);
  // All windows tie at 1.0, and 44 is the last length before the excluded 48.
  EXPECT_EQ(flat.len, 44);
  EXPECT_EQ(flat.r2, 1.0);
  EXPECT_NEAR(flat.trend, 0.0, 1e-12);
}

TEST(CheckTrendLin, LengthsFromTheSettings) {
  const QZPair pair = pair_of(random_walk(100));
  const StratConfig config{{"len_min", "12"}, {"len_max", "48"}};
  EXPECT_EQ(checktrend_lin(pair, config, nullptr), checktrend_lin(pair, {}, nullptr, 12, 48));
  // Each length falls back to the settings on its own: here only len_max is read from them.
  EXPECT_EQ(checktrend_lin(pair, config, nullptr, 12), checktrend_lin(pair, {}, nullptr, 12, 48));
  EXPECT_THROW(checktrend_lin(pair, {{"len_min", "12"}}, nullptr), std::out_of_range);
  // Settings must be integer text; "12.0" is refused and not rounded.
  EXPECT_THROW(checktrend_lin(pair, {{"len_min", "12.0"}, {"len_max", "48"}}, nullptr), ConversionError);
  EXPECT_THROW(checktrend_lin(pair, {}, nullptr, 2, 48), std::invalid_argument);
}

// Here the trend comes first and r2 second, the reverse of a quadratic window entry. The bounds
// 12, 16 leave the single window 12, so one entry decides each case.
TEST(CheckTrendLin, CacheHitsMissesAndUnreadableEntries) {
  const QZPair pair = pair_of(random_walk(40));
  const std::string wkey = "l_" + time_of(39 - 12) + "_12";
  const TrendLin fitted = checktrend_lin(pair, {}, nullptr, 12, 16);
  struct Case {
    const char* what;
    std::string entry;
    std::int64_t fits, hits;
    std::optional<TrendLin> result;
  };
  const std::vector<Case> cases{
      {"r2 9", "0.5,9", 1, 0, std::nullopt},
      {"r2 nan", "0.5,nan", 1, 0, std::nullopt},
      {"trend -inf", "-inf,0.9", 1, 0, std::nullopt},
      {"trend then r2", "0.5,0.9", 0, 1, TrendLin{0.5, 0.9, 12}},
      {"more fields are ignored", "0.5,0.9,7", 0, 1, TrendLin{0.5, 0.9, 12}},
      {"no comma", "0.5", 1, 0, std::nullopt},
      {"not a number", "x,0.9", 1, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    CoinCache cache{{wkey, c.entry}};
    const auto before = get_cache_stats();
    EXPECT_EQ(checktrend_lin(pair, {}, &cache, 12, 16), c.result.value_or(fitted)) << c.what;
    const auto after = get_cache_stats();
    EXPECT_EQ(after.first - before.first, c.fits) << c.what;
    EXPECT_EQ(after.second - before.second, c.hits) << c.what;
    if (c.fits == 1) {
      EXPECT_EQ(split(cache.at(wkey), ",").size(), 2u) << c.what;
    }
  }

  // An empty map fills with one entry per window; the same search again fits nothing.
  CoinCache cache;
  auto before = get_cache_stats();
  const TrendLin once = checktrend_lin(pair, {}, &cache, 12, 36);
  auto after = get_cache_stats();
  // 12, 16, 20, 24, 28 and 32; the end 36 is excluded.
  EXPECT_EQ(cache.size(), 6u);
  EXPECT_EQ(after.first - before.first, 6);
  before = after;
  EXPECT_EQ(checktrend_lin(pair, {}, &cache, 12, 36), once);
  after = get_cache_stats();
  EXPECT_EQ(after.first, before.first);
  // With no search entry to answer, a repeat reads all six window entries and counts six hits.
  EXPECT_EQ(after.second - before.second, 6);
}

// ---- missing candles ----

constexpr double kGap = std::numeric_limits<double>::quiet_NaN();

// The prices as one layout holds them: the backtester's (a gap is 0.0) or
// the bot's live one (a gap is a candle that never came, -1.0).
QZPair in_layout(std::vector<double> prices, bool live) {
  // The live builder gets the NaN gaps as they are; the backtest layout needs them turned into 0.0
  // first.
  if (live) return PairBuilder("ETH/BTC").btc_usdt(1.0).prices(std::move(prices)).build_live();
  for (double& p : prices) p = std::isnan(p) ? 0.0 : p;
  return pair_of(std::move(prices));
}

// 0.1 % up on every candle: every window fits with r2 1.0 and a trend of
// about 0.1 % per candle.
std::vector<double> rising(std::size_t n) {
  std::vector<double> y(n);
  for (std::size_t i = 0; i < n; ++i) y[i] = 100.0 * std::pow(1.001, static_cast<double>(i));
  return y;
}

TEST(TrendSearches, AMissingCandleCountsAsAnUnchangedOne) {
  // One unchanged candle moves the prices after it by one candle's drift,
  // 0.1 %; the trend may move by as much, the sign and the fit's quality stay.
  constexpr double kDrift = 0.1;
  const std::vector<double> clean = rising(120);
  const TrendQuad quad_clean = checktrend_quad(pair_of(clean), {}, nullptr, 24, 96);
  const TrendLin lin_clean = checktrend_lin(pair_of(clean), {}, nullptr, 24, 96);
  ASSERT_NEAR(quad_clean.trend, 0.1, 0.001);
  // A line through a rising curve has about its average slope, which is below the slope at the
  // last price, so the linear trend gets a wider tolerance.
  ASSERT_NEAR(lin_clean.trend, 0.1, 0.005);

  struct Gap {
    const char* where;
    std::int64_t quad_row, lin_row;  // quadratic windows end at row 119, linear ones at 118
  };
  // Row 24 starts the longest quadratic window (119 - 96 + 1) and row 27 the longest linear one
  // (118 - 92 + 1). For those gaps the last known price lies outside the window.
  const std::vector<Gap> gaps{
      {"newest row", 119, 118}, {"one row back", 118, 117}, {"mid-window", 71, 70}, {"oldest row", 24, 27}};
  for (bool live : {false, true}) {
    for (const Gap& g : gaps) {
      const std::string what = std::string(g.where) + (live ? ", live" : ", backtest");
      std::vector<double> prices = clean;
      prices[static_cast<std::size_t>(g.quad_row)] = kGap;
      const TrendQuad q = checktrend_quad(in_layout(prices, live), {}, nullptr, 24, 96);
      EXPECT_NEAR(q.trend, quad_clean.trend, kDrift) << what;
      EXPECT_GT(q.trend, 0.0) << what;
      EXPECT_GT(q.r2, 0.9) << what;

      prices = clean;
      prices[static_cast<std::size_t>(g.lin_row)] = kGap;
      const TrendLin l = checktrend_lin(in_layout(prices, live), {}, nullptr, 24, 96);
      EXPECT_NEAR(l.trend, lin_clean.trend, kDrift) << what;
      EXPECT_GT(l.trend, 0.0) << what;
      EXPECT_GT(l.r2, 0.9) << what;
    }
    // The linear windows end before the newest row: a gap there changes nothing.
    std::vector<double> prices = clean;
    prices.back() = kGap;
    EXPECT_EQ(checktrend_lin(in_layout(prices, live), {}, nullptr, 24, 96), lin_clean);
  }
}

TEST(TrendSearches, RowsBeforeThePairsFirstPriceAreNeverFitted) {
  // 30 rows before the pair was listed, then 90 priced rows; the same 90
  // after 30 other prices give the same windows up to the longest that fits
  // in the priced rows (88 for both searches).
  const std::vector<double> listed = random_walk(90, 7);
  // The 20000.0 rows only give the second pair the same row count; they must never enter a fit.
  std::vector<double> late(30, kGap), known(30, 20000.0);
  late.insert(late.end(), listed.begin(), listed.end());
  known.insert(known.end(), listed.begin(), listed.end());
  for (bool live : {false, true}) {
    const QZPair pair = in_layout(late, live);
    const TrendQuad q = checktrend_quad(pair, {}, nullptr, 24, 96);
    // 90 priced rows have the newest index 89, which comes down to 88 in steps of 4. Both searches
    // span enough to step by 4, so they try the same windows.
    EXPECT_EQ(q, checktrend_quad(pair_of(known), {}, nullptr, 24, 88)) << live;
    EXPECT_LE(q.len, 88);
    const TrendLin l = checktrend_lin(pair, {}, nullptr, 24, 96);
    // 92 is the excluded end, so the longest window compared is again 88.
    EXPECT_EQ(l, checktrend_lin(pair_of(known), {}, nullptr, 24, 92)) << live;
    EXPECT_LE(l.len, 88);
  }

  // No price at all: nothing is fitted or counted; the empty search is cached.
  const QZPair none = in_layout(std::vector<double>(60, kGap), true);
  CoinCache cache;
  const auto before = get_cache_stats();
  EXPECT_EQ(checktrend_quad(none, {}, &cache, 24, 48), TrendQuad{});
  EXPECT_EQ(checktrend_lin(none, {}, &cache, 24, 48), TrendLin{});
  EXPECT_EQ(get_cache_stats(), before);
  // The one entry belongs to the quadratic search; the linear one stores nothing when it has no
  // window.
  ASSERT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.begin()->second, "0.0,0.0,0.0,0,0.0");
}

TEST(CheckTrendQuad, TheStepIsPartOfTheSearchKey) {
  // On 33 rows a long search 24 .. 96 is capped to 24 .. 32 and steps by 4; a
  // short search 24 .. 32 steps by 2: same bounds, other windows.
  const QZPair pair = pair_of(random_walk(33, 3));
  CoinCache cache;
  const TrendQuad capped = checktrend_quad(pair, {}, &cache, 24, 96);
  // Must run on the same map after the capped search: windows 24, 28 and 32 are then already
  // cached, and only 26 and 30 are fitted. Without the step in the key this call would return the
  // capped result.
  const TrendQuad narrow = checktrend_quad(pair, {}, &cache, 24, 32);
  EXPECT_TRUE(cache.contains("qs_" + time_of(32) + "_24_32_4"));
  EXPECT_TRUE(cache.contains("qs_" + time_of(32) + "_24_32_2"));
  const TrendQuad want = checktrend_quad(pair, {}, nullptr, 24, 32);
  EXPECT_EQ(narrow.len, want.len);
  EXPECT_NEAR(narrow.r2, want.r2, 1e-12);
  EXPECT_EQ(capped, checktrend_quad(pair, {}, nullptr, 24, 96));
}

}  // namespace
}  // namespace qz::quadreg
