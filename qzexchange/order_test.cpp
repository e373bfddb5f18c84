// The one order type's reading of an exchange's record and its states, and
// the tracker's list kept in a store across a restart.
#include <gtest/gtest.h>

#include <stdexcept>

#include "qzexchange/internal/order_record.h"
#include "qzexchange/order_tracker.h"
#include "testsupport/capture.h"

namespace qz {
namespace {

using json = nlohmann::ordered_json;

TEST(OrderRecordReading, KeysReplaceWhatTheOrderHoldsAndABadValueStopsTheReading) {
  TrackedOrder o;
  o.id = "1000";
  o.client_id = "qz1";
  o.amount = 2.0;
  o.status = "open";
  // An empty id, another client id and missing keys leave the order as it was.
  EXPECT_FALSE(internal::read_record(json{{"id", ""}, {"clientOrderId", "qz2"}}, o));
  EXPECT_EQ(o.id, "1000");
  EXPECT_EQ(o.client_id, "qz1");
  EXPECT_EQ(o.status, "open");
  EXPECT_EQ(o.amount, 2.0);
  // A null "filled" tells nothing; a text amount is read as a number.
  EXPECT_FALSE(internal::read_record(json{{"filled", nullptr}, {"amount", "1.5"}}, o));
  EXPECT_EQ(o.amount, 1.5);
  EXPECT_TRUE(internal::read_record(json{{"status", "closed"}, {"filled", 1.5}, {"cost", 0.045}}, o));
  EXPECT_EQ(o.mean_price(), 0.045 / 1.5);
  // A value that is no number throws after the keys before it were taken,
  // and nothing after it is.
  TrackedOrder bad;
  EXPECT_THROW(
      internal::read_record(json{{"id", 7}, {"status", "open"}, {"amount", "lots"}, {"filled", 1.0}}, bad),
      std::invalid_argument);
  EXPECT_EQ(bad.id, "7");
  EXPECT_EQ(bad.status, "open");
  EXPECT_EQ(bad.filled, 0.0);
  EXPECT_FALSE(internal::read_record(json::array({1, 2}), bad));
}

TEST(OrderStates, TheExchangesStatusGivesTheState) {
  struct Case {
    const char* status;
    double filled;
    OrderState state;
  };
  const Case cases[] = {{"open", 0.0, OrderState::open},        {"open", 0.5, OrderState::partly_filled},
                        {"closed", 1.0, OrderState::filled},    {"canceled", 0.5, OrderState::cancelled},
                        {"expired", 0.0, OrderState::expired},  {"rejected", 0.0, OrderState::not_taken},
                        {"PENDING_NEW", 0.0, OrderState::sent}, {"", 0.0, OrderState::sent}};
  for (const Case& c : cases) EXPECT_EQ(state_of_status(c.status, c.filled), c.state) << c.status;
  // A new order is not sent until its placement says so; the store's texts read back.
  EXPECT_FALSE(TrackedOrder{}.was_sent());
  for (OrderState s : {OrderState::not_sent, OrderState::partly_filled, OrderState::fate_unknown})
    EXPECT_EQ(state_of(state_text(s)), s);
}

class MemoryStore : public OrderStore {
 public:
  std::vector<TrackedOrder> load_orders() override { return kept; }
  void save_orders(const std::vector<TrackedOrder>& orders) override {
    if (fail) throw std::runtime_error("disk full");
    kept = orders;
    ++saves;
  }
  std::vector<TrackedOrder> kept;
  bool fail = false;
  int saves = 0;
};

TrackedOrder order(const std::string& id, const std::string& client_id, Side side, Origin origin) {
  TrackedOrder t;
  t.id = id;
  t.client_id = client_id;
  t.pairname = "ETH/BTC";
  t.side = side;
  t.origin = origin;
  t.state = OrderState::open;
  t.amount = 1.0;
  return t;
}

TEST(OrderTracker, KeepsEveryChangeAndFollowsTheStoredOrdersAfterARestart) {
  MemoryStore store;
  {
    OrderTracker before;
    testing::stdout_of([&] { before.restore(&store); });
    before.follow(order("", "", Side::buy, Origin::chat));  // no id to look it up by: not followed
    before.follow(order("1000", "qz1", Side::sell, Origin::strategy));
    before.follow(order("", "qz2", Side::buy, Origin::chat));  // answer lost
    EXPECT_EQ(store.saves, 2);
    // A store that fails costs the store's copy only.
    store.fail = true;
    const std::string out =
        testing::stdout_of([&] { before.follow(order("1001", "", Side::buy, Origin::outside)); });
    EXPECT_NE(out.find("ERROR - the followed orders were not stored: "), std::string::npos) << out;
    EXPECT_EQ(before.orders().size(), 3u);
    store.fail = false;
  }
  ASSERT_EQ(store.kept.size(), 2u);
  OrderTracker after;
  after.follow(order("1000", "qz1", Side::sell, Origin::bot));  // already listed open: not doubled
  const std::string out = testing::stdout_of([&] { after.restore(&store); });
  EXPECT_EQ(out, "- following the buy order qz2 for ETH/BTC again, as before the restart\n");
  ASSERT_EQ(after.orders().size(), 2u);
  // The chat's buy of unknown fate holds back the bot's buys; the sale locks its coins.
  ASSERT_NE(after.pending_buy("ETH/BTC"), nullptr);
  EXPECT_EQ(after.pending_buy("ETH/BTC")->client_id, "qz2");
  EXPECT_EQ(after.locked_lines("ETH/BTC"),
            std::vector<std::string>{"sell order for ETH/BTC: 1 ETH locked in order 1000, not sold"});
  OrderTracker outside;
  outside.follow(order("9", "", Side::buy, Origin::outside));
  EXPECT_EQ(outside.pending_buy("ETH/BTC"), nullptr);
}

}  // namespace
}  // namespace qz
