// The strategy object, its listing and the frame of a check.
#include "qzstrat_rebal/rebal_strategy.h"

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qzhelper/convert.h"
#include "testsupport/capture.h"
#include "testsupport/rebal_check_fixture.h"
#include "testsupport/settings_refusal.h"

namespace qz {
namespace {

using testing::CapturedStdout;
using testing::RebalMarket;

TEST(RebalStrategy, NewObjectAndClearing) {
  TradeRebalStrategy s;
  EXPECT_TRUE(s.config.empty());
  EXPECT_TRUE(s.cache.empty());
  EXPECT_EQ(s.cache_enabled, 0);
  EXPECT_EQ(s.strat_getrange(), (MarketRange{0, "none", std::nullopt}));
  EXPECT_TRUE(s.rangeidx.rangeidx.empty());
  EXPECT_EQ(s.rangeidx.idxsize2keep, 24);
  EXPECT_EQ(s.rangeidx.idx_ema, 3);
  EXPECT_EQ(s.range_cur, 0);
  EXPECT_EQ(s.range_cur_name, "side");

  s.strat_loadconfigdict(StratConfig{{"cache_enable", "yes"}, {"len_max", "8"}});
  s.cache["ETH/BTC"]["l_1_4"] = "0.1,0.9";
  s.addrangeindex(1.0, 0.0);
  s.rangeidx.idxsize2keep = 5;
  s.strat_setpairdata("ETH/BTC", StratPairData{});
  s.strat_addinfo("x", std::string("y"));
  s.strat_clearstrat();
  EXPECT_TRUE(s.pairdata.empty());
  EXPECT_TRUE(s.stratinfo.empty());
  EXPECT_TRUE(s.rangeidx.rangeidx.empty());
  EXPECT_EQ(s.rangeidx.idxsize2keep, 24);
  EXPECT_EQ(s.config.size(), 2u);
  EXPECT_EQ(s.cache.size(), 1u);
}

TEST(RebalStrategy, InfoSelectorsCacheSwitchAndTimeTable) {
  TradeRebalStrategy s;
  auto names = s.strat_getinfo("names");
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(std::get<std::string>(names->at("name")), "Rebalance");
  EXPECT_EQ(std::get<std::string>(names->at("details")), "Rebalancing Portfolio");
  s.strat_addinfo("buysell", std::string("counts"));
  for (const char* other : {"buysell", "Names", ""})
    EXPECT_FALSE(s.strat_getinfo(other).has_value()) << other;
  EXPECT_TRUE(s.strat_getinfo("show")->contains("buysell"));

  s.strat_loadconfigdict(StratConfig{{"cache_enable", "yes"}});
  EXPECT_EQ(s.cache_enabled, 1);
  s.strat_loadconfigdict(StratConfig{{"len_max", "48"}});
  EXPECT_EQ(s.cache_enabled, 1);
  for (const char* off : {"no", "YES", "yes "}) {
    s.strat_loadconfigdict(StratConfig{{"cache_enable", off}});
    EXPECT_EQ(s.cache_enabled, 0) << off;
  }
  // No check of MA3's settings here.
  s.strat_loadconfigdict(StratConfig{{"ma3_long", "x"}});

  s.strat_loadconfigdict(
      StratConfig{{"candle_length", "1h"}, {"check_every4buy", "4h"}, {"check_every4sell", "4h"}});
  const StratTimeTable tt = s.strat_getcrontab();
  EXPECT_EQ(tt.maxcandlecount, 48);
  EXPECT_EQ(s.candleseconds, 3600);
  s.strat_loadconfigdict(StratConfig{{"len_max", "4.5"}});
  EXPECT_THROW(s.strat_getcrontab(), ConversionError);
}

TEST(RebalStrategy, NoStopLossOrTakeProfitOrders) {
  RebalMarket m;
  m.pairs.at("BTC/USDT").setamount(1.0);
  const PairList owned{&m.pairs.at("BTC/USDT")};
  std::ostringstream log;
  EXPECT_TRUE(m.strat.strat_checkstoploss(owned, "stoploss/backtest", &log).empty());
  EXPECT_TRUE(m.strat.strat_checkstoploss(owned, "stoploss/backtest").empty());
  EXPECT_TRUE(m.strat.strat_takeprofit(m.pairs, "buy/backtest").empty());
  EXPECT_TRUE(log.str().empty());
}

TEST(RebalStrategy, ParameterListing) {
  const std::string head =
      "Base Parameters:\n"
      "- strategy            = rebal\n"
      "- len_min             = 4\n"
      "- len_max             = 8\n"
      "- len_short_min       = 2\n"
      "- len_short_max       = 4\n"
      "- trend_short_min_r2     = 0.5\n"
      "- trend_short_drop_limit = -1.0\n"
      "- skip_candles4buy    = 4\n"
      "- skip_candles4sell   = 1\n"
      "Parameters for market ranges:\n"
      "- market_bull_trend   : 0.5\n"
      "- market_side_trend   = 0.0\n"
      "- market_bear_trend   = -0.5\n"
      "Parameters needed for buy and sell:\n"
      "Parameters for StopLoss:\n";
  const std::string sl = "- sl_loss             = 5\n- sl_candlecount      = 3\n";
  RebalMarket m;
  m.strat.strat_loadconfigdict(StratConfig{{"skip_candles4buy", std::int64_t{4}},
                                           {"skip_candles4sell", std::int64_t{1}},
                                           {"strategy", "quadreg"}});
  auto listing = [&] {
    std::ostringstream f;
    m.strat.strat_printparams(f);
    return f.str();
  };
  EXPECT_EQ(listing(), head + sl);  // 18 lines
  m.strat.strat_loadconfigdict(StratConfig{{"sl_loss_bull", "8%"}});
  EXPECT_EQ(listing(), head + sl + "- sl_loss_bull        = 8%\n");
  m.strat.strat_loadconfigdict(StratConfig{{"sl_useatr", "no"}});
  EXPECT_EQ(listing(), head + sl + "- sl_useatr           = no\n- sl_loss_bull        = 8%\n");

  m.strat.config.erase("sl_loss");
  std::ostringstream f;
  EXPECT_THROW(m.strat.strat_printparams(f), std::out_of_range);
  EXPECT_EQ(f.str(), head);
}

TEST(RebalStrategy, SellChecksMakeNoOrdersAndChangeNothing) {
  RebalMarket m;
  m.add("ETH/BTC", 0.0625);
  auto orders = m.strat.strat_execute(m.pairs, "sell/backtest");
  ASSERT_TRUE(orders.has_value());
  EXPECT_TRUE(orders->empty());
  EXPECT_TRUE(m.strat.pairdata.empty());
  EXPECT_TRUE(m.strat.rangeidx.rangeidx.empty());
  m.strat.config.erase("balance_usdt");
  EXPECT_THROW(m.strat.strat_execute(m.pairs, "sell/backtest"), std::out_of_range);
}

TEST(RebalStrategy, BuyCheckKeepsTrendsIndexAndIndicators) {
  RebalMarket m;
  m.add("ETH/BTC", 0.0625);
  m.add("LTC/BTC", 0.0078125);
  m.strat.setdebug(2);
  CapturedStdout out;
  m.strat.strat_execute(m.pairs, "buy/backtest");
  m.strat.strat_execute(m.pairs, "buy");
  EXPECT_EQ(m.strat.rangeidx.rangeidx.size(), 2u);
  EXPECT_TRUE(m.strat.strat_getpairdata("ETH/BTC")->trend_l.has_value());
  EXPECT_FALSE(m.strat.strat_getpairdata("LTC/BTC")->trend_l.has_value());
  EXPECT_EQ(m.strat.strat_getpairdata("LTC/BTC")->ema_short->size(), 3u);
  EXPECT_EQ(m.strat.strat_getrange(), (MarketRange{0, "side", std::nullopt}));
  EXPECT_TRUE(m.strat.stratinfo.contains("buysell"));
  // Side from the start: no switching line, one date line per check.
  EXPECT_EQ(out.take(),
            "\n20231114_11:00:00 - check strategy 'rebalance'\n"
            "\n20231114_11:00:00 - check strategy 'rebalance'\n");

  // A rising market switches to bull once.
  std::vector<double> up;
  for (std::size_t i = 0; i < RebalMarket::kRows; ++i) up.push_back(16000.0 * (1.0 + 0.01 * double(i)));
  m.pairs.insert_or_assign("BTC/USDT", testing::PairBuilder("BTC/USDT").prices(up).build());
  m.strat.strat_loadconfigdict(StratConfig{{"market_bull_trend", "0.25"}});
  m.strat.strat_execute(m.pairs, "buy/backtest");
  EXPECT_NE(out.take().find("Switching range from 0 to bull\n"), std::string::npos);
  EXPECT_EQ(m.strat.strat_getrange().s_range, "bull");
}

TEST(RebalStrategy, BtcMustBeARangeCoin) {
  RebalMarket m;
  m.add("ETH/BTC", 0.0625);
  m.add("LTC/BTC", 0.0078125);
  m.strat.strat_setrangecoins("ETH/BTC");
  m.pairs.at("BTC/USDT").setamount(0.5);
  try {
    m.strat.strat_execute(m.pairs, "buy/backtest");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("'rangelist'"), std::string::npos) << e.what();
  }
  EXPECT_EQ(m.strat.rangeidx.rangeidx.size(), 1u);
  EXPECT_EQ(m.pairs.at("BTC/USDT").getamount(), 0.5);
  EXPECT_EQ(m.strat.config.at("balance_usdt"), Value(10000.0));
}

// Settings a run cannot work with are refused when loaded, naming key and
// value. The range coins' lines step by 2 below a range of 10, so a window of
// 2 closes is a line's least; the stop-loss settings are listed only, and
// keep the limits the settings page states for every strategy (distances
// below 0, sl_candlecount from 3: once 2 was taken here).
TEST(RebalStrategy, SettingsThatCannotRunAreRefusedNamingKeyAndValue) {
  const TradeRebalStrategy strat;
  StratConfig set = testing::rebal_check_config();
  set.insert_or_assign("sl_loss", "-5");
  set.insert_or_assign("ema_short", "12");
  testing::expect_refusals(strat, set,
                           {
                               {"sl_loss", "-5", "ok"},
                               {"len_short_min", "1", "len_short_min=1"},
                               {"len_short_max", "14", "len_short_min=2"},
                               {"ema_short", "0", "ema_short=0"},
                               {"sl_loss", "5", "sl_loss=5"},
                               {"sl_candlecount", "2", "sl_candlecount=2"},
                               {"sl_candlecount", "3", "ok"},
                           });
}

}  // namespace
}  // namespace qz
