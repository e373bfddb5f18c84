// The account's order journal, kept so that a kill or a restart loses no
// order: one row per order, written whole by its key in one transaction,
// read back in key order. A store from before the journal gets the columns
// it lacks when it is opened.
#include <sqlite3.h>

#include <algorithm>
#include <utility>

#include "qzdatabase/internal/sqlite.h"
#include "qzdatabase/qzdatabase.h"
#include "qzhelper/pyformat.h"

namespace qz {

namespace {

// The columns an older table "orders" lacks, with what its rows hold for them.
constexpr std::pair<const char*, const char*> kJournalColumns[] = {
    {"ordertype", "TEXT NOT NULL DEFAULT 'limit'"}, {"cost", "REAL NOT NULL DEFAULT 0"},
    {"booked", "REAL NOT NULL DEFAULT 0"},          {"booked_cost", "REAL NOT NULL DEFAULT 0"},
    {"cancel_asked", "INTEGER NOT NULL DEFAULT 0"}, {"not_found", "INTEGER NOT NULL DEFAULT 0"},
    {"not_found_since", "REAL NOT NULL DEFAULT 0"}, {"ended_at", "REAL NOT NULL DEFAULT 0"},
    {"report_tag", "TEXT NOT NULL DEFAULT ''"},     {"report", "TEXT NOT NULL DEFAULT ''"},
    {"delivered", "INTEGER NOT NULL DEFAULT 0"},
};

}  // namespace

void QZDatabase::createTable_orders() {
  db::Connection& con = open_connection();
  db::in_transaction(con, [&] {
    std::string sql =
        "CREATE TABLE orders ( id INTEGER PRIMARY KEY, orderid TEXT NOT NULL, clientid TEXT NOT NULL, "
        "pairname TEXT NOT NULL, side TEXT NOT NULL, origin TEXT NOT NULL, state TEXT NOT NULL, "
        "amount REAL NOT NULL, filled REAL NOT NULL, price REAL NOT NULL, sent_at REAL NOT NULL";
    for (const auto& [name, type] : kJournalColumns) sql += pyfmt(", {} {}", name, type);
    con.exec(sql + ")");
  });
}

void QZDatabase::completeTable_orders() {
  db::Connection& con = open_connection();
  std::vector<std::string> have;
  {
    db::Statement st(con, "PRAGMA table_info(orders)");
    while (st.step()) have.push_back(st.column_text(1));
  }
  auto lacks = [&](const char* name) { return std::find(have.begin(), have.end(), name) == have.end(); };
  // A complete table is left alone: opening a store writes nothing then.
  if (std::none_of(std::begin(kJournalColumns), std::end(kJournalColumns),
                   [&](const auto& column) { return lacks(column.first); }))
    return;
  const bool older = lacks("booked");
  db::in_transaction(con, [&] {
    for (const auto& [name, type] : kJournalColumns) {
      if (lacks(name)) con.exec(pyfmt("ALTER TABLE orders ADD COLUMN {} {}", name, type));
    }
    // What an older store kept it followed; what those orders had filled
    // was booked when it was read.
    if (older) con.exec("UPDATE orders SET booked = filled");
  });
}

void QZDatabase::storeOrder(const StoredOrder& o) {
  db::Connection& con = open_connection();
  db::in_transaction(con, [&] {
    db::Statement insert(
        con,
        "INSERT OR REPLACE INTO orders (id, orderid, clientid, pairname, side, origin, state, amount, "
        "filled, "
        "price, sent_at, ordertype, cost, booked, booked_cost, cancel_asked, not_found, not_found_since, "
        "ended_at, report_tag, report, delivered) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
        "?, "
        "?, ?, ?, ?)");
    int i = 0;
    insert.bind(++i, o.key);
    for (const std::string* text : {&o.id, &o.client_id, &o.pairname, &o.side, &o.origin, &o.state})
      insert.bind(++i, std::string_view(*text));
    for (double v : {o.amount, o.filled, o.price, o.sent_at}) insert.bind(++i, v);
    insert.bind(++i, std::string_view(o.type));
    for (double v : {o.cost, o.booked, o.booked_cost}) insert.bind(++i, v);
    insert.bind(++i, static_cast<std::int64_t>(o.cancel_asked ? 1 : 0));
    insert.bind(++i, o.not_found);
    insert.bind(++i, o.not_found_since);
    insert.bind(++i, o.ended_at);
    insert.bind(++i, std::string_view(o.report_tag));
    insert.bind(++i, std::string_view(o.report));
    insert.bind(++i, static_cast<std::int64_t>(o.delivered ? 1 : 0));
    insert.step();
  });
}

void QZDatabase::deleteOrders(const std::vector<std::int64_t>& keys) {
  db::Connection& con = open_connection();
  db::in_transaction(con, [&] {
    db::Statement del(con, "DELETE FROM orders WHERE id = ?");
    for (std::int64_t key : keys) {
      del.reset();
      del.bind(1, key);
      del.step();
    }
  });
}

std::vector<QZDatabase::StoredOrder> QZDatabase::retrieveOrders() {
  std::vector<StoredOrder> orders;
  db::Statement st(
      open_connection(),
      "SELECT id, orderid, clientid, pairname, side, origin, state, amount, filled, price, sent_at, "
      "ordertype, cost, booked, booked_cost, cancel_asked, not_found, not_found_since, ended_at, "
      "report_tag, report, delivered FROM orders ORDER BY id");
  while (st.step()) {
    StoredOrder o;
    int i = 0;
    o.key = st.column_int(i++);
    for (std::string* text : {&o.id, &o.client_id, &o.pairname, &o.side, &o.origin, &o.state})
      *text = st.column_text(i++);
    for (double* v : {&o.amount, &o.filled, &o.price, &o.sent_at}) *v = st.column_double(i++);
    o.type = st.column_text(i++);
    for (double* v : {&o.cost, &o.booked, &o.booked_cost}) *v = st.column_double(i++);
    o.cancel_asked = st.column_int(i++) != 0;
    o.not_found = st.column_int(i++);
    o.not_found_since = st.column_double(i++);
    o.ended_at = st.column_double(i++);
    o.report_tag = st.column_text(i++);
    o.report = st.column_text(i++);
    o.delivered = st.column_int(i++) != 0;
    orders.push_back(std::move(o));
  }
  return orders;
}

}  // namespace qz
