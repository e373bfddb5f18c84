#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "qzstrat_quadreg/quadreg_strategy.h"
#include "testsupport/capture.h"
#include "testsupport/quadreg_check_fixture.h"

namespace qz {
namespace {

// The market trends come from the test, not from fits of the range coins.
class ScriptedRangeStrategy : public TradeQuadRegStrategy {
 public:
  RangeTrends calc_rangetrends(PairDict&) override { return next; }
  RangeTrends next;
};

// Coins rising 2 % per candle at the end, bending up: they pass the short fit.
std::vector<double> rising(double last) {
  std::vector<double> p;
  for (int t = 0; t < 12; ++t) {
    const double d = t - 11;
    p.push_back(last * (1.0 + 0.02 * d + 0.001 * d * d));
  }
  return p;
}

// Market thresholds of the test configuration: bull from 0.5, side from 0.0,
// bear from -0.5; short-trend drop limit -1.0. The trends of the pairs are set
// directly and the refresh of calc_trends_quad is skipped (the newest candle
// counts as already seen).
class Check : public ::testing::Test {
 protected:
  static constexpr double kBtc = 6400.0;

  void SetUp() override {
    m.strat.strat_getcrontab();
    m.add("BTC/USDT", kBtc);
    m.trend("BTC/USDT", {0.25, 0.9, 12, 0.25, 0.0});
    m.strat.last_trendcheck_quad = testing::PairBuilder::kStart;
    trends(0.25, 0.8, 0.25, 0.5);  // side
  }
  void trends(double lng, double lng_r2, double shrt, double shrt_r2) {
    m.strat.next = {lng, lng_r2, shrt, shrt_r2};
  }
  QZPair& coin(const std::string& name, double trend, double amount = 0.0) {
    QZPair pair = testing::PairBuilder(name).prices(rising(0.015625)).btc_usdt(kBtc).build();
    pair.setamount(amount);
    m.pairs.insert_or_assign(name, std::move(pair));
    m.trend(name, {trend, 0.9, 24, trend, 0.0});
    return m.pair(name);
  }
  OrderList run(const std::string& mode) {
    std::optional<OrderList> orders = m.strat.strat_execute(m.pairs, mode, nullptr);
    EXPECT_TRUE(orders.has_value());
    return orders.value_or(OrderList{});
  }
  std::vector<std::string> names(const OrderList& orders) {
    std::vector<std::string> out;
    for (const TradeOrder& o : orders) out.push_back(o.ordertype + " " + o.orderpairname);
    return out;
  }

