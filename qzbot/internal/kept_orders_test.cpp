// The orders a stop keeps beside the store it could not write them into:
// the file's form, what it refuses, and its trip from one stop to the
// next start (taken into the journal, removed once the store has them all;
// a file that does not read is named and kept).
#include "qzbot/internal/kept_orders.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "qzexchange/order/order_journal.h"
#include "qzhelper/input_error.h"
#include "qzhelper/pyformat.h"
#include "qzsim/clock.h"
#include "testsupport/capture.h"
#include "testsupport/memory_order_store.h"
#include "testsupport/order_text.h"
#include "testsupport/tempdir.h"

namespace qz::bot {
namespace {

namespace fs = std::filesystem;

// A stop-loss sale that filled 0.25 of 2 ETH, every field set; its odd
// answer in words the file must escape.
TrackedOrder sale() {
  TrackedOrder t = testing::every_field_set();
  t.odd_answers = 1;
  t.odd_answer = "a fill \"larger\" than <the order>";
  return t;
}

OrderReport report(const TrackedOrder& o) { return {"[EURO]", "ended: " + o.shown_id()}; }

TEST(KeptOrders, EveryFieldOfAnOrderReadsBackAsWritten) {
  TrackedOrder bought = sale();
  bought.side = Side::buy;
  bought.origin = Origin::outside;
  bought.state = OrderState::no_longer_known;
  bought.id.clear();
  bought.key = 5;
  // A paper fill's account, in the account's order (USDT first).
  const UnwrittenPaper paper = {{5, {{"USDT", 0.5}, {"ETH/BTC", 2.0}, {"BTC/USDT", 1e-05}}}};
  const KeptFile read = kept_orders_of(kept_orders_text({sale(), bought}, paper), "the file");
  ASSERT_EQ(read.orders.size(), 2u);
  EXPECT_EQ(testing::order_text(read.orders[0]), testing::order_text(sale()));
  EXPECT_EQ(testing::order_text(read.orders[1]), testing::order_text(bought));
  EXPECT_EQ(read.paper, paper);
  EXPECT_TRUE(kept_orders_of(kept_orders_text({}), "the file").orders.empty());
}

// The file's bytes: each order's fields in the order the file has always
// held them, its side, origin and state as texts last; one space a level.
TEST(KeptOrders, TheFilesTextIsAsEverWritten) {
  TrackedOrder outside;
  outside.id = "2000";
  outside.pairname = "LTC/BTC";
  outside.origin = Origin::outside;
  outside.state = OrderState::open;
  EXPECT_EQ(kept_orders_text({sale(), outside}),
            R"({
 "orders": [
  {
   "key": 4,
   "id": "1000",
   "client_id": "qz0123456789abcdef",
   "pairname": "ETH/BTC",
   "type": "market",
   "amount": 2.0,
   "filled": 0.25,
   "cost": 0.015,
   "price": 0.06,
   "sent_at": 1700000000.5,
   "sent_on_exchange": 1699985600.25,
   "booked": 0.125,
   "booked_cost": 0.0075,
   "not_found": 2,
   "not_found_since": 1700000100.0,
   "odd_answers": 1,
   "odd_answer": "a fill \"larger\" than <the order>",
   "ended_at": 1700000200.0,
   "report_tag": "[EURO]",
   "report": "<b>sold</b> 0.2500 of 2.0000",
   "delivered": true,
   "delivered_at": 1700000300.0,
   "side": "sell",
   "origin": "stoploss",
   "state": "partly filled",
   "not_found_on_exchange": 1699985700.25,
   "ended_on_exchange": 1699985800.25,
   "delivered_on_exchange": 1699985900.25
  },
  {
   "key": 0,
   "id": "2000",
   "client_id": "",
   "pairname": "LTC/BTC",
   "type": "limit",
   "amount": 0.0,
   "filled": 0.0,
   "cost": 0.0,
   "price": 0.0,
   "sent_at": 0.0,
   "sent_on_exchange": 0.0,
   "booked": 0.0,
   "booked_cost": 0.0,
   "not_found": 0,
   "not_found_since": 0.0,
   "odd_answers": 0,
   "odd_answer": "",
   "ended_at": 0.0,
   "report_tag": "",
   "report": "",
   "delivered": false,
   "delivered_at": 0.0,
   "side": "buy",
   "origin": "outside",
   "state": "open",
   "not_found_on_exchange": 0.0,
   "ended_on_exchange": 0.0,
   "delivered_on_exchange": 0.0
  }
 ]
}
)");
}

TEST(KeptOrders, AFileThatHoldsNoSuchOrdersIsRefusedSayingWhy) {
  const std::string order =
      R"({"client_id": "qz1", "pairname": "ETH/BTC", "side": "sell", "origin": "stoploss",
                                "state": "sending")";
  struct Case {
    std::string text;
    std::string why;
  };
  const Case cases[] = {
      {"", "the file holds no valid JSON document"},
      {R"({"orders": [)", "the file holds no valid JSON document"},
      {"[]", "the file holds no list \"orders\""},
      {R"({"orders": {}})", "the file holds no list \"orders\""},
      {R"({"orders": [1]})", "the file, order 1 is no object"},
      {R"({"orders": [[[[1]]]]})", "the file is nested deeper than 4 levels"},
      {R"({"orders": [)" + order + R"(}, {"side": "sell"}]})", "the file, order 2: 'origin' is no text"},
      {R"({"orders": [)" + order + R"(, "side": "hold"}]})",
       "the file, order 1: 'side' is neither buy nor sell"},
      {R"({"orders": [)" + order + R"(, "filled": -1}]})", "'filled' is no finite number at or above 0"},
      {R"({"orders": [)" + order + R"(, "amount": "2"}]})", "'amount' is no finite number at or above 0"},
      {R"({"orders": [)" + order + R"(, "not_found": 1.5}]})", "'not_found' is no whole number from 0 to"},
      {R"({"orders": [)" + order + R"(, "key": -1}]})", "'key' is no whole number at or above 0"},
      {R"({"orders": [)" + order + R"(, "delivered": 1}]})", "'delivered' is neither true nor false"},
      {R"({"orders": [)" + order + R"(, "client_id": ""}]})", "neither 'id' nor 'client_id' names it"},
      {R"({"orders": [)" + order + R"(, "pairname": ""}]})", "the file, order 1: 'pairname' is empty"},
      {R"({"orders": [)" + order + R"(, "paper_account": [1]}]})",
       "the file, order 1: 'paper_account' is no object"},
      {R"({"orders": [)" + order + R"(, "paper_account": {"USDT": "1"}}]})",
       "the file, order 1: 'paper_account': 'USDT' is no finite number"},
      {R"({"orders": [)" + order + R"(, "paper_account": {"": 1}}]})", "'paper_account' names nothing held"},
      {R"({"orders": [)" + order + R"(, "paper_account": {}}, )" + order + "}]}",
       "the file: the key 0 of a paper order is another order's too"},
      {std::string(std::size_t{5} * 1024 * 1024, ' '), "the file is larger than the limit of 4194304 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    try {
      kept_orders_of(c.text, "the file");
      ADD_FAILURE() << "read";
    } catch (const InputError& e) {
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
    }
  }
}

