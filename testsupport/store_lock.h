// Another program on the bot's store (a database tool, a backup): it holds
// the store's write lock while a test asks it to.
//
//   qz::testing::StoreLock other(dbfile);
//   other.lock();   ... the bot's writes fail as "database is locked" ...
//   other.unlock();
//
// Header-only; a test that uses it links SQLite::SQLite3.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace qz::testing {

class StoreLock {
 public:
  explicit StoreLock(const std::string& dbfile) {
    EXPECT_EQ(sqlite3_open_v2(dbfile.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  }
  ~StoreLock() { sqlite3_close(db_); }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  void lock() { EXPECT_EQ(sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK); }
  void unlock() { EXPECT_EQ(sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK); }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace qz::testing
