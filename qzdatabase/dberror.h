// The error of a failed SQLite call: SQLite's own message and result code.
//   try { db.storeCoinData(data); } catch (const qz::DatabaseError& e) { e.code(); }
#pragma once

#include <stdexcept>
#include <string>

namespace qz {

class DatabaseError : public std::runtime_error {
 public:
  DatabaseError(const std::string& message, int code, int extended_code)
      : std::runtime_error(message), code_(code), extended_code_(extended_code) {}
  // The primary result code (SQLITE_CONSTRAINT, SQLITE_BUSY, ...).
  int code() const { return code_; }
  int extended_code() const { return extended_code_; }

 private:
  int code_;
  int extended_code_;
};

}  // namespace qz