// A stop-loss sale the store refused, as a journal holds it at the stop.
struct StopAboveARefusingStore {
  StopAboveARefusingStore() {
    store.fail = true;
    journal.open(&store);
    testing::stdout_of([&] {
      TrackedOrder t;
      t.pairname = "ETH/BTC";
      t.side = Side::sell;
      t.origin = Origin::stoploss;
      t.amount = 2.0;
      client_id = journal.begin(t).client_id;
    });
  }
  sim::ManualClock clock{1000.0};
  testing::MemoryOrderStore store;
  OrderJournal journal{clock, report};
  std::string client_id;
};

// What the store refused is kept after the run and at the stop; the next
// start takes it into its journal, and the file goes once the store has it,
// at once or at the first write that works.
TEST(KeptOrders, WhatAStopKeepsTheNextStartWritesIntoTheStore) {
  testing::TempDir dir;
  const std::string file = KeptOrders::file_of((dir.path() / "candles.db").string());
  EXPECT_EQ(file, (fs::weakly_canonical(dir.path()) / "candles.db.unwritten").string());
  {
    // Without a file a start says nothing.
    sim::ManualClock clock(2000.0);
    testing::MemoryOrderStore store;
    OrderJournal journal(clock, report);
    journal.open(&store);
    KeptOrders none(file);
    EXPECT_EQ(testing::stdout_of([&] { none.take_into(journal); }), "");
  }
  for (const bool refusing : {false, true}) {
    SCOPED_TRACE(refusing ? "the store still refuses at the start" : "the store takes it at the start");
    StopAboveARefusingStore stop;
    KeptOrders at_stop(file);
    // Kept after the run already: a kill finds it too.
    EXPECT_TRUE(testing::stdout_of([&] { at_stop.settle(stop.journal); }).empty());
    ASSERT_TRUE(fs::exists(file));
    std::vector<std::string> lines;
    const std::string said = testing::stdout_of([&] { lines = at_stop.keep(stop.journal); });
    const std::string text = pyfmt(
        "the sell order for ETH/BTC (client id {}) was not written down in the store: kept in '{}' for the "
        "next start",
        stop.client_id, file);
    EXPECT_EQ(lines, std::vector<std::string>{text});
    EXPECT_NE(said.find("ERROR - " + text), std::string::npos) << said;
    ASSERT_TRUE(fs::exists(file));

    sim::ManualClock clock(2000.0);
    testing::MemoryOrderStore store;
    store.fail = refusing;
    OrderJournal journal(clock, report);
    journal.open(&store);
    KeptOrders at_start(file);
    const std::string out = testing::stdout_of([&] { at_start.take_into(journal); });
    EXPECT_NE(out.find(pyfmt("following the sell order {} for ETH/BTC again, as kept at the last stop",
                             stop.client_id)),
              std::string::npos)
        << out;
    ASSERT_NE(journal.find("", "", stop.client_id), nullptr);
    EXPECT_EQ(fs::exists(file), refusing);
    if (refusing) {
      EXPECT_NE(out.find("not written down in the store yet: the file stays until it takes them"),
                std::string::npos)
          << out;
      testing::stdout_of([&] { at_start.settle(journal); });
      EXPECT_TRUE(fs::exists(file));
      store.fail = false;
      journal.write_unwritten();
      testing::stdout_of([&] { at_start.settle(journal); });
      EXPECT_FALSE(fs::exists(file));
    }
    ASSERT_EQ(store.kept.size(), 1u);
    EXPECT_EQ(store.kept.begin()->second.client_id, stop.client_id);
    EXPECT_EQ(store.kept.begin()->second.origin, Origin::stoploss);
    // A stop with nothing unwritten keeps no file.
    EXPECT_TRUE(at_start.keep(journal).empty());
    EXPECT_FALSE(fs::exists(file));
  }
}

