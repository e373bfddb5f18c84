/*
 * Wraps SQLite connections and prepared statements, throwing DatabaseError when a call fails,
 * except in clean-up, where failures are ignored. A Statement is prepared on a Connection, bound,
 * stepped, and reset before it is bound again. It refers to its Connection for errors, so the
 * Connection must outlive it.
 */
#include "qzdatabase/internal/sqlite.h"

#include <sqlite3.h>

#include <cmath>
#include <variant>

#include "qzdatabase/dberror.h"

namespace qz::db {

namespace {

[[noreturn]] void fail_with(sqlite3* db, int rc) {
  // The low byte is the primary code: SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5,
  // SQLITE_BUSY.
  const int primary = rc & 0xff;
  std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  throw DatabaseError(message, primary, db ? sqlite3_extended_errcode(db) : rc);
}

}  // namespace

Connection::Connection(const std::string& path, int busy_timeout_ms, Open open) {
  const int flags = SQLITE_OPEN_READWRITE | (open == Open::create ? SQLITE_OPEN_CREATE : 0);
  const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still leave a handle. It is closed here because a constructor that throws
    // gets no destructor call, and the message is read before the handle goes.
    std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw DatabaseError(message + ": " + path, rc & 0xff, rc);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, busy_timeout_ms);
}

Connection::~Connection() {
  // With statements still unfinalized, this form puts the real close off until the last one is
  // gone.
  if (db_) sqlite3_close_v2(db_);
}

void Connection::exec(const std::string& sql) {
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) fail(rc);
}

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

void Connection::rollback_quietly() noexcept {
  if (db_ && in_transaction()) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Connection::close() {
  // Unlike the destructor's call, this one refuses while statements are unfinalized, and db_ then
  // stays usable.
  const int rc = sqlite3_close(db_);
  if (rc != SQLITE_OK) fail(rc);
  db_ = nullptr;
}

void Connection::fail(int rc) const { fail_with(db_, rc); }

Statement::Statement(Connection& con, std::string_view sql) : con_(con) {
  // The length is passed because a string_view need not end in a zero byte.
  const int rc = sqlite3_prepare_v2(con.handle(), sql.data(), static_cast<int>(sql.size()), &st_, nullptr);
  if (rc != SQLITE_OK) con.fail(rc);
}

Statement::~Statement() { sqlite3_finalize(st_); }

void Statement::bind(int index, std::int64_t v) {
  const int rc = sqlite3_bind_int64(st_, index, v);
  if (rc != SQLITE_OK) con_.fail(rc);
}

void Statement::bind(int index, double v) {
  const int rc = std::isnan(v) ? sqlite3_bind_null(st_, index) : sqlite3_bind_double(st_, index, v);
  if (rc != SQLITE_OK) con_.fail(rc);
}

void Statement::bind(int index, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so v may be gone before step().
  const int rc = sqlite3_bind_text64(st_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) con_.fail(rc);
}

void Statement::bind(int index, const Value& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, None>) {
          const int rc = sqlite3_bind_null(st_, index);
          if (rc != SQLITE_OK) con_.fail(rc);
        } else if constexpr (std::is_same_v<T, bool>) {
          bind(index, static_cast<std::int64_t>(x ? 1 : 0));
        } else if constexpr (std::is_same_v<T, std::string>) {
          bind(index, std::string_view(x));
        } else {
          bind(index, x);
        }
      },
      v.storage());
}

void Statement::reset() {
  // The result repeats the error of the last step, which step() has already thrown, so it is
  // dropped.
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
}

bool Statement::step() {
  const int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  con_.fail(rc);
}

bool Statement::column_is_null(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }

std::int64_t Statement::column_int(int col) const { return sqlite3_column_int64(st_, col); }

double Statement::column_double(int col) const { return sqlite3_column_double(st_, col); }

std::string Statement::column_text(int col) const {
  // The text is fetched first because that may convert the value, and the byte count must be that
  // of the converted text.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st_, col))) : std::string();
}

}  // namespace qz::db
