/*
 * Checks the one-line summary that hlp_orderlist2str makes of an order list, and what it prints
 * while doing so. A table of order lists covers ordering, letter case, repeated coins and orders
 * that are left out. A second test sets the global debug level and captures standard output, so
 * its fixture has to put the level back.
 */
#include "qzhelper/orderlist.h"

#include <gtest/gtest.h>

#include "qzhelper/helperdebug.h"
#include "testsupport/capture.h"

namespace qz {
namespace {

// Takes the type first so that table rows read like a sentence; the TradeOrder constructor wants
// the pair first.
TradeOrder order(const char* type, const char* pair) { return TradeOrder(pair, type, 1.0, 0.0, -1.0, 0); }

TEST(OrderListText, Table) {
  struct Case {
    OrderList orders;
    const char* text;
  };
  const Case cases[] = {
      {{order("sell", "ETH/BTC"), order("buy", "ADA/BTC"), order("sell", "xrp/btc")},
       "sells: ETH, XRP  buys: ADA"},
      {{order("buy", "BTC/USDT")}, "buys: BTC"},
      {{order("sell", "LTC/BTC"), order("sell", "NEO/BTC")}, "sells: LTC, NEO"},
      {{order("buy", "ADA/BTC"), order("sell", "ETH/BTC")}, "sells: ETH  buys: ADA"},  // sells first
      {{order("BUY", "ada/btc"), order("Sell", "eth/usdt")}, "sells: ETH  buys: ADA"},
      {{order("buy", "ADA/BTC"), order("buy", "ADA/BTC")}, "buys: ADA, ADA"},  // not merged
      {{order("buy", "BTC/USDT/BTC")}, "buys: BTC/BTC"},  // "/USDT" is tested (and removed) first
      {{}, "-- no orders --"},
      {{order("buy", "BTC/EUR"), order("sell", "ETHBTC")}, "-- no orders --"},
      {{order("hold", "ETH/BTC"), order("", "ETH/BTC")}, "-- no orders --"},
      {{order("buy", "BTC/EUR"), order("buy", "ETH/BTC")}, "buys: ETH"},
  };
  for (const auto& c : cases) EXPECT_EQ(hlp_orderlist2str(c.orders), c.text);
}

// The debug level is global state, so each test here resets it to 0 even after a failed check, and
// later tests print nothing extra.
class OrderListDebug : public ::testing::Test {
 protected:
  void TearDown() override { helper::dbg_module.set(0); }
};

TEST_F(OrderListDebug, PrintsOrdersAndResultAtLevelOneOnly) {
  OrderList orders{TradeOrder("ETH/BTC", "sell", 0.5, 0.0, -1.0, TradeOrder::IMMEDIATELY)};
  helper::dbg_module.set(1);
  std::string text;
  EXPECT_EQ(testing::stdout_of([&] { text = hlp_orderlist2str(orders); }),
            "Order:\n"
            "- pairname:    ETH/BTC\n"
            "- ordertype:   sell\n"
            "- orderamount: 0.5\n"
            "- orderprice:  0.0\n"
            "- ordercosts:  -1.0\n"
            "- flags: 1\n"
            "Result:\n"
            "s_sells:   ETH\n"
            "s_buys:    \n"
            "s_orders:  sells: ETH\n");
  EXPECT_EQ(text, "sells: ETH");
  // No result lines for an empty list.
  EXPECT_EQ(testing::stdout_of([&] { text = hlp_orderlist2str({}); }), "");
  EXPECT_EQ(text, "-- no orders --");
  // The levels on either side of 1 must both stay silent, which rules out a "1 or higher"
  // comparison.
  for (int level : {0, 2}) {
    helper::dbg_module.set(level);
    EXPECT_EQ(testing::stdout_of([&] { hlp_orderlist2str(orders); }), "") << level;
  }
}

}  // namespace
}  // namespace qz
