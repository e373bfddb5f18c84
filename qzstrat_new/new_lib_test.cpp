/*
 * Checks the library functions of the new strategy directly: which windows the quadratic search
 * visits, how its cache entries are named, reused and repaired, and how orders merge. Candle times
 * are computed from the row number, so expected cache keys can be written out exactly. The fit and
 * hit counters and the debug level are shared by the process; the tests therefore measure counter
 * differences and put the level back after changing it.
 */
#include "qzstrat_new/new_lib.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "qzstrat_base/regression.h"
#include "testsupport/capture.h"
#include "testsupport/pair_builder.h"

namespace {

using qz::testing::PairBuilder;

// Start time and spacing of the candles as PairBuilder creates them; row r has the time kT0 + r *
// kH.
constexpr std::int64_t kT0 = PairBuilder::kStart;
constexpr std::int64_t kH = PairBuilder::kPeriod;
const qz::StratConfig kNoConfig;

std::string t(std::int64_t row) { return std::to_string(kT0 + row * kH); }

// Noisy rising USDT prices, so that r2 differs from window to window.
qz::QZPair noisy(int rows) {
  std::vector<double> p;
  p.reserve(static_cast<std::size_t>(rows));
  for (int i = 0; i < rows; ++i) p.push_back(100.0 + 0.3 * i + 2.0 * std::sin(i * 0.7));
  return PairBuilder("BTC/USDT").prices(p).build();
}

struct Counted {
  std::int64_t fits, hits;
};
// Runs `fn` and returns only what it added to the counters, so fits made by earlier tests do not
// matter.
template <class Fn>
Counted counted(Fn&& fn) {
  const auto [n0, o0] = qz::newstrat::get_cache_stats();
  fn();
  const auto [n1, o1] = qz::newstrat::get_cache_stats();
  return {n1 - n0, o1 - o0};
}

qz::TrendQuad quad(const qz::QZPair& pair, qz::CoinCache* cache, std::int64_t lo, std::int64_t hi) {
  return qz::newstrat::checktrend_quad(pair, kNoConfig, cache, lo, hi);
}

// ---- quadratic search ----

TEST(NewCheckTrendQuad, TenToThirtyVisitsEightToTwentyEightInStepsOfFour) {
  const qz::QZPair pair = noisy(100);
  qz::CoinCache cache;
  // The lower bound 10 rounds down to 8, and the windows 8, 12, 16, 20, 24 and 28 make six fits.
  const Counted c = counted([&] { quad(pair, &cache, 10, 30); });
  EXPECT_EQ(c.fits, 6);
  EXPECT_EQ(c.hits, 0);
  // The cache keeps the order of insertion, so this list also checks that windows run from short
  // to long. A window's key carries the time of the candle just before it, row 99 - n, and the
  // search's key the bounds as asked for, 10 and 30.
  std::vector<std::string> keys;
  for (const auto& [k, v] : cache) keys.push_back(k);
  const std::vector<std::string> expected = {"q_" + t(99 - 8) + "_8",   "q_" + t(99 - 12) + "_12",
                                             "q_" + t(99 - 16) + "_16", "q_" + t(99 - 20) + "_20",
                                             "q_" + t(99 - 24) + "_24", "q_" + t(99 - 28) + "_28",
                                             "qs_" + t(99) + "_10_30"};
  EXPECT_EQ(keys, expected);
}

TEST(NewCheckTrendQuad, BoundsAreRaisedAndCapped) {
  // In the last case the newest row 9 rounds down to 8 and caps the maximum below the shortest
  // window of 20. In the third, 20 to 48 in steps of 4 gives eight windows.
  struct Case {
    int rows;
    std::int64_t lo, hi;
    const char* sum_key_tail;
    std::int64_t fits;
  } cases[] = {
      {100, 10, 10, "_10_10", 1},  // len_max not above len_min: len_min twice, one window of 8
      {100, 12, 5, "_12_12", 1},
      {50, 20, 200, "_20_48", 8},  // capped to row 48 (idx 49 rounded down): windows 20..48
      {10, 20, 40, "_20_8", 0},    // fewer rows than the shortest window
  };
  for (const auto& c : cases) {
    const qz::QZPair pair = noisy(c.rows);
    qz::CoinCache cache;
    qz::TrendQuad r;
    const Counted n = counted([&] { r = quad(pair, &cache, c.lo, c.hi); });
    EXPECT_EQ(n.fits, c.fits) << c.rows << " " << c.lo << " " << c.hi;
    const std::string sum_key = "qs_" + t(c.rows - 1) + c.sum_key_tail;
    ASSERT_TRUE(cache.contains(sum_key)) << sum_key;
    // A search without any window still stores its all-zero result, under the capped bound.
    if (c.fits == 0) {
      EXPECT_EQ(r, qz::TrendQuad{});
      EXPECT_EQ(cache.at(sum_key), "0.0,0.0,0.0,0,0.0");
    }
  }
  // The longest capped window covers rows 2..49, its key the time of row 1.
  qz::CoinCache cache;
  quad(noisy(50), &cache, 20, 200);
  EXPECT_TRUE(cache.contains("q_" + t(1) + "_48"));
}

TEST(NewCheckTrendQuad, BestWindowMatchesAFreshFitOfIt) {
  const qz::QZPair pair = noisy(100);
  const qz::TrendQuad best = quad(pair, nullptr, 8, 60);
  ASSERT_GE(best.len, 8);
  std::vector<double> y;
  // The window ends with the newest candle, so a length of n covers rows 100 - n to 99.
  for (std::int64_t r = 100 - best.len; r < 100; ++r) y.push_back(pair.coinarray()(r, 2));
  const std::vector<double> c = qz::polyfit_positions(y, 2);
  std::vector<std::int64_t> x;
  for (std::int64_t k = 0; k < best.len; ++k) x.push_back(k);
  EXPECT_NEAR(best.r2, qz::r2_metric_quad(x, y, c), 1e-9);
  // The trend is a percentage of the newest price. `trend2` is the same measure for a length one
  // candle longer, while the curvature comes from the leading coefficient alone and is not divided
  // by the price.
  EXPECT_NEAR(best.trend, 100.0 * qz::qtrend(c[0], c[1], best.len) / y.back(), 1e-9);
  EXPECT_NEAR(best.trend2, 100.0 * qz::qtrend(c[0], c[1], best.len + 1) / y.back(), 1e-9);
  EXPECT_NEAR(best.curvature, 200.0 * c[0], 1e-9);
}

TEST(NewCheckTrendQuad, CacheHitsCountAndGiveTheFreshResult) {
  const qz::QZPair pair = noisy(100);
  qz::TrendQuad fresh;
  // Without a cache the windows 8 to 40 are all fitted, nine in number; this result is the
  // reference for the cached runs below.
  Counted c = counted([&] { fresh = quad(pair, nullptr, 8, 40); });
  EXPECT_EQ(c.fits, 9);
  EXPECT_EQ(c.hits, 0);

  qz::CoinCache cache;
  quad(pair, &cache, 8, 40);
  // The whole search's entry answers alone: no fit, no hit.
  qz::TrendQuad again;
  c = counted([&] { again = quad(pair, &cache, 8, 40); });
  EXPECT_EQ(c.fits, 0);
  EXPECT_EQ(c.hits, 0);
  EXPECT_EQ(again.len, fresh.len);
  EXPECT_DOUBLE_EQ(again.trend, fresh.trend);

  // Without it, every window is a hit.
  const std::string sum_key = "qs_" + t(99) + "_8_40";
  // Removing only the search's entry forces a walk through the windows, whose own entries are
  // still there.
  cache.erase(sum_key);
  c = counted([&] { again = quad(pair, &cache, 8, 40); });
  EXPECT_EQ(c.fits, 0);
  EXPECT_EQ(c.hits, 9);
  // Equality of the whole result shows that the window entries lose nothing against a fresh fit.
  EXPECT_EQ(again, fresh);

  // An unreadable search entry is a miss; a window entry of three fields is
  // fitted again and replaced by seven.
  cache.insert_or_assign(sum_key, "0.5,x");
  // Row 91 is 99 - 8, the candle before the window of 8.
  const std::string w8 = "q_" + t(91) + "_8";
  cache.insert_or_assign(w8, "1.0,2.0,3.0");
  c = counted([&] { again = quad(pair, &cache, 8, 40); });
  EXPECT_EQ(c.fits, 1);
  EXPECT_EQ(c.hits, 8);
  EXPECT_EQ(again, fresh);
  // Six commas mean seven fields for a window; four commas mean the five fields of a search
  // result.
  EXPECT_EQ(std::count(cache.at(w8).begin(), cache.at(w8).end(), ','), 6);
  EXPECT_EQ(std::count(cache.at(sum_key).begin(), cache.at(sum_key).end(), ','), 4);
}

// A newest close that is no price counts as the close before it; only a
// pair without any price has no trend.
TEST(NewCheckTrendQuad, NewestPriceNotPositiveReadsAsTheCloseBefore) {
  std::vector<double> p;
  p.reserve(30);
  for (int i = 0; i < 30; ++i) p.push_back(100.0 + 0.1 * i * i + std::sin(i));
  std::vector<double> carried = p;
  p.back() = 0.0;
  // Row 28 is the candle before the newest, so this copy spells out the price that the gap should
  // be read as.
  carried.back() = carried[28];
  qz::CoinCache cache_gap, cache_unchanged;
  const qz::TrendQuad r = quad(PairBuilder("BTC/USDT").prices(p).build(), &cache_gap, 8, 20);
  EXPECT_EQ(r, quad(PairBuilder("BTC/USDT").prices(carried).build(), &cache_unchanged, 8, 20));
  // Equal caches show that the windows were fitted on the carried price too, not just the final
  // result scaled by it.
  EXPECT_EQ(cache_gap, cache_unchanged);
  EXPECT_GT(r.r2, 0.0);
  EXPECT_GT(r.trend, 0.0);

  const std::vector<double> none(30, 0.0);
  EXPECT_EQ(quad(PairBuilder("BTC/USDT").prices(none).build(), nullptr, 8, 20), qz::TrendQuad{});
}

TEST(NewCheckTrendQuad, ShortLenMinAndEmptyPairAreErrors) {
  const qz::QZPair pair = noisy(40);
  try {
    quad(pair, nullptr, 3, 20);
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("len_min 3"), std::string::npos) << e.what();
  }
  EXPECT_THROW(quad(pair, nullptr, 0, 0), std::invalid_argument);
  // The bounds are valid here, so the call passes the length check and fails on the missing
  // candles.
  EXPECT_THROW(quad(PairBuilder("ETH/BTC").build(), nullptr, 8, 20), std::out_of_range);
}

