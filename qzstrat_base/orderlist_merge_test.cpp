/*
 * Tests how an order is merged into a list. A table of cases covers appending, adding up and
 * netting out by comparing pair, side and amount. Separate tests look at what the table leaves
 * out: the fields kept from the first order, the independence of the stored copy, a sequence of
 * several orders and the printed debug lines.
 */
#include "qzstrat_base/orderlist_merge.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "testsupport/capture.h"

namespace qz {
namespace {

// Defaults fill the fields that most tests don't look at, so a test spells out only what it
// checks.
TradeOrder order(const std::string& pair, const std::string& side, double amount, double price = 100.0,
                 double costs = -1.0, int flags = TradeOrder::NOTHING) {
  return TradeOrder(pair, side, amount, price, costs, flags);
}

// The three fields that the table compares; price, costs and flags have their own test.
struct Expected {
  std::string pair;
  std::string side;
  double amount;
};

std::vector<Expected> summary(const OrderList& list) {
  std::vector<Expected> out;
  for (const TradeOrder& o : list) out.push_back({o.orderpairname, o.ordertype, o.orderamount});
  return out;
}

// One table row: adding `added` to `before` must leave `after`, in the same order.
struct MergeCase {
  const char* name;
  OrderList before;
  TradeOrder added;
  std::vector<Expected> after;
};

class MergeTable : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeTable, LastOrderOnlyIsCombined) {
  const MergeCase& c = GetParam();
  OrderList list = c.before;
  OrderList& returned = qz_addorder(list, c.added);
  // The caller's own list must come back by reference, not a copy.
  EXPECT_EQ(&returned, &list);
  const std::vector<Expected> got = summary(list);
  // Stops the test on a wrong length, since the loop below indexes both lists by the same i.
  ASSERT_EQ(got.size(), c.after.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].pair, c.after[i].pair) << i;
    EXPECT_EQ(got[i].side, c.after[i].side) << i;
    // Tolerates the last-digit rounding that sums and differences such as 0.5 - 0.3 can bring.
    EXPECT_DOUBLE_EQ(got[i].amount, c.after[i].amount) << i;
  }
}

// In the netting rows the larger amount decides the side: sell 0.3 against buy 0.5 leaves buy 0.2,
// while sell 0.5 against buy 0.3 leaves sell 0.2.
INSTANTIATE_TEST_SUITE_P(
    Cases, MergeTable,
    ::testing::Values(
        MergeCase{"EmptyListTakesTheOrder", {}, order("ETH/BTC", "buy", 2.0), {{"ETH/BTC", "buy", 2.0}}},
        MergeCase{"OtherPairIsAppended",
                  {order("ETH/BTC", "sell", 1.0)},
                  order("XRP/BTC", "sell", 5.0),
                  {{"ETH/BTC", "sell", 1.0}, {"XRP/BTC", "sell", 5.0}}},
        MergeCase{"TwoBuysAddUp",
                  {order("ETH/BTC", "buy", 1.5)},
                  order("ETH/BTC", "buy", 2.5),
                  {{"ETH/BTC", "buy", 4.0}}},
        MergeCase{"TwoSellsAddUp",
                  {order("ETH/BTC", "sell", 1.0)},
                  order("ETH/BTC", "sell", 0.25),
                  {{"ETH/BTC", "sell", 1.25}}},
        MergeCase{"LargerOldSaleKeepsItsSide",
                  {order("BTC/USDT", "sell", 0.5)},
                  order("BTC/USDT", "buy", 0.3),
                  {{"BTC/USDT", "sell", 0.2}}},
        MergeCase{"LargerNewBuyTurnsTheSide",
                  {order("BTC/USDT", "sell", 0.3)},
                  order("BTC/USDT", "buy", 0.5),
                  {{"BTC/USDT", "buy", 0.2}}},
        MergeCase{"EqualAmountsCancel",
                  {order("XRP/BTC", "sell", 10.0), order("BTC/USDT", "sell", 0.4)},
                  order("BTC/USDT", "buy", 0.4),
                  {{"XRP/BTC", "sell", 10.0}}},
        MergeCase{"EarlierOrderOfSamePairIsNotLookedAt",
                  {order("ETH/BTC", "sell", 1.0), order("XRP/BTC", "sell", 3.0)},
                  order("ETH/BTC", "sell", 2.0),
                  {{"ETH/BTC", "sell", 1.0}, {"XRP/BTC", "sell", 3.0}, {"ETH/BTC", "sell", 2.0}}},
        // The executors read -1 as "derive from costs"; the merge does not.
        MergeCase{"SpecialAmountsArePlainNumbers",
                  {order("ETH/BTC", "buy", -1.0)},
                  order("ETH/BTC", "buy", -1.0),
                  {{"ETH/BTC", "buy", -2.0}}},
        // "Buy" names no side, so two of them are not one side.
        MergeCase{"TextsNamingNoSideNetOut",
                  {order("ETH/BTC", "Buy", 1.0)},
                  order("ETH/BTC", "Buy", 0.25),
                  {{"ETH/BTC", "Buy", 0.75}}},
        MergeCase{"PairNamesCompareExactly",
                  {order("eth/btc", "buy", 1.0)},
                  order("ETH/BTC", "buy", 1.0),
                  {{"eth/btc", "buy", 1.0}, {"ETH/BTC", "buy", 1.0}}}),
    [](const ::testing::TestParamInfo<MergeCase>& info) {
      std::string n = info.param.name;
      // GoogleTest accepts only letters, digits and underscores in these names, so other
      // characters are replaced. The cast is needed because isalnum() is undefined for negative
      // char values.
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST(QzAddorder, CombinedOrderKeepsPriceCostsAndFlagsOfTheFirst) {
  OrderList list{order("BTC/USDT", "sell", 0.3, 20000.0, -1.0, TradeOrder::NOTHING)};
  list.back().flag_value = 7.0;
  // Differs from the listed order in price, costs and flags, so a field wrongly taken from it
  // would show. Being larger, it changes the side and leaves 0.5 - 0.3 = 0.2.
  TradeOrder buy = order("BTC/USDT", "buy", 0.5, 21000.0, 99.0, TradeOrder::TRAILING);
  qz_addorder(list, buy);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].ordertype, "buy");
  EXPECT_DOUBLE_EQ(list[0].orderamount, 0.2);
  EXPECT_EQ(list[0].orderprice, 20000.0);
  EXPECT_EQ(list[0].ordercosts, -1.0);
  EXPECT_EQ(list[0].flags, TradeOrder::NOTHING);
  EXPECT_EQ(list[0].flag_value, 7.0);
  // The new order is untouched and not in the list.
  EXPECT_EQ(buy.orderamount, 0.5);
  EXPECT_EQ(buy.ordertype, "buy");
}

