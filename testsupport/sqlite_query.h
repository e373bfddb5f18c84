// The rows a query answers on an SQLite file, each row's columns joined by
// '|' (NULL as "NULL"), for tests that look into the bot's store.
//
//   EXPECT_EQ(qz::testing::query(db, "SELECT state FROM orders"), std::vector<std::string>{"open"});
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

namespace qz::testing {

inline std::vector<std::string> query(const std::string& dbfile, const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(dbfile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return {"cannot open " + dbfile};
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    rows.push_back(std::string("cannot prepare: ") + sqlite3_errmsg(db));
  }
  while (st && sqlite3_step(st) == SQLITE_ROW) {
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
