/*
 * Plays three order lists through `executeOrders_old` on the same pairs and `RunState`, so
 * holdings, buy price and counters carry over from one call to the next. The first buys BTC with
 * USDT and fixes the expected average. The second spends and sells BTC and must leave that average
 * alone, and the third holds only orders that cannot be filled.
 */
#include <gtest/gtest.h>

#include "qzbacktest/run/simulated_orders.h"
#include "testsupport/capture.h"
#include "testsupport/pair_builder.h"

namespace qz::backtest {
namespace {

using testing::PairBuilder;

// `price` is in USDT for BTC/USDT and in BTC for a coin; `btc` is the BTC price in USDT.
QZPair priced(const std::string& name, double price, double btc, double amount, double buyprice) {
  QZPair p = PairBuilder(name).prices({price}).btc_usdt(btc).build();
  p.setamount(amount);
  p.setbuyprice(buyprice);
  return p;
}

TEST(SimulatedOrdersOldTest, TheBtcBuyPriceAveragesOnlyBtcBoughtWithUsdt) {
  BacktestSettings s;
  s.fees = 0.001;
  PriceData d;
  RunState run(s, d);
  PairDict pairs;
  pairs.insert({"BTC/USDT", priced("BTC/USDT", 6000.0, 6000.0, 1.0, 4000.0)});
  pairs.insert({"ETH/BTC", priced("ETH/BTC", 0.01, 6000.0, 0.0, 0.0)});
  auto r = executeOrders_old(10000.0, pairs, {TradeOrder("BTC/USDT", "buy", 1.0, 0, 0, 0)}, run);
  ASSERT_EQ(r.s_results.size(), 1u);
  EXPECT_EQ(r.s_results[0], "bought 0.9990 of planned amount of 1.0000 BTC/USDT for 6000.0000000");
  EXPECT_EQ(r.balance_usdt, 4000.0);
  QZPair& btc = pairs.at("BTC/USDT");
  EXPECT_NEAR(btc.getamount(), 1.999, 1e-12);
  // The 4000 already invested plus the 6000 just paid, over the BTC held after the fee.
  EXPECT_NEAR(btc.getbuyprice(), 10000.0 / 1.999, 1e-9);
  const double averaged = btc.getbuyprice();

  // A coin buy and a BTC sale leave it as it is; gains use the pair's buy price.
  r = executeOrders_old(
      r.balance_usdt, pairs,
      {TradeOrder("ETH/BTC", "buy", -1, 0, 0.02, 0), TradeOrder("BTC/USDT", "sell", 0.5, 0, 0, 0),
       TradeOrder("ETH/BTC", "cancel", 1, 0, 0, 0)},
      run);
  // Three orders but two lines: "cancel" is neither a buy nor a sell.
  ASSERT_EQ(r.s_results.size(), 2u);
  EXPECT_EQ(r.s_results[0], "bought 1.9980 of planned amount of 2.0000 ETH/BTC for 0.0200000 ($120.00)");
  EXPECT_EQ(r.s_results[1],
            "sold 0.4995 of planned amount of 0.5000 BTC/USDT for 3000.0000000 - gain $498.25");
  // Exact equality holds because neither fill sets the BTC buy price again.
  EXPECT_EQ(btc.getbuyprice(), averaged);
  // The full ordered amounts leave the holding; the fee only shrinks what comes in, here 2997 USDT
  // for 0.5 BTC.
  EXPECT_NEAR(btc.getamount(), 1.999 - 0.02 - 0.5, 1e-12);
  EXPECT_NEAR(r.balance_usdt, 4000.0 + 0.4995 * 6000.0, 1e-9);
  EXPECT_EQ(run.stats.no_alltrades, 1);
  EXPECT_EQ(run.stats.no_wintrades, 1);
  EXPECT_EQ(run.stats.sum_loss, 0.0);  // buys book no fees here

  // Nothing to buy with and a coin without a price: nothing filled.
  pairs.insert({"DEAD/BTC", priced("DEAD/BTC", 0.0, 6000.0, 1.0, 5.0)});
  r = executeOrders_old(0.0, pairs,
                        {TradeOrder("BTC/USDT", "buy", 0, 0, 0, 0), TradeOrder("ETH/BTC", "buy", -1, 0, 0, 0),
                         TradeOrder("DEAD/BTC", "sell", 0, 0, 0, 0)},
                        run);
  ASSERT_EQ(r.s_results.size(), 3u);
  EXPECT_EQ(r.s_results[0], "not filled: buy BTC/USDT - amount 0.0 is not positive");
  EXPECT_EQ(r.s_results[1], "not filled: buy ETH/BTC - amount -1.0 is not positive");
  EXPECT_EQ(r.s_results[2], "not filled: sell DEAD/BTC - price 0.0 (0.0 USDT) is not positive");
  // The refused orders left the average and the ETH holding as the second call did.
  EXPECT_EQ(btc.getbuyprice(), averaged);
  EXPECT_NEAR(pairs.at("ETH/BTC").getamount(), 1.998, 1e-12);
}

}  // namespace
}  // namespace qz::backtest
