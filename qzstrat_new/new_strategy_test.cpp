#include "qzstrat_new/new_strategy.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "qzhelper/convert.h"
#include "qzhelper/pyformat.h"
#include "qzstrat_new/new_lib.h"
#include "testsupport/capture.h"
#include "testsupport/new_config.h"
#include "testsupport/pair_builder.h"
#include "testsupport/settings_refusal.h"

namespace {

using qz::testing::PairBuilder;

std::string text_of(const qz::InfoStore& m, const char* key) { return std::get<std::string>(m.at(key)); }

// ---- object, schedule, settings, infos ----

TEST(NewStrategy, StartsEmpty) {
  qz::TradeNewStrategy s;
  EXPECT_EQ(s.cache_enabled, 0);
  EXPECT_TRUE(s.cache.empty());
  EXPECT_EQ(s.last_trendcheck_quad, 0);
  EXPECT_TRUE(s.range_index.rangeidx.empty());
  EXPECT_EQ(s.range_index.idxsize2keep, 24);
  EXPECT_EQ(s.range_index.idx_ema, 3);
  EXPECT_EQ(s.csvtrendfile, "cointrends.csv");
  EXPECT_TRUE(s.stratinfo.empty());
  EXPECT_TRUE(s.pairdata.empty());
  EXPECT_FALSE(s.timetable.has_value());
  EXPECT_EQ(s.range_cur, 0);
  EXPECT_EQ(s.range_cur_name, "side");
}

TEST(NewStrategy, ScheduleLooksBackAtLeastThreeSlowOscillatorPeriods) {
  struct Case {
    qz::Value kvo_slow;
    std::int64_t maxcandlecount;
  } cases[] = {{"40", 120}, {"33", 100}, {"34", 102}, {"0", 100}, {"-5", 100}, {" 40 ", 120}, {33.9, 100}};
  for (const auto& c : cases) {
    qz::TradeNewStrategy s;
    s.strat_loadconfigdict({{"kvo_slow", c.kvo_slow},
                            {"len_max", "100"},
                            {"candle_length", "1h"},
                            {"check_every4buy", "4h"},
                            {"check_every4sell", "1h"}});
    const qz::StratTimeTable tt = s.strat_getcrontab();
    EXPECT_EQ(tt.maxcandlecount, c.maxcandlecount) << c.kvo_slow.to_text();
    EXPECT_EQ(s.timetable->maxcandlecount, c.maxcandlecount);
    EXPECT_EQ(s.candleseconds, 3600);
    EXPECT_EQ(s.config.at("len_max"), qz::Value("100"));
  }
  for (const char* bad : {"40.0", "forty"}) {
    qz::TradeNewStrategy s;
    s.strat_loadconfigdict({{"kvo_slow", bad},
                            {"len_max", "100"},
                            {"candle_length", "1h"},
                            {"check_every4buy", "4h"},
                            {"check_every4sell", "1h"}});
    EXPECT_THROW(s.strat_getcrontab(), qz::ConversionError) << bad;
    EXPECT_FALSE(s.timetable.has_value());
  }
  qz::TradeNewStrategy empty;
  EXPECT_THROW(empty.strat_getcrontab(), std::out_of_range);
}

// The look-back is read before the schedule texts: with a bad len_max and a
// missing schedule text, the error names len_max.
TEST(NewStrategy, ScheduleNamesABadLookBackBeforeAMissingText) {
  qz::TradeNewStrategy s;
  s.strat_loadconfigdict(
      {{"kvo_slow", "40"}, {"len_max", "abc"}, {"candle_length", "1h"}, {"check_every4buy", "4h"}});
  try {
    s.strat_getcrontab();
    FAIL() << "no error";
  } catch (const qz::ConversionError& e) {
    EXPECT_NE(std::string(e.what()).find("len_max"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(s.timetable.has_value());
}

TEST(NewStrategy, Names) {
  qz::TradeNewStrategy s;
  const auto names = s.strat_getinfo("names");
  ASSERT_TRUE(names);
  EXPECT_EQ(text_of(*names, "name"), "New");
  EXPECT_EQ(text_of(*names, "details"), "Testing new ideas");
  EXPECT_FALSE(s.strat_getinfo("Names"));
  EXPECT_FALSE(s.strat_getinfo(""));
}

TEST(NewStrategy, BuySellOverview) {
  qz::TradeNewStrategy s;
  // No check has stored counts: the heading alone (and an entry without value).
  auto r = s.strat_getinfo("buysell");
  ASSERT_TRUE(r);
  EXPECT_EQ(text_of(*r, "text"), "Overview about buys and sells:\n");
  EXPECT_TRUE(std::get<qz::BuySellCounts>(r->at("buysell")).empty());
  EXPECT_TRUE(s.stratinfo.contains("buysell"));

  s.strat_addinfo("buysell", qz::BuySellCounts{{"a,b", 3}, {"c,d", 1}});
  r = s.strat_getinfo("buysell");
  EXPECT_EQ(text_of(*r, "text"), "Overview about buys and sells:\na,b: 3\nc,d: 1\n");

  // "show" is the store itself.
  EXPECT_EQ(s.strat_getinfo("show")->size(), s.stratinfo.size());
  s.strat_createinfos(*std::make_unique<qz::PairDict>());
  EXPECT_TRUE(s.stratinfo.empty());
}

TEST(NewStrategy, LoadConfigDictChecksTheMa3Lengths) {
  qz::TradeNewStrategy s;
  s.strat_loadconfigdict({{"cache_enable", "Yes"}});
  EXPECT_EQ(s.cache_enabled, 0);
  s.strat_loadconfigdict({{"cache_enable", "yes"}});
  EXPECT_EQ(s.cache_enabled, 1);
  s.strat_loadconfigdict({{"len_max", "abc"}});  // unnoticed without ma3_long
  EXPECT_EQ(s.cache_enabled, 1);

  EXPECT_THROW(s.strat_loadconfigdict({{"ma3_long", "50"}}), std::out_of_range);    // no ema_long
  EXPECT_EQ(s.config.at("ma3_long"), qz::Value("50"));                              // merged all the same
  EXPECT_THROW(s.strat_loadconfigdict({{"ema_long", "20"}}), qz::ConversionError);  // len_max "abc"
  EXPECT_NO_THROW(s.strat_loadconfigdict({{"len_max", "100"}}));
  EXPECT_THROW(s.strat_loadconfigdict({{"ma3_long", "5.5"}}), qz::ConversionError);
}

TEST(NewStrategy, ClearKeepsSettingsAndCache) {
  qz::TradeNewStrategy s;
  s.strat_loadconfigdict({{"cache_enable", "yes"}});
  qz::TrendCache wc;
  wc["ETH/BTC"]["q_1_4"] = "x";
  s.set_cache(wc);
  s.range_index.addrangeindex(1.0, 0.0);
  s.range_index.idxsize2keep = 5;
  s.last_trendcheck_quad = 77;
  s.range_cur = -2;
  s.range_cur_name = "badbear";
  s.strat_addinfo("x", std::string("y"));
  s.strat_clearstrat();
  EXPECT_TRUE(s.range_index.rangeidx.empty());
  EXPECT_EQ(s.range_index.idxsize2keep, 24);
  EXPECT_EQ(s.last_trendcheck_quad, 0);
  EXPECT_EQ(s.range_cur, 0);
  EXPECT_EQ(s.range_cur_name, "side");
  EXPECT_TRUE(s.stratinfo.empty());
  EXPECT_EQ(s.cache_enabled, 1);
  EXPECT_EQ(s.get_cache().at("ETH/BTC").at("q_1_4"), "x");
}

TEST(NewStrategy, PassesHandBackWhatTheyGet) {
  qz::TradeNewStrategy s;
  qz::PairDict pairs;
  qz::OrderList orders{qz::TradeOrder("ETH/BTC", "buy", 1.0, 0.05, -1.0, 0),
                       qz::TradeOrder("LTC/BTC", "sell", 2.0, 0.004, -1.0, 0)};
  qz::BuySellCounts counts{{"a,b", 1}};
  const qz::OrderList before = orders;
  EXPECT_EQ(s.strat_execute_sell(pairs, 500.0, 0.1, orders, counts, nullptr), 500.0);
  EXPECT_EQ(s.strat_execute_buy(pairs, 500.0, 0.1, 3, 250.0, orders, counts, nullptr), 500.0);
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[1].orderamount, before[1].orderamount);
  EXPECT_EQ(counts.size(), 1u);
  s.strat_initbacktest(pairs);
}

// ---- parameter listing ----

TEST(NewStrategy, ListingHasThirtySixLines) {
  qz::TradeNewStrategy s;
  s.strat_loadconfigdict(qz::testing::new_config());
  std::ostringstream out;
  s.strat_printparams(out);
  EXPECT_EQ(out.str(),
            "Base Parameters:\n"
            "- strategy            = new\n"
            "- len_min             = 8\n"
            "- len_max             = 16\n"
            "- len_short_min       = 4\n"
            "- len_short_max       = 12\n"
            "- trend_short_min_r2     = 0.6\n"
            "- trend_short_drop_limit = -1.0\n"
            "- skip_candles4buy    = 1\n"
            "- skip_candles4sell   = 3\n"
            "Parameters for market ranges:\n"
            "- market_bull_trend   : 0.11\n"
            "- bull_maxcoins       = 3\n"
            "- market_side_trend   = -0.12\n"
            "- side_maxcoins       = 5\n"
            "- market_bear_trend   = -0.5\n"
            "- bear_maxcoins       = 2\n"
            "Parameters for all indicators:\n"
            "- roof_min            = 0.7\n"
            "- roof_max            = 1.3\n"
            "- ema_use             = yes\n"
            "- ema_fast            = 9\n"
            "- ema_slow            = 21\n"
            "- osc_type            = kvo\n"
            "- osc_candles         = 6\n"
            "- kvo_slow            = 4\n"
            "- kvo_fast_factor     = 0.5\n"
            "- kvo_signal          = 13\n"
            "- kvo_mindiff         = 0.02\n"
            "- bb_sma              = 20\n"
            "- bb_minwidth         = 0.03\n"
            "- bb_sma_trend_bull   = 0.15\n"
            "- bb_sma_trend_bear   = -0.16\n"
            "- bb_sma_trend_candlecount = 10\n"
            "Parameters for StopLoss:\n"
            "- sl_usage            = no\n");
}

TEST(NewStrategy, ListingStopsAtAMissingKey) {
  qz::TradeNewStrategy s;
  qz::StratConfig cfg = qz::testing::new_config();
  cfg.erase("len_short_max");
  s.strat_loadconfigdict(cfg);
  std::ostringstream out;
  try {
    s.strat_printparams(out);
    FAIL() << "no error";
  } catch (const std::out_of_range& e) {
    EXPECT_NE(std::string(e.what()).find("len_short_max"), std::string::npos) << e.what();
  }
  EXPECT_EQ(out.str(),
            "Base Parameters:\n- strategy            = new\n- len_min             = 8\n"
            "- len_max             = 16\n- len_short_min       = 4\n");
}

// ---- quadratic refresh ----

qz::PairDict pairs_at(std::int64_t start, std::int64_t period, int rows = 40) {
  std::vector<double> up, down;
  for (int i = 0; i < rows; ++i) {
    up.push_back(100.0 + 0.5 * i + 0.01 * i * i);
    down.push_back(0.05 - 0.0001 * i);
  }
  qz::PairDict pairs;
  pairs.insert_or_assign("BTC/USDT", PairBuilder("BTC/USDT").prices(up).start(start).period(period).build());
  pairs.insert_or_assign("ETH/BTC", PairBuilder("ETH/BTC").prices(down).start(start).period(period).build());
  return pairs;
}

struct QuadRefresh : ::testing::Test {
  qz::TradeNewStrategy s;
  void SetUp() override {
    qz::StratConfig cfg = qz::testing::new_config();
    cfg.insert_or_assign("candle_length", "5m");
    cfg.insert_or_assign("check_every4buy", "5m");
    cfg.insert_or_assign("check_every4sell", "5m");
    s.strat_loadconfigdict(cfg);
    s.strat_getcrontab();
  }
};

TEST_F(QuadRefresh, GateIsAFifthOfACandleEitherWay) {
  qz::PairDict pairs = pairs_at(PairBuilder::kStart, 300);
  const std::int64_t now = pairs.begin()->second.getlastprices().time;
  struct Case {
    std::int64_t last_minus_now;
    bool refreshes;
  } cases[] = {{-60, false}, {-61, true}, {60, false}, {61, true}, {0, false}};
  for (const auto& c : cases) {
    s.strat_clearstrat();
    s.last_trendcheck_quad = now + c.last_minus_now;
    s.calc_trends_quad(pairs);
    EXPECT_EQ(s.strat_getpairdata("ETH/BTC").has_value(), c.refreshes) << c.last_minus_now;
    EXPECT_EQ(s.last_trendcheck_quad, c.refreshes ? now : now + c.last_minus_now);
  }
}

TEST_F(QuadRefresh, StoresTheSearchOfEveryPairOncePerCandle) {
  qz::PairDict pairs = pairs_at(PairBuilder::kStart, 300);
  s.config.insert_or_assign("len_max", "6");  // below len_min: len_min both ways
  const auto [n0, o0] = qz::newstrat::get_cache_stats();
  s.calc_trends_quad(pairs);
  const auto [n1, o1] = qz::newstrat::get_cache_stats();
  EXPECT_EQ(n1 - n0, 2);  // one window of 8 per pair
  const qz::StratPairData eth = *s.strat_getpairdata("ETH/BTC");
  ASSERT_TRUE(eth.trend_q);
  EXPECT_EQ(*eth.trend_q, qz::newstrat::checktrend_quad(pairs.at("ETH/BTC"), s.config, nullptr, 8, 8));
  EXPECT_FALSE(eth.trend_l);
  EXPECT_TRUE(s.cache.empty());  // caching off: the cache is not touched

  // The second check of the same candle does nothing.
  s.pairdata.clear();
  s.calc_trends_quad(pairs);
  EXPECT_TRUE(s.pairdata.empty());
}

TEST_F(QuadRefresh, CreatesEachPairsCacheWhenCachingIsOn) {
  qz::PairDict pairs = pairs_at(PairBuilder::kStart, 300);
  s.strat_loadconfigdict({{"cache_enable", "yes"}});
  s.calc_trends_quad(pairs);
  ASSERT_TRUE(s.cache.contains("BTC/USDT"));
  ASSERT_TRUE(s.cache.contains("ETH/BTC"));
  EXPECT_TRUE(s.cache.at("ETH/BTC").contains(
      "qs_" + std::to_string(pairs.at("ETH/BTC").getlastprices().time) + "_8_16"));
}

TEST_F(QuadRefresh, DebugLineForHeldPairsFromLevelTwo) {
  qz::PairDict pairs = pairs_at(PairBuilder::kStart, 300);
  pairs.at("ETH/BTC").setamount(1.5);
  pairs.at("ETH/BTC").allowbuy = false;
  s.setdebug(qz::Value(2));
  const std::string out = qz::testing::stdout_of([&] { s.calc_trends_quad(pairs); });
  const qz::TrendQuad q = *s.strat_getpairdata("ETH/BTC")->trend_q;
  EXPECT_EQ(out,
            qz::pyfmt("  - owning  1.5000 ETH/BTC: trend {0:4.2f}, len {1:d}, r2 {2:5.3f} (allowed: 0)\n",
                      q.trend, q.len, q.r2));
}

TEST_F(QuadRefresh, ErrorsLeaveTheLastRefreshAsItWas) {
  qz::PairDict empty;
  EXPECT_THROW(s.calc_trends_quad(empty), std::invalid_argument);
  qz::PairDict pairs = pairs_at(PairBuilder::kStart, 300);
  s.config.erase("len_min");
  EXPECT_THROW(s.calc_trends_quad(pairs), std::out_of_range);
  EXPECT_EQ(s.last_trendcheck_quad, 0);
  qz::TradeNewStrategy unscheduled;
  EXPECT_THROW(unscheduled.calc_trends_quad(pairs), std::logic_error);
}

// Settings a run cannot work with are refused when loaded, naming key and
// value: the pairs' quadratic search needs len_min from 4, the range coins'
// lines a window below len_max, and a listed stop distance lies below 0.
TEST(NewStrategy, SettingsThatCannotRunAreRefusedNamingKeyAndValue) {
  const qz::TradeNewStrategy strat;
  const qz::StratConfig set = qz::testing::new_config();
  qz::testing::expect_refusals(strat, set,
                               {
                                   {"sl_side_sl", "-3", "ok"},
                                   {"len_min", "3", "len_min=3"},
                                   {"len_max", "8", "len_max=8"},
                                   {"len_short_min", "3", "len_short_min=3"},
                                   {"sl_side_sl", "3", "sl_side_sl=3"},
                               });
}

}  // namespace