  testing::BasicCheckMarket<ScriptedRangeStrategy> m;
};

struct RangeCase {
  const char* title;
  RangeTrends trends;
  std::int64_t code;
  const char* name;
};

class RangeChoice : public Check, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(RangeChoice, FromTheDecidingAllCoinsTrend) {
  const RangeCase& c = GetParam();
  m.strat.next = c.trends;
  run("sell");
  const MarketRange r = m.strat.strat_getrange();
  EXPECT_EQ(r.i_range, c.code);
  EXPECT_EQ(r.s_range, c.name);
  EXPECT_EQ(r.o_range, c.trends);
  EXPECT_EQ(m.strat.range_cur, c.code);
  EXPECT_EQ(m.strat.range_cur_name, c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RangeChoice,
    ::testing::Values(RangeCase{"LongAtBullThreshold", {0.5, 0.8, 0.0, 0.5}, 1, "bull"},
                      RangeCase{"LongJustBelowBull", {0.4375, 0.8, 0.0, 0.5}, 0, "side"},
                      RangeCase{"LongAtSideThreshold", {0.0, 0.8, 0.75, 0.5}, 0, "side"},
                      RangeCase{"LongAtBearThreshold", {-0.5, 0.8, 0.75, 0.5}, -1, "bear"},
                      RangeCase{"BelowEveryThreshold", {-0.625, 0.8, 0.75, 0.5}, -2, "badbear"},
                      // The short trend decides when it fits better...
                      RangeCase{"ShortFitsBetter", {0.75, 0.5, -0.25, 0.5000001}, -1, "bear"},
                      // ...or drops below the limit; at the limit and at equal r2 the long trend decides.
                      RangeCase{"ShortAtDropLimit", {0.75, 0.5, -1.0, 0.5}, 1, "bull"},
                      RangeCase{"ShortBelowDropLimit", {0.75, 0.9, -1.0000001, 0.1}, -2, "badbear"}),
    [](const auto& info) { return std::string(info.param.title); });

TEST_F(Check, SellAllNeedsFallingTrendDropAndSetting) {
  coin("ETH/BTC", 2.0, 1.0);  // a coin the rules would keep
  struct Case {
    RangeTrends t;
    const char* setting;  // nullptr: absent
    bool sold;
  };
  const Case cases[] = {
      {{0.75, 0.9, -1.25, 0.1}, "yes", true},
      {{0.75, 0.9, -1.25, 0.1}, "Yes", false},
      {{0.75, 0.9, -1.25, 0.1}, nullptr, false},
      {{0.75, 0.9, -1.0, 0.95}, "yes", false},  // short trend decides, but at the drop limit
      {{0.0, 0.9, -1.0, 0.5}, "yes", false},    // trend_all exactly 0.0
  };
  for (const Case& c : cases) {
    m.strat.next = c.t;
    if (c.setting)
      m.strat.config.insert_or_assign("sell_all_at_dump", Value(c.setting));
    else
      m.strat.config.erase("sell_all_at_dump");
    const std::vector<std::string> orders = names(run("sell"));
    const bool sold = std::find(orders.begin(), orders.end(), "sell ETH/BTC") != orders.end();
    EXPECT_EQ(sold, c.sold) << (c.setting ? c.setting : "absent") << " " << c.t.trend_all_short;
  }
}

TEST_F(Check, SellModeWritesBalanceBackAndRestoresBtc) {
  m.pair("BTC/USDT").setamount(0.5);
  m.trend("BTC/USDT", {-0.5, 0.9, 12, -0.5, 0.0});  // at or below every sell limit
  const OrderList orders = run("sell");
  EXPECT_EQ(names(orders), std::vector<std::string>{"sell BTC/USDT"});
  EXPECT_EQ(m.strat.config.at("balance_usdt"), Value(1000.0 + 0.5 * kBtc));
  EXPECT_EQ(m.pair("BTC/USDT").getamount(), 0.5);
}

TEST_F(Check, BuyModeSeesTheRecordedBtc) {
  coin("ETH/BTC", 2.0);
  m.pair("BTC/USDT").setamount(1.0);  // covers the buy: no funding order
  m.trend("BTC/USDT", {-0.5, 0.9, 12, -0.5, 0.0});
  const OrderList orders = run("buy");
  EXPECT_EQ(names(orders), std::vector<std::string>{"buy ETH/BTC"});
  EXPECT_EQ(m.strat.config.at("balance_usdt"), Value(1000.0));
}

// The sale of BTC that ends the sell pass and the BTC purchase that starts the
// buy pass net out into one order.
TEST_F(Check, SellBuyNetsTheBtcOrders) {
  trends(0.75, 0.8, 0.25, 0.5);                     // bull: trend_sell 0.0, 3 slots
  m.trend("BTC/USDT", {-0.5, 0.9, 12, -0.5, 0.0});  // sell BTC
  coin("OLD/BTC", -1.0, 64.0);                      // sold: 1 BTC
  coin("NEW/BTC", 2.0);                             // bought for a third of 1000 USDT
  const double need = 1000.0 / 3 / 100.0 * 0.015625;
  const OrderList orders = run("sell/buy");
  ASSERT_EQ(names(orders), (std::vector<std::string>{"sell OLD/BTC", "sell BTC/USDT", "buy NEW/BTC"}));
  EXPECT_DOUBLE_EQ(orders[1].orderamount, 1.0 - need * 1.005);
  EXPECT_EQ(orders[1].orderprice, kBtc);
  EXPECT_DOUBLE_EQ(orders[2].ordercosts, need);
  EXPECT_DOUBLE_EQ(m.strat.config.at("balance_usdt").as_float(), 1000.0 + kBtc - need * 1.005 * kBtc);
  EXPECT_EQ(m.pair("BTC/USDT").getamount(), 0.0);
}

// A coin given up by the sell pass still holds its amount when the buy pass
// runs, so the buy pass does not buy it back in the same check.
TEST_F(Check, SellBuyDoesNotBuyBackWhatItSells) {
  trends(0.75, 0.8, 0.25, 0.5);  // bull: difftrend_btc 1.0, trend_buy 0.25, r2 above 0.5
  // BTC leads the coin by 1.5 (a BTC switch); its r2 at the limit counts for
  // the switch but is too low to buy BTC itself.
  m.trend("BTC/USDT", {3.0, 0.5, 12, 3.0, 0.0});
  coin("OLD/BTC", 1.5, 64.0);
  const OrderList orders = run("sell/buy");
  EXPECT_EQ(names(orders), std::vector<std::string>{"sell OLD/BTC"});
  EXPECT_EQ(m.pair("OLD/BTC").getbuysellinfo(), std::make_pair(std::string(""), std::string("sell_bull")));
}

TEST_F(Check, NoReinvestLineInBearRanges) {
  trends(-0.25, 0.8, 0.125, 0.5);  // bear
  m.strat.config.insert_or_assign("reinvest", Value("50%"));
  m.strat.setdebug(4);
  testing::CapturedStdout out;
  run("sell/buy");
  const std::string text = out.take();
  EXPECT_NE(text.find("--- range bear,"), std::string::npos) << text;
  EXPECT_EQ(text.find("Reinvest:"), std::string::npos) << text;
}

TEST_F(Check, ModeWithoutPassStillWritesBackAndStoresInBacktests) {
  m.strat.config.insert_or_assign("balance_usdt", Value("250"));
  coin("ETH/BTC", -1.0, 1.0);
  testing::LoggedLines log;
  EXPECT_TRUE(run("backtest").empty());
  EXPECT_EQ(m.strat.config.at("balance_usdt"), Value(250.0));
  EXPECT_EQ(m.strat.stratinfo.at("buysell"), InfoValue(BuySellCounts{}));
  const std::vector<std::string> lines = log.take();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "INFO: strat_execute: startup");
  EXPECT_EQ(lines.back(), "INFO: strat_execute: finished with 0 orders");

