#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>

#include "qzstrat_ma3/ma3_strategy.h"
#include "testsupport/ma3_config.h"

namespace {

constexpr const char* kFull =
    "Base Parameters:\n"
    "- strategy            = ma3\n"
    "- skip_candles4buy    = 4\n"
    "- skip_candles4sell   = 1\n"
    "- len_min             = 20\n"
    "- len_max             = 40\n"
    "- len_short_min       = 8\n"
    "- len_short_max       = 16\n"
    "- trend_short_min_r2     = 0.6\n"
    "- trend_short_drop_limit = -1.0\n"
    "- buyshare            = 0.25\n"
    "- reinvest            = 0.5\n"
    "Parameters for market ranges:\n"
    "- market_bull_trend   : 0.11\n"
    "- market_side_trend   = -0.12\n"
    "- market_bear_trend   = -0.5\n"
    "- bull_allcoins       = yes\n"
    "- bull_maxcoins       = 3\n"
    "- side_allcoins       = no\n"
    "- side_maxcoins       = 2\n"
    "- bear_allcoins       = none\n"
    "- bear_maxcoins       = 1\n"
    "Parameters needed for moon and bull (coin):\n"
    "- ma3_long            = 20\n"
    "- ma3_short           = 5\n"
    "- ema_long            = 50\n"
    "- bb_sma              = 20\n"
    "Parameters for moon (coin):\n"
    "- coin_moon_trend     : 0.9\n"
    "- coin_moon_min_r2    = 0.91\n"
    "Parameters for bull (coin):\n"
    "- coin_bull_trend     : 0.02\n"
    "- coin_bull_min_r2    = 0.82\n"
    "- coin_bull_osc_type  = stochrsi\n"
    "- bull_osc_buy        = 0.2\n"
    "- bull_osc_buy_type   = crossup\n"
    "- bull_osc_sell       = 0.8\n"
    "- bull_osc_sell_type  = hill\n"
    "- bull_osc_candles    = 14\n"
    "Parameters for side (coin):\n"
    "- coin_side_trend     : -0.05\n"
    "- coin_side_osc_type  = rsi\n"
    "- side_bblow_buyval   = 0.1\n"
    "- side_osc_buy        = 0.3\n"
    "- side_osc_buy_type   = up\n"
    "- side_bbhigh_sellval = 0.95\n"
    "- side_osc_sell       = 0.7\n"
    "- side_osc_sell_type  = oscabovesma\n"
    "- side_osc_candles    = 9\n"
    "Parameters for StopLoss:\n"
    "- sl_usage            = yes\n"
    "- sl_loss             = 5%\n"
    "- sl_candlecount      = 3\n"
    "- sl_useatr           = no\n"
    "- sl_loss_bull        = -7\n"
    "- sl_takeprofit_side  = 10\n";

std::string listing(const qz::StratConfig& config) {
  qz::TradeMA3Strategy strat;
  strat.strat_loadconfigdict(config);
  std::ostringstream out;
  strat.strat_printparams(out);
  return out.str();
}

std::size_t lines(const std::string& s) {
  return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
}

TEST(Ma3Params, FullListingHas56Lines) {
  qz::StratConfig cfg = qz::testing::ma3_config();
  cfg.insert_or_assign("strategy", "quadreg");  // never shown: the row is fixed
  const std::string text = listing(cfg);
  EXPECT_EQ(text, kFull);
  EXPECT_EQ(lines(text), 56u);
}

TEST(Ma3Params, OptionalRowsAreLeftOutWithoutPlaceholders) {
  qz::StratConfig cfg = qz::testing::ma3_config();
  for (const char* k : {"reinvest", "sl_useatr", "sl_takeprofit_side"}) cfg.erase(k);
  cfg.insert_or_assign("sl_loss_bull", "");
  cfg.insert_or_assign("skip_candles4buy", 4);  // the backtester stores a number
  const std::string text = listing(cfg);
  std::string want = kFull;
  for (const char* row :
       {"- reinvest            = 0.5\n", "- sl_useatr           = no\n", "- sl_takeprofit_side  = 10\n"})
    want.erase(want.find(row), std::string(row).size());
  want.replace(want.find("- sl_loss_bull        = -7\n"), 27, "- sl_loss_bull        = \n");
  EXPECT_EQ(text, want);
  cfg.erase("sl_loss_bull");
  EXPECT_EQ(lines(listing(cfg)), 52u);
}

TEST(Ma3Params, MissingKeyEndsTheListingAtItsRow) {
  qz::StratConfig cfg = qz::testing::ma3_config();
  cfg.erase("bb_sma");
  qz::TradeMA3Strategy strat;
  strat.strat_loadconfigdict(cfg);
  std::ostringstream out;
  try {
    strat.strat_printparams(out);
    ADD_FAILURE() << "no error";
  } catch (const std::out_of_range& e) {
    EXPECT_NE(std::string(e.what()).find("bb_sma"), std::string::npos);
  }
  EXPECT_EQ(lines(out.str()), 26u);
  EXPECT_EQ(out.str().find("Parameters for moon"), std::string::npos);
}

}  // namespace
