// The journal in the bot's SQLite store: the table "orders" laid out as
// every store of the bot has it, each field of an order in its own column
// and back, a store of the first layout completed and read, and a row the
// start cannot follow left out with its key kept.
#include "qzbot/internal/order_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qzbot/orders/order_columns.h"
#include "testsupport/logged_lines.h"
#include "testsupport/order_text.h"
#include "testsupport/sqlite_query.h"
#include "testsupport/tempdir.h"

namespace qz::bot {
namespace {

using testing::query;

// The table's columns as SQLite reports them (cid|name|type|notnull|default|pk):
// a new store's and a completed older one's alike.
const std::vector<std::string> kLayout = {
    "0|id|INTEGER|0|NULL|1",
    "1|orderid|TEXT|1|NULL|0",
    "2|clientid|TEXT|1|NULL|0",
    "3|pairname|TEXT|1|NULL|0",
    "4|side|TEXT|1|NULL|0",
    "5|origin|TEXT|1|NULL|0",
    "6|state|TEXT|1|NULL|0",
    "7|amount|REAL|1|NULL|0",
    "8|filled|REAL|1|NULL|0",
    "9|price|REAL|1|NULL|0",
    "10|sent_at|REAL|1|NULL|0",
    "11|ordertype|TEXT|1|'limit'|0",
    "12|cost|REAL|1|0|0",
    "13|booked|REAL|1|0|0",
    "14|booked_cost|REAL|1|0|0",
    "15|not_found|INTEGER|1|0|0",
    "16|not_found_since|REAL|1|0|0",
    "17|ended_at|REAL|1|0|0",
    "18|report_tag|TEXT|1|''|0",
    "19|report|TEXT|1|''|0",
    "20|delivered|INTEGER|1|0|0",
    "21|delivered_at|REAL|1|0|0",
    "22|odd_answers|INTEGER|1|0|0",
    "23|odd_answer|TEXT|1|''|0",
    "24|sent_on_exchange|REAL|1|0|0",
    "25|not_found_on_exchange|REAL|1|0|0",
    "26|ended_on_exchange|REAL|1|0|0",
    "27|delivered_on_exchange|REAL|1|0|0",
};

const char* const kTableInfo = "SELECT * FROM pragma_table_info('orders')";

// Runs statements on the store's file as another program would.
void run_sql(const std::string& file, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

TEST(DatabaseOrderStore, ANewStoreLaysOutItsOrdersAsEver) {
  testing::TempDir dir;
  const std::string file = (dir.path() / "bot.db").string();
  IniSection section{{"dbfile", file}};
  { QZDatabase db(section, order_columns()); }
  EXPECT_EQ(
      query(file, "SELECT sql FROM sqlite_master WHERE name = 'orders'"),
      std::vector<std::string>{
          "CREATE TABLE orders ( id INTEGER PRIMARY KEY, orderid TEXT NOT NULL, clientid TEXT NOT NULL, "
          "pairname TEXT NOT NULL, side TEXT NOT NULL, origin TEXT NOT NULL, state TEXT NOT NULL, amount "
          "REAL "
          "NOT NULL, filled REAL NOT NULL, price REAL NOT NULL, sent_at REAL NOT NULL, ordertype TEXT NOT "
          "NULL DEFAULT 'limit', cost REAL NOT NULL DEFAULT 0, booked REAL NOT NULL DEFAULT 0, booked_cost "
          "REAL NOT NULL DEFAULT 0, not_found INTEGER NOT NULL DEFAULT 0, not_found_since REAL NOT NULL "
          "DEFAULT 0, ended_at REAL NOT NULL DEFAULT 0, report_tag TEXT NOT NULL DEFAULT '', report TEXT NOT "
          "NULL DEFAULT '', delivered INTEGER NOT NULL DEFAULT 0, delivered_at REAL NOT NULL DEFAULT 0, "
          "odd_answers INTEGER NOT NULL DEFAULT 0, odd_answer TEXT NOT NULL DEFAULT '', sent_on_exchange "
          "REAL "
          "NOT NULL DEFAULT 0, not_found_on_exchange REAL NOT NULL DEFAULT 0, ended_on_exchange REAL NOT "
          "NULL DEFAULT 0, delivered_on_exchange REAL NOT NULL DEFAULT 0)"});
  EXPECT_EQ(query(file, kTableInfo), kLayout);
}

// Each field in its own column (read by another program as the store holds
// it), and the order read back whole; a paper order's row alike.
TEST(DatabaseOrderStore, EveryFieldOfAnOrderHasItsColumnAndReadsBack) {
  testing::TempDir dir;
  const std::string file = (dir.path() / "bot.db").string();
  IniSection section{{"dbfile", file}};
  QZDatabase db(section, order_columns());
  DatabaseOrderStore store(db);
  TrackedOrder bought;
  bought.key = 9;
  bought.client_id = "qz9";
  bought.pairname = "LTC/BTC";
  bought.origin = Origin::chat;
  bought.state = OrderState::sending;
  store.save_order(testing::every_field_set());
  store.save_paper_order(bought, {{"USDT", 10.0}});
  EXPECT_EQ(query(file, "SELECT * FROM orders ORDER BY id"),
            (std::vector<std::string>{
                "4|1000|qz0123456789abcdef|ETH/BTC|sell|stoploss|partly filled|2.0|0.25|0.06|1700000000.5|"
                "market|0.015|0.125|0.0075|2|1700000100.0|1700000200.0|[EURO]|<b>sold</b> 0.2500 of 2.0000|1|"
                "1700000300.0|3|x'); DROP TABLE orders; --|1699985600.25|1699985700.25|1699985800.25|"
                "1699985900.25",
                "9||qz9|LTC/"
                "BTC|buy|chat|sending|0.0|0.0|0.0|0.0|limit|0.0|0.0|0.0|0|0.0|0.0|||0|0.0|0||0.0|0.0|0.0|"
                "0.0"}));
  const std::vector<TrackedOrder> back = store.load_orders();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(testing::order_text(back[0]), testing::order_text(testing::every_field_set()));
  EXPECT_EQ(testing::order_text(back[1]), testing::order_text(bought));
  EXPECT_EQ(store.first_free_key(), 10);
}

// A store of the first layout (before the journal) gets today's columns;
// its order reads with what it stands for: its fill booked, a limit order.
TEST(DatabaseOrderStore, AStoreOfTheFirstLayoutIsCompletedAndRead) {
  testing::TempDir dir;
  const std::string file = (dir.path() / "bot.db").string();
  run_sql(file,
          "CREATE TABLE orders ( id INTEGER PRIMARY KEY, orderid TEXT NOT NULL, clientid TEXT NOT NULL, "
          "pairname TEXT NOT NULL, side TEXT NOT NULL, origin TEXT NOT NULL, state TEXT NOT NULL, "
          "amount REAL NOT NULL, filled REAL NOT NULL, price REAL NOT NULL, sent_at REAL NOT NULL); "
          "INSERT INTO orders VALUES (3, '1000', 'qz1', 'ETH/BTC', 'buy', 'strategy', 'partly filled', 1.0, "
          "0.3, 0.05, 1.7e9)");
  IniSection section{{"dbfile", file}};
  QZDatabase db(section, order_columns());
  DatabaseOrderStore store(db);
  const std::vector<TrackedOrder> back = store.load_orders();
  EXPECT_EQ(query(file, kTableInfo), kLayout);
  ASSERT_EQ(back.size(), 1u);
  TrackedOrder first;
  first.key = 3;
  first.id = "1000";
  first.client_id = "qz1";
  first.pairname = "ETH/BTC";
  first.state = OrderState::partly_filled;
  first.amount = 1.0;
  first.filled = 0.3;
  first.price = 0.05;
  first.sent_at = 1.7e9;
  first.booked = 0.3;
  EXPECT_EQ(testing::order_text(back[0]), testing::order_text(first));
}

// A row whose side reads as neither buy nor sell (a store edited by hand)
// is not followed, said in the log, and its key stays taken.
TEST(DatabaseOrderStore, ARowWithoutASideIsLeftOutSayingSoAndKeepsItsKey) {
  testing::TempDir dir;
  const std::string file = (dir.path() / "bot.db").string();
  IniSection section{{"dbfile", file}};
  QZDatabase db(section, order_columns());
  run_sql(file,
          "INSERT INTO orders (id, orderid, clientid, pairname, side, origin, state, amount, filled, price, "
          "sent_at) VALUES (2, '', 'qz2', 'ETH/BTC', 'sell', 'chat', 'open', 1, 0, 0.05, 100), "
          "(5, '', 'qz5', 'LTC/BTC', 'hold', 'strategy', 'open', 1, 0, 0.05, 100)");
  DatabaseOrderStore store(db);
  testing::LoggedLines log;
  const std::vector<TrackedOrder> back = store.load_orders();
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].key, 2);
  EXPECT_EQ(store.first_free_key(), 6);
  const std::vector<std::string> said = log.take();
  EXPECT_NE(std::find(said.begin(), said.end(),
                      "WARNING: a kept order of LTC/BTC has no side ('hold'): not followed"),
            said.end())
      << said.size();
}

}  // namespace
}  // namespace qz::bot
