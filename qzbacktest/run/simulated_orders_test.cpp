#include "qzbacktest/run/simulated_orders.h"

#include <gtest/gtest.h>

#include <cmath>

#include "testsupport/capture.h"
#include "testsupport/pair_builder.h"

namespace qz::backtest {
namespace {

using testing::PairBuilder;
using testing::stdout_of;

constexpr double kBtc = 6000.0;

class SimulatedOrdersTest : public ::testing::Test {
 protected:
  void SetUp() override { add("BTC/USDT", kBtc, 0.0); }
  void TearDown() override { dbg_module.set(0); }

  // A pair whose newest price is `price` (BTC for a coin, USDT for BTC/USDT).
  QZPair& add(const std::string& name, double price, double amount, double buyprice = 0.0) {
    QZPair p = PairBuilder(name).prices({price}).btc_usdt(kBtc).build();
    p.setamount(amount);
    p.setbuyprice(buyprice);
    pairs.insert_or_assign(name, std::move(p));
    results[name] = CoinResult{name};
    return pairs.at(name);
  }
  QZPair& btc() { return pairs.at("BTC/USDT"); }

  OrderResults run_orders(const OrderList& orders, double balance) {
    OrderResults r;
    printed = stdout_of([&] { r = executeOrders(balance, pairs, orders, results, run); });
    return r;
  }

