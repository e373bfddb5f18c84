#include "qzhelper/primarykey.h"

#include <gtest/gtest.h>

namespace qz {
namespace {

TEST(PrimaryKey, LowerCaseJoinedByOneUnderscore) {
  EXPECT_EQ(hlp_makeprimarykey("Binance", "ETH/BTC"), "binance_eth/btc");
  EXPECT_EQ(hlp_makeprimarykey("BINANCE", "eth/btc"), hlp_makeprimarykey("binance", "ETH/Btc"));
  EXPECT_EQ(hlp_makeprimarykey("", ""), "_");
  EXPECT_EQ(hlp_makeprimarykey("Kucoin_2", "A-B"), "kucoin_2_a-b");
}

}  // namespace
}  // namespace qz
