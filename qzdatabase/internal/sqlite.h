// A thin RAII layer over the SQLite C API: one connection, prepared
// statements with "?" parameters bound by position, and every failure turned
// into qz::DatabaseError.
//   db::Connection con("/path/file.db", 5000);
//   db::Statement st(con, "SELECT count(*) FROM t WHERE a=?");
//   st.bind(1, "x"); if (st.step()) n = st.column_int(0);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qzhelper/value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qz::db {

class Connection {
 public:
  enum class Open { create, existing };
  // Opens `path` for reading and writing, creating an empty file when there is
  // none (`existing`: fails instead); a locked file is waited for up to
  // `busy_timeout_ms`.
  Connection(const std::string& path, int busy_timeout_ms, Open open = Open::create);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs statements without parameters or results (BEGIN, COMMIT, CREATE ...).
  void exec(const std::string& sql);
  // Whether a transaction is open (SQLite may end one itself after some errors).
  bool in_transaction() const;
  // Rolls back the open transaction, if any, and swallows a failure to do so:
  // after a failed write the first error is the one worth reporting.
  void rollback_quietly() noexcept;
  // Closes the file; throws and stays open when SQLite refuses.
  void close();
  [[noreturn]] void fail(int rc) const;
  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement(Connection& con, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters count from 1. A NaN double is bound as NULL (SQLite's own rule).
  void bind(int index, std::int64_t v);
  void bind(int index, double v);
  void bind(int index, std::string_view v);
  void bind(int index, const Value& v);
  // Back to the first step, keeping nothing bound from before.
  void reset();
  // One step: true while a result row is available, false when done.
  bool step();
  bool column_is_null(int col) const;
  std::int64_t column_int(int col) const;
  double column_double(int col) const;
  std::string column_text(int col) const;

 private:
  Connection& con_;
  sqlite3_stmt* st_ = nullptr;
};

// Runs fn() in one write transaction: committed when fn returns, rolled back
// when it (or the commit) throws, so a write is stored whole or not at all.
// The write lock is taken at its start (waiting for it as for any lock): a
// write that began as a read could not wait for another writer in
// write-ahead-log mode.
template <class Fn>
void in_transaction(Connection& con, Fn&& fn) {
  con.exec("BEGIN IMMEDIATE");
  try {
    fn();
    con.exec("COMMIT");
  } catch (...) {
    con.rollback_quietly();
    throw;
  }
}

}  // namespace qz::db
