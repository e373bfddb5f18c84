// A store whose pages go bad under the bot: the first page of a table (its
// root) overwritten with bytes no page can hold, as a failing disk or a file
// copied over the store under its log leaves it. Every later read of that
// table, also by a connection that is open now, fails with "database disk
// image is malformed" (SQLITE_CORRUPT).
//
//   qz::testing::damage_table(db, "candles_1h");
//
// The log is first moved into the file (so no newer copy of the page
// hides the damage), then a write to the store's header through the log
// tells every open connection that the file changed, so none answers from
// its cache. Header-only; a test that uses it links SQLite::SQLite3.
#pragma once

#include <sqlite3.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "testsupport/sqlite_query.h"

namespace qz::testing {

namespace store_damage_detail {

inline void exec(sqlite3* db, const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    throw std::runtime_error("damage_table: '" + sql + "': " + sqlite3_errmsg(db));
}

}  // namespace store_damage_detail

inline void damage_table(const std::string& dbfile, const std::string& table) {
  using store_damage_detail::exec;
  const auto root =
      query(dbfile, "SELECT rootpage FROM sqlite_master WHERE type='table' AND name='" + table + "'");
  const auto page_size = query(dbfile, "PRAGMA page_size");
  if (root.size() != 1 || page_size.size() != 1) throw std::runtime_error("damage_table: no table " + table);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(dbfile.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("damage_table: cannot open " + dbfile);
  }
  try {
    exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    const long size = std::stol(page_size[0]);
    {
      std::fstream file(dbfile, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp((std::stol(root[0]) - 1) * size);
      const std::string garbage(static_cast<std::size_t>(size), '\x55');
      file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
      if (!file.flush()) throw std::runtime_error("damage_table: cannot write " + dbfile);
    }
    exec(db, "PRAGMA user_version = 7");
  } catch (...) {
    sqlite3_close(db);
    throw;
  }
  sqlite3_close(db);
}

}  // namespace qz::testing
