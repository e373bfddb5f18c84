#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "qzhelper/convert.h"
#include "qzstrat_quadreg/quadreg_lib.h"
#include "qzstrat_quadreg/quadreg_strategy.h"
#include "testsupport/quadreg_config.h"
#include "testsupport/settings_refusal.h"

namespace {

using qz::TradeQuadRegStrategy;

TEST(QuadRegStrategy, ANewObjectIsEmptyQuietAndUncached) {
  TradeQuadRegStrategy strat;
  EXPECT_TRUE(strat.config.empty());
  EXPECT_TRUE(strat.stratinfo.empty());
  EXPECT_TRUE(strat.pairdata.empty());
  EXPECT_EQ(strat.getdebug(), 0);
  EXPECT_TRUE(strat.cache.empty());
  EXPECT_EQ(strat.cache_enabled, 0);
  EXPECT_EQ(strat.last_trendcheck_quad, 0);
  EXPECT_EQ(strat.csvtrendfile, "cointrends.csv");
  EXPECT_FALSE(strat.timetable.has_value());
  EXPECT_EQ(strat.range_cur, 0);
  EXPECT_EQ(strat.range_cur_name, "side");
}

TEST(QuadRegStrategy, TwoObjectsKeepTheirOwnStateAndRange) {
  TradeQuadRegStrategy a, b;
  a.strat_loadconfigdict({{"cache_enable", "yes"}});
  a.strat_addinfo("show_prices", std::string("x"));
  a.range_cur = -2;
  a.range_cur_name = "badbear";
  EXPECT_TRUE(b.config.empty());
  EXPECT_TRUE(b.stratinfo.empty());
  EXPECT_EQ(b.cache_enabled, 0);
  EXPECT_EQ(b.range_cur, 0);
  EXPECT_EQ(b.range_cur_name, "side");
}

TEST(QuadRegStrategy, AClearedObjectStartsTheNextRunAsANewOne) {
  TradeQuadRegStrategy strat;
  strat.strat_loadconfigdict({{"cache_enable", "yes"}});
  strat.cache["ETH/BTC"]["q_1_4"] = "1,2,3,4";
  strat.last_trendcheck_quad = 1700000000;
  strat.range_cur = -2;
  strat.range_cur_name = "badbear";
  strat.strat_setrange(-2, "badbear", qz::RangeTrends{-1.0, 0.5, -2.0, 0.6});
  strat.strat_setpairdata("BTC/USDT", qz::StratPairData{});

  strat.strat_clearstrat();
  const TradeQuadRegStrategy fresh;
  EXPECT_EQ(strat.last_trendcheck_quad, fresh.last_trendcheck_quad);
  EXPECT_EQ(strat.range_cur, fresh.range_cur);
  EXPECT_EQ(strat.range_cur_name, fresh.range_cur_name);
  EXPECT_EQ(strat.strat_getrange(), fresh.strat_getrange());
  EXPECT_TRUE(strat.pairdata.empty());
  EXPECT_EQ(strat.cache.at("ETH/BTC").at("q_1_4"), "1,2,3,4");
  EXPECT_EQ(strat.cache_enabled, 1);
}

TEST(QuadRegStrategy, SetdebugChangesTheObjectsLevelOnly) {
  TradeQuadRegStrategy strat;
  strat.setdebug(7);
  EXPECT_EQ(strat.getdebug(), 7);
  EXPECT_EQ(qz::quadreg::dbg_module, 1);
  try {
    strat.setdebug("x");
    ADD_FAILURE() << "a level without a number was taken";
  } catch (const qz::ConversionError& e) {
    EXPECT_NE(std::string(e.what()).find("debug_qzstrat_quadreg"), std::string::npos) << e.what();
  }
  EXPECT_EQ(strat.getdebug(), 0);
}

TEST(QuadRegStrategy, CrontabBuildsAndKeepsTheTimeTable) {
  TradeQuadRegStrategy strat;
  strat.strat_loadconfigdict(
      {{"candle_length", "1h"}, {"check_every4buy", "4h"}, {"check_every4sell", "1h"}, {"len_max", "800"}});
  const qz::StratTimeTable tt = strat.strat_getcrontab();
  EXPECT_EQ(tt.candleseconds, 3600);
  EXPECT_EQ(tt.checkeveryseconds4buy, 14400);
  EXPECT_EQ(tt.checkeveryseconds4sell, 3600);
  EXPECT_EQ(tt.maxcandlecount, 800);
  EXPECT_EQ(strat.candleseconds, 3600);
  ASSERT_TRUE(strat.timetable.has_value());
  EXPECT_EQ(strat.timetable->maxcandlecount, 800);

  // A later call with other settings replaces the stored table, not the returned one.
  strat.strat_loadconfigdict({{"candle_length", "15m"}, {"len_max", "100"}});
  strat.strat_getcrontab();
  EXPECT_EQ(strat.candleseconds, 900);
  EXPECT_EQ(tt.candleseconds, 3600);
}

TEST(QuadRegStrategy, CrontabRefusesABadLengthBeforeBuildingAnything) {
  TradeQuadRegStrategy strat;
  qz::StratConfig config = qz::testing::quadreg_config();
  config.insert_or_assign("len_max", "800.0");
  strat.strat_loadconfigdict(config);
  EXPECT_THROW(strat.strat_getcrontab(), qz::ConversionError);
  EXPECT_FALSE(strat.timetable.has_value());
  EXPECT_EQ(strat.candleseconds, 0);

  TradeQuadRegStrategy missing;
  missing.strat_loadconfigdict({{"candle_length", "1h"}, {"check_every4buy", "1h"}, {"len_max", "8"}});
  EXPECT_THROW(missing.strat_getcrontab(), std::out_of_range);
}

TEST(QuadRegStrategy, GetinfoNamesAndUnknownSelectors) {
  TradeQuadRegStrategy strat;
  auto names = strat.strat_getinfo("names");
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(std::get<std::string>(names->at("name")), "QuadReg");
  EXPECT_EQ(std::get<std::string>(names->at("details")), "Trading by quadratic regression curves");
  EXPECT_EQ(names->size(), 2u);
  for (const char* other : {"Names", "BUYSELL", "", "show "}) {
    EXPECT_FALSE(strat.strat_getinfo(other).has_value()) << other;
  }
}

TEST(QuadRegStrategy, GetinfoBuysellListsTheCountsUnderTheHeading) {
  TradeQuadRegStrategy strat;
  auto empty = strat.strat_getinfo("buysell");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(std::get<std::string>(empty->at("text")), "Overview about buys and sells:\n");
  EXPECT_TRUE(std::get<qz::BuySellCounts>(empty->at("buysell")).empty());
  // Asking leaves an empty entry in the store, as a check looking for counts does.
  ASSERT_TRUE(strat.stratinfo.contains("buysell"));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(strat.stratinfo.at("buysell")));