// ---- order merging ----

qz::TradeOrder order(const char* pair, const char* type, double amount, double price = 0.0) {
  return qz::TradeOrder(pair, type, amount, price, -1.0, qz::TradeOrder::NOTHING);
}

std::string text(const qz::OrderList& l) {
  std::string s;
  for (const auto& o : l)
    s += o.orderpairname + " " + o.ordertype + " " + qz::Value(o.orderamount).to_text() + ";";
  return s;
}

// Besides adding and netting, the table fixes the odd cases. An earlier order for P is ignored
// once R stands last. Sides go by exact text: "Buy" after "buy" nets to 1.0 - 0.25 = 0.75, and two
// "Buy" orders cancel out. Negative amounts on the same side add up to -2.0.
TEST(NewAddOrder, Table) {
  struct Case {
    std::vector<qz::TradeOrder> list;
    qz::TradeOrder neworder;
    const char* result;
    const char* list_after;  // the caller's list afterwards
  } cases[] = {
      {{}, order("P", "buy", 1.0), "P buy 1.0;", "P buy 1.0;"},
      {{order("P", "buy", 1.0)}, order("P", "buy", 0.5), "P buy 1.5;", "P buy 1.5;"},
      {{order("P", "sell", 2.0)}, order("P", "buy", 0.5), "P sell 1.5;", "P sell 1.5;"},
      {{order("P", "sell", 0.5)}, order("P", "buy", 2.0), "P buy 1.5;", "P buy 1.5;"},
      {{order("P", "sell", 1.0)}, order("P", "buy", 1.0), "", "P sell 1.0;"},
      {{order("Q", "buy", 1.0), order("P", "sell", 1.0)},
       order("P", "buy", 1.0),
       "Q buy 1.0;",
       "Q buy 1.0;P sell 1.0;"},
      {{order("Q", "buy", 1.0), order("P", "buy", 1.0), order("R", "sell", 2.0)},
       order("P", "buy", 1.0),
       "Q buy 1.0;P buy 1.0;R sell 2.0;P buy 1.0;",
       "Q buy 1.0;P buy 1.0;R sell 2.0;P buy 1.0;"},
      {{order("P", "buy", 1.0)}, order("P", "Buy", 0.25), "P buy 0.75;", "P buy 0.75;"},
      {{order("P", "Buy", 1.0)}, order("P", "Buy", 1.0), "", "P Buy 1.0;"},
      {{order("P", "sell", -1.0)}, order("P", "sell", -1.0), "P sell -2.0;", "P sell -2.0;"},
      {{order("P", "sell", 0.0)}, order("P", "buy", 5.0), "P buy 5.0;", "P buy 5.0;"},
  };
  for (auto& c : cases) {
    // A fresh copy, because the call may change the list, and both the list and the returned value
    // are compared.
    qz::OrderList list = c.list;
    const qz::OrderList result = qz::newstrat::qz_addorder(list, c.neworder);
    EXPECT_EQ(text(result), c.result) << c.result;
    EXPECT_EQ(text(list), c.list_after) << c.result;
  }
}

