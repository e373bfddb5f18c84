// The account's order journal, kept so that a kill or a restart loses no
// order: one row per order, written whole by its key in one transaction,
// read back in key order; no two rows carry one client id. A store from
// before today's journal gets the columns it lacks (and the readings they
// stand for) and its client ids made unique when it is opened.
#include <sqlite3.h>

#include <algorithm>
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

using Row = QZDatabase::StoredOrder;
using Field = std::variant<std::int64_t Row::*, double Row::*, std::string Row::*, bool Row::*>;

// One column of the table "orders": its name, its type, and the field it keeps.
struct Column {
  const char* name;
  const char* type;
  Field field;
};

// Every column, in the order of the statements. The first ones are those
// of the first table; an older table lacks some of the later ones and gets
// them with their defaults. (An older table may also hold "cancel_asked",
// which nothing writes or reads any more.)
const Column kColumns[] = {
    {"id", "INTEGER PRIMARY KEY", &Row::key},
    {"orderid", "TEXT NOT NULL", &Row::id},
    {"clientid", "TEXT NOT NULL", &Row::client_id},
    {"pairname", "TEXT NOT NULL", &Row::pairname},
    {"side", "TEXT NOT NULL", &Row::side},
    {"origin", "TEXT NOT NULL", &Row::origin},
    {"state", "TEXT NOT NULL", &Row::state},
    {"amount", "REAL NOT NULL", &Row::amount},
    {"filled", "REAL NOT NULL", &Row::filled},
    {"price", "REAL NOT NULL", &Row::price},
    {"sent_at", "REAL NOT NULL", &Row::sent_at},
    {"ordertype", "TEXT NOT NULL DEFAULT 'limit'", &Row::type},
    {"cost", "REAL NOT NULL DEFAULT 0", &Row::cost},
    {"booked", "REAL NOT NULL DEFAULT 0", &Row::booked},
    {"booked_cost", "REAL NOT NULL DEFAULT 0", &Row::booked_cost},
    {"not_found", "INTEGER NOT NULL DEFAULT 0", &Row::not_found},
    {"not_found_since", "REAL NOT NULL DEFAULT 0", &Row::not_found_since},
    {"ended_at", "REAL NOT NULL DEFAULT 0", &Row::ended_at},
    {"report_tag", "TEXT NOT NULL DEFAULT ''", &Row::report_tag},
    {"report", "TEXT NOT NULL DEFAULT ''", &Row::report},
    {"delivered", "INTEGER NOT NULL DEFAULT 0", &Row::delivered},
    {"delivered_at", "REAL NOT NULL DEFAULT 0", &Row::delivered_at},
    {"odd_answers", "INTEGER NOT NULL DEFAULT 0", &Row::odd_answers},
    {"odd_answer", "TEXT NOT NULL DEFAULT ''", &Row::odd_answer},
    {"sent_on_exchange", "REAL NOT NULL DEFAULT 0", &Row::sent_on_exchange},
};
constexpr std::size_t kFirstTableColumns = 11;

// "id, orderid, ...": every column's name.
std::string column_names() {
  std::string out;
  for (const Column& c : kColumns) out += pyfmt("{}{}", out.empty() ? "" : ", ", c.name);
  return out;
}

bool has(const std::vector<std::string>& names, const char* name) {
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

void QZDatabase::createTable_orders() {
  db::Connection& con = open_connection();
  db::in_transaction(con, [&] {
    std::string sql;
    for (const Column& c : kColumns) sql += pyfmt("{}{} {}", sql.empty() ? "" : ", ", c.name, c.type);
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
  const bool complete = std::all_of(std::begin(kColumns), std::end(kColumns),
                                    [&](const Column& c) { return has(have, c.name); });
  if (complete) {
    db::Statement st(con, "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'orders_clientid'");
    if (st.step()) return;
  }
  db::in_transaction(con, [&] {
    for (std::size_t i = kFirstTableColumns; i < std::size(kColumns); ++i) {
      const Column& c = kColumns[i];
      if (!has(have, c.name)) con.exec(pyfmt("ALTER TABLE orders ADD COLUMN {} {}", c.name, c.type));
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

void QZDatabase::storeOrder(const StoredOrder& o) {
  db::Connection& con = open_connection();
  db::in_transaction(con, [&] { write_order(con, o); });
}

void QZDatabase::write_order(db::Connection& con, const StoredOrder& o) {
  // By its key, never over another row: a client id another row holds is
  // refused (a plain replace would delete that row).
  std::string marks, updates;
  for (const Column& c : kColumns) {
    marks += marks.empty() ? "?" : ", ?";
    if (std::string(c.name) != "id")
      updates += pyfmt("{}{} = excluded.{}", updates.empty() ? "" : ", ", c.name, c.name);
  }
  db::Statement insert(con, pyfmt("INSERT INTO orders ({}) VALUES ({}) ON CONFLICT(id) DO UPDATE SET {}",
                                  column_names(), marks, updates));
  int i = 0;
  for (const Column& c : kColumns) {
    ++i;
    std::visit(
        [&](auto member) {
          const auto& v = o.*member;
          if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) {
            insert.bind(i, std::string_view(v));
          } else if constexpr (std::is_same_v<std::decay_t<decltype(v)>, bool>) {
            insert.bind(i, static_cast<std::int64_t>(v ? 1 : 0));
          } else {
            insert.bind(i, v);
          }
        },
        c.field);
  }
  insert.step();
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
  db::Statement st(open_connection(), "SELECT " + column_names() + " FROM orders ORDER BY id");
  while (st.step()) {
    StoredOrder o;
    int i = 0;
    for (const Column& c : kColumns) {
      std::visit(
          [&](auto member) {
            auto& v = o.*member;
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
              v = st.column_text(i);
            } else if constexpr (std::is_same_v<T, bool>) {
              v = st.column_int(i) != 0;
            } else if constexpr (std::is_same_v<T, double>) {
              v = st.column_double(i);
            } else {
              v = st.column_int(i);
            }
          },
          c.field);
      ++i;
    }
    orders.push_back(std::move(o));
  }
  return orders;
}

}  // namespace qz
