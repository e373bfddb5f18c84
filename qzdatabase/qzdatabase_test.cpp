#include "qzdatabase/qzdatabase.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qzdatabase/internal/sqlite.h"
#include "qzdatabase/orders_test_util.h"
#include "qzhelper/config_error.h"
#include "qzhelper/convert.h"
#include "qzhelper/pyformat.h"
#include "testsupport/capture.h"
#include "testsupport/tempdir.h"

namespace qz {
namespace {

using testing::TempDir;

// The schema as SQLite reports it: (type, name, sql) in creation order.
std::vector<std::vector<std::string>> schema(const std::filesystem::path& file) {
  db::Connection con(file.string(), 100);
  db::Statement st(con, "SELECT type, name, sql FROM sqlite_master ORDER BY rowid");
  std::vector<std::vector<std::string>> rows;
  while (st.step()) rows.push_back({st.column_text(0), st.column_text(1), st.column_text(2)});
  return rows;
}

using Cell = QZDatabase::OrderCell;
using Row = QZDatabase::OrderRow;

using testing::kOrderColumns;

std::size_t column_at(const std::string& name) {
  for (std::size_t i = 0; i < kOrderColumns.size(); ++i)
    if (kOrderColumns[i].name == name) return i;
  throw std::out_of_range("no column " + name);
}

// The cell of a column in a row.
const Cell& at(const Row& row, const std::string& column) { return row.at(column_at(column)); }
Cell& at(Row& row, const std::string& column) { return row.at(column_at(column)); }

// A row of the given cells, the others empty (0, 0.0, "", a limit order).
Row order_row(const std::vector<std::pair<std::string, Cell>>& cells) {
  Row row;
  for (const auto& c : kOrderColumns) {
    if (c.type.rfind("INTEGER", 0) == 0) {
      row.emplace_back(std::int64_t{0});
    } else if (c.type.rfind("REAL", 0) == 0) {
      row.emplace_back(0.0);
    } else {
      row.emplace_back(std::string());
    }
  }
  at(row, "ordertype") = "limit";
  for (const auto& [column, cell] : cells) at(row, column) = cell;
  return row;
}

std::int64_t whole(const Row& row, const std::string& column) {
  return std::get<std::int64_t>(at(row, column));
}
double number(const Row& row, const std::string& column) { return std::get<double>(at(row, column)); }
const std::string& text(const Row& row, const std::string& column) {
  return std::get<std::string>(at(row, column));
}

// An order of the journal, with what a test of its row needs.
Row order_row(std::int64_t key, const std::string& client_id, const std::string& state) {
  return order_row({{"id", key}, {"clientid", client_id}, {"pairname", "ETH/BTC"}, {"state", state}});
}

TEST(QZDatabaseSchema, NewFileGetsTenTablesEachFollowedByItsIndexThePaperAccountAndTheOrders) {
  TempDir dir;
  IniSection section{{"dbfile", (dir.path() / "bot.db").string()}};
  QZDatabase db(section, kOrderColumns);
  EXPECT_EQ(db.getdebug(), 0);

  const auto rows = schema(dir.path() / "bot.db");
  const std::vector<std::string> tables = {"candles_1d",  "candles_4h",   "candles_2h", "candles_1h",
                                           "candles_30m", "candles_15m",  "candles_5m", "candles_1m",
                                           "coindata",    "coindata_hist"};
  ASSERT_EQ(rows.size(), 24u);
  EXPECT_EQ(rows[20][1], "paper_account");  // and its key's index
  EXPECT_EQ(rows[22][1], "orders");
  EXPECT_EQ(rows[23][2], "CREATE UNIQUE INDEX orders_clientid ON orders(clientid) WHERE clientid <> ''");
  for (std::size_t i = 0; i < tables.size(); ++i) {
    EXPECT_EQ(rows[2 * i][0], "table");
    EXPECT_EQ(rows[2 * i][1], tables[i]);
    EXPECT_EQ(rows[2 * i + 1][0], "index");
    EXPECT_EQ(rows[2 * i + 1][1], tables[i] + "_idx0");
  }
  EXPECT_EQ(
      rows[6][2],
      "CREATE TABLE candles_1h ( id INTEGER PRIMARY KEY, pairname TEXT NOT NULL, timestamp INTEGER NOT NULL, "
      "open REAL NULL, high REAL NULL, low REAL NULL, close REAL NOT NULL, volume REAL NULL, "
      "source text NOT NULL)");
  EXPECT_EQ(rows[7][2], "CREATE UNIQUE INDEX candles_1h_idx0 on candles_1h(pairname,timestamp)");
  EXPECT_EQ(
      rows[16][2],
      "CREATE TABLE coindata ( id INTEGER PRIMARY KEY, pairname TEXT NOT NULL, timestamp REAL NOT NULL, "
      "fieldname text REAL NULL, fieldvalue text REAL NULL)");
  EXPECT_EQ(rows[17][2], "CREATE INDEX coindata_idx0 on coindata(pairname,fieldname)");
  EXPECT_EQ(rows[19][2], "CREATE INDEX coindata_hist_idx0 on coindata_hist(pairname,fieldname)");
}

// Opened without the order journal's columns, the store is the candle and
// coin store alone: no table "orders", and asking for orders is a caller's
// mistake, never an empty journal.
TEST(QZDatabaseSchema, AStoreOpenedWithoutOrderColumnsKeepsNoOrders) {
  TempDir dir;
  IniSection section{{"dbfile", (dir.path() / "bot.db").string()}};
  QZDatabase db(section);
  const auto rows = schema(dir.path() / "bot.db");
  ASSERT_EQ(rows.size(), 22u);
  EXPECT_EQ(rows[20][1], "paper_account");
  for (const auto& row : rows) EXPECT_NE(row[1], "orders");
  EXPECT_THROW(db.retrieveOrders(), std::logic_error);
  EXPECT_THROW(db.storeOrder(order_row(1, "qz1", "open")), std::logic_error);
  EXPECT_THROW(db.deleteOrders({1}), std::logic_error);
}

TEST(QZDatabaseSchema, FileMissingSomeTablesGetsExactlyThoseAndKeepsTheRest) {
  TempDir dir;
  const auto file = dir.path() / "bot.db";
  {
    db::Connection con(file.string(), 100);
    // An existing table without its index stays as found.
    con.exec(
        "CREATE TABLE candles_1h (id INTEGER PRIMARY KEY, pairname TEXT NOT NULL, timestamp INTEGER NOT "
        "NULL, "
        "open REAL NULL, high REAL NULL, low REAL NULL, close REAL NOT NULL, volume REAL NULL, "
        "source text NOT NULL)");
    con.exec(
        "INSERT INTO candles_1h (pairname,timestamp,open,high,low,close,volume,source) "
        "VALUES ('ETH/BTC', 3600, 1, 1, 1, 0.05, 1, 'x')");
    con.exec(
        "CREATE TABLE coindata (id INTEGER PRIMARY KEY, pairname TEXT NOT NULL, timestamp REAL NOT NULL, "
        "fieldname text REAL NULL, fieldvalue text REAL NULL)");
  }
  IniSection section{{"dbfile", file.string()}};
  {
    QZDatabase db(section, kOrderColumns);
    EXPECT_EQ(db.retrieveCandleData("ETH/BTC", 0, 7200, 3600).size(), 1u);
  }
  const auto rows = schema(file);
  // the paper account (and its key's index), the orders and their client ids' index
  ASSERT_EQ(rows.size(), 2u + 8u * 2u + 2u + 2u);
  std::vector<std::string> names;
  names.reserve(rows.size());
  for (const auto& r : rows) names.push_back(r[1]);
  EXPECT_EQ(std::count(names.begin(), names.end(), "candles_1h_idx0"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "coindata_idx0"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "coindata_hist_idx0"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "candles_1m_idx0"), 1);

  // A second open finds everything and writes nothing.
  const auto before = std::filesystem::last_write_time(file);
  { QZDatabase again(section, kOrderColumns); }
  EXPECT_EQ(schema(file), rows);
  EXPECT_EQ(std::filesystem::last_write_time(file), before);
}

// The journal's orders are written one by one by their key, replaced whole,
// read back in key order and forgotten by key; texts are bound, never part
// of the statement.
TEST(QZDatabaseOrders, OrdersAreWrittenByTheirKeyAndReadBack) {
  TempDir dir;
  IniSection section{{"dbfile", (dir.path() / "bot.db").string()}};
  QZDatabase db(section, kOrderColumns);
  EXPECT_TRUE(db.retrieveOrders().empty());
  Row a = order_row({});
  at(a, "id") = std::int64_t{7};
  at(a, "orderid") = std::string("1000");
  at(a, "clientid") = std::string("qzabc");
  at(a, "pairname") = std::string("ETH/BTC");
  at(a, "side") = std::string("sell");
  at(a, "origin") = std::string("chat");
  at(a, "state") = std::string("open");
  at(a, "amount") = 1.0;
  at(a, "filled") = 0.25;
  at(a, "price") = 0.06;
  at(a, "sent_at") = 1.7e9;
  Row b = a;
  at(b, "id") = std::int64_t{3};
  at(b, "orderid") = std::string();
  at(b, "clientid") = std::string("x'); DROP TABLE orders; --");
  at(b, "state") = std::string("filled");
  at(b, "cost") = 0.015;
  at(b, "booked") = 0.25;
  at(b, "odd_answers") = std::int64_t{2};
  at(b, "odd_answer") = std::string("the fill 2.0 is larger than the order's 1.0");
  at(b, "not_found") = std::int64_t{2};
  at(b, "ended_at") = 1.7e9 + 60;
  at(b, "report_tag") = std::string("[EURO]");
  at(b, "report") = std::string("<b>sold</b> 0.2500 of planned amount of 1.0000 ETH/BTC");
  at(b, "delivered") = std::int64_t{1};
  at(b, "delivered_at") = 1.7e9 + 120;
  at(b, "sent_on_exchange") = 1.7e9 - 14400;  // the exchange's clock four hours behind this computer's
  db.storeOrder(a);
  db.storeOrder(b);
  at(a, "filled") = 0.5;
  db.storeOrder(a);
  auto back = db.retrieveOrders();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(whole(back[0], "id"), 3);
  EXPECT_EQ(text(back[0], "clientid"), text(b, "clientid"));
  EXPECT_EQ(text(back[0], "state"), "filled");
  EXPECT_EQ(number(back[0], "cost"), 0.015);
  EXPECT_EQ(whole(back[0], "odd_answers"), 2);
  EXPECT_EQ(text(back[0], "odd_answer"), text(b, "odd_answer"));
  EXPECT_EQ(number(back[0], "delivered_at"), number(b, "delivered_at"));
  EXPECT_EQ(whole(back[0], "not_found"), 2);
  EXPECT_EQ(number(back[0], "sent_on_exchange"), number(b, "sent_on_exchange"));
  EXPECT_EQ(text(back[0], "report"), text(b, "report"));
  EXPECT_EQ(whole(back[0], "delivered"), 1);
  EXPECT_EQ(text(back[1], "orderid"), "1000");
  EXPECT_EQ(text(back[1], "origin"), "chat");
  EXPECT_EQ(number(back[1], "filled"), 0.5);
  EXPECT_EQ(number(back[1], "sent_at"), 1.7e9);
  EXPECT_EQ(whole(back[1], "delivered"), 0);
  db.deleteOrders({3});
  back = db.retrieveOrders();
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(whole(back[0], "id"), 7);
}

// The table "orders" as the first stores made it, before the journal.
void create_first_orders_table(db::Connection& con) {
  con.exec(
      "CREATE TABLE orders ( id INTEGER PRIMARY KEY, orderid TEXT NOT NULL, clientid TEXT NOT NULL, "
      "pairname TEXT NOT NULL, side TEXT NOT NULL, origin TEXT NOT NULL, state TEXT NOT NULL, "
      "amount REAL NOT NULL, filled REAL NOT NULL, price REAL NOT NULL, sent_at REAL NOT NULL)");
}

// A store whose table "orders" is older than the journal gets the columns it
// lacks; its rows read back, their fills taken as booked.
TEST(QZDatabaseOrders, AnOlderOrdersTableIsCompleted) {
  TempDir dir;
  const auto file = dir.path() / "bot.db";
  {
    db::Connection con(file.string(), 100);
    create_first_orders_table(con);
    con.exec(
        "INSERT INTO orders (orderid, clientid, pairname, side, origin, state, amount, filled, price, "
        "sent_at) "
        "VALUES ('1000', 'qz1', 'ETH/BTC', 'buy', 'strategy', 'partly filled', 1.0, 0.3, 0.05, 1.7e9)");
  }
  IniSection section{{"dbfile", file.string()}};
  QZDatabase db(section, kOrderColumns);
  const auto back = db.retrieveOrders();
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(whole(back[0], "id"), 1);
  EXPECT_EQ(text(back[0], "state"), "partly filled");
  EXPECT_EQ(number(back[0], "booked"), 0.3);
  EXPECT_EQ(text(back[0], "ordertype"), "limit");
  EXPECT_EQ(text(back[0], "report"), "");
  EXPECT_EQ(number(back[0], "sent_on_exchange"), 0.0);  // not known: the history is searched from sent_at
  { QZDatabase again(section, kOrderColumns); }         // completed once
  EXPECT_EQ(QZDatabase(section, kOrderColumns).retrieveOrders().size(), 1u);
}

// No two rows carry one client id: a second order with a client id another
// row holds is refused whole, and the row holding it stays as it was.
TEST(QZDatabaseOrders, ASecondRowWithOneClientIdIsRefusedAndTheFirstKept) {
  TempDir dir;
  IniSection section{{"dbfile", (dir.path() / "bot.db").string()}};
  QZDatabase db(section, kOrderColumns);
  const Row a = order_row(1, "qzabc", "open");
  db.storeOrder(a);
  Row b = a;
  at(b, "id") = std::int64_t{2};
  at(b, "state") = std::string("filled");
  EXPECT_THROW(db.storeOrder(b), DatabaseError);
  // Outside orders without a client id are many.
  Row c = a, d = a;
  at(c, "id") = std::int64_t{3};
  at(d, "id") = std::int64_t{4};
  at(c, "clientid") = at(d, "clientid") = std::string();
  db.storeOrder(c);
  db.storeOrder(d);
  const auto back = db.retrieveOrders();
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(whole(back[0], "id"), 1);
  EXPECT_EQ(text(back[0], "state"), "open");
}

// A paper order and the paper account it leaves are written together or not
// at all: an order the store refuses (its client id is another row's)
// leaves the kept account as it was.
TEST(QZDatabaseOrders, APaperOrderAndItsAccountAreWrittenBothOrNeither) {
  TempDir dir;
  IniSection section{{"dbfile", (dir.path() / "bot.db").string()}};
  QZDatabase db(section, kOrderColumns);
  const Row buy = order_row(1, "qzabc", "filled");
  const QZDatabase::PaperAccount bought = {{"USDT", 700.0}, {"ETH/BTC", 0.01}};
  db.storeOrderWithPaperAccount(buy, bought);
  EXPECT_EQ(db.retrievePaperAccount(), bought);
  ASSERT_EQ(db.retrieveOrders().size(), 1u);
  Row clash = buy;
  at(clash, "id") = std::int64_t{2};
  EXPECT_THROW(db.storeOrderWithPaperAccount(clash, {{"USDT", 400.0}, {"ETH/BTC", 0.02}}), DatabaseError);
  EXPECT_EQ(db.retrievePaperAccount(), bought);
  EXPECT_EQ(db.retrieveOrders().size(), 1u);
}

// A store of the journal before delivery times: a delivered report counts
// from its order's end, an ended order without a report was told where it
// ended, an order called not taken after look-ups that found nothing was
// never found; rows repeating a client id are kept whole in
// "orders_duplicate": an order still followed keeps it over an ended one
// (the exchange still holds it; moved away, its fill would never be read),
// else the lowest key.
TEST(QZDatabaseOrders, AnOlderJournalIsMigratedKeepingEveryRow) {
  TempDir dir;
  const auto file = dir.path() / "bot.db";
  {
    db::Connection con(file.string(), 100);
    con.exec(
        "CREATE TABLE orders ( id INTEGER PRIMARY KEY, orderid TEXT NOT NULL, clientid TEXT NOT NULL, "
        "pairname TEXT NOT NULL, side TEXT NOT NULL, origin TEXT NOT NULL, state TEXT NOT NULL, "
        "amount REAL NOT NULL, filled REAL NOT NULL, price REAL NOT NULL, sent_at REAL NOT NULL, "
        "ordertype TEXT NOT NULL DEFAULT 'limit', cost REAL NOT NULL DEFAULT 0, booked REAL NOT NULL DEFAULT "
        "0, booked_cost REAL NOT NULL DEFAULT 0, cancel_asked INTEGER NOT NULL DEFAULT 0, not_found INTEGER "
        "NOT NULL DEFAULT 0, not_found_since REAL NOT NULL DEFAULT 0, ended_at REAL NOT NULL DEFAULT 0, "
        "report_tag TEXT NOT NULL DEFAULT '', report TEXT NOT NULL DEFAULT '', delivered INTEGER NOT NULL "
        "DEFAULT 0)");
    con.exec(
        "INSERT INTO orders (id, orderid, clientid, pairname, side, origin, state, amount, filled, price, "
        "sent_at, not_found, ended_at, report, delivered) VALUES "
        "(1, '1000', 'qz1', 'ETH/BTC', 'buy', 'strategy', 'filled', 1, 1, 0.05, 100, 0, 200, 'r1', 1), "
        "(2, '', 'qz2', 'ETH/BTC', 'buy', 'strategy', 'not taken', 1, 0, 0.05, 100, 3, 800, 'r2', 0), "
        "(3, '', 'qz3', 'ETH/BTC', 'buy', 'chat', 'not placed', 1, 0, 0.05, 100, 0, 300, '', 0), "
        "(4, '1004', 'qz1', 'ETH/BTC', 'sell', 'strategy', 'open', 1, 0, 0.06, 400, 0, 0, '', 0), "
        "(5, '1005', '', 'ETH/BTC', 'sell', 'outside', 'open', 1, 0, 0.06, 400, 0, 0, '', 0), "
        "(6, '1006', '', 'ETH/BTC', 'sell', 'outside', 'open', 1, 0, 0.06, 400, 0, 0, '', 0), "
        "(7, '1007', 'qz7', 'ETH/BTC', 'buy', 'strategy', 'filled', 1, 1, 0.05, 500, 0, 600, 'r7', 1), "
        "(8, '1008', 'qz7', 'ETH/BTC', 'buy', 'strategy', 'filled', 1, 1, 0.05, 500, 0, 700, 'r8', 1)");
  }
  IniSection section{{"dbfile", file.string()}};
  std::vector<Row> back;
  testing::stdout_of([&] { back = QZDatabase(section, kOrderColumns).retrieveOrders(); });
  ASSERT_EQ(back.size(), 6u);
  EXPECT_EQ(text(back[0], "state"), "never found");
  EXPECT_EQ(whole(back[0], "delivered"), 0);
  EXPECT_EQ(whole(back[1], "delivered"), 1);
  EXPECT_EQ(number(back[1], "delivered_at"), 300.0);
  EXPECT_EQ(whole(back[2], "id"), 4);
  EXPECT_EQ(text(back[2], "state"), "open");
  EXPECT_EQ(whole(back[3], "id"), 5);
  EXPECT_EQ(whole(back[5], "id"), 7);
  EXPECT_EQ(number(back[5], "delivered_at"), 600.0);
  {
    db::Connection con(file.string(), 100);
    db::Statement st(con,
                     "SELECT id, orderid, clientid, state, delivered_at FROM orders_duplicate ORDER BY id");
    std::vector<std::string> moved;
    while (st.step())
      moved.push_back(pyfmt("{}|{}|{}|{}|{}", st.column_int(0), st.column_text(1), st.column_text(2),
                            st.column_text(3), st.column_double(4)));
    EXPECT_EQ(moved, (std::vector<std::string>{"1|1000|qz1|filled|200.0", "8|1008|qz7|filled|700.0"}));
  }
  // Opened again: nothing more moves.
  EXPECT_EQ(QZDatabase(section, kOrderColumns).retrieveOrders().size(), 6u);
}

// The columns are the caller's: one more with a default is added to the
// table of a store at its next open, its rows reading the default; one
// without a default is of the first table, never added (the store fails
// at its use); a column of another type and a row of another length are
// refused.
TEST(QZDatabaseOrders, TheCallersColumnsLayOutTheTable) {
  TempDir dir;
  IniSection section{{"dbfile", (dir.path() / "bot.db").string()}};
  { QZDatabase(section, kOrderColumns).storeOrder(order_row(1, "qz1", "open")); }
  std::vector<QZDatabase::OrderColumn> more = kOrderColumns;
  more.push_back({"fee", "REAL NOT NULL", "0.5"});
  {
    QZDatabase db(section, more);
    const std::vector<Row> back = db.retrieveOrders();
    ASSERT_EQ(back.size(), 1u);
    ASSERT_EQ(back[0].size(), more.size());
    EXPECT_EQ(back[0].back(), Cell(0.5));
    EXPECT_THROW(db.storeOrder(order_row(2, "qz2", "open")), std::invalid_argument);
  }
  more.push_back({"note", "TEXT NOT NULL", ""});
  EXPECT_THROW(QZDatabase(section, more).retrieveOrders(), DatabaseError);
  more.back().type = "BLOB";
  EXPECT_THROW({ QZDatabase db(section, more); }, std::invalid_argument);
}

TEST(QZDatabaseSchema, TableNameDifferingOnlyInCaseMakesTheConstructorFail) {
  TempDir dir;
  const auto file = dir.path() / "bot.db";
  { db::Connection(file.string(), 100).exec("CREATE TABLE Candles_1D (x)"); }
  IniSection section{{"dbfile", file.string()}};
  EXPECT_THROW(QZDatabase db(section, kOrderColumns), DatabaseError);
}

// A store that cannot be used is refused naming its file: a file that is no
// database (found at the first statement) as a missing folder (at the open).
TEST(QZDatabaseSchema, ConstructionErrorsNameTheFile) {
  TempDir dir;
  IniSection nokey{{"other", "x"}};
  EXPECT_THROW(QZDatabase db(nokey, kOrderColumns), ConfigError);

  const struct {
    std::string file;
    std::string why;
  } cases[] = {
      {dir.write("junk.db", std::string(4096, 'x')).string(), "file is not a database"},
      {(dir.path() / "missing" / "bot.db").string(), "unable to open database file"},
  };
  for (const auto& c : cases) {
    IniSection section{{"dbfile", c.file}};
    try {
      QZDatabase db(section, kOrderColumns);
      ADD_FAILURE() << "no failure for " << c.file;
    } catch (const DatabaseError& e) {
      EXPECT_EQ(std::string(e.what()), c.why + ": " + c.file);
    }
  }
}

// The one row count of a query on a connection.
std::int64_t count_of(db::Connection& con, const std::string& sql) {
  db::Statement st(con, sql);
  EXPECT_TRUE(st.step());
  return st.column_int(0);
}

// A program that reads the store (a backup, a database viewer) never holds
// the store's writes back: the store keeps a write-ahead log, the reader
// goes on with the store as it stood when its read began, and sees the
// writes once it reads again.
TEST(QZDatabaseReaders, AReaderNeverHoldsTheStoresWritesBack) {
  TempDir dir;
  const std::string file = (dir.path() / "bot.db").string();
  IniSection section{{"dbfile", file}};
  QZDatabase db(section, kOrderColumns, 10);
  EXPECT_EQ(db.not_wal(), "");
  ASSERT_EQ(db.storeCandleData("ETH/BTC", {{3600, 1, 1, 1, 1, 1}}, 3600, "x"), 1);
  db::Connection reader(file, 0);
  {
    db::Statement mode(reader, "PRAGMA journal_mode");
    ASSERT_TRUE(mode.step());
    EXPECT_EQ(mode.column_text(0), "wal");
  }
  reader.exec("BEGIN");
  EXPECT_EQ(count_of(reader, "SELECT count(*) FROM candles_1h"), 1);
  EXPECT_EQ(db.storeCandleData("ETH/BTC", {{7200, 1, 1, 1, 1, 1}}, 3600, "x"), 1);
  db.storeCoinData({{"pairname", "ETH/BTC"}, {"buyprice", 1.5}}, 1700000000.0);
  EXPECT_EQ(count_of(reader, "SELECT count(*) FROM candles_1h"), 1);  // its read as it began
  reader.exec("COMMIT");
  EXPECT_EQ(count_of(reader, "SELECT count(*) FROM candles_1h"), 2);
  // Another writer still holds them back, for the store's short wait.
  reader.exec("BEGIN IMMEDIATE");
  EXPECT_THROW(db.storeCandleData("ETH/BTC", {{10800, 1, 1, 1, 1, 1}}, 3600, "x"), DatabaseError);
  reader.exec("COMMIT");
}

// A store written before it kept a log is switched at its open and keeps
// every row; a program that holds it then leaves it as it is for this open
// (said by not_wal), and the next open switches it.
TEST(QZDatabaseReaders, AnOlderStoreIsSwitchedToTheLogWhenNothingElseHoldsIt) {
  TempDir dir;
  const std::string file = (dir.path() / "bot.db").string();
  IniSection section{{"dbfile", file}};
  {
    QZDatabase older(section, kOrderColumns, 10);
    older.storeCandleData("ETH/BTC", {{3600, 1, 1, 1, 1, 1}}, 3600, "x");
    older.db_close();
    db::Connection con(file, 0);
    con.exec("PRAGMA journal_mode=DELETE");
  }
  {
    db::Connection reader(file, 0);
    reader.exec("BEGIN");
    EXPECT_EQ(count_of(reader, "SELECT count(*) FROM candles_1h"), 1);
    QZDatabase held(section, kOrderColumns, 10);
    EXPECT_EQ(held.not_wal(), "the store keeps its journal mode 'delete': database is locked");
    EXPECT_EQ(held.retrieveCandleData("ETH/BTC", 0, 7200, 3600).size(), 1u);
    reader.exec("COMMIT");
  }
  QZDatabase db(section, kOrderColumns, 10);
  EXPECT_EQ(db.not_wal(), "");
  EXPECT_EQ(db.retrieveCandleData("ETH/BTC", 0, 7200, 3600).size(), 1u);
  EXPECT_EQ(db.storeCandleData("ETH/BTC", {{7200, 1, 1, 1, 1, 1}}, 3600, "x"), 1);
}

// An older journal that another program holds at the open (its read keeps
// the old journal mode and the file's writes waiting): the open fails
// naming the file, the store stays as it was (no column, no row moved),
// and the next open, once the program let go, migrates it whole.
TEST(QZDatabaseReaders, AnOlderJournalHeldByAReaderIsLeftWholeUntilTheNextOpen) {
  TempDir dir;
  const std::string file = (dir.path() / "bot.db").string();
  {
    db::Connection con(file, 0);
    create_first_orders_table(con);
    con.exec(
        "INSERT INTO orders (orderid, clientid, pairname, side, origin, state, amount, filled, price, "
        "sent_at) VALUES ('1000', 'qz1', 'ETH/BTC', 'buy', 'strategy', 'filled', 1, 1, 0.05, 100), "
        "('1001', 'qz1', 'ETH/BTC', 'sell', 'stoploss', 'open', 1, 0, 0.06, 200)");
  }
  IniSection section{{"dbfile", file}};
  {
    db::Connection reader(file, 0);
    reader.exec("BEGIN");
    EXPECT_EQ(count_of(reader, "SELECT count(*) FROM orders"), 2);
    try {
      QZDatabase held(section, kOrderColumns, 10);
      ADD_FAILURE() << "an older journal was migrated while another program held the store";
    } catch (const DatabaseError& e) {
      EXPECT_EQ(std::string(e.what()), "database is locked: " + file);
    }
    reader.exec("COMMIT");
    EXPECT_EQ(count_of(reader, "SELECT count(*) FROM pragma_table_info('orders')"), 11);
    EXPECT_EQ(count_of(reader, "SELECT count(*) FROM sqlite_master WHERE name = 'orders_duplicate'"), 0);
  }
  std::vector<Row> back;
  testing::stdout_of([&] {
    QZDatabase db(section, kOrderColumns, 10);
    EXPECT_EQ(db.not_wal(), "");
    back = db.retrieveOrders();
  });
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(whole(back[0], "id"), 2);  // the order still followed keeps the client id
  EXPECT_EQ(text(back[0], "origin"), "stoploss");
}

TEST(QZDatabaseLifecycle, ConfigIsHeldByReferenceAndReadOnOpen) {
  TempDir dir;
  IniSection section{{"dbfile", (dir.path() / "a.db").string()}};
  QZDatabase db(section, kOrderColumns);
  section["dbfile"] = (dir.path() / "b.db").string();  // later changes do not move an open store
  db.storeCoinData({{"pairname", "ETH/BTC"}}, 1700000000.0);
  db.db_close();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "b.db"));
  EXPECT_FALSE(db.is_open());
}

