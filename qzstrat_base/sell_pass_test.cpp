#include "qzstrat_base/sell_pass.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qzhelper/logging.h"
#include "testsupport/capture.h"
#include "testsupport/logged_lines.h"
#include "testsupport/pair_builder.h"

namespace qz {
namespace {

DebugLevel lib_debug{1};

SellVoice voice(int dbg_module) {
  return {[] { return logger("qzstrat_base"); }, lib_debug, dbg_module};
}

// BTC's trend is a lookup that fails where a pass has not fitted BTC: it is
// asked for only when there is BTC to settle.
TEST(SettleBtc, AsksForTheTrendOnlyWhenThereIsBtc) {
  QZPair btc = testing::PairBuilder("BTC/USDT").prices({10000.0}).build();
  OrderList orders;
  int asked = 0;
  const BtcSettlement rule{10.0, 0.0, false, [&] {
                             ++asked;
                             return 1.0;
                           }};
  EXPECT_EQ(settle_btc(btc, 0.0, 100.0, orders, rule, voice(0)), 100.0);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(settle_btc(btc, 0.2, 100.0, orders, rule, voice(0)), 100.0);  // kept
  EXPECT_EQ(asked, 1);
  EXPECT_DOUBLE_EQ(btc.getamount(), 0.2);
  EXPECT_TRUE(orders.empty());
}

TEST(SettleBtc, SaleLineCarriesTheTrendWhereTheStrategySaysSo) {
  struct Case {
    bool trend_on_sale_line;
    const char* line;
  } cases[] = {
      {false, "- [got btc] selling 0.70000 BTC/USDT (price 10000.00 usdt) at 7000.00 usdt"},
      {true, "- [tr=-0.50] [got btc] selling 0.70000 BTC/USDT (price 10000.00 usdt) at 7000.00 usdt"},
  };
  for (const Case& c : cases) {
    QZPair btc = testing::PairBuilder("BTC/USDT").prices({10000.0}).build();
    btc.setamount(0.5);
    OrderList orders;
    const BtcSettlement rule{10.0, -0.5, c.trend_on_sale_line, [] { return -0.5; }};
    testing::LoggedLines log;
    testing::CapturedStdout out;
    EXPECT_DOUBLE_EQ(settle_btc(btc, 0.2, 100.0, orders, rule, voice(1)), 100.0 + 7000.0);
    EXPECT_EQ(out.take(), "\n" + std::string(c.line) + "\n\n");
    EXPECT_EQ(log.take(), std::vector<std::string>{"INFO: " + std::string(c.line)});
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_DOUBLE_EQ(orders[0].orderamount, 0.7);
    EXPECT_EQ(orders[0].orderprice, 10000.0);
    EXPECT_EQ(btc.getamount(), 0.0);
  }
}

}  // namespace
}  // namespace qz