TEST(QzAddorder, AppendedOrderIsACopy) {
  OrderList list;
  TradeOrder sell = order("ETH/BTC", "sell", 1.0);
  qz_addorder(list, sell);
  // Changing the caller's order after the call must not reach the list.
  sell.orderamount = 9.0;
  EXPECT_EQ(list[0].orderamount, 1.0);
}

// A BTC sale that ends the sell pass and a funding buy of the buy pass for the
// same amount disappear together; for different amounts one order remains.
TEST(QzAddorder, BtcSaleAndFundingBuyNetOut) {
  OrderList list;
  qz_addorder(list, order("ETH/BTC", "sell", 3.0, 0.05));
  qz_addorder(list, order("BTC/USDT", "sell", 0.15, 20000.0));
  // Cancels the sale before it, which makes the ETH/BTC order the last one again; the XRP/BTC
  // order is then appended behind that.
  qz_addorder(list, order("BTC/USDT", "buy", 0.15, 20000.0));
  qz_addorder(list, order("XRP/BTC", "buy", -1.0, 0.00001, 0.1));
  const std::vector<Expected> got = summary(list);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].pair, "ETH/BTC");
  EXPECT_EQ(got[1].pair, "XRP/BTC");
}

// From the calling library's debug level 4 on.
TEST(MergeDebugLines, NettingPrintsOldNewAndCombined) {
  testing::CapturedStdout out;
  OrderList list{order("BTC/USDT", "sell", 0.5)};
  qz_addorder(list, order("BTC/USDT", "buy", 0.25), 4);
  // The amounts are exact in binary, so the printed difference is exactly 0.25.
  EXPECT_EQ(out.take(),
            "DBG - combine two orders\n"
            "      old order: BTC/USDT / sell / 0.5\n"
            "      new order: BTC/USDT / buy / 0.25\n"
            "      combined order: BTC/USDT / sell / 0.25\n");
  // The list now holds a sale of 0.25, so the same buy again meets an equal amount and empties it.
  qz_addorder(list, order("BTC/USDT", "buy", 0.25), 4);
  EXPECT_EQ(out.take(),
            "DBG - combine two orders\n"
            "      old order: BTC/USDT / sell / 0.25\n"
            "      new order: BTC/USDT / buy / 0.25\n"
            "      combined order: --- (both orders extinct each other)\n");
  EXPECT_TRUE(list.empty());
}

// The sum of 3.0 is stored but not printed, as this path returns before the combined line.
TEST(MergeDebugLines, SameSidePrintsNoCombinedLine) {
  testing::CapturedStdout out;
  OrderList list{order("ETH/BTC", "buy", 1.0)};
  qz_addorder(list, order("ETH/BTC", "buy", 2.0), 4);
  EXPECT_EQ(out.take(),
            "DBG - combine two orders\n"
            "      old order: ETH/BTC / buy / 1.0\n"
            "      new order: ETH/BTC / buy / 2.0\n");
}

// Leaves out the level, so the default of 1 applies, below the 4 that printing needs, even though
// the two orders do net out.
TEST(QzAddorder, QuietAtTheLibraryDefaultLevel) {
  testing::CapturedStdout out;
  OrderList list{order("BTC/USDT", "sell", 0.5)};
  qz_addorder(list, order("BTC/USDT", "buy", 0.3));
  EXPECT_EQ(out.take(), "");
}

}  // namespace
}  // namespace qz