  PairDict pairs;
  BacktestSettings settings;
  PriceData data;
  RunState run{settings, data};
  CoinResults results;
  std::string printed;
};

TEST_F(SimulatedOrdersTest, AnEmptyListChangesNothing) {
  btc().setamount(1.0);
  auto r = run_orders({}, 500.0);
  EXPECT_TRUE(r.s_results.empty());
  EXPECT_EQ(r.balance_usdt, 500.0);
  EXPECT_EQ(btc().getamount(), 1.0);
  EXPECT_EQ(run.stats.no_alltrades, 0);
  EXPECT_EQ(printed, "");
}

TEST_F(SimulatedOrdersTest, BtcBuysAreCappedToTheFreeBalance) {
  settings.fees = 0.001;
  const struct {
    double amount, costs, balance;
    double spent, held;
    const char* line;
  } cases[] = {
      // by costs: 600 USDT at 6000 buys 0.1 BTC before fees
      {-1, 600, 1000, 600, 0.0999, "bought 0.0999 of planned amount of 0.1000 BTC/USDT for $600.000"},
      // costing exactly the balance is not reduced
      {0.1, 0, 600, 600, 0.0999, "bought 0.0999 of planned amount of 0.1000 BTC/USDT for $600.000"},
      // more than the balance spends exactly the balance
      {1.0, 0, 600, 600, 0.0999, "bought 0.0999 of planned amount of 0.1000 BTC/USDT for $600.000"},
      // neither amount nor costs: the whole balance
      {0, 0, 300, 300, 0.04995, "bought 0.0500 of planned amount of 0.0500 BTC/USDT for $300.000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    btc().setamount(0.0);
    btc().setbuyprice(0.0);
    run.reset_stats();
    auto r = run_orders({TradeOrder("BTC/USDT", "buy", c.amount, 0, c.costs, 0)}, c.balance);
    ASSERT_EQ(r.s_results.size(), 1u);
    EXPECT_EQ(r.s_results[0], c.line);
    EXPECT_NEAR(r.balance_usdt, c.balance - c.spent, 1e-9);
    EXPECT_NEAR(btc().getamount(), c.held, 1e-12);
    EXPECT_NEAR(run.stats.sum_loss, 0.001 * c.spent, 1e-9);
    // The cost basis holds the USDT paid, fee included.
    EXPECT_NEAR(btc().getbuyprice() * btc().getamount(), c.spent, 1e-9);
    EXPECT_EQ(run.stats.no_alltrades, 0);  // buys are no trades
  }
}

TEST_F(SimulatedOrdersTest, CoinBuysAreCappedToTheBtcHeldAndChargeFeeAndSpread) {
  settings.fees = 0.001;
  settings.spread = 0.002;
  btc().setamount(0.05);
  btc().setbuyprice(5000.0);  // cost basis 250 USDT
  QZPair& eth = add("ETH/BTC", 0.01, 0.0);
  // 10 coins cost 0.1 BTC, more than held: 5 coins for 0.05 BTC.
  auto r = run_orders({TradeOrder("ETH/BTC", "buy", 10.0, 0, 0, 0)}, 100.0);
  ASSERT_EQ(r.s_results.size(), 1u);
  EXPECT_EQ(r.s_results[0], "bought 4.9850 of planned amount of 5.0000 ETH/BTC for 0.0500000 ($300.000)");
  EXPECT_EQ(r.balance_usdt, 100.0);
  EXPECT_NEAR(eth.getamount(), 4.985, 1e-12);
  EXPECT_EQ(eth.getbuyprice(), 60.0);
  EXPECT_NEAR(btc().getamount(), 0.0, 1e-15);
  EXPECT_EQ(btc().getbuyprice(), 0.0);
  EXPECT_NEAR(run.stats.sum_loss, 0.003 * 300.0, 1e-9);

  // By costs: 0.02 BTC at 0.01 buys 2 coins; the second buy sets the buy price anew.
  btc().setamount(0.05);
  add("ETH/BTC", 0.02, 1.0, 60.0);
  r = run_orders({TradeOrder("ETH/BTC", "buy", -1, 0, 0.02, 0)}, 100.0);
  EXPECT_EQ(r.s_results[0], "bought 0.9970 of planned amount of 1.0000 ETH/BTC for 0.0200000 ($120.000)");
  EXPECT_NEAR(pairs.at("ETH/BTC").getamount(), 1.997, 1e-12);
  EXPECT_EQ(pairs.at("ETH/BTC").getbuyprice(), 120.0);
  EXPECT_NEAR(btc().getamount(), 0.03, 1e-15);
}

TEST_F(SimulatedOrdersTest, SellsOfMoreThanHeldSellTheHoldingAndBookTheResults) {
  settings.fees = 0.001;
  QZPair& eth = add("ETH/BTC", 0.01, 2.0, 50.0);  // worth 60 USDT each now
  add("XRP/BTC", 0.0001, 100.0, 1.0);             // worth 0.6 USDT each now
  auto r = run_orders(
      {TradeOrder("ETH/BTC", "sell", 5.0, 0, 0, 0), TradeOrder("XRP/BTC", "sell", 0, 0, 0, 0)}, 10.0);
  ASSERT_EQ(r.s_results.size(), 2u);
  EXPECT_EQ(r.s_results[0],
            "sold 1.9980 of planned amount of 2.0000 ETH/BTC for 0.0199800 ($119.88) - gain $19.880");
  EXPECT_EQ(r.s_results[1],
            "sold 99.9000 of planned amount of 100.0000 XRP/BTC for 0.0099900 ($ 59.94) - gain $-40.060");
  EXPECT_EQ(eth.getamount(), 0.0);
  EXPECT_EQ(eth.getbuyprice(), 50.0);  // a sale keeps the buy price
  EXPECT_EQ(pairs.at("XRP/BTC").getamount(), 0.0);
  EXPECT_NEAR(btc().getamount(), 0.01998 + 0.00999, 1e-15);
  EXPECT_NEAR(r.balance_usdt, 10.0, 0);
  EXPECT_NEAR(run.stats.sum_win, 19.88, 1e-9);
  EXPECT_NEAR(run.stats.sum_loss, 40.06, 1e-9);
  EXPECT_EQ(run.stats.no_wintrades, 1);
  EXPECT_EQ(run.stats.no_alltrades, 2);
  EXPECT_NEAR(results.at("ETH/BTC").win, 19.88, 1e-9);
  EXPECT_NEAR(results.at("XRP/BTC").loss, -40.06, 1e-9);
  EXPECT_NEAR(results.at("XRP/BTC").total, -40.06, 1e-9);
  EXPECT_EQ(results.at("XRP/BTC").trades, 1);
}

TEST_F(SimulatedOrdersTest, TheBtcCostBasisFollowsBuysCoinBuysAndSales) {
  // 1 BTC bought at 6000; half of it goes into a coin while BTC stands at
  // 6000; the coin comes back as BTC; then BTC is sold.
  auto r = run_orders({TradeOrder("BTC/USDT", "buy", 1.0, 0, 0, 0)}, 6000.0);
  EXPECT_EQ(btc().getbuyprice(), 6000.0);
  EXPECT_EQ(r.balance_usdt, 0.0);

  // BTC rises to 8000: the BTC spent on the coin leaves the basis at 8000.
  QZPair b = PairBuilder("BTC/USDT").prices({8000.0}).btc_usdt(8000.0).build();
  b.setamount(btc().getamount());
  b.setbuyprice(btc().getbuyprice());
  pairs.insert_or_assign("BTC/USDT", std::move(b));
  QZPair eth = PairBuilder("ETH/BTC").prices({0.01}).btc_usdt(8000.0).build();
  pairs.insert_or_assign("ETH/BTC", std::move(eth));
  results["ETH/BTC"] = CoinResult{"ETH/BTC"};
  run_orders({TradeOrder("ETH/BTC", "buy", 50.0, 0, 0, 0)}, 0.0);
  EXPECT_NEAR(btc().getamount(), 0.5, 1e-15);
  EXPECT_NEAR(btc().getbuyprice(), (6000.0 - 0.5 * 8000.0) / 0.5, 1e-9);  // 4000

  // The coin sold back: its BTC enters the basis at the current price.
  run_orders({TradeOrder("ETH/BTC", "sell", 0, 0, 0, 0)}, 0.0);
  EXPECT_NEAR(btc().getamount(), 1.0, 1e-15);
  EXPECT_NEAR(btc().getbuyprice(), 6000.0, 1e-9);  // (2000 + 4000) / 1

  // Selling all BTC at 8000 gains 2000 and leaves no basis.
  r = run_orders({TradeOrder("BTC/USDT", "sell", 0, 0, 0, 0)}, 0.0);
  EXPECT_EQ(r.s_results[0],
            "sold 1.0000 of planned amount of 1.0000 BTC/USDT for $8000.000 - gain $2000.000");
  EXPECT_NEAR(r.balance_usdt, 8000.0, 1e-9);
  EXPECT_NEAR(btc().getamount(), 0.0, 1e-12);
  EXPECT_NEAR(results.at("BTC/USDT").total, 2000.0, 1e-6);
}

// A run without protocols leaves the lines off: every fill, balance and
// counter stays the same.
TEST_F(SimulatedOrdersTest, LeavingTheResultLinesOffChangesNoFill) {
  settings.fees = 0.001;
  settings.spread = 0.002;
  const OrderList orders{
      TradeOrder("BTC/USDT", "buy", 1.0, 0, 0, 0), TradeOrder("ETH/BTC", "buy", 20.0, 0, 0, 0),
      TradeOrder("ETH/BTC", "sell", 0, 0, 0, 0), TradeOrder("BTC/USDT", "sell", 0.5, 0, 0, 0)};
  struct Seen {
    std::vector<double> values;
    std::int64_t trades;
    std::size_t lines;
  };
  const auto play = [&](bool lines) {
    add("BTC/USDT", kBtc, 0.0);
    add("ETH/BTC", 0.02, 0.0);
    run.reset_stats();
    run.result_lines = lines;
    const OrderResults r = run_orders(orders, 7000.0);
    return Seen{{r.balance_usdt, btc().getamount(), btc().getbuyprice(), pairs.at("ETH/BTC").getamount(),
                 run.stats.sum_win, run.stats.sum_loss, results.at("ETH/BTC").total},
                run.stats.no_alltrades,
                r.s_results.size()};
  };
  const Seen with = play(true);
  const Seen without = play(false);
  EXPECT_EQ(with.lines, 4u);
  EXPECT_EQ(without.lines, 0u);
  EXPECT_EQ(without.values, with.values);
  EXPECT_EQ(with.trades, 2);
  EXPECT_EQ(without.trades, with.trades);
}

// A coin buy capped to all the BTC takes (a / p) * p, which can differ from a
// in the last place: the rest is no holding, and its cost basis goes with it.
TEST_F(SimulatedOrdersTest, DustLeftByAFillIsNothingAndTheNextBuyStartsAFreshBasis) {
  const struct {
    double held, coin_price, btc_now;  // BTC held (bought at 6000), ETH in BTC, BTC in USDT
  } cases[] = {
      {0.3, 0.07, 8000.0},     // 0.3 - (0.3 / 0.07) * 0.07 = -5.6e-17
      {0.123, 0.007, 4000.0},  // +1.4e-17
      {0.1, 0.03, 8000.0},     // exactly 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.held);
    QZPair b = PairBuilder("BTC/USDT").prices({c.btc_now}).btc_usdt(c.btc_now).build();
    b.setamount(c.held);
    b.setbuyprice(6000.0);
    pairs.insert_or_assign("BTC/USDT", std::move(b));
    pairs.insert_or_assign("ETH/BTC",
                           PairBuilder("ETH/BTC").prices({c.coin_price}).btc_usdt(c.btc_now).build());
    results["ETH/BTC"] = CoinResult{"ETH/BTC"};
    run_orders({TradeOrder("ETH/BTC", "buy", 1e9, 0, 0, 0)}, 0.0);
    EXPECT_EQ(btc().getamount(), 0.0);
    EXPECT_EQ(btc().getbuyprice(), 0.0);
    auto r = run_orders({TradeOrder("BTC/USDT", "buy", 0.1, 0, 0, 0)}, 10000.0);
    EXPECT_NEAR(btc().getamount(), 0.1, 1e-15);
    EXPECT_NEAR(btc().getbuyprice(), c.btc_now, 1e-9);
  }

  // A coin sold by an amount worked out from its value: (0.123 * 0.011) / 0.011
  // falls short of the 0.123 held by 1.4e-17.
  add("ETH/BTC", 0.011, 0.123, 60.0);
  run_orders({TradeOrder("ETH/BTC", "sell", (0.123 * 0.011) / 0.011, 0, 0, 0)}, 0.0);
  EXPECT_EQ(pairs.at("ETH/BTC").getamount(), 0.0);

  // BTC spent on coins leaves the basis at the current price: 0.9 of 1 BTC
  // bought at 6000 and spent at 8000 takes more than the basis. What is left
  // cost nothing; the buy price is never negative.
  QZPair b = PairBuilder("BTC/USDT").prices({8000.0}).btc_usdt(8000.0).build();
  b.setamount(1.0);
  b.setbuyprice(6000.0);
  pairs.insert_or_assign("BTC/USDT", std::move(b));
  pairs.insert_or_assign("ETH/BTC", PairBuilder("ETH/BTC").prices({0.01}).btc_usdt(8000.0).build());
  run_orders({TradeOrder("ETH/BTC", "buy", 90.0, 0, 0, 0)}, 0.0);
  EXPECT_NEAR(btc().getamount(), 0.1, 1e-15);
  EXPECT_EQ(btc().getbuyprice(), 0.0);
}

TEST_F(SimulatedOrdersTest, OrdersThatWouldTradeNothingOrAtNoPriceFillNothing) {
  btc().setamount(0.5);
  btc().setbuyprice(6000.0);
  add("ETH/BTC", 0.01, 0.0);
  add("DEAD/BTC", 0.0, 3.0, 10.0);  // no price
  add("INF/BTC", INFINITY, 3.0, 10.0);
  const struct {
    TradeOrder order;
    const char* line;
  } cases[] = {
      // amount -1 and costs 0: the completion gives -1 coins
      {TradeOrder("ETH/BTC", "buy", -1, 0, 0, 0), "not filled: buy ETH/BTC - amount -1.0 is not positive"},
      {TradeOrder("ETH/BTC", "buy", 0, 0, 0, 0), "not filled: buy ETH/BTC - amount 0.0 is not positive"},
      // nothing held to sell
      {TradeOrder("ETH/BTC", "sell", 2, 0, 0, 0), "not filled: sell ETH/BTC - amount 0.0 is not positive"},
      {TradeOrder("DEAD/BTC", "sell", 0, 0, 0, 0),
       "not filled: sell DEAD/BTC - price 0.0 (0.0 USDT) is not positive"},
      {TradeOrder("DEAD/BTC", "buy", -1, 0, 0.01, 0),
       "not filled: buy DEAD/BTC - price 0.0 (0.0 USDT) is not positive"},
      {TradeOrder("INF/BTC", "sell", 0, 0, 0, 0),
       "not filled: sell INF/BTC - price inf (inf USDT) is not finite"},
      {TradeOrder("INF/BTC", "buy", 1, 0, 0, 0),
       "not filled: buy INF/BTC - price inf (inf USDT) is not finite"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto r = run_orders({c.order}, 100.0);
    ASSERT_EQ(r.s_results.size(), 1u);
    EXPECT_EQ(r.s_results[0], c.line);
    EXPECT_EQ(r.balance_usdt, 100.0);
    EXPECT_EQ(btc().getamount(), 0.5);
    EXPECT_EQ(btc().getbuyprice(), 6000.0);
    EXPECT_EQ(pairs.at("ETH/BTC").getamount(), 0.0);
    EXPECT_EQ(pairs.at("ETH/BTC").getbuyprice(), 0.0);
    EXPECT_EQ(pairs.at("DEAD/BTC").getamount(), 3.0);
    EXPECT_EQ(pairs.at("INF/BTC").getamount(), 3.0);
    EXPECT_EQ(run.stats.no_alltrades, 0);
    EXPECT_EQ(run.stats.sum_loss, 0.0);
  }
  // No free USDT: a BTC buy has nothing to spend.
  auto r = run_orders({TradeOrder("BTC/USDT", "buy", 0, 0, 0, 0)}, 0.0);
  EXPECT_EQ(r.s_results[0], "not filled: buy BTC/USDT - amount 0.0 is not positive");

  // Without a BTC price nothing is traded at all.
  QZPair b = PairBuilder("BTC/USDT").prices({0.0}).btc_usdt(0.0).build();
  b.setamount(0.5);
  pairs.insert_or_assign("BTC/USDT", std::move(b));
  r = run_orders({TradeOrder("BTC/USDT", "buy", 0, 0, 0, 0)}, 100.0);
  EXPECT_EQ(r.s_results[0], "not filled: buy BTC/USDT - BTC price 0.0 is not positive");
  EXPECT_EQ(r.balance_usdt, 100.0);

  // Nor at an infinite one: the balance would become inf, the statistics NaN.
  b = PairBuilder("BTC/USDT").prices({INFINITY}).btc_usdt(INFINITY).build();
  b.setamount(0.5);
  pairs.insert_or_assign("BTC/USDT", std::move(b));
  for (const char* type : {"buy", "sell"}) {
    r = run_orders({TradeOrder("BTC/USDT", type, 0, 0, 0, 0)}, 100.0);
    EXPECT_EQ(r.s_results[0], std::string("not filled: ") + type + " BTC/USDT - BTC price inf is not finite");
    EXPECT_EQ(r.balance_usdt, 100.0);
    EXPECT_EQ(btc().getamount(), 0.5);
    EXPECT_EQ(run.stats.sum_loss, 0.0);
  }
}

TEST_F(SimulatedOrdersTest, ARejectedPairIsNeverTraded) {
  btc().setamount(0.5);
  add("ETH/BTC", 0.01, 1.0, 50.0);
  data.rejected.insert("ETH/BTC");
  auto r =
      run_orders({TradeOrder("ETH/BTC", "sell", 0, 0, 0, 0), TradeOrder("ETH/BTC", "buy", 1, 0, 0, 0)}, 0.0);
  ASSERT_EQ(r.s_results.size(), 2u);
  EXPECT_EQ(r.s_results[0],
            "not filled: sell ETH/BTC - the pair is out of trading (its price data was rejected)");
  EXPECT_EQ(pairs.at("ETH/BTC").getamount(), 1.0);
  EXPECT_EQ(btc().getamount(), 0.5);
}

TEST_F(SimulatedOrdersTest, OtherTypesFillNothingButPrintTheirDebugLines) {
  dbg_module.set(2);
  btc().setamount(0.5);
  btc().setbuyprice(6000.0);
  auto r = run_orders({TradeOrder("BTC/USDT", "Buy", 0.1, 7000, -1, 0)}, 100.0);
  EXPECT_TRUE(r.s_results.empty());
  EXPECT_EQ(btc().getamount(), 0.5);
  EXPECT_EQ(printed,
            "\nDBG  BTC/USDT with amount 0.5, btc amount 0.5\n"
            "DBG  got  order 'Buy': 0.1 BTC/USDT with price 7000.0, whole costs -1.0\n"
            "DBG       order 'Buy': 0.1 BTC/USDT with price 7000.0, whole costs 600.0\n"
            "DBG  done order 'Buy': 0.1 BTC/USDT with price 7000.0, whole costs 600.0\n");

  // A filled coin order reports its fill price.
  add("ETH/BTC", 0.01, 0.0);
  r = run_orders({TradeOrder("ETH/BTC", "buy", 1, 0.5, 0, 0)}, 100.0);
  EXPECT_NE(printed.find("DBG  done order 'buy': 1.0 ETH/BTC with price 0.01, whole costs 0.01\n"),
            std::string::npos)
      << printed;
  dbg_module.set(1);
  run_orders({TradeOrder("ETH/BTC", "buy", 1, 0, 0, 0)}, 100.0);
  EXPECT_EQ(printed, "");
}

TEST_F(SimulatedOrdersTest, MissingPairsAreCallerErrors) {
  EXPECT_THROW(run_orders({TradeOrder("ETH/BTC", "buy", 1, 0, 0, 0)}, 0.0), std::out_of_range);
  add("ETH/BTC", 0.01, 1.0);
  results.erase("ETH/BTC");
  EXPECT_THROW(run_orders({TradeOrder("ETH/BTC", "sell", 0, 0, 0, 0)}, 0.0), std::out_of_range);
  pairs.erase("BTC/USDT");
  EXPECT_THROW(run_orders({}, 0.0), std::out_of_range);
}

}  // namespace
}  // namespace qz::backtest
