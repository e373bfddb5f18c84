#include "qzdatabase/store_look.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "qzdatabase/internal/sqlite.h"
#include "qzdatabase/qzdatabase.h"
#include "qzhelper/ini.h"
#include "testsupport/store_damage.h"
#include "testsupport/tempdir.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A store as the bot leaves it: every table, a candle row.
void make_store(const fs::path& file) {
  IniSection section{{"dbfile", file.string()}};
  QZDatabase db(section);
  db.storeCandleData("ETH/BTC", {{3600.0, 1.0, 1.0, 1.0, 1.0, 1.0}}, 3600, "binance");
  db.db_close();
}

// What the look finds in a file each case makes: no file, an empty one, a
// database whose tables are gone (what SQLite's .restore of a missing
// backup leaves), a sound store, a file that is no database, a store whose
// table lost its first page.
TEST(StoreLook, TellsAnEmptyStoreFromASoundOneAndADamagedOne) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool has_tables;
    const char* damage;  // a part of what the look says, "" for none
  };
  const std::vector<Case> cases = {
      {"missing", [](const fs::path&) {}, false, ""},
      {"empty", [&](const fs::path& f) { std::ofstream(f).flush(); }, false, ""},
      {"no tables",
       [](const fs::path& f) {
         db::Connection con(f.string(), 100);
         con.exec("CREATE TABLE t(x); DROP TABLE t");
       },
       false, ""},
      {"sound", make_store, true, ""},
      {"no database", [](const fs::path& f) { std::ofstream(f) << std::string(8192, 'x'); }, false,
       "file is not a database"},
      {"damaged",
       [](const fs::path& f) {
         make_store(f);
         testing::damage_table(f.string(), "candles_1h");
       },
       true, "database disk image is malformed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir.path() / "candles.db";
    c.make(file);
    const StoreLook look = look_at_store(file.string(), 100);
    EXPECT_TRUE(look.looked);
    EXPECT_EQ(look.has_tables, c.has_tables);
    if (*c.damage == '\0') {
      EXPECT_EQ(look.damage, "");
    } else {
      EXPECT_NE(look.damage.find(c.damage), std::string::npos) << look.damage;
    }
  }
}

// The look changes nothing: a store left with its log beside it (a kill)
// keeps the log and its bytes, and the log's rows are what the look reads.
TEST(StoreLook, LeavesAStoreAndItsLogAsTheyAre) {
  TempDir dir;
  const fs::path file = dir.path() / "candles.db";
  const fs::path kept = dir.path() / "kept.db";
  make_store(file);
  {
    IniSection section{{"dbfile", file.string()}};
    QZDatabase db(section);
    db.storeCandleData("LTC/BTC", {{7200.0, 1.0, 1.0, 1.0, 1.0, 1.0}}, 3600, "binance");
    // What a kill leaves: the file and its log as they stand while the store is open.
    fs::copy_file(file, kept);
    fs::copy_file(file.string() + "-wal", kept.string() + "-wal");
  }
  const std::string before = TempDir::read(kept), log_before = TempDir::read(kept.string() + "-wal");
  ASSERT_FALSE(log_before.empty());
  const StoreLook look = look_at_store(kept.string(), 100);
  EXPECT_TRUE(look.has_tables);
  EXPECT_EQ(look.damage, "");
  EXPECT_EQ(TempDir::read(kept), before);
  EXPECT_EQ(TempDir::read(kept.string() + "-wal"), log_before);
}

}  // namespace
}  // namespace qz