// A paper stop-loss sale the store refused, kept at the stop with the paper
// account it left: the next start writes the two together (the store's
// account is from before the sale), or, while the store still refuses them,
// holds both until the first write that works. Never the sale alone.
TEST(KeptOrders, APaperFillComesBackWithTheAccountItLeft) {
  testing::TempDir dir;
  const std::string file = KeptOrders::file_of((dir.path() / "candles.db").string());
  const PaperHoldings before = {{"USDT", 0.0}, {"BTC/USDT", 0.01}};
  const PaperHoldings sold = {{"USDT", 299.6}, {"BTC/USDT", 1e-05}};
  for (const bool refusing : {false, true}) {
    SCOPED_TRACE(refusing ? "the store still refuses at the start" : "the store takes it at the start");
    StopAboveARefusingStore stop;
    testing::stdout_of([&] {
      TrackedOrder t;
      t.pairname = "BTC/USDT";
      t.side = Side::sell;
      t.origin = Origin::stoploss;
      t.amount = 0.00999;
      stop.journal.begin(t, OrderEvent::paper_fill(0.00999, 30000.0), nullptr, &sold);
    });
    KeptOrders at_stop(file);
    testing::stdout_of([&] { at_stop.keep(stop.journal); });
    const KeptFile kept = kept_orders_of(testing::TempDir::read(file), "the file");
    ASSERT_EQ(kept.orders.size(), 2u);
    EXPECT_EQ(kept.paper, (UnwrittenPaper{{kept.orders[1].key, sold}}));

    sim::ManualClock clock(2000.0);
    testing::MemoryOrderStore store;
    store.paper_account = before;
    store.fail = refusing;
    OrderJournal journal(clock, report);
    journal.open(&store);
    KeptOrders at_start(file);
    testing::stdout_of([&] { at_start.take_into(journal); });
    const TrackedOrder* sale = journal.find("", "", kept.orders[1].client_id);
    ASSERT_NE(sale, nullptr);
    using Write = std::pair<std::int64_t, PaperHoldings>;
    if (refusing) {
      EXPECT_EQ(store.paper_account, before);
      EXPECT_EQ(journal.unwritten_paper(), (UnwrittenPaper{{sale->key, sold}}));
      // Kept again with its account, should the bot be killed now.
      EXPECT_EQ(kept_orders_of(testing::TempDir::read(file), "the file").paper.size(), 1u);
      store.fail = false;
      EXPECT_TRUE(journal.write_unwritten());
    }
    EXPECT_EQ(store.paper_writes, (std::vector<Write>{{sale->key, sold}}));
    EXPECT_EQ(store.kept.at(sale->key).state, OrderState::filled);
    EXPECT_TRUE(journal.unwritten_paper().empty());
    testing::stdout_of([&] { at_start.settle(journal); });
    EXPECT_FALSE(fs::exists(file));
  }
}