  m.strat.stratinfo.clear();
  EXPECT_TRUE(run("idle").empty());
  EXPECT_TRUE(std::holds_alternative<std::monostate>(m.strat.stratinfo.at("buysell")));
}

TEST_F(Check, StatisticsCountIntoTheStoredMap) {
  coin("ETH/BTC", -1.0, 1.0).setbuyinfo("buy_bull");
  m.strat.strat_addinfo("buysell", BuySellCounts{{"buy_bull,sell_side", 2}});
  run("sell/backtest");
  EXPECT_EQ(m.strat.stratinfo.at("buysell"), InfoValue(BuySellCounts{{"buy_bull,sell_side", 3}}));

  // In the bot the counts of a new map end with the check.
  m.strat.stratinfo.clear();
  m.pair("ETH/BTC").setamount(1.0);
  run("sell");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(m.strat.stratinfo.at("buysell")));
}

TEST_F(Check, BtcAmountIsRestoredWhenAPassFails) {
  m.pair("BTC/USDT").setamount(0.5);
  m.trend("BTC/USDT", {-0.5, 0.9, 12, -0.5, 0.0});  // the sell pass books the BTC as sold
  coin("ETH/BTC", 2.0);
  // A short window the fit cannot make: the buy pass fails after the sell pass.
  m.strat.config.insert_or_assign("len_short_min", Value("1"));
  m.strat.config.insert_or_assign("len_short_max", Value("2"));
  EXPECT_THROW(m.strat.strat_execute(m.pairs, "sell/buy", nullptr), std::invalid_argument);
  EXPECT_EQ(m.pair("BTC/USDT").getamount(), 0.5);
  EXPECT_EQ(m.strat.config.at("balance_usdt"), Value(1000.0));
}

TEST_F(Check, BudgetScalingErrorsInsteadOfInfinity) {
  trends(0.75, 0.8, 0.25, 0.5);  // bull: 3 slots
  m.strat.config.insert_or_assign("startbalance_usdt", Value(0.0));
  m.strat.config.insert_or_assign("reinvest", Value("10%"));
  EXPECT_THROW(m.strat.strat_execute(m.pairs, "buy", nullptr), std::invalid_argument);
  m.strat.config.erase("reinvest");
  EXPECT_TRUE(run("buy").empty());  // a budget of 0.0 buys nothing
}

TEST_F(Check, NoEquityLeftMeansNoBuyingButTheCheckRuns) {
  trends(0.75, 0.8, 0.25, 0.5);  // bull: 3 slots
  m.strat.config.insert_or_assign("reinvest", Value("10%"));
  for (double equity : {0.0, -20.0}) {
    m.strat.config.insert_or_assign("equity", Value(equity));
    EXPECT_NO_THROW(m.strat.strat_execute(m.pairs, "sell", nullptr)) << equity;
    EXPECT_TRUE(run("buy").empty()) << equity;
  }
}

TEST_F(Check, MissingSettingOrBtcPairIsAnError) {
  m.strat.config.erase("market_bear_trend");
  EXPECT_THROW(m.strat.strat_execute(m.pairs, "sell", nullptr), std::out_of_range);
  m.pairs.erase("BTC/USDT");
  EXPECT_THROW(m.strat.strat_execute(m.pairs, "sell", nullptr), std::out_of_range);
}

TEST_F(Check, LinesOfACheckAtLevels2And4) {
  trends(0.75, 0.8, 0.125, 0.5);  // bull
  m.strat.config.insert_or_assign("reinvest", Value("50%"));
  m.strat.config.insert_or_assign("equity", Value(4000.0));
  m.strat.setdebug(4);
  std::string text;
  {
    testing::CapturedStdout out;
    run("idle");
    text = out.take();
  }
  EXPECT_NE(text.find("\n20231114_00:00:00 - check strategy 'quadreg'\n"), std::string::npos) << text;
  EXPECT_NE(
      text.find("\nDBG - strat_excute:\n      strat_type:         idle\n      equity:             4000.0\n"
                "      balance_usdt:       1000.0\n      startbalance_usdt:  1000.0\n"
                "      reinvest factor:    50.0%\n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("Switching range from 0 to bull\n"
                      "--- range bull, all trend 0.75/0.12, btc trend 0.25 (len 12) --------------------\n"
                      "Reinvest: factor  0, buybalance 333.3, new buybalance 666.7\n"),
            std::string::npos)
      << text;

  // The switch is told once; below level 2 nothing is printed but the range is followed.
  {
    testing::CapturedStdout out;
    run("idle");
    text = out.take();
  }
  EXPECT_EQ(text.find("Switching range"), std::string::npos);
  m.strat.setdebug(0);
  trends(-0.75, 0.8, 0.125, 0.5);
  {
    testing::CapturedStdout out;
    run("idle");
    text = out.take();
  }
  EXPECT_EQ(text, "");
  EXPECT_EQ(m.strat.range_cur, -2);
}

}  // namespace
}  // namespace qz