  strat.strat_addinfo("buysell", qz::BuySellCounts{{"buy_bull,sell_bull", 3}, {"buy_side,sell_sl", 1}});
  auto full = strat.strat_getinfo("buysell");
  EXPECT_EQ(std::get<std::string>(full->at("text")),
            "Overview about buys and sells:\nbuy_bull,sell_bull: 3\nbuy_side,sell_sl: 1\n");
  EXPECT_EQ(std::get<qz::BuySellCounts>(full->at("buysell")).at("buy_side,sell_sl"), 1);
}

TEST(QuadRegStrategy, GetinfoShowReturnsTheInfoStore) {
  TradeQuadRegStrategy strat;
  strat.strat_addinfo("show_prices", std::string("prices"));
  auto show = strat.strat_getinfo("show");
  ASSERT_TRUE(show.has_value());
  EXPECT_EQ(*show, strat.stratinfo);
}

// Settings a run cannot work with are refused when loaded, naming key and
// value: stop distances not below the high, a stop-loss parabola through
// fewer than 3 closes, window bounds whose first window is too short for its
// fit (len_short_min 3 leaves the parabola a window of 2 closes and the line
// one of 0) or that give no window (the line with len_max = len_min).
TEST(QuadRegStrategy, SettingsThatCannotRunAreRefusedNamingKeyAndValue) {
  const TradeQuadRegStrategy strat;
  qz::StratConfig set = qz::testing::quadreg_config();
  set.insert_or_assign("sl_loss", "-5");
  set.insert_or_assign("sl_side_sl", "-3");
  qz::testing::expect_refusals(strat, set,
                               {
                                   {"sl_loss", "-5", "ok"},
                                   {"len_short_min", "3", "len_short_min=3"},
                                   {"len_short_min", "2", "len_short_min=2"},
                                   {"len_min", "0", "len_min=0"},
                                   {"len_max", "8", "len_max=8"},
                                   {"len_max", "4.0", "len_max=4.0"},
                                   {"sl_loss", "5", "sl_loss=5"},
                                   {"sl_loss", "0", "sl_loss=0"},
                                   {"sl_loss", "5%", "sl_loss=5%"},
                                   {"sl_side_sl", "3", "sl_side_sl=3"},
                                   {"sl_candlecount", "2", "sl_candlecount=2"},
                                   {"sl_candlecount", "3", "ok"},
                                   {"bull_trend_min_r2", "nan", "bull_trend_min_r2=nan"},
                                   {"check_every4buy", "30m", "check_every4buy=30m"},
                               });
}

}  // namespace
