// The orders the bot follows, kept so that a restart goes on following them:
// the whole list replaced in one transaction, read back in its order.
#include <sqlite3.h>

#include "qzdatabase/internal/sqlite.h"
#include "qzdatabase/qzdatabase.h"

namespace qz {

void QZDatabase::createTable_orders() {
  db::Connection& con = open_connection();
  db::in_transaction(con, [&] {
    con.exec(
        "CREATE TABLE orders ( id INTEGER PRIMARY KEY, orderid TEXT NOT NULL, clientid TEXT NOT NULL, "
        "pairname TEXT NOT NULL, side TEXT NOT NULL, origin TEXT NOT NULL, state TEXT NOT NULL, "
        "amount REAL NOT NULL, filled REAL NOT NULL, price REAL NOT NULL, sent_at REAL NOT NULL)");
  });
}

void QZDatabase::storeOrders(const std::vector<StoredOrder>& orders) {
  db::Connection& con = open_connection();
  db::in_transaction(con, [&] {
    con.exec("DELETE FROM orders");
    db::Statement insert(
        con,
        "INSERT INTO orders (orderid, clientid, pairname, side, origin, state, amount, filled, "
        "price, sent_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (const StoredOrder& o : orders) {
      insert.reset();
      insert.bind(1, std::string_view(o.id));
      insert.bind(2, std::string_view(o.client_id));
      insert.bind(3, std::string_view(o.pairname));
      insert.bind(4, std::string_view(o.side));
      insert.bind(5, std::string_view(o.origin));
      insert.bind(6, std::string_view(o.state));
      insert.bind(7, o.amount);
      insert.bind(8, o.filled);
      insert.bind(9, o.price);
      insert.bind(10, o.sent_at);
      insert.step();
    }
  });
}

std::vector<QZDatabase::StoredOrder> QZDatabase::retrieveOrders() {
  std::vector<StoredOrder> orders;
  db::Statement st(open_connection(),
                   "SELECT orderid, clientid, pairname, side, origin, state, amount, filled, price, sent_at "
                   "FROM orders ORDER BY id");
  while (st.step()) {
    orders.push_back({st.column_text(0), st.column_text(1), st.column_text(2), st.column_text(3),
                      st.column_text(4), st.column_text(5), st.column_double(6), st.column_double(7),
                      st.column_double(8), st.column_double(9)});
  }
  return orders;
}

}  // namespace qz
