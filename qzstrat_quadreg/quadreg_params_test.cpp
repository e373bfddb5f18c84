#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>

#include "qzstrat_quadreg/quadreg_strategy.h"
#include "testsupport/quadreg_config.h"

namespace {

using qz::TradeQuadRegStrategy;

const std::string kFullListing =
    "Base Parameters:\n"
    "- strategy            = quadreg\n"
    "- len_min             = 8\n"
    "- len_max             = 40\n"
    "- len_short_min       = 4\n"
    "- len_short_max       = 12\n"
    "- trend_short_min_r2     = 0.6\n"
    "- trend_short_drop_limit = -1.0\n"
    "- skip_candles4buy    = 2\n"
    "- skip_candles4sell   = 1\n"
    "- sell_all_at_dump    = yes\n"
    "- reinvest            = 10%\n"
    "Parameters for market ranges:\n"
    "- market_bull_trend   : 0.11\n"
    "- market_side_trend   = -0.12\n"
    "- market_bear_trend   = -0.5\n"
    "Parameters for Bull:\n"
    "- bull above trend    : 0.2\n"
    "- maxcoins            = 3\n"
    "- trend_min_r2        = 0.81\n"
    "- trend_buy           = 0.3\n"
    "- trend_sell          = 0.05\n"
    "- difftrend_btc       = 0.13\n"
    "- difftrend_pair      = 0.15\n"
    "Parameters for Side:\n"
    "- side above trend    : 0.0\n"
    "- maxcoins            = 2\n"
    "- trend_min_r2        = 0.85\n"
    "- trend_buy           = 0.4\n"
    "- trend_sell          = 0.1\n"
    "- difftrend_btc       = 0.22\n"
    "- difftrend_pair      = 0.25\n"
    "Parameters for Bear:\n"
    "- bear below trend    : 0.0\n"
    "- maxcoins            = ---\n"
    "- trend_sell          = -0.2\n"
    "Parameters for StopLoss:\n"
    "- sl_usage            = yes\n"
    "- sl_loss             = 5%\n"
    "- sl_candlecount      = 3\n"
    "- sl_useatr           = no\n"
    "- sl_loss_bull        = -7\n"
    "- sl_takeprofit_side  = 10\n";

std::string listing(const qz::StratConfig& config) {
  TradeQuadRegStrategy strat;
  strat.strat_loadconfigdict(config);
  std::ostringstream out;
  strat.strat_printparams(out);
  return out.str();
}

int lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

TEST(QuadRegParams, AllKeysGiveTheFullListingOf43Lines) {
  const std::string text = listing(qz::testing::quadreg_config());
  EXPECT_EQ(text, kFullListing);
  EXPECT_EQ(lines(text), 43);
}

TEST(QuadRegParams, WithoutTheOptionalKeysTheListingHas39Lines) {
  qz::StratConfig config = qz::testing::quadreg_config();
  for (const char* key : {"reinvest", "sl_useatr", "sl_loss_bull", "sl_takeprofit_side"}) config.erase(key);
  std::string expected = kFullListing;
  for (const char* line : {"- reinvest            = 10%\n", "- sl_useatr           = no\n",
                           "- sl_loss_bull        = -7\n", "- sl_takeprofit_side  = 10\n"}) {
    expected.erase(expected.find(line), std::string(line).size());
  }
  const std::string text = listing(config);
  EXPECT_EQ(text, expected);
  EXPECT_EQ(lines(text), 39);
  EXPECT_NE(text.find("- sell_all_at_dump    = yes\nParameters for market ranges:\n"), std::string::npos);
}

TEST(QuadRegParams, EachOptionalLineFollowsItsOwnKeyAndShowsValuesAsTheyStand) {
  qz::StratConfig config = qz::testing::quadreg_config();
  config.erase("sl_useatr");
  config.erase("sl_takeprofit_side");
  config.insert_or_assign("sl_loss_bull", "");      // present but empty: the line stays
  config.insert_or_assign("skip_candles4buy", 12);  // the engine stores whole numbers
  config.insert_or_assign("strategy", "something else");
  const std::string text = listing(config);
  EXPECT_TRUE(text.ends_with("- sl_candlecount      = 3\n- sl_loss_bull        = \n"));
  EXPECT_NE(text.find("- skip_candles4buy    = 12\n"), std::string::npos);
  EXPECT_NE(text.find("- strategy            = quadreg\n"), std::string::npos);
}

TEST(QuadRegParams, AMissingRequiredKeyStopsAfterTheLinesBeforeIt) {
  qz::StratConfig config = qz::testing::quadreg_config();
  config.erase("sell_all_at_dump");
  TradeQuadRegStrategy strat;
  strat.strat_loadconfigdict(config);
  std::ostringstream out;
  EXPECT_THROW(strat.strat_printparams(out), std::out_of_range);
  EXPECT_EQ(lines(out.str()), 10);
  EXPECT_TRUE(out.str().ends_with("- skip_candles4sell   = 1\n"));
}

TEST(QuadRegParams, AFailingFileEndsTheListingWithAnError) {
  TradeQuadRegStrategy strat;
  strat.strat_loadconfigdict(qz::testing::quadreg_config());
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  EXPECT_THROW(strat.strat_printparams(out), std::runtime_error);
}

}  // namespace
