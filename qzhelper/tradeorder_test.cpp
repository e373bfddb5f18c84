/*
 * Checks that an order record keeps what it is given, that its flags change apart from its other
 * fields, and that its side is derived from the text on each call.
 */
#include "qzhelper/tradeorder.h"

#include <gtest/gtest.h>

#include <optional>

namespace qz {
namespace {

TEST(TradeOrder, StoresFieldsUnchangedAndStartsWithFlagValueZero) {
  TradeOrder o("ETH/BTC", "SELL", -1.0, 0.0, 0.25, TradeOrder::IMMEDIATELY);
  EXPECT_EQ(o.orderpairname, "ETH/BTC");
  EXPECT_EQ(o.ordertype, "SELL");  // the record does not normalise text
  EXPECT_EQ(o.orderamount, -1.0);
  EXPECT_EQ(o.orderprice, 0.0);
  EXPECT_EQ(o.ordercosts, 0.25);
  // The code comes from the constructor, the 0.0 from the member's default, as the constructor
  // takes no flag value.
  EXPECT_EQ(o.getflags(), (std::pair<int, double>{1, 0.0}));
}

TEST(TradeOrder, SetflagsChangesOnlyTheFlags) {
  TradeOrder o("ADA/BTC", "buy", 10.0, 0.5, -1.0, TradeOrder::NOTHING);
  o.setflags(TradeOrder::IMMEDIATELY, 2.5);
  EXPECT_EQ(o.getflags(), (std::pair<int, double>{1, 2.5}));
  EXPECT_EQ(o.orderpairname, "ADA/BTC");
  EXPECT_EQ(o.ordertype, "buy");
  EXPECT_EQ(o.orderamount, 10.0);
  EXPECT_EQ(o.orderprice, 0.5);
  EXPECT_EQ(o.ordercosts, -1.0);
}

TEST(TradeOrder, SideIsReadFromTheExactText) {
  const struct {
    const char* text;
    // No value is an expected result here: an empty optional equals only another empty one, so
    // "buy " must not pass as a buy.
    std::optional<Side> side;
  } cases[] = {{"buy", Side::buy},     {"sell", Side::sell},   {"Buy", std::nullopt},
               {"SELL", std::nullopt}, {"buy ", std::nullopt}, {"", std::nullopt}};
  for (const auto& c : cases) {
    EXPECT_EQ(TradeOrder("ETH/BTC", c.text, 1.0, 0.0, -1.0, TradeOrder::NOTHING).side(), c.side) << c.text;
  }
}

// Pins the numbers, since getflags hands them out as plain ints.
TEST(TradeOrder, FlagCodes) {
  EXPECT_EQ(TradeOrder::NOTHING, 0);
  EXPECT_EQ(TradeOrder::IMMEDIATELY, 1);
  EXPECT_EQ(TradeOrder::TRAILING, 8);
}

}  // namespace
}  // namespace qz
