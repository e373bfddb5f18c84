// The BTC purchase that funds a buy pass: BTC at 8000 USDT, dust limit 10.
#include "qzstrat_base/buy_funding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qzhelper/logging.h"
#include "testsupport/capture.h"
#include "testsupport/logged_lines.h"
#include "testsupport/pair_builder.h"

namespace qz {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// Two candles at the same price, so the newest price is `price`, and `held` BTC already on the
// pair.
QZPair btc_at(double price, double held) {
  QZPair p = testing::PairBuilder("BTC/USDT").prices({price, price}).build();
  p.setamount(held);
  return p;
}

// One coin to buy, a dust limit of 10 USDT and debug level 0, so messages reach the log but not
// the console. `cap` is on unless a test turns it off.
double fund(OrderList& orders, QZPair& btc, double needed, double balance_usdt, bool cap = true) {
  return add_btc_funding(orders,
                         {btc, needed, 1, balance_usdt, 10.0, 0.5, 0, 1, *logger("qzstrat_base"), cap});
}

TEST(BuyFunding, MarginDustRaiseAndNoNeed) {
  struct Case {
    double needed;
    std::optional<double> bought;  // none: no purchase
    double balance;
  };
  // First row: (0.0200 - 0.0100) x 1.005 = 0.01005 BTC, which costs 80.40 of the 500 USDT. Second
  // row: 10 / 8000 = 0.00125 BTC, costing 10. Third row: the held BTC equals the need, and only a
  // real shortfall leads to a purchase.
  const Case cases[] = {
      {0.0200, 0.01005, 419.60},  // the shortfall plus 0.5 %
      {0.0101, 0.00125, 490.00},  // 0.0001005 BTC would be worth 0.804: raised to the dust limit
      {0.0100, std::nullopt, 500.00},
  };
  for (const Case& c : cases) {
    QZPair btc = btc_at(8000.0, 0.0100);
    OrderList orders;
    const double balance = fund(orders, btc, c.needed, 500.0);
    EXPECT_NEAR(balance, c.balance, 1e-9) << c.needed;
    if (!c.bought) {
      EXPECT_TRUE(orders.empty());
      continue;
    }
    ASSERT_EQ(orders.size(), 1u);
    const TradeOrder& o = orders[0];
    EXPECT_EQ(o.orderpairname, "BTC/USDT");
    EXPECT_EQ(o.ordertype, "buy");
    EXPECT_NEAR(o.orderamount, *c.bought, 1e-12);
    EXPECT_EQ(o.orderprice, 8000.0);
    EXPECT_EQ(o.ordercosts, -1.0);
    EXPECT_EQ(btc.getamount(), 0.0100);  // only read
  }
}

// The order list starts with a sale of 0.05 BTC, larger than the purchase of 0.01005, so merging
// leaves one smaller sale instead of two opposite orders.
TEST(BuyFunding, PurchaseNetsAgainstTheBtcSaleBeforeIt) {
  QZPair btc = btc_at(8000.0, 0.0);
  OrderList orders{TradeOrder("BTC/USDT", "sell", 0.05, 8000.0, -1.0, TradeOrder::NOTHING)};
  const double balance = fund(orders, btc, 0.01, 500.0);
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0].ordertype, "sell");
  EXPECT_NEAR(orders[0].orderamount, 0.05 - 0.01005, 1e-12);
  // The balance pays for the whole planned purchase.
  EXPECT_NEAR(balance, 500.0 - 80.4, 1e-9);
}

// The margin and the dust raise may ask for more than is free.
TEST(BuyFunding, PurchaseIsCappedAtTheFreeUsdtOrDropped) {
  {
    // The shortfall with its margin costs 80.40 USDT but 50 are free: the order shrinks to 50 /
    // 8000 = 0.00625 BTC, still above the dust limit. The balance compares exactly because a
    // capped purchase returns a plain 0.0.
    testing::LoggedLines log;
    QZPair btc = btc_at(8000.0, 0.01);
    OrderList orders;
    EXPECT_EQ(fund(orders, btc, 0.02, 50.0), 0.0);
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_NEAR(orders[0].orderamount * 8000.0, 50.0, 1e-9);
    EXPECT_THAT(log.take(), Contains(HasSubstr("capped at the free  50.00 usdt")));
  }
  {
    // The 5 USDT that are free lie below the dust limit of 10, so no order is made and the balance
    // comes back untouched.
    testing::LoggedLines log;
    QZPair btc = btc_at(8000.0, 0.01);
    OrderList orders;
    EXPECT_EQ(fund(orders, btc, 0.02, 5.0), 5.0);
    EXPECT_TRUE(orders.empty());
    EXPECT_THAT(log.take(), Contains(HasSubstr("no BTC purchase")));
  }
  {
    // Without the cap (the QuadReg pass) the balance goes below 0.
    QZPair btc = btc_at(8000.0, 0.01);
    OrderList orders;
    EXPECT_NEAR(fund(orders, btc, 0.02, 50.0, false), 50.0 - 80.4, 1e-9);
  }
}

TEST(BuyFunding, UnpricedBtcMeansNoBuys) {
  // Zero and a negative price both count as missing. Debug level 1 is needed for the console line;
  // the warning is logged at every level.
  for (double price : {0.0, -1.0}) {
    testing::LoggedLines log;
    const QZPair btc = btc_at(price, 0.5);
    std::string out = testing::stdout_of([&] {
      EXPECT_FALSE(buy_btc_price(btc, "strat_execute_buy", 1, *logger("qzstrat_base")).has_value());
    });
    EXPECT_THAT(out, HasSubstr("strat_execute_buy: no buys in this check"));
    EXPECT_THAT(log.take(), Contains(HasSubstr("missing or not positive")));
  }
  const QZPair btc = btc_at(8000.0, 0.5);
  EXPECT_EQ(buy_btc_price(btc, "x", 0, *logger("qzstrat_base")), 8000.0);
}

TEST(BuyFunding, MoneyRule) {
  // Budget 100 with 250, 150, 90 and 100 still possible.
  EXPECT_EQ(coin_buy_budget(100.0, 250.0), 100.0);
  EXPECT_EQ(coin_buy_budget(100.0, 150.0), 100.0);
  // 90 is less than the planned 100, so the coin gets 0.98 x 90.
  EXPECT_DOUBLE_EQ(coin_buy_budget(100.0, 90.0), 88.2);
  // Equal amounts take the reduced branch too, which keeps the 2 % reserve.
  EXPECT_DOUBLE_EQ(coin_buy_budget(100.0, 100.0), 98.0);
  EXPECT_EQ(buy_money_possible(500.0, 0.0, 8000.0), 500.0);
  // 0.01 x 0.98 x 8000 = 78.4 USDT from the held BTC.
  EXPECT_DOUBLE_EQ(buy_money_possible(500.0, 0.01, 8000.0), 500.0 + 78.4);
}

}  // namespace
}  // namespace qz
