#include "qzbot/start/store_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "qzbot/orders/order_columns.h"
#include "qzdatabase/qzdatabase.h"
#include "qzhelper/ini.h"
#include "testsupport/store_damage.h"
#include "testsupport/tempdir.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

// The store as a bot that ran leaves it.
void make_store(const fs::path& file) {
  IniSection section{{"dbfile", file.string()}};
  QZDatabase db(section, bot::order_columns());
  db.storeCandleData("ETH/BTC", {{3600.0, 1.0, 1.0, 1.0, 1.0, 1.0}}, 3600, "binance");
  db.db_close();
}

// A store with no tables is new only where no trace of a bot lies beside
// it; each trace alone makes it a store that lost what it held, refused
// with the trace named. A damaged store is refused whatever lies beside
// it; a sound one is neither.
TEST(StoreAtStart, AnEmptyStoreIsNewOnlyWithoutTracesOfABot) {
  struct Case {
    const char* name;
    std::function<void(testing::TempDir&)> make;
    bool is_new;
    std::vector<std::string> refusal;  // parts of it; none: no refusal
  };
  const std::string header = "time,date,equity,balance,coins,info\r\n";
  const std::string row = "3600.0,19700101_01:00:00,1000.0,1000.0,0,--- no coins ---\r\n";
  const std::vector<Case> cases = {
      {"nothing", [](testing::TempDir&) {}, true, {}},
      {"an equity file without rows", [&](testing::TempDir& d) { d.write("equity.csv", header); }, true, {}},
      {"a log of a refused start",
       [](testing::TempDir& d) { d.write("qzbot.log", "[...] qzbot: ERROR: Error - another bot runs\n"); },
       true,
       {}},
      {"equity rows",
       [&](testing::TempDir& d) { d.write("equity.csv", header + row + row); },
       false,
       {"holds no tables, but a bot lived beside it (the equity file '", "equity.csv' has 2 rows)",
        ".restore 'BACKUP'", "docs/going-live.md"}},
      {"unwritten orders",
       [](testing::TempDir& d) { d.write("candles.db.unwritten", "{\"orders\": []}"); },
       false,
       {"candles.db.unwritten' holds orders the store did not take"}},
      {"a log of a run",
       [](testing::TempDir& d) { d.write("qzbot.log", "[...] qzbot: INFO: starting main loop\n"); },
       false,
       {"the log '", "qzbot.log' names earlier runs"}},
      {"a sound store", [](testing::TempDir& d) { make_store(d.path() / "candles.db"); }, false, {}},
      {"a damaged store",
       [&](testing::TempDir& d) {
         make_store(d.path() / "candles.db");
         testing::damage_table((d.path() / "candles.db").string(), "orders");
         d.write("equity.csv", header + row);
       },
       false,
       {"\nError - the store '", "candles.db' is damaged (",
        "the bot reads nothing from it and sends nothing", "sqlite3 '",
        ".restore 'BACKUP'\" (docs/going-live.md, section 9)", "cp is no restore"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    c.make(dir);
    const fs::path db = dir.path() / "candles.db";
    const bot::BotFiles files{db.string(), (dir.path() / "equity.csv").string(),
                              (dir.path() / "qzbot.log").string()};
    const bot::StoreAtStart found = bot::look_at_store_at_start(files, 100);
    EXPECT_EQ(found.is_new, c.is_new);
    ASSERT_EQ(found.refusal.has_value(), !c.refusal.empty()) << found.refusal.value_or("");
    for (const std::string& part : c.refusal)
      EXPECT_NE(found.refusal->find(part), std::string::npos) << part << "\n" << *found.refusal;
  }
}

}  // namespace
}  // namespace qz
