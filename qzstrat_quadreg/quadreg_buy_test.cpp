/*
 * Runs the buy pass, strat_execute_buy, on a small made-up market and checks the orders, the USDT
 * balance it returns, the buy notes left on the pairs and the printed lines. SetUp puts in BTC and
 * the bull range; a test then adds coins, each with a price series for the short fit and a stored
 * long trend, and calls run(), which appends to the shared order list. When the BTC held does not
 * cover the coin purchases, a BTC/USDT order comes first in that list, so tests either expect it
 * there or filter it out with bought().
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "qzstrat_quadreg/quadreg_strategy.h"
#include "testsupport/capture.h"
#include "testsupport/quadreg_check_fixture.h"

namespace qz {
namespace {

using testing::CheckMarket;

// Picks the signs of slope and bend in series(); falling also bends upwards, so it differs from
// rising_bending_up in the slope alone.
enum class Shape { rising_bending_up, rising_bending_down, falling };

// Twelve candles ending at `last` (in BTC). The short fit sees a rise of 2 %
// per candle at the end; the curve bends up or down as asked.
std::vector<double> series(Shape shape, double last) {
  std::vector<double> p;
  for (int t = 0; t < 12; ++t) {
    // d runs from -11 to 0, so the newest candle is exactly `last`. For rising_bending_up the
    // oldest one is last * (1 - 0.22 + 0.121) = 0.901 * last.
    const double d = t - 11;
    const double slope = shape == Shape::falling ? -0.02 : 0.02;
    const double bend = shape == Shape::rising_bending_down ? -0.001 : 0.001;
    p.push_back(last * (1.0 + slope * d + bend * d * d));
  }
  return p;
}

// Bull range of the test configuration (trend_buy 0.25, trend_min_r2 0.5);
// coins at 0.015625 BTC = 100 USDT with BTC at 6400 USDT; dust limit 10.
class BuyPass : public ::testing::Test {
 protected:
  static constexpr double kBtc = 6400.0;
  // 1/64 has an exact binary form, and 6400 / 64 is exactly 100. That is why several tests can
  // compare prices and balances with EXPECT_EQ.
  static constexpr double kCoinBtc = 0.015625;

  void SetUp() override {
    m.add("BTC/USDT", kBtc);
    m.trend("BTC/USDT", {0.5, 0.25, 24, 0.5, 0.0});  // r2 too low to be bought itself
    m.range(1);
  }
  QZPair& coin(const std::string& name, double trend, Shape shape = Shape::rising_bending_up,
               double amount = 0.0) {
    QZPair pair = testing::PairBuilder(name).prices(series(shape, kCoinBtc)).btc_usdt(kBtc).build();
    pair.setamount(amount);
    m.pairs.insert_or_assign(name, std::move(pair));
    // The fourth value is compared with the trend by the projection rule. Setting both to the same
    // number makes the coin pass it, and r2 0.9 is above the limit, so `trend` and `shape` decide.
    m.trend(name, {trend, 0.9, 24, trend, 0.0});
    return m.pair(name);
  }
  // Returns the USDT left after the pass. A test that calls it twice must clear `orders` in
  // between, since new orders are added to the old ones.
  double run(double balance_usdt, double buybalance_usdt = 100.0) {
    return m.strat.strat_execute_buy(m.pairs, balance_usdt, 0.0, buybalance_usdt, orders, nullptr);
  }
  // Leaves out BTC/USDT, so the list holds the chosen coins without the order that funds them.
  std::vector<std::string> bought() const {
    std::vector<std::string> names;
    for (const TradeOrder& o : orders)
      if (o.orderpairname != "BTC/USDT") names.push_back(o.orderpairname);
    return names;
  }

  CheckMarket m;
  OrderList orders;
};

// 100 USDT a coin, 280 USDT to spend: 100, 100, then 0.98 of the 80 left;
// the 1.6 USDT after that is below half a budget and ends the walk.
TEST_F(BuyPass, SizesWholeBudgetsThenWhatIsLeftAndStops) {
  // A limit of 5 for five coins keeps the coin limit out of play, so it is the money that ends the
  // walk.
  m.strat.config.insert_or_assign("bull_maxcoins", Value("5"));
  for (const auto& [name, trend] : std::vector<std::pair<std::string, double>>{
           {"A/BTC", 2.0}, {"B/BTC", 1.9}, {"C/BTC", 1.8}, {"D/BTC", 1.7}, {"E/BTC", 1.6}})
    coin(name, trend);
  m.strat.setdebug(6);
  testing::CapturedStdout out;
  const double balance = run(280.0);
  const std::string text = out.take();

  ASSERT_EQ(orders.size(), 4u);
  // The coins cost 2.784 * 0.015625 = 0.0435 BTC. The funding order adds 0.5 %, giving 0.0437175
  // BTC or 279.792 USDT, which leaves 0.208 of the 280 USDT.
  const double btc_needed = (1.0 + 1.0 + 0.784) * kCoinBtc;
  EXPECT_EQ(orders[0].orderpairname, "BTC/USDT");
  EXPECT_EQ(orders[0].ordertype, "buy");
  EXPECT_NEAR(orders[0].orderamount, btc_needed * 1.005, 1e-12);
  EXPECT_EQ(orders[0].orderprice, kBtc);
  // The two kinds of order are filled in differently: the BTC order carries an amount and has
  // costs of -1, the coin orders below carry costs in BTC and have an amount of -1.
  EXPECT_EQ(orders[0].ordercosts, -1.0);
  EXPECT_NEAR(balance, 280.0 - btc_needed * 1.005 * kBtc, 1e-9);
  const double amounts[] = {1.0, 1.0, 0.784};
  for (int i = 0; i < 3; ++i) {
    const TradeOrder& o = orders[i + 1];
    EXPECT_EQ(o.orderpairname, std::string(1, static_cast<char>('A' + i)) + "/BTC");
    EXPECT_EQ(o.ordertype, "buy");
    EXPECT_EQ(o.orderamount, -1.0);
    EXPECT_EQ(o.orderprice, kCoinBtc);
    // For the third coin this is 0.784 * 0.015625 = 0.01225 BTC.
    EXPECT_NEAR(o.ordercosts, amounts[i] * kCoinBtc, 1e-15);
  }
  EXPECT_EQ(m.pair("C/BTC").getbuysellinfo().first, "buy_bull");
  EXPECT_EQ(m.pair("C/BTC").getbuyrange(), 1);
  // D reached the money test (its fit was made), E was never looked at.
  EXPECT_EQ(m.pair("D/BTC").getbuysellinfo().first, "");
  EXPECT_NE(text.find("DBG   D/BTC     : amount 0.00000, allow 1"), std::string::npos);
  EXPECT_EQ(text.find("E/BTC"), std::string::npos);
  EXPECT_NE(text.find("- [tr=1.80/0.90] buying 0.78400 C/BTC at  78.40 usd\n"), std::string::npos) << text;
}

struct SizingCase {
  // Becomes part of the test name, so it must be unique within the suite and hold letters, digits
  // or underscores, as GoogleTest demands.
  const char* title;
  double spendable;  // free USDT, no BTC held
  double budget;     // per coin
  // Expected coin orders in walk order, without the funding order; an empty list means that
  // nothing is bought.
  std::vector<double> costs_usdt;
};

class BuySizing : public BuyPass, public ::testing::WithParamInterface<SizingCase> {};

// Four qualifying coins at 100 USDT, a coin limit of 3.
TEST_P(BuySizing, BudgetPerCoinAndTheMoneyStop) {
  const SizingCase& c = GetParam();
  for (const auto& [name, trend] : std::vector<std::pair<std::string, double>>{
           {"A/BTC", 2.0}, {"B/BTC", 1.9}, {"C/BTC", 1.8}, {"D/BTC", 1.7}})
    coin(name, trend);
  run(c.spendable, c.budget);
  std::vector<double> costs;
  // Order costs are in BTC; multiplying by the BTC price makes them comparable with the USDT
  // figures of the case.
  for (const TradeOrder& o : orders)
    if (o.orderpairname != "BTC/USDT") costs.push_back(o.ordercosts * kBtc);
  ASSERT_EQ(costs.size(), c.costs_usdt.size());
  for (std::size_t i = 0; i < costs.size(); ++i) EXPECT_NEAR(costs[i], c.costs_usdt[i], 1e-9) << i;
}

// The limits are strict: exactly half a budget (50 of 100) already stops the walk, and exactly one
// budget (100 of 100) is still treated as a remainder and cut to 98 %.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuySizing,
    ::testing::Values(SizingCase{"HalfABudgetStops", 50.0, 100.0, {}},
                      // One whole budget spendable buys 0.98 of it; the 2 USDT left stop the walk.
                      SizingCase{"OneBudgetBuys98Percent", 100.0, 100.0, {98.0}},
                      // A budget of 0.0 records every qualifying coin, with nothing to buy, up to the limit.
                      SizingCase{"ZeroBudgetFillsTheCoinLimit", 1000.0, 0.0, {0.0, 0.0, 0.0}}),
    [](const auto& info) { return std::string(info.param.title); });

TEST_F(BuyPass, CoinLimitEndsTheWalkBeforeTheNextPair) {
  m.strat.config.insert_or_assign("bull_maxcoins", Value("2"));
  coin("A/BTC", 2.0);
  coin("B/BTC", 1.9);
  coin("C/BTC", 1.8);
  m.strat.setdebug(6);
  testing::CapturedStdout out;
  // 10000 USDT would pay for far more than two coins at 100 each, so the limit of 2 must be what
  // stops the walk.
  run(10000.0);
  EXPECT_EQ(bought(), (std::vector<std::string>{"A/BTC", "B/BTC"}));
  // Level 6 prints a line for a pair that is examined, as the sizing test shows for D/BTC. No
  // mention of C/BTC means the limit was tested before the pair was looked at.
  EXPECT_EQ(out.take().find("C/BTC"), std::string::npos);
}

struct CandidateCase {
  const char* title;
  TrendQuad long_trend;
  Shape shape;
  // Coins already held. At 100 USDT a unit, 0.1 is worth 10 USDT, which equals the dust limit and
  // counts as held; 0.09 is worth 9 USDT and does not block a purchase.
  double amount;
  bool allowbuy;
  bool bought;
};

class BuyCandidates : public BuyPass, public ::testing::WithParamInterface<CandidateCase> {};

TEST_P(BuyCandidates, LongAndShortTrendRules) {
  const CandidateCase& c = GetParam();
  QZPair& p = coin("X/BTC", 0.0, c.shape, c.amount);
  p.allowbuy = c.allowbuy;
  // Replaces the placeholder trend of 0.0 that coin() has just stored, so this call has to come
  // after it.
  m.trend("X/BTC", c.long_trend);
  run(1000.0);
  EXPECT_EQ(bought().size(), c.bought ? 1u : 0u);
  // A rejected coin must also keep an empty buy note, not merely stay out of the order list.
  EXPECT_EQ(p.getbuysellinfo().first, c.bought ? "buy_bull" : "");
}

// trend_buy 0.25, trend_min_r2 0.5; a coin is worth 100 USDT a unit.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuyCandidates,
    ::testing::Values(
        CandidateCase{"Qualifies", {1.0, 0.9, 24, 1.0, 0.0}, Shape::rising_bending_up, 0.0, true, true},
        CandidateCase{"R2AtLimitFails", {1.0, 0.5, 24, 1.0, 0.0}, Shape::rising_bending_up, 0.0, true, false},
        CandidateCase{
            "TrendAtLimitPasses", {0.25, 0.9, 24, 0.25, 0.0}, Shape::rising_bending_up, 0.0, true, true},
        CandidateCase{"ProjectionAtTolerance",
                      {1.0, 0.9, 24, 0.9995 * 1.0, 0.0},
                      Shape::rising_bending_up,
                      0.0,
                      true,
                      true},
        CandidateCase{"ProjectionBelowTolerance",
                      {1.0, 0.9, 24, 0.999, 0.0},
                      Shape::rising_bending_up,
                      0.0,
                      true,
                      false},
        CandidateCase{
            "ShortCurveBendsDown", {1.0, 0.9, 24, 1.0, 0.0}, Shape::rising_bending_down, 0.0, true, false},
        CandidateCase{"ShortTrendFalls", {1.0, 0.9, 24, 1.0, 0.0}, Shape::falling, 0.0, true, false},
        CandidateCase{
            "HeldAtDustLimit", {1.0, 0.9, 24, 1.0, 0.0}, Shape::rising_bending_up, 0.1, true, false},
        CandidateCase{
            "HeldBelowDustLimit", {1.0, 0.9, 24, 1.0, 0.0}, Shape::rising_bending_up, 0.09, true, true},
        CandidateCase{"NotAllowed", {1.0, 0.9, 24, 1.0, 0.0}, Shape::rising_bending_up, 0.0, false, false}),
    [](const auto& info) { return std::string(info.param.title); });

TEST_F(BuyPass, FlatFitIsSkippedBeforeTheTrendTest) {
  // With limits of -1 and 0 neither the trend nor the r2 rule rejects these coins. They differ in
  // r2 alone: 1.0 with a trend of 0.0 is skipped as a flat line, 0.98 is bought.
  m.strat.config.insert_or_assign("bull_trend_buy", Value("-1"));
  m.strat.config.insert_or_assign("bull_trend_min_r2", Value("0"));
  coin("FLAT/BTC", 0.0);
  m.trend("FLAT/BTC", {0.0, 1.0, 24, 0.0, 0.0});
  coin("ZERO/BTC", 0.0);
  m.trend("ZERO/BTC", {0.0, 0.98, 24, 0.0, 0.0});
  run(1000.0);
  EXPECT_EQ(bought(), std::vector<std::string>{"ZERO/BTC"});
}

// EMPTY/BTC has no candles and GAP/BTC ends in NaN. Both have a stronger long trend than OK/BTC,
// so the missing price is what keeps them out.
TEST_F(BuyPass, PairsWithoutValidPriceAreSkipped) {
  m.add_empty("EMPTY/BTC");
  m.trend("EMPTY/BTC", {3.0, 0.9, 24, 3.0, 0.0});
  std::vector<double> p = series(Shape::rising_bending_up, kCoinBtc);
  p.back() = NAN;
  m.pairs.insert_or_assign("GAP/BTC", testing::PairBuilder("GAP/BTC").prices(p).btc_usdt(kBtc).build_live());
  m.trend("GAP/BTC", {3.0, 0.9, 24, 3.0, 0.0});
  coin("OK/BTC", 1.0);
  run(1000.0);
  EXPECT_EQ(bought(), std::vector<std::string>{"OK/BTC"});
}

TEST_F(BuyPass, BearRangesBuyNothing) {
  coin("A/BTC", 2.0);
  // Besides the two bear codes, 7 shows that an unknown range code also gives a coin limit of 0.
  for (int code : {-1, -2, 7}) {
    m.range(code);
    m.strat.setdebug(4);
    double balance = 0.0;
    std::string text;
    {
      testing::CapturedStdout out;
      balance = run(1000.0);
      text = out.take();
    }
    // The balance must come back unchanged to the last bit, as no funding order touches it.
    EXPECT_EQ(balance, 1000.0);
    EXPECT_TRUE(orders.empty());
    EXPECT_EQ(text,
              "DBG  possible usdt balance to buy:    1e+03 usdt (max_coins: 0)\n"
              "DBG  strat_execute: need to have 0.0 btc to buy 0 coins?\n");
  }
}

TEST_F(BuyPass, HeldBtcCountsAt98PercentAndPrintsInTwoDigits) {
  // 0.5 BTC at 20000 counts as 9800 USDT; with the 100 USDT in cash that is 9900, printed as
  // 9.9e+03. At full value it would be 10100 and print as 1e+04. run() passes 0.0 as the BTC
  // balance, so the amount comes from the pair.
  m.add("BTC/USDT", 20000.0, 0.5);
  m.range(0);
  m.strat.config.insert_or_assign("side_maxcoins", Value("0"));
  m.strat.setdebug(4);
  testing::CapturedStdout out;
  run(100.0);
  EXPECT_EQ(out.take().substr(0, 64), "DBG  possible usdt balance to buy:  9.9e+03 usdt (max_coins: 0)\n");
}

TEST_F(BuyPass, BtcHeldCoversTheBuysOrNeedsOnlyADustSizedTopUp) {
  coin("A/BTC", 2.0);
  // 1 A/BTC = 0.015625 BTC exactly: no funding order.
  m.pair("BTC/USDT").setamount(kCoinBtc);
  EXPECT_EQ(run(1000.0), 1000.0);
  EXPECT_EQ(bought(), std::vector<std::string>{"A/BTC"});
  ASSERT_EQ(orders.size(), 1u);

  // A shortfall worth less than the dust limit is bought up to the limit.
  orders.clear();
  // Clears the note left by the previous run, so that the coin starts the next one in the same
  // state.
  m.pair("A/BTC").setbuyinfo("");
  m.pair("BTC/USDT").setamount(kCoinBtc - 0.0001);  // short 0.0001 BTC = 0.64 USDT
  const double balance = run(1000.0);
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[0].orderpairname, "BTC/USDT");
  // With the 0.5 % added the shortfall is worth about 0.643 USDT, below the limit of 10, so the
  // order is raised to 10 / 6400 = 0.0015625 BTC and costs 10 USDT.
  EXPECT_DOUBLE_EQ(orders[0].orderamount, 10.0 / kBtc);
  EXPECT_DOUBLE_EQ(balance, 990.0);

  // A shortfall worth exactly the dust limit is bought as it is.
  orders.clear();
  m.pair("A/BTC").setbuyinfo("");
  const double held = kCoinBtc - 0.0001;
  // Worked out from the same rounded values as the pass uses. Writing 0.0001 * 1.005 instead could
  // differ in the last bits and miss the case of exact equality.
  const double amount = (kCoinBtc - held) * 1.005;
  m.strat.config.insert_or_assign("dustlimit_usdt", Value(amount * kBtc));
  EXPECT_EQ(run(1000.0), 1000.0 - amount * kBtc);
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[0].orderamount, amount);
}

TEST_F(BuyPass, BtcChosenAsACoinIsBoughtThroughTheFundingOrder) {
  // Here BTC has a rising series and an r2 of 0.9, so it qualifies as a coin. Its 100 USDT go into
  // the funding order, 0.015703125 BTC for 100.5 USDT, and no second BTC order may appear.
  QZPair btc = testing::PairBuilder("BTC/USDT").prices(series(Shape::rising_bending_up, kBtc)).build();
  m.pairs.insert_or_assign("BTC/USDT", std::move(btc));
  m.trend("BTC/USDT", {1.0, 0.9, 24, 1.0, 0.0});
  const double balance = run(1000.0);
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0].orderpairname, "BTC/USDT");
  EXPECT_DOUBLE_EQ(orders[0].orderamount, 100.0 / kBtc * 1.005);
  EXPECT_DOUBLE_EQ(balance, 1000.0 - 100.0 * 1.005);
}

TEST_F(BuyPass, NoValidBtcPriceMeansNoBuysAndSaysWhy) {
  // One BTC is held but there is no candle to value it, so neither the holding nor the coins can
  // be priced.
  m.add_empty("BTC/USDT", 1.0);
  coin("A/BTC", 2.0);
  testing::LoggedLines log;
  EXPECT_EQ(run(1000.0), 1000.0);
  EXPECT_TRUE(orders.empty());
  // The pass must give up before it marks a coin as bought.
  EXPECT_EQ(m.pair("A/BTC").getbuysellinfo().first, "");
  const std::vector<std::string> lines = log.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(
      lines[0],
      "WARNING: strat_execute_buy: no buys in this check, the newest BTC/USDT price (0.0) is missing or not "
      "positive");
}

TEST_F(BuyPass, PlanAndOrderLinesOnConsoleAndInTheLog) {
  m.strat.config.insert_or_assign("bull_maxcoins", Value("1"));
  coin("A/BTC", 2.0);
  // Level 1 is enough for the plan and order lines. The log gets the same texts without the blank
  // lines.
  m.strat.setdebug(1);
  testing::CapturedStdout out;
  testing::LoggedLines log;
  run(1000.0);
  EXPECT_EQ(out.take(),
            "\n- we need 0.01562 btc to do 1 buys (having 0.00000 btc already)\n"
            "- [tr=0.50] buying 0.01570 BTC/USDT (price  6.4e+03 usdt) at 100.50 usdt\n\n"
            "- [tr=2.00/0.90] buying 1.00000 A/BTC at 100.00 usd\n");
  EXPECT_EQ(log.take(), (std::vector<std::string>{
                            "INFO: - we need 0.01562 btc to do 1 buys (having 0.00000 btc already)",
                            "INFO: - [tr=0.50] buying 0.01570 BTC/USDT (price  6.4e+03 usdt) at 100.50 usdt",
                            "INFO: - [tr=2.00/0.90] buying 1.00000 A/BTC at 100.00 usd"}));
}

TEST_F(BuyPass, TrendCacheOnlyWhenEnabled) {
  coin("A/BTC", 2.0);
  run(1000.0);
  EXPECT_TRUE(m.strat.cache.empty());

  // Holds a single key; the second run still finds the other settings it requires, so loading adds
  // to the configuration.
  StratConfig on{{"cache_enable", Value("yes")}};
  m.strat.strat_loadconfigdict(on);
  orders.clear();
  run(1000.0);
  ASSERT_EQ(m.strat.cache.count("A/BTC"), 1u);
  EXPECT_FALSE(m.strat.cache.at("A/BTC").empty());
}

TEST_F(BuyPass, UnusedKeysAreStillRequired) {
  for (const char* key :
       {"bear_trend_sell", "bull_trend", "bull_difftrend_pair", "side_trend_sell", "len_short_max"}) {
    // Puts back the key erased in the round before, so that one key is missing at a time.
    m.strat.strat_loadconfigdict(testing::quadreg_check_config());
    m.strat.config.erase(key);
    EXPECT_THROW(run(1000.0), std::out_of_range) << key;
  }
}

}  // namespace
}  // namespace qz
