#include "qzstrat_ma3/ma3_strategy.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "qzhelper/clock.h"
#include "qzhelper/convert.h"
#include "qzhelper/exceptions.h"
#include "qzstrat_ma3/ma3_lib.h"
#include "testsupport/capture.h"
#include "testsupport/fakes.h"
#include "testsupport/ma3_config.h"
#include "testsupport/pair_builder.h"
#include "testsupport/settings_refusal.h"
#include "testsupport/tempdir.h"

namespace {

using qz::testing::PairBuilder;

TEST(Ma3Strategy, ConstructionState) {
  qz::TradeMA3Strategy s;
  EXPECT_TRUE(s.pairdata.empty());
  EXPECT_TRUE(s.stratinfo.empty());
  EXPECT_TRUE(s.get_cache().empty());
  EXPECT_EQ(s.cache_enabled, 0);
  EXPECT_EQ(s.last_trendcheck_lin, 0);
  EXPECT_EQ(s.lastcheck_buy, 0);
  EXPECT_EQ(s.lastcheck_sell, 0);
  EXPECT_EQ(s.dbg_module, 0);
  EXPECT_EQ(s.s_range, "none");
  EXPECT_EQ(s.range_cur, 0);
  EXPECT_EQ(s.range_cur_name, "side");
  EXPECT_EQ(qz::ma3::dbg_module, 1);
  EXPECT_EQ(s.strat_name(), "ma3");
}

TEST(Ma3Strategy, ClearingKeepsSettingsAndCache) {
  qz::TradeMA3Strategy s;
  s.strat_loadconfigdict({{"cache_enable", "yes"}, {"len_max", "40"}});
  s.get_cache()["ETH/BTC"].insert_or_assign("l_1_4", "0.0,1,2.0");
  s.strat_setpairdata("ETH/BTC", {});
  s.strat_addinfo("show_prices", std::string("x"));
  s.last_trendcheck_lin = s.lastcheck_buy = s.lastcheck_sell = 99;
  s.range_cur = -2;
  s.range_cur_name = "badbear";
  s.strat_clearstrat();
  EXPECT_TRUE(s.pairdata.empty());
  EXPECT_TRUE(s.stratinfo.empty());
  EXPECT_EQ(s.get_cache().size(), 1u);
  EXPECT_EQ(s.cache_enabled, 1);
  EXPECT_EQ(s.config.size(), 2u);
  EXPECT_EQ(s.last_trendcheck_lin + s.lastcheck_buy + s.lastcheck_sell, 0);
  EXPECT_EQ(s.range_cur, 0);
  EXPECT_EQ(s.range_cur_name, "side");
}

TEST(Ma3Strategy, InfoSelectors) {
  qz::TradeMA3Strategy s;
  auto names = s.strat_getinfo("names");
  ASSERT_TRUE(names);
  EXPECT_EQ(std::get<std::string>(names->at("name")), "MA3");
  EXPECT_EQ(std::get<std::string>(names->at("details")), "Trading by Moving Averages V3");
  for (const char* other : {"Names", "", "buy"}) EXPECT_FALSE(s.strat_getinfo(other)) << other;

  auto empty = s.strat_getinfo("buysell");
  EXPECT_EQ(std::get<std::string>(empty->at("text")), "Overview about buys and sells:\n");
  s.strat_addinfo("buysell", qz::BuySellCounts{{"bull,sell_osc", 3}, {",sl", 1}});
  auto overview = s.strat_getinfo("buysell");
  EXPECT_EQ(std::get<std::string>(overview->at("text")),
            "Overview about buys and sells:\nbull,sell_osc: 3\n,sl: 1\n");
  s.strat_addinfo("show_prices", std::string("p"));
  EXPECT_EQ(s.strat_getinfo("show")->size(), 2u);
}

TEST(Ma3Strategy, TimeTableFromTheSettings) {
  qz::TradeMA3Strategy s;
  s.strat_loadconfigdict(qz::testing::ma3_config());
  const qz::StratTimeTable tt = s.strat_getcrontab();
  EXPECT_EQ(tt.candleseconds, 3600);
  EXPECT_EQ(tt.checkeveryseconds4buy, 14400);
  EXPECT_EQ(tt.maxcandlecount, 40);
  EXPECT_EQ(s.candleseconds, 3600);
  s.strat_loadconfigdict({{"len_max", "40.5"}, {"candle_length", "4h"}});
  EXPECT_THROW(s.strat_getcrontab(), qz::ConversionError);
  EXPECT_EQ(s.timetable->candlelength, "1h");  // the earlier table stays
}

TEST(Ma3Strategy, CacheSwitchFollowsTheMergedSettings) {
  qz::TradeMA3Strategy s;
  s.strat_loadconfigdict({{"cache_enable", "yes"}});
  EXPECT_EQ(s.cache_enabled, 1);
  s.strat_loadconfigdict({{"equity", 1000.0}});
  EXPECT_EQ(s.cache_enabled, 1);
  for (qz::Value v : {qz::Value("Yes"), qz::Value("yes "), qz::Value(1)}) {
    s.strat_loadconfigdict({{"cache_enable", v}});
    EXPECT_EQ(s.cache_enabled, 0);
  }
}

// The strategy works in the cache it was handed: entries the trend refresh
// adds are in that cache.
TEST(Ma3Strategy, HandedOverCacheIsTheOneFilled) {
  qz::TradeMA3Strategy s;
  s.strat_loadconfigdict(qz::testing::ma3_config());
  s.strat_loadconfigdict({{"cache_enable", "yes"}});
  s.strat_setrangecoins("BTC/USDT");
  qz::TrendCache handed;
  handed["BTC/USDT"].insert_or_assign("keep", "1");
  s.set_cache(std::move(handed));
  qz::PairDict pairs;
  std::vector<double> p;
  p.reserve(60);
  for (int i = 0; i < 60; ++i) p.push_back(100.0 + i);
  pairs.insert_or_assign("BTC/USDT", PairBuilder("BTC/USDT").prices(p).build());
  pairs.insert_or_assign("ETH/BTC", PairBuilder("ETH/BTC").prices(std::vector<double>(60, 0.05)).build());
  s.calc_trends_lin(pairs);
  const qz::TrendCache& cache = s.get_cache();
  EXPECT_TRUE(cache.at("BTC/USDT").contains("keep"));
  EXPECT_GT(cache.at("BTC/USDT").size(), 1u);
  EXPECT_GT(cache.at("ETH/BTC").size(), 0u);
}

TEST(Ma3Strategy, BacktestPreparationComputesTheIndicators) {
  qz::TradeMA3Strategy s;
  s.strat_loadconfigdict(qz::testing::ma3_config());
  qz::PairDict pairs;
  pairs.insert_or_assign("BTC/USDT", PairBuilder("BTC/USDT").prices({1.0, 2.0, 3.0}).build());
  s.strat_initbacktest(pairs);
  EXPECT_EQ(s.pairdata.at("BTC/USDT").indicators->size(), 3u);
  EXPECT_THROW(s.strat_execute(pairs, "sell"), std::logic_error);
}

// The strategy loads its settings with the base's loaders: a settings file
// replaces them as a whole, and a file that does not load ends the program.
TEST(Ma3Strategy, SettingsFile) {
  qz::testing::TempDir dir;
  qz::testing::RecordingSleeper sleeper;
  qz::ScopedDefaultSleeper guard(&sleeper);
  qz::TradeMA3Strategy s;
  s.strat_loadconfigdict({{"equity", 1000.0}, {"cache_enable", "yes"}});
  s.strat_loadconfigfile(
      dir.write("ma3.json", "{\"len_max\": \"40\",  # windows\n \"cache_enable\": \"no\"}\n").string());
  EXPECT_FALSE(s.config.contains("equity"));
  EXPECT_EQ(s.config.at("len_max"), qz::Value("40"));
  EXPECT_EQ(s.cache_enabled, 1);  // until the next merge

  const std::string broken = dir.write("broken.json", "{\"a\": \"x # y\"}\n").string();
  std::optional<int> code;
  const std::string out = qz::testing::stdout_of([&] {
    try {
      s.strat_loadconfigfile(broken);
    } catch (const qz::ExitRequest& e) {
      code = e.code;
    }
  });
  EXPECT_EQ(code, 1);
  EXPECT_NE(out.find("\nError in config '" + broken + "' - check syntax (commas, brackets, ...!) ..."),
            std::string::npos);
  EXPECT_EQ(sleeper.calls, (std::vector<double>{5}));
  EXPECT_EQ(s.config.at("len_max"), qz::Value("40"));
}

// Settings a run cannot work with are refused when loaded, naming key and
// value. The MA3 searches start short bounds at 4 candles, but a len_max
// below the first window gives none; the indicator windows keep their least
// lengths.
TEST(Ma3Strategy, SettingsThatCannotRunAreRefusedNamingKeyAndValue) {
  const qz::TradeMA3Strategy strat;
  qz::StratConfig set = qz::testing::ma3_config();
  set.insert_or_assign("sl_loss", "-5");
  // The fixture's listing texts; the buy pass reads whole numbers there.
  for (const char* key : {"bull_allcoins", "side_allcoins", "bear_allcoins"}) set.insert_or_assign(key, "2");
  qz::testing::expect_refusals(strat, set,
                               {
                                   {"sl_loss", "-5", "ok"},
                                   {"bull_allcoins", "yes", "bull_allcoins=yes"},
                                   {"len_short_min", "3", "ok"},
                                   {"len_min", "0", "ok"},
                                   {"len_short_max", "4", "len_short_max=4"},
                                   {"ma3_short", "1", "ma3_short=1"},
                                   {"bb_sma", "1", "bb_sma=1"},
                                   {"roof_max", "0", "roof_max=0"},
                                   {"coin_bull_candlecount_s", "0", "coin_bull_candlecount_s=0"},
                                   {"sl_candlecount", "2", "sl_candlecount=2"},
                                   {"sl_loss", "5", "sl_loss=5"},
                                   {"coin_bull_osc_type", "RSI", "coin_bull_osc_type=RSI"},
                                   {"coin_side_osc_type", "stochrsi", "ok"},
                                   {"side_osc_buy_type", "sideways", "side_osc_buy_type=sideways"},
                                   {"bull_osc_sell_type", "off", "ok"},
                                   {"vfi_min", "nan", "vfi_min=nan"},
                               });
}

}  // namespace
