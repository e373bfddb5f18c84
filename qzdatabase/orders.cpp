// The account's order journal, kept so that a kill or a restart loses no
// order: one row per order, written whole by its key in one transaction,
// read back in key order; no two rows carry one client id. A store from
// before today's journal gets the columns it lacks (and the readings they
// stand for) and its client ids made unique when it is opened.
#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "qzdatabase/internal/sqlite.h"
#include "qzdatabase/qzdatabase.h"
#include "qzhelper/console.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"

namespace qz {

namespace {

using Column = QZDatabase::OrderColumn;

// What a column's cells are, by the first word of its type.
enum class CellKind { integer, real, text };

CellKind kind_of(const Column& c) {
  const std::string word = c.type.substr(0, c.type.find(' '));
  if (word == "INTEGER") return CellKind::integer;
  if (word == "REAL") return CellKind::real;
  if (word == "TEXT") return CellKind::text;
  throw std::invalid_argument(pyfmt(
      "the column {} of the table orders is of the type '{}', not INTEGER, REAL or TEXT", c.name, c.type));
}

// "amount REAL NOT NULL", "cost REAL NOT NULL DEFAULT 0": a column as the table's statement names it.
std::string column_text(const Column& c) {
  return c.default_value.empty() ? pyfmt("{} {}", c.name, c.type)
                                 : pyfmt("{} {} DEFAULT {}", c.name, c.type, c.default_value);
}

// "id, orderid, ...": every column's name.
std::string column_names(const std::vector<Column>& columns) {
  std::string out;
  for (const Column& c : columns) out += pyfmt("{}{}", out.empty() ? "" : ", ", c.name);
  return out;
}

bool has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Each client id to one row: an older store's rows that repeat one are
// moved to the table "orders_duplicate", kept whole, and named on the
// console and in the log. An order still followed keeps it over one that
// ended (the exchange still holds it: moved away, the listing's word on it
// would go to the ended row and its fill would never be read); among rows
// alike the lowest key keeps it, as the journal found that one first.
void make_client_ids_unique(db::Connection& con) {
  // The states that end an order, today's and those of older stores.
  const std::string ended =
      "IN ('filled', 'cancelled', 'expired', 'not taken', 'not placed', 'never found', 'no longer known', "
      "'not sent')";
  const std::string repeated =
      "clientid <> '' AND EXISTS (SELECT 1 FROM orders AS o WHERE o.clientid = orders.clientid AND o.id <> "
      "orders.id AND ((o.state " +
      ended + ") < (orders.state " + ended + ") OR ((o.state " + ended + ") = (orders.state " + ended +
      ") AND o.id < orders.id)))";
  std::vector<std::string> moved;
  {
    db::Statement st(con, "SELECT id, clientid FROM orders WHERE " + repeated);
    while (st.step()) moved.push_back(pyfmt("{} ({})", st.column_int(0), st.column_text(1)));
  }
  if (!moved.empty()) {
    con.exec("CREATE TABLE IF NOT EXISTS orders_duplicate AS SELECT * FROM orders WHERE 0");
    con.exec("INSERT INTO orders_duplicate SELECT * FROM orders WHERE " + repeated);
    con.exec("DELETE FROM orders WHERE " + repeated);
    std::string keys;
    for (const std::string& m : moved) keys += (keys.empty() ? "" : ", ") + m;
    const std::string text =
        pyfmt("orders of the store that repeat a client id moved to the table orders_duplicate: {}", keys);
    print("Warn - " + text);
    logger("qzdatabase")->warn(text);
  }
  con.exec("CREATE UNIQUE INDEX IF NOT EXISTS orders_clientid ON orders(clientid) WHERE clientid <> ''");
}

}  // namespace

void QZDatabase::check_order_columns() const {
  for (const Column& c : order_columns_) kind_of(c);
}

void QZDatabase::require_order_journal() const {
  if (order_columns_.empty())
    throw std::logic_error("the store was opened without the order journal's columns: it keeps no orders");
}

void QZDatabase::createTable_orders() {
  db::Connection& con = open_connection();
  db::in_transaction(con, [&] {
    std::string sql;
    for (const Column& c : order_columns_) sql += pyfmt("{}{}", sql.empty() ? "" : ", ", column_text(c));
    con.exec("CREATE TABLE orders ( " + sql + ")");
    make_client_ids_unique(con);
  });
}

void QZDatabase::completeTable_orders() {
  db::Connection& con = open_connection();
  std::vector<std::string> have;
  {
    db::Statement st(con, "PRAGMA table_info(orders)");
    while (st.step()) have.push_back(st.column_text(1));
  }
  // A complete table (every column, and the index that keeps each client id
  // to one row) is left alone: opening a store writes nothing then.
  const bool complete = std::all_of(order_columns_.begin(), order_columns_.end(),
                                    [&](const Column& c) { return has(have, c.name); });
  if (complete) {
    db::Statement st(con, "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'orders_clientid'");
    if (st.step()) return;
  }
  db::in_transaction(con, [&] {
    // A column without a default is one of the first table (SQLite could
    // not add it to a table with rows): a table without it is left to fail
    // at its first write.
    for (const Column& c : order_columns_) {
      if (!c.default_value.empty() && !has(have, c.name))
        con.exec("ALTER TABLE orders ADD COLUMN " + column_text(c));
    }
    // What a store before the journal kept it followed; what those orders
    // had filled was booked when it was read.
    if (!has(have, "booked")) con.exec("UPDATE orders SET booked = filled");
    if (!has(have, "delivered_at")) {
      // A store before the delivery time: its end stands for it; an ended
      // order without a report had its end said where it happened; and an
      // order it called not taken after look-ups that found nothing was
      // never found.
      con.exec("UPDATE orders SET delivered_at = ended_at WHERE delivered <> 0");
      con.exec(
          "UPDATE orders SET delivered = 1, delivered_at = ended_at WHERE delivered = 0 AND report = '' "
          "AND ended_at > 0");
      con.exec("UPDATE orders SET state = 'never found' WHERE state = 'not taken' AND not_found > 0");
    }
    make_client_ids_unique(con);
  });
}

void QZDatabase::storeOrder(const OrderRow& o) {
  db::Connection& con = open_connection();
  db::in_transaction(con, [&] { write_order(con, o); });
}

void QZDatabase::write_order(db::Connection& con, const OrderRow& o) const {
  require_order_journal();
  if (o.size() != order_columns_.size())
    throw std::invalid_argument(pyfmt("an order of {} cells for the {} columns of the table orders", o.size(),
                                      order_columns_.size()));
  // By its key, never over another row: a client id another row holds is
  // refused (a plain replace would delete that row).
  std::string marks, updates;
  for (const Column& c : order_columns_) {
    marks += marks.empty() ? "?" : ", ?";
    if (c.name != "id") updates += pyfmt("{}{} = excluded.{}", updates.empty() ? "" : ", ", c.name, c.name);
  }
  db::Statement insert(con, pyfmt("INSERT INTO orders ({}) VALUES ({}) ON CONFLICT(id) DO UPDATE SET {}",
                                  column_names(order_columns_), marks, updates));
  int i = 0;
  for (const OrderCell& cell : o) {
    ++i;
    std::visit(
        [&](const auto& v) {
          if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) {
            insert.bind(i, std::string_view(v));
          } else {
            insert.bind(i, v);
          }
        },
        cell);
  }
  insert.step();
}

void QZDatabase::deleteOrders(const std::vector<std::int64_t>& keys) {
  require_order_journal();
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

std::vector<QZDatabase::OrderRow> QZDatabase::retrieveOrders() {
  require_order_journal();
  std::vector<CellKind> kinds;
  kinds.reserve(order_columns_.size());
  for (const Column& c : order_columns_) kinds.push_back(kind_of(c));
  std::vector<OrderRow> orders;
  db::Statement st(open_connection(), "SELECT " + column_names(order_columns_) + " FROM orders ORDER BY id");
  while (st.step()) {
    OrderRow o;
    o.reserve(kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      const int col = static_cast<int>(i);
      switch (kinds[i]) {
        case CellKind::integer:
          o.emplace_back(st.column_int(col));
          break;
        case CellKind::real:
          o.emplace_back(st.column_double(col));
          break;
        case CellKind::text:
          o.emplace_back(st.column_text(col));
          break;
      }
    }
    orders.push_back(std::move(o));
  }
  return orders;
}

}  // namespace qz
