// The portfolio survey and the rebalancing orders, alone and through a check.
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/capture.h"
#include "testsupport/rebal_check_fixture.h"

namespace qz {
namespace {

using testing::CapturedStdout;
using testing::expect_orders;
using testing::RebalMarket;

// Returns the message of whatever fn throws, so a test can search it for a quoted setting name.
// Without an exception the result is "no error", which holds no such name, so the search fails the
// test.
std::string error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

TEST(RebalOrders, FirstBuyCheckThenOneSaleAfterEthDoubles) {
  RebalMarket m;
  m.add("ETH/BTC", 0.0625);
  m.add("LTC/BTC", 0.0078125);
  auto orders = m.strat.strat_execute(m.pairs, "buy/backtest");
  // Of 10000 USDT, 5000 stay and 2500 go to each coin: the surplus buys 5000 / 16000 = 0.3125 BTC,
  // ETH at 1000 USDT needs 2.5 and LTC at 125 USDT needs 20. The two coins take 0.15625 BTC each,
  // so btc_got ends at 0 and the top-up buys its minimum.
  expect_orders(*orders, {{"buy", "BTC/USDT", 0.3125, 16000.0},
                          {"buy", "ETH/BTC", 2.5, 0.0625},
                          {"buy", "LTC/BTC", 20.0, 0.0078125},
                          {"buy", "BTC/USDT", 0.0005, 16000.0}});
  // The top-up does not lower the USDT estimate, so its 8 USDT are missing from this figure.
  EXPECT_EQ(m.strat.config.at("balance_usdt"), Value(5000.0));

  // Filled without fees (the top-up paid 8 USDT), then ETH doubles.
  m.pairs.at("BTC/USDT").setamount(0.0005);
  m.add("ETH/BTC", 0.125, 2.5);
  m.add("LTC/BTC", 0.0078125, 20.0);
  m.strat.strat_loadconfigdict(StratConfig{{"balance_usdt", 4992.0}});
  orders = m.strat.strat_execute(m.pairs, "buy/backtest");
  // The portfolio is now 4992 + 8 + 5000 + 2500 = 12500 USDT and ETH's quarter is 3125, so (5000 -
  // 3125) / 2000 = 0.9375 ETH is sold. That brings in 0.1171875 BTC, more than the top-up's
  // minimum, so no purchase follows.
  expect_orders(*orders, {{"sell", "ETH/BTC", 0.9375, 0.125}});
  EXPECT_EQ(m.pairs.at("BTC/USDT").getamount(), 0.0005);
}

TEST(RebalOrders, HeldBtcTradesAgainstUsdtAndTheTopUpBuysWhatTheCoinsNeed) {
  RebalMarket m;
  m.strat.strat_loadconfigdict(StratConfig{{"coins_var", "BTC_ETH"}, {"balance_usdt", 6000.0}});
  m.pairs.at("BTC/USDT").setamount(0.25);
  m.add("ETH/BTC", 0.0625);
  auto orders = m.strat.strat_execute(m.pairs, "buy/backtest");
  // BTC's target is 2500 of 10000 USDT, or 0.15625 BTC, so 0.09375 of the 0.25 held is sold. If
  // that sale counted in btc_got, the top-up would buy only 0.0625 BTC and the ETH purchase would
  // eat into BTC's target.
  expect_orders(*orders, {{"sell", "BTC/USDT", 0.09375, 16000.0},
                          {"buy", "ETH/BTC", 2.5, 0.0625},
                          {"buy", "BTC/USDT", 0.15625, 16000.0}});
  EXPECT_EQ(m.strat.config.at("balance_usdt"), Value(7500.0));
  EXPECT_EQ(m.pairs.at("BTC/USDT").getamount(), 0.25);

  // Once filled every holding is on target: only the top-up.
  m.pairs.at("BTC/USDT").setamount(0.15625);
  m.add("ETH/BTC", 0.0625, 2.5);
  m.strat.strat_loadconfigdict(StratConfig{{"balance_usdt", 5000.0}});
  orders = m.strat.strat_execute(m.pairs, "buy/backtest");
  expect_orders(*orders, {{"buy", "BTC/USDT", 0.0005, 16000.0}});
  EXPECT_EQ(m.strat.config.at("balance_usdt"), Value(5000.0));
}

// BTC below its band is bought up to its target once; the top-up adds only
// its least amount, since the coins need no BTC.
TEST(RebalOrders, BtcBelowItsBandIsBoughtOnceUpToItsTarget) {
  RebalMarket m;
  m.strat.strat_loadconfigdict(StratConfig{{"coins_var", "BTC_ETH"}, {"balance_usdt", 5000.0}});
  // Portfolio 8500 USDT: BTC 1000 (target 2125, 0.1328125 BTC), ETH 2500 (in its band).
  m.pairs.at("BTC/USDT").setamount(0.0625);
  m.add("ETH/BTC", 0.0625, 2.5);
  auto orders = m.strat.strat_execute(m.pairs, "buy/backtest");
  // BTC's own purchase and the top-up follow each other on one pair and are merged into a single
  // order.
  expect_orders(*orders, {{"buy", "BTC/USDT", 0.0703125 + 0.0005, 16000.0}});
}

TEST(RebalOrders, WorkedPortfolioWithTraceLines) {
  RebalMarket m;
  m.btc_usdt = 10000.0;
  m.add("BTC/USDT", 10000.0);
  m.add("ETH/BTC", 0.025);
  m.add("LTC/BTC", 0.01);
  m.add("XRP/BTC", 0.000075);
  CoinShares shares;
  // USDT has to be inserted first: the pass reads the stable coin from the first entry's key and
  // throws when it is another.
  shares.insert_or_assign("USDT", CoinShare("USDT", 4000.0, 1.0));
  shares.insert_or_assign("ETH/BTC", CoinShare("ETH/BTC", 14.0, 250.0));
  shares.insert_or_assign("LTC/BTC", CoinShare("LTC/BTC", 10.0, 100.0));
  shares.insert_or_assign("XRP/BTC", CoinShare("XRP/BTC", 2000.0, 0.75));
  for (auto it = shares.begin(); it != shares.end(); ++it)
    it.value().calcshares({"ETH", "LTC"}, "USDT", 10000.0, 0.5, 0.25);
  m.strat.setdebug(6);
  CapturedStdout out;
  auto [usdt, orders] = m.strat.strat_calc_rebalancing(m.pairs, 4000.0, shares, 10000.0, nullptr);
  EXPECT_EQ(usdt, 4000.0);
  // ETH is worth 3500 against a target of 2500, so 1000 / 250 = 4 are sold; XRP is not listed, so
  // its target is 0 and all of it goes; LTC lacks 1500 / 100 = 15. btc_got ends at 0.1 + 0.15 -
  // 0.15 = 0.1 BTC, so there is no top-up.
  expect_orders(orders, {{"sell", "ETH/BTC", 4.0, 0.025},
                         {"sell", "XRP/BTC", 2000.0, 0.000075},
                         {"buy", "LTC/BTC", 15.0, 0.01}});
  EXPECT_EQ(out.take(),
            "- sell 4.0 ETH/BTC for $1000\n"
            "- sell 2000.0 XRP/BTC for $1500\n"
            "- buy 15.0 LTC/BTC for $1500\n");
}

TEST(RebalOrders, DropCheckSellsEverythingInABadbearMarket) {
  RebalMarket m;
  // Flat prices give the trend 0.0, below every threshold: badbear.
  m.strat.strat_loadconfigdict(StratConfig{{"use_drop_check", "yes"},
                                           {"market_bull_trend", "1.0"},
                                           {"market_side_trend", "0.75"},
                                           {"market_bear_trend", "0.5"}});
  m.pairs.at("BTC/USDT").setamount(0.1);
  m.add("ETH/BTC", 0.0625, 2.0);
  m.add("LTC/BTC", 0.0078125);
  auto orders = m.strat.strat_execute(m.pairs, "buy/backtest");
  // BTC's own 0.1 is sold as a holding, while the 2.0 * 0.0625 = 0.125 BTC from the ETH sale is
  // sold last, once all coin sales are summed. LTC has no amount and is skipped.
  expect_orders(*orders, {{"sell", "BTC/USDT", 0.1, 16000.0},
                          {"sell", "ETH/BTC", 2.0, 0.0625},
                          {"sell", "BTC/USDT", 0.125, 16000.0}});
  EXPECT_EQ(m.strat.strat_getrange().s_range, "badbear");
  // Only BTC's own sale is in the estimate, 10000 + 1600; the closing sale of 0.125 BTC is not
  // added.
  EXPECT_EQ(m.strat.config.at("balance_usdt"), Value(11600.0));
  // Only the exact "yes" switches it on.
  m.strat.strat_loadconfigdict(StratConfig{{"use_drop_check", "Yes"}});
  orders = m.strat.strat_execute(m.pairs, "buy/backtest");
  // The normal pass starts with the stable entry, whose USDT surplus buys BTC, whereas the drop
  // check would start with a sale.
  EXPECT_EQ(orders->front().ordertype, "buy");
}

TEST(RebalOrders, TargetsThatDoNotSumToOneAreSettingErrors) {
  struct Case {
    const char* key;
    const char* value;
  };
  const Case cases[] = {{"coin_stable_share", "101"},
                        {"coin_stable_share", "-1"},
                        {"coin_stable_share", "nan"},
                        {"coins_var", "ETH_"},
                        {"coins_var", "ETH_eth"},
                        {"coins_var", "ETH_DOGE"},
                        {"coins_var", ""}};
  for (const Case& c : cases) {
    RebalMarket m;
    m.add("ETH/BTC", 0.0625);
    m.add("LTC/BTC", 0.0078125);
    m.strat.strat_loadconfigdict(StratConfig{{c.key, c.value}});
    const std::string what = error_of([&] { m.strat.strat_execute(m.pairs, "buy/backtest"); });
    EXPECT_NE(what.find(std::string("'") + c.key + "'"), std::string::npos) << c.value << ": " << what;
    // The targets are checked before any order is made, so the balance is still the one the check
    // began with.
    EXPECT_EQ(m.strat.config.at("balance_usdt"), Value(10000.0));
  }
}

TEST(RebalOrders, TheStableCoinMustBeUsdt) {
  RebalMarket m;
  m.add("ETH/BTC", 0.0625);
  m.add("LTC/BTC", 0.0078125);
  m.strat.strat_loadconfigdict(StratConfig{{"coin_stable", "BTC"}});
  // The closing quote matters: without it a complaint about coin_stable_share would match too.
  EXPECT_NE(error_of([&] { m.strat.strat_execute(m.pairs, "buy/backtest"); }).find("'coin_stable'"),
            std::string::npos);
}

TEST(RebalOrders, NoOrdersWithoutPortfolioValueOrPrices) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    double balance_usdt;
    double eth_price;
    double btc_newest;
  };
  const Case cases[] = {{"no value", 0.0, 0.0625, 16000.0},
                        {"ETH without price", 10000.0, -1.0, 16000.0},
                        {"ETH price nan", 10000.0, nan, 16000.0},
                        {"BTC without price", 10000.0, 0.0625, 0.0}};
  for (const Case& c : cases) {
    RebalMarket m;
    std::vector<double> btc(RebalMarket::kRows, 16000.0);
    // Only the newest close changes, so the older candles still hold valid prices.
    btc.back() = c.btc_newest;
    m.pairs.insert_or_assign("BTC/USDT", testing::PairBuilder("BTC/USDT").prices(btc).build());
    m.add("ETH/BTC", c.eth_price);
    m.add("LTC/BTC", 0.0078125);
    m.strat.strat_loadconfigdict(StratConfig{{"balance_usdt", c.balance_usdt}});
    auto orders = m.strat.strat_execute(m.pairs, "buy/backtest");
    EXPECT_TRUE(orders->empty()) << c.what;
    EXPECT_EQ(m.strat.config.at("balance_usdt"), Value(c.balance_usdt)) << c.what;
  }
}

}  // namespace
}  // namespace qz