// A file that does not read is named on the console, left in place and
// never written over: a later stop that keeps orders moves it aside first.
TEST(KeptOrders, AFileThatDoesNotReadIsNamedAndKept) {
  testing::TempDir dir;
  const std::string file = KeptOrders::file_of((dir.path() / "candles.db").string());
  for (const bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "a folder" : "no JSON");
    fs::remove_all(file);
    fs::remove_all(file + ".unread");
    if (folder) {
      fs::create_directory(file);
    } else {
      dir.write("candles.db.unwritten", "{\"orders\": [");
    }
    sim::ManualClock clock(2000.0);
    testing::MemoryOrderStore store;
    OrderJournal journal(clock, report);
    journal.open(&store);
    KeptOrders kept(file);
    std::string said;
    const std::string out = testing::stdout_of([&] { said = kept.take_into(journal); });
    EXPECT_NE(out.find(pyfmt("ERROR - the orders a stop kept beside the store (which refused them) could not "
                             "be read: the file '{}' ",
                             file)),
              std::string::npos)
        << out;
    // ... and for the chat, which hears that a report may be missing.
    EXPECT_EQ(said.find("the orders a stop kept beside the store (which refused them) could not be read: "),
              0u)
        << said;
    EXPECT_NE(said.find("a report of those orders may be missing"), std::string::npos) << said;
    EXPECT_NE(out.find("the file is left as it is"), std::string::npos) << out;
    EXPECT_TRUE(journal.orders().empty());
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(testing::stdout_of([&] { EXPECT_TRUE(kept.keep(journal).empty()); }).empty());
    EXPECT_TRUE(fs::exists(file));

    StopAboveARefusingStore stop;
    testing::stdout_of([&] { kept.keep(stop.journal); });
    EXPECT_TRUE(fs::exists(file + ".unread"));
    EXPECT_EQ(kept_orders_of(testing::TempDir::read(file), "the file").orders.size(), 1u);
  }
}

}  // namespace
}  // namespace qz::bot
