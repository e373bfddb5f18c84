// A paper bot's account, kept so that a restart goes on with it: what it
// holds of each currency and pair, replaced whole in one transaction (the
// transaction of the paper order that moved it, when there is one).
#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "qzdatabase/internal/sqlite.h"
#include "qzdatabase/qzdatabase.h"

namespace qz {

void QZDatabase::createTable_paper_account() {
  db::Connection& con = open_connection();
  db::in_transaction(
      con, [&] { con.exec("CREATE TABLE paper_account ( name TEXT PRIMARY KEY, amount REAL NOT NULL)"); });
}

void QZDatabase::storePaperAccount(const PaperAccount& account) {
  db::Connection& con = open_connection();
  db::in_transaction(con, [&] { write_paper_account(con, account); });
}

void QZDatabase::storeOrderWithPaperAccount(const OrderRow& order, const PaperAccount& account) {
  db::Connection& con = open_connection();
  db::in_transaction(con, [&] {
    write_order(con, order);
    write_paper_account(con, account);
  });
}

void QZDatabase::write_paper_account(db::Connection& con, const PaperAccount& account) {
  con.exec("DELETE FROM paper_account");
  db::Statement insert(con, "INSERT INTO paper_account (name, amount) VALUES (?, ?)");
  for (const auto& [name, amount] : account) {
    insert.reset();
    insert.bind(1, std::string_view(name));
    insert.bind(2, amount);
    insert.step();
  }
}

void QZDatabase::setPaperAccountAside(double time_now) {
  db::Connection& con = open_connection();
  // The name holds a whole number only; a second paper run set aside in the
  // same second joins the first one's table.
  const std::string table = "paper_account_set_aside_" + std::to_string(static_cast<std::int64_t>(time_now));
  db::in_transaction(con, [&] {
    con.exec("CREATE TABLE IF NOT EXISTS " + table + " ( name TEXT NOT NULL, amount REAL NOT NULL)");
    con.exec("INSERT INTO " + table +
             " (name, amount) SELECT name, amount FROM paper_account ORDER BY rowid");
    con.exec("DELETE FROM paper_account");
  });
}

QZDatabase::PaperAccount QZDatabase::retrievePaperAccount() {
  PaperAccount account;
  db::Statement st(open_connection(), "SELECT name, amount FROM paper_account ORDER BY rowid");
  while (st.step()) account.emplace_back(st.column_text(0), st.column_double(1));
  return account;
}

}  // namespace qz
