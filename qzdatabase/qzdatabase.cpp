#include "qzdatabase/qzdatabase.h"

#include <sqlite3.h>

#include <utility>

#include "qzdatabase/internal/sqlite.h"
#include "qzhelper/config_error.h"
#include "qzhelper/pyformat.h"

namespace qz {

namespace {

constexpr const char* kCandleTables[] = {"candles_1d",  "candles_4h",  "candles_2h", "candles_1h",
                                         "candles_30m", "candles_15m", "candles_5m", "candles_1m"};

}  // namespace

QZDatabase::QZDatabase(IniSection& config, int busy_timeout_ms) : QZDatabase(config, {}, busy_timeout_ms) {}

QZDatabase::QZDatabase(IniSection& config, std::vector<OrderColumn> order_columns, int busy_timeout_ms)
    : config_(config), order_columns_(std::move(order_columns)), busy_timeout_ms_(busy_timeout_ms) {
  check_order_columns();
  db_open();
  try {
    switch_to_wal();
    checkForTables();
  } catch (const DatabaseError& e) {
    // SQLite reads the file at the first statement: a file that is no
    // database (or a damaged one) is named here, as one that cannot be
    // opened is named by the open.
    con_.reset();
    throw DatabaseError(std::string(e.what()) + ": " + dbfile_, e.code(), e.extended_code());
  }
}

QZDatabase::~QZDatabase() {
  // Every write commits or rolls back before it returns: nothing is pending.
  con_.reset();
}

void QZDatabase::setdebug(const Value& debug) {
  if (debug.is_text()) {
    dbg_module_.set_from_text(debug.as_text(), "debug_qzdatabase");
  } else {
    dbg_module_.set_clamped(debug.to_int("debug_qzdatabase"));
  }
}

void QZDatabase::db_open() {
  auto it = config_.find("dbfile");
  if (it == config_.end()) throw ConfigError("section [database]: the key \"dbfile\" is missing");
  dbfile_ = it->second;
  con_ = std::make_unique<db::Connection>(dbfile_, busy_timeout_ms_);
}

void QZDatabase::switch_to_wal() {
  // With a write-ahead log only another writer can hold the store's writes
  // back: a program that reads it (a backup, a database viewer) reads the
  // store as it stood when its read began. The mode stays in the file. A
  // switch needs the file to itself for a moment; an older store that
  // another program holds then goes on in its old mode until the next open.
  db::Connection& con = open_connection();
  std::string mode;
  try {
    db::Statement st(con, "PRAGMA journal_mode=WAL");
    if (st.step()) mode = st.column_text(0);
  } catch (const DatabaseError& e) {
    if (e.code() != SQLITE_BUSY && e.code() != SQLITE_LOCKED) throw;
    db::Statement st(con, "PRAGMA journal_mode");
    if (st.step()) mode = st.column_text(0);
    not_wal_ = pyfmt("the store keeps its journal mode '{}': {}", mode, e.what());
    return;
  }
  // A file system without the shared memory the log needs keeps the old mode.
  if (mode != "wal") not_wal_ = pyfmt("the store keeps its journal mode '{}'", mode);
}

std::string QZDatabase::damage() const { return con_ ? con_->damage() : ""; }

db::Connection& QZDatabase::open_connection() {
  if (!con_) throw DatabaseError("the candle store is closed", SQLITE_MISUSE, SQLITE_MISUSE);
  return *con_;
}

void QZDatabase::db_close() {
  db::Connection& con = open_connection();
  if (con.in_transaction()) con.exec("COMMIT");
  con.close();
  con_.reset();
}

bool QZDatabase::doesTableExist(const std::string& tablename) {
  db::Statement st(open_connection(), "SELECT name FROM sqlite_master WHERE type='table';");
  while (st.step()) {
    if (st.column_text(0) == tablename) return true;
  }
  return false;
}

void QZDatabase::checkForTables() {
  for (const char* name : kCandleTables) {
    if (!doesTableExist(name)) createTable_candles(name);
  }
  if (!doesTableExist("coindata")) createTable_coindata();
  if (!doesTableExist("coindata_hist")) createTable_coindata_hist();
  if (!doesTableExist("paper_account")) createTable_paper_account();
  if (order_columns_.empty()) return;  // no order journal kept here
  if (!doesTableExist("orders")) {
    createTable_orders();
  } else {
    completeTable_orders();
  }
}

namespace {

void create_coindata_table(db::Connection& con, const std::string& tablename) {
  con.exec(
      pyfmt("CREATE TABLE {} ( id INTEGER PRIMARY KEY, pairname TEXT NOT NULL, timestamp REAL NOT NULL, "
            "fieldname text REAL NULL, fieldvalue text REAL NULL)",
            tablename));
  con.exec(pyfmt("CREATE INDEX {0}_idx0 on {0}(pairname,fieldname)", tablename));
}

}  // namespace

// A table and its index are created in one transaction: a failure in between
// never leaves a table without its index.
void QZDatabase::createTable_candles(const std::string& tablename) {
  db::Connection& con = open_connection();
  db::in_transaction(con, [&] {
    con.exec(
        pyfmt("CREATE TABLE {} ( id INTEGER PRIMARY KEY, pairname TEXT NOT NULL, timestamp INTEGER NOT NULL, "
              "open REAL NULL, high REAL NULL, low REAL NULL, close REAL NOT NULL, volume REAL NULL, "
              "source text NOT NULL)",
              tablename));
    con.exec(pyfmt("CREATE UNIQUE INDEX {0}_idx0 on {0}(pairname,timestamp)", tablename));
  });
}

void QZDatabase::createTable_coindata() {
  db::Connection& con = open_connection();
  db::in_transaction(con, [&] { create_coindata_table(con, "coindata"); });
}

void QZDatabase::createTable_coindata_hist() {
  db::Connection& con = open_connection();
  db::in_transaction(con, [&] { create_coindata_table(con, "coindata_hist"); });
}

std::optional<std::string> QZDatabase::candle_table(double period) {
  struct Entry {
    double seconds;
    const char* table;
  };
  static constexpr Entry kTables[] = {{60, "candles_1m"},    {300, "candles_5m"},  {900, "candles_15m"},
                                      {1800, "candles_30m"}, {3600, "candles_1h"}, {7200, "candles_2h"},
                                      {14400, "candles_4h"}, {86400, "candles_1d"}};
  for (const Entry& e : kTables) {
    if (period == e.seconds) return std::string(e.table);
  }
  return std::nullopt;
}

}  // namespace qz
