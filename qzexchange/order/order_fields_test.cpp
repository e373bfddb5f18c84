// An order to the store's cells and back: every field, each of its kind,
// and a side the order cannot have.
#include "qzexchange/order/order_fields.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "testsupport/order_text.h"

namespace qz {
namespace {

TEST(OrderFields, EveryFieldGoesToItsCellAndBack) {
  const TrackedOrder sent = testing::every_field_set();
  const OrderCells cells = order_cells(sent);
  ASSERT_EQ(cells.size(), kOrderFieldCount);
  EXPECT_EQ(cells[0], OrderCell(std::int64_t{4}));      // the key
  EXPECT_EQ(cells[4], OrderCell(std::string("sell")));  // the side's text
  EXPECT_EQ(cells[6], OrderCell(std::string("partly filled")));
  EXPECT_EQ(cells[20], OrderCell(std::int64_t{1}));  // delivered
  EXPECT_EQ(cells[24], OrderCell(1699985600.25));    // sent_on_exchange
  const OrderOfCells back = order_of_cells(cells);
  EXPECT_EQ(back.unread, nullptr);
  EXPECT_EQ(testing::order_text(back.order), testing::order_text(sent));
}

// A text that names no side: the rest of the order reads, the side keeps
// its default, and the field and its text are handed back.
TEST(OrderFields, ASideOfNoKnownTextIsHandedBackUnread) {
  OrderCells cells = order_cells(testing::every_field_set());
  cells[4] = std::string("hold");
  const OrderOfCells back = order_of_cells(cells);
  ASSERT_NE(back.unread, nullptr);
  EXPECT_EQ(std::string(back.unread->column), "side");
  EXPECT_EQ(back.unread_text, "hold");
  EXPECT_EQ(back.order.side, Side::buy);
  EXPECT_EQ(back.order.pairname, "ETH/BTC");
  // An unknown origin or state is read as order.h says (a record of ours; looked up again).
  cells[4] = std::string("sell");
  cells[5] = std::string("someone");
  cells[6] = std::string("sent");
  const OrderOfCells older = order_of_cells(cells);
  EXPECT_EQ(older.unread, nullptr);
  EXPECT_EQ(older.order.origin, Origin::bot);
  EXPECT_EQ(older.order.state, OrderState::sending);
}

}  // namespace
}  // namespace qz
