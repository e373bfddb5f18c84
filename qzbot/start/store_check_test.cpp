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
        "with restore-store.sh while the bot is stopped: ",
        "/candles.db BACKUP (docs/going-live.md, section 9)"}},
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
        "the bot reads nothing from it and sends nothing", "restore-store.sh ",
        "/candles.db BACKUP (docs/going-live.md, section 9)", "moves the damaged store aside",
        "cp is no restore"}},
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

// The refusals name the restore script as the operator types it: the copy
// beside the program that runs (where an install puts it), else its bare
// name; the store's path filled in, quoted for the shell where it needs it
// (as Python's shlex.quote quotes).
TEST(StoreAtStart, TheRestoreCommandIsTheOneToType) {
  testing::TempDir dir;
  const fs::path bin = dir.path() / "corvane 1" / "bin";
  fs::create_directories(bin);
  dir.write("corvane 1/bin/qzbot", "");
  struct Case {
    const char* name;
    std::string store;
    bool script_beside;
    std::string command;
  };
  const std::string script = "'" + (bin / "restore-store.sh").string() + "'";
  const std::vector<Case> cases = {
      {"installed", "/home/trader/bot/candles.db", true, script + " /home/trader/bot/candles.db BACKUP"},
      {"no script beside the program", "/home/trader/bot/candles.db", false,
       "restore-store.sh /home/trader/bot/candles.db BACKUP"},
      {"a blank in the store's path", "/home/trader/my bot/candles.db", false,
       "restore-store.sh '/home/trader/my bot/candles.db' BACKUP"},
      {"a quote in it", "/bot/it's.db", false, "restore-store.sh '/bot/it'\"'\"'s.db' BACKUP"},
      {"a dollar in it", "/bot/$HOME.db", false, "restore-store.sh '/bot/$HOME.db' BACKUP"},
      {"every plain sign", "/b-o_t/@%+=:,.db", false, "restore-store.sh /b-o_t/@%+=:,.db BACKUP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.script_beside) {
      dir.write("corvane 1/bin/restore-store.sh", "#!/bin/sh\n");
    } else {
      fs::remove(bin / "restore-store.sh");
    }
    EXPECT_EQ(bot::restore_command(c.store, bin / "qzbot"), c.command);
  }
  // The running program's own: the build keeps a copy beside its programs.
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  ASSERT_FALSE(ec);
  const std::string beside = (self.parent_path() / "restore-store.sh").string();
  ASSERT_TRUE(fs::is_regular_file(beside)) << beside;
  EXPECT_EQ(bot::restore_advice("/bot/candles.db"),
            "Restore the store's last backup with restore-store.sh while the bot is stopped: " + beside +
                " /bot/candles.db BACKUP (docs/going-live.md, section 9)");
}

}  // namespace
}  // namespace qz
