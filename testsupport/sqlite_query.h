// The rows a query answers on an SQLite file, each row's columns joined by
// '|' ("NULL" for a null), for tests that look into a program's store.
//
//   EXPECT_EQ(qz::testing::query(db, "SELECT state FROM orders"), std::vector<std::string>{"open"});
//
// Header-only; a test that uses it links SQLite::SQLite3.
#pragma once

#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace qz::testing {

// Opens the file read-only; throws std::runtime_error naming the file or the
// query when it cannot open it or the query does not compile.
inline std::vector<std::string> query(const std::string& dbfile, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(dbfile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + dbfile);
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    const std::string why = sqlite3_errmsg(db);
    sqlite3_close(db);
    throw std::runtime_error("query '" + sql + "' on " + dbfile + ": " + why);
  }
  std::vector<std::string> rows;
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      if (i > 0) row += "|";
      const unsigned char* t = sqlite3_column_text(st, i);
      row += t ? reinterpret_cast<const char*>(t) : "NULL";
    }
    rows.push_back(row);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

}  // namespace qz::testing