TEST(QZDatabaseLifecycle, SetdebugTakesWholeNumbersOnly) {
  TempDir dir;
  IniSection section{{"dbfile", (dir.path() / "a.db").string()}};
  QZDatabase db(section, kOrderColumns);
  db.setdebug("4");
  EXPECT_EQ(db.getdebug(), 4);
  db.setdebug(" 5 ");
  EXPECT_EQ(db.getdebug(), 5);
  db.setdebug(2);
  EXPECT_EQ(db.getdebug(), 2);
  for (const char* bad : {"4.0", "four", ""}) {
    EXPECT_THROW(db.setdebug(bad), ConversionError) << bad;
    EXPECT_EQ(db.getdebug(), 2);
  }
}

TEST(QZDatabaseLifecycle, CloseTwiceFailsAndOperationsOnAClosedStoreFail) {
  TempDir dir;
  IniSection section{{"dbfile", (dir.path() / "a.db").string()}};
  QZDatabase db(section, kOrderColumns);
  db.db_close();
  EXPECT_THROW(db.db_close(), DatabaseError);
  EXPECT_THROW(db.storeCandleData("ETH/BTC", {{3600, 1, 1, 1, 1, 1}}, 3600, "x"), DatabaseError);
  EXPECT_THROW(db.retrieveCandleData("ETH/BTC", 0, 7200, 3600), DatabaseError);
  EXPECT_THROW(db.storeCoinData({{"pairname", "ETH/BTC"}}, 1700000000.0), DatabaseError);
  EXPECT_THROW(db.retrieveCoinData("ETH/BTC"), DatabaseError);
}

}  // namespace
}  // namespace qz
