/*
 * Checks the account valuation through its text and through run.equity. Pairs are built with fixed
 * prices and holdings, valued from a map and from a list, and compared with hand-worked sums. The
 * cases cover skipped holdings, the coin order, the empty list and rounding that touches the text
 * alone.
 */
#include "qzbacktest/run/equity.h"

#include <gtest/gtest.h>

#include "testsupport/pair_builder.h"

namespace qz::backtest {
namespace {

using testing::PairBuilder;

// For a "/BTC" pair, price is in BTC and btc converts it: 0.02 at 7520 makes 150.4 USDT.
QZPair holding(const std::string& name, double price, double amount, double btc = 6000.0) {
  QZPair p = PairBuilder(name).prices({price}).btc_usdt(btc).build();
  p.setamount(amount);
  return p;
}

TEST(EquityTest, ValuesTheBalanceAndEveryPositiveHolding) {
  BacktestSettings s;
  PriceData d;
  RunState run(s, d);
  PairDict pairs;
  pairs.insert({"BTC/USDT", holding("BTC/USDT", 6000.0, 0.1)});
  pairs.insert({"ETH/BTC", holding("ETH/BTC", 0.02, 2.0, 7520.0)});  // 150.4 USDT each
  pairs.insert({"XRP/BTC", holding("XRP/BTC", 0.0001, 0.0)});
  pairs.insert({"NEG/BTC", holding("NEG/BTC", 0.0001, -3.0)});
  // 500 free + 0.1 * 6000 + 2 * 150.4 = 1400.8; the zero and the negative holding add neither
  // value nor text.
  const std::string want = "current equity: $1400.80, current coins: BTC $600  ETH $301  ";
  EXPECT_EQ(checkequity(pairs, 500.0, run), want);
  EXPECT_NEAR(run.equity, 1400.8, 1e-9);
  // The same again from a list, in list order.
  PairList list{&pairs.at("ETH/BTC"), &pairs.at("BTC/USDT")};
  EXPECT_EQ(checkequity(list, 500.0, run), "current equity: $1400.80, current coins: ETH $301  BTC $600  ");
  // Without the text: the same total, to the last bit.
  RunState quiet(s, d);
  bookequity(list, 500.0, quiet);
  // Exact equality holds because both calls add the same values in the same order.
  EXPECT_EQ(quiet.equity, run.equity);
  EXPECT_EQ(checkequity(PairList{}, 500.0, run), "current equity: $500.00, current coins: --- no coins ---");
  EXPECT_EQ(run.equity, 500.0);
}

TEST(EquityTest, RoundsOnlyTheTextHalfToEven) {
  BacktestSettings s;
  PriceData d;
  RunState run(s, d);
  PairDict pairs;
  pairs.insert({"A/BTC", holding("A/BTC", 0.001, 2.5, 1000.0)});  // $2.5
  pairs.insert({"B/BTC", holding("B/BTC", 0.001, 0.4, 1000.0)});  // $0.4
  pairs.insert({"C/BTC", holding("C/BTC", 0.0, 7.0)});            // no price: $0
  // 2.5 prints as $2 because a tie goes to the even digit, while the total keeps the full 2.5 +
  // 0.4.
  EXPECT_EQ(checkequity(pairs, 0.0, run), "current equity: $2.90, current coins: A $2  B $0  C $0  ");
  EXPECT_NEAR(run.equity, 2.9, 1e-12);
}

}  // namespace
}  // namespace qz::backtest