TEST(NewAddOrder, KeepsTheFirstOrdersPriceAndPrintsNothingAtTheLibraryLevel) {
  qz::OrderList list{order("P", "sell", 0.5, 0.02)};
  const std::string out =
      qz::testing::stdout_of([&] { list = qz::newstrat::qz_addorder(list, order("P", "buy", 2.0, 0.03)); });
  EXPECT_EQ(out, "");
  ASSERT_EQ(list.size(), 1u);
  // The new order is larger and turns the side to buy, yet the price 0.02 of the order already in
  // the list stays, not 0.03.
  EXPECT_EQ(list[0].orderprice, 0.02);
  EXPECT_EQ(list[0].ordertype, "buy");
  EXPECT_EQ(qz::newstrat::dbg_module, 1);
}

TEST(NewAddOrder, TracesFromLevelFour) {
  // Resets the shared level in its destructor, so later tests start at level 1 even if this one
  // ends early.
  struct LevelGuard {
    ~LevelGuard() { qz::newstrat::dbg_module.set(1); }
  } guard;
  qz::newstrat::dbg_module.set(4);
  // Equal amounts on opposite sides take the cancelling path, so this also shows that merging on
  // the copy is traced.
  qz::OrderList list{order("P", "sell", 1.0)};
  const std::string out =
      qz::testing::stdout_of([&] { qz::newstrat::qz_addorder(list, order("P", "buy", 1.0)); });
  EXPECT_EQ(out,
            "DBG - combine two orders\n"
            "      old order: P / sell / 1.0\n"
            "      new order: P / buy / 1.0\n"
            "      combined order: --- (both orders extinct each other)\n");
}

}  // namespace
