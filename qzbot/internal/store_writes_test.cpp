// A store that cannot be written for a while (another program holds its lock,
// the disk is full) during the main loop, against the simulated exchange and
// chat and a real store file.
#include "qzbot/internal/store_writes.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>

#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "testsupport/full_disk_vfs.h"
#include "testsupport/loop_fixture.h"
#include "testsupport/sqlite_query.h"
#include "testsupport/store_lock.h"

namespace qz {
namespace {

using testing::count_with;
using testing::LoopFixture;

std::size_t index_of(const std::vector<std::string>& texts, const std::string& part) {
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i].find(part) != std::string::npos) return i;
  }
  return texts.size();
}

// The store fails from before the run of hour 1 until after the run of hour
// 3 (locked by another program, or the disk full). Each run goes on from
// memory: the paper buy of hour 1 and the stop-loss sale of hour 2 are made
// and reported, the loop ends only when it is stopped. The chat hears of it
// once and once more when the store works again; the candles of the failed
// runs are written then, and the coin data goes on.
TEST(StoreWrites, AStoreThatCannotBeWrittenIsToldOnceAndTheRunsGoOn) {
  struct Case {
    bool full;  // else locked by another program
    std::string why;
  };
  const Case cases[] = {{false, "database is locked"}, {true, "database or disk is full"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::optional<testing::FullDiskVfs> disk;
    if (c.full) disk.emplace();
    // Tried at once, without SQLite's wait for a lock.
    LoopFixture lf({}, nullptr, [](testing::BotFixture& f) { f.store_busy_ms = 0; });
    const std::string dbfile = (lf.f.dir.path() / "candles.db").string();
    testing::StoreLock other(dbfile);
    lf.script().answer(lf.hour(1), "sell", {TradeOrder("BTC/USDT", "buy", -1.0, 0.0, 500.0, 0)});
    lf.script().answer(lf.hour(2), "stoploss",
                       {TradeOrder("BTC/USDT", "sell", 0.0, 0.0, 0.0, TradeOrder::IMMEDIATELY)});
    lf.random.ints = {40, 40, 40, 40, 40, 40};
    bool failing = false, mended = false;
    lf.on_wake = [&](double now) {
      if (!failing && now >= static_cast<double>(lf.hour(1)) - 600.0) {
        failing = true;
        c.full ? void(disk->full = true) : other.lock();
      } else if (failing && !mended && now >= static_cast<double>(lf.hour(3)) + 600.0) {
        mended = true;
        c.full ? void(disk->full = false) : other.unlock();
      }
    };
    ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(4)) + 1800.0), State::STOPPED);
    ASSERT_TRUE(mended);
    if (c.full) {
      EXPECT_GT(disk->refused.load(), 0);
    }
    const auto msgs = lf.messages();
    const std::string all = join(msgs, "\n----\n");
    const std::string warn = "[WARN]\nwriting the store failed: ";
    EXPECT_EQ(count_with(msgs, warn), 1) << all;
    const std::size_t warned = index_of(msgs, warn);
    ASSERT_LT(warned, msgs.size());
    EXPECT_NE(msgs[warned].find(c.why + "; trading goes on with what the bot holds in memory - will retry at "
                                        "every run"),
              std::string::npos)
        << msgs[warned];
    EXPECT_EQ(count_with(msgs, "[INFO]\nwriting the store works again"), 1) << all;
    EXPECT_LT(warned, index_of(msgs, "writing the store works again"));
    EXPECT_EQ(count_with(msgs, "[?!]\nchecked stoplosses (sells: BTC)"), 1) << all;
    EXPECT_EQ(count_with(msgs, "[EURO]\n"), 2) << all;
    EXPECT_EQ(msgs.back().substr(msgs.back().find("[SHUTDOWN]")), "[SHUTDOWN]\nshutdown");
    EXPECT_EQ(lf.equity_lines().size(), 1u + 5u);  // every run took place
    // The console and the log hear every failed run.
    EXPECT_EQ(split(lf.printed, "Error in step: writing the store").size(), 1u + 3u) << lf.printed;
    // The closed candles of hours 0 to 3 are all stored, those of the failed
    // runs at the run of hour 4; its coin data too.
    EXPECT_EQ(testing::query(
                  dbfile, pyfmt("SELECT count(*) FROM candles_1h WHERE pairname='ETH/BTC' AND timestamp>={} "
                                "AND timestamp<{}",
                                lf.hour(0), lf.hour(4))),
              std::vector<std::string>{"4"});
    EXPECT_EQ(testing::query(dbfile,
                             pyfmt("SELECT count(*) > 0 FROM coindata_hist WHERE timestamp>={}", lf.hour(4))),
              std::vector<std::string>{"1"});
    EXPECT_EQ(testing::query(dbfile,
                             pyfmt("SELECT count(*) FROM coindata_hist WHERE timestamp>={} AND timestamp<{}",
                                   lf.hour(1) - 600, lf.hour(3) + 600)),
              std::vector<std::string>{"0"});
  }
}

}  // namespace
}  // namespace qz
