// The stop-loss sale in the main loop when something around it fails: a
// store that cannot be written (another program holds its lock, the disk is
// full), balances that cannot be read; against the simulated exchanges and
// chat and a real store file.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qzbot/start/store_check.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "testsupport/full_disk_vfs.h"
#include "testsupport/logged_lines.h"
#include "testsupport/loop_fixture.h"
#include "testsupport/refusing_transport.h"
#include "testsupport/sqlite_query.h"
#include "testsupport/store_copy.h"
#include "testsupport/store_damage.h"
#include "testsupport/store_lock.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using testing::count_with;
using testing::LoopFixture;
using testing::query;
using testing::with_id;

// A store that cannot be written from shortly before a run until after it:
// held by another program, or on a full disk.
class BusyStore {
 public:
  explicit BusyStore(bool full) {
    if (full) disk_.emplace();
  }
  // After the bot has opened its store.
  void watch(const std::string& dbfile) {
    if (!disk_) other_.emplace(dbfile);
  }
  void begin() { disk_ ? void(disk_->full = true) : other_->lock(); }
  void end() { disk_ ? void(disk_->full = false) : other_->unlock(); }
  // The other program goes away.
  void close() { other_.reset(); }

 private:
  std::optional<testing::FullDiskVfs> disk_;  // outlives every connection through it
  std::optional<testing::StoreLock> other_;
};

const char* const kVenues[] = {"binance", "kucoin"};

// A real bot on `venue` holding 1 BTC and 2 ETH, whose stop-loss sells all
// the ETH in the run of hour 2, above a store `busy` makes unwritable from
// ten minutes before that run; ten minutes into the run, `then` is done
// (once) and `done` is set.
struct SaleAboveBusyStore {
  SaleAboveBusyStore(bool full, const char* venue)
      : busy(full),
        lf(
            {{"common", "trademode", "real"}}, nullptr, [](testing::BotFixture& f) { f.store_busy_ms = 0; },
            venue),
        db(lf.f.dir.path() / "candles.db") {
    busy.watch(db.string());
    lf.f.exchange.set_balance("BTC", 1.0);
    lf.f.exchange.set_balance("ETH", 2.0);
    lf.script().answer(lf.hour(2), "stoploss",
                       {TradeOrder("ETH/BTC", "sell", 0.0, 0.0, -1.0, TradeOrder::IMMEDIATELY)});
  }
  void busy_until(const std::function<void()>& then) {
    lf.on_wake = [this, then, begun = false](double now) mutable {
      // The price recovers once the sale is out: the stop-loss check no
      // longer asks for one, and a sale left resting stays as it is.
      if (!lf.f.exchange.orders().empty()) lf.script().answer(lf.hour(2), "stoploss", {});
      if (!begun && now >= static_cast<double>(lf.hour(2)) - 600.0) {
        begun = true;
        busy.begin();
      } else if (begun && !done && now >= static_cast<double>(lf.hour(2)) + 600.0) {
        done = true;
        then();
      }
    };
  }

  // The sale's fill is reported once, it was sent once, and the store has
  // `row` of it (its `columns`).
  void expect_sold_once(const sim::Order& sale, const std::string& columns, const std::string& row) const {
    const auto msgs = lf.messages();
    EXPECT_EQ(with_id(msgs, "<b>sold</b> 2.0000 of planned amount of 2.0000 ETH/BTC", sale.id).size(), 1u)
        << join(msgs, "\n----\n");
    EXPECT_EQ(lf.f.exchange.orders().size(), 1u);  // never sent twice
    EXPECT_EQ(query(db.string(), "SELECT " + columns + " FROM orders"), std::vector<std::string>{row});
  }

  // What a kill now leaves, copied aside: the store and the file of what it
  // refused; the chat hears nothing more from the bot.
  void keep_as_killed() {
    testing::copy_store(db, kept_db());
    ASSERT_TRUE(fs::exists(file()));
    fs::copy_file(file(), kept_file());
    lf.f.telegram.fail_sends(1000000);
  }
  // Before the restart: the folder as the kill left it, the chat up again.
  void restore_killed() {
    testing::copy_store(kept_db(), db);
    fs::copy_file(kept_file(), file(), fs::copy_options::overwrite_existing);
    lf.f.telegram.fail_sends(0);
  }
  fs::path file() const { return fs::path(db.string() + ".unwritten"); }
  fs::path kept_db() const { return lf.f.dir.path() / "kept.db"; }
  fs::path kept_file() const { return lf.f.dir.path() / "kept.unwritten"; }

  BusyStore busy;  // declared first: outlives the bot's store
  LoopFixture lf;
  fs::path db;
  bool done = false;
};

// The stop-loss sells ETH in the run of hour 2 while the store cannot be
// written: the sale goes out in that run all the same, under the client id
// the bot made, and is reported; the store has it once a write works again.
TEST(StopLossAboveABusyStore, TheSaleGoesOutAndIsWrittenDownWhenTheStoreTakesIt) {
  for (const char* venue : kVenues) {
    for (const bool full : {false, true}) {
      SCOPED_TRACE(pyfmt("{} {}", venue, full ? "disk full" : "store locked"));
      SaleAboveBusyStore s(full, venue);
      LoopFixture& lf = s.lf;
      const std::string dbfile = s.db.string();
      s.busy_until([&s] { s.busy.end(); });
      ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(3)) + 1800.0), State::STOPPED);
      ASSERT_TRUE(s.done);
      const auto orders = lf.f.exchange.orders();
      ASSERT_EQ(orders.size(), 1u) << join(lf.messages(), "\n----\n");
      EXPECT_LT(orders[0].time_ms, lf.hour(2) * 1000 + 600'000);  // in the run of hour 2
      EXPECT_TRUE(starts_with(orders[0].client_id, "qz")) << orders[0].client_id;
      const auto msgs = lf.messages();
      EXPECT_EQ(with_id(msgs, "<b>sold</b> 2.0000 of planned amount of 2.0000 ETH/BTC", orders[0].id).size(),
                1u)
          << join(msgs, "\n----\n");
      EXPECT_EQ(count_with(msgs, "not sent"), 0) << join(msgs, "\n----\n");
      s.busy.close();
      EXPECT_EQ(query(dbfile, "SELECT clientid, state, origin, delivered FROM orders"),
                std::vector<std::string>{orders[0].client_id + "|filled|stoploss|1"});
    }
  }
}

// The bot is killed after its stop-loss sale went out above a locked store,
// before any write worked: the store never had the sale. The next start
// finds it open on the exchange by the bot's client id, follows it, and
// reports its fill once.
TEST(StopLossAboveABusyStore, ASaleTheStoreNeverHadIsFoundByItsClientIdAfterAKill) {
  for (const char* venue : kVenues) {
    SCOPED_TRACE(venue);
    SaleAboveBusyStore s(false, venue);
    LoopFixture& lf = s.lf;
    const fs::path& db = s.db;
    const fs::path kept = lf.f.dir.path() / "kept.db";
    lf.f.exchange.set_fill_mode(sim::FillMode::open);
    s.busy_until([&] {
      testing::copy_store(db, kept);  // what a kill now leaves
      lf.f.telegram.fail_sends(1000000);
    });
    ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(2)) + 1200.0), State::STOPPED);
    ASSERT_TRUE(s.done);
    const auto orders = lf.f.exchange.orders();
    ASSERT_EQ(orders.size(), 1u) << join(lf.messages(), "\n----\n");
    s.busy.end();
    s.busy.close();
    lf.script().answer(lf.hour(2), "stoploss", {});  // the restart comes within the same candle
    lf.on_wake = [&](double now) {
      if (now >= static_cast<double>(lf.hour(3)) + 600.0 && lf.f.exchange.orders()[0].filled == 0.0)
        lf.f.exchange.fill_order(orders[0].id, 2.0, orders[0].symbol);
    };
    lf.restart([&] {
      testing::copy_store(kept, db);
      lf.f.telegram.fail_sends(0);
    });
    EXPECT_TRUE(query(db.string(), "SELECT clientid FROM orders").empty());
    ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(4)) + 1800.0), State::STOPPED);
    s.expect_sold_once(orders[0], "clientid, state", orders[0].client_id + "|filled");
  }
}

// The store takes writes again after the run that sold above it, and the bot
// is stopped before its next run: the sale is written down on the way out,
// so the next start has its row (not only what the exchange still lists).
TEST(StopLossAboveABusyStore, AStopBeforeTheNextRunWritesTheSaleDown) {
  SaleAboveBusyStore s(false, "binance");
  LoopFixture& lf = s.lf;
  const std::string dbfile = s.db.string();
  s.busy_until([&s] { s.busy.end(); });
  ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(2)) + 1200.0), State::STOPPED);
  ASSERT_TRUE(s.done);
  const auto orders = lf.f.exchange.orders();
  ASSERT_EQ(orders.size(), 1u) << join(lf.messages(), "\n----\n");
  s.busy.close();
  EXPECT_EQ(query(dbfile, "SELECT clientid, state FROM orders"),
            std::vector<std::string>{orders[0].client_id + "|filled"});
}

// The bot ends while its stop-loss sale stands open and the store still
// refuses every write; the sale fills while the bot is down, so no listing
// shows it again. What the store refused is kept beside it after the run and
// at the stop (which says so in the chat), so a stop and a kill after the
// run alike leave it there: the next start takes it into the store, looks
// it up by its client id and reports its fill once.
TEST(StopLossAboveABusyStore, ASaleTheStoreRefusedToTheEndIsReportedOnceAfterTheStart) {
  for (const char* venue : kVenues) {
    for (const bool killed : {false, true}) {
      SCOPED_TRACE(pyfmt("{} {}", venue, killed ? "killed" : "stopped"));
      SaleAboveBusyStore s(false, venue);
      LoopFixture& lf = s.lf;
      const fs::path file = s.file();
      lf.f.exchange.set_fill_mode(sim::FillMode::open);
      // The store stays locked to the end; a kill comes after the run.
      s.busy_until([&] {
        if (killed) s.keep_as_killed();
      });
      ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(2)) + 1200.0), State::STOPPED);
      ASSERT_TRUE(s.done);
      const auto orders = lf.f.exchange.orders();
      ASSERT_EQ(orders.size(), 1u) << join(lf.messages(), "\n----\n");
      if (!killed) {
        const auto told = lf.messages();
        EXPECT_EQ(
            count_with(told,
                       pyfmt("sell order {} for ETH/BTC (client id {}) was not written down in the store: "
                             "kept in '{}' for the next start",
                             orders[0].id, orders[0].client_id, file.string())),
            1)
            << join(told, "\n----\n");
      }
      lf.script().answer(lf.hour(2), "stoploss", {});  // the restart comes within the same candle
      lf.restart([&] {
        s.busy.end();
        s.busy.close();
        lf.f.exchange.fill_order(orders[0].id, 2.0);
        if (killed) s.restore_killed();
      });
      ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(3)) + 1800.0), State::STOPPED);
      s.expect_sold_once(orders[0], "clientid, state, origin, delivered",
                         orders[0].client_id + "|filled|stoploss|1");
      EXPECT_FALSE(fs::exists(file));
    }
  }
}

// The sale fills at once in the run of hour 2, but the chat asks the bot to
// wait five minutes, so its report goes out only in the wait after the run,
// while the store still refuses every write; a kill comes after that. What
// the store refused is kept beside it in step with that delivery, so the
// next start does not send the report again.
TEST(StopLossAboveABusyStore, AReportDeliveredInTheWaitIsNotToldAgainAfterAKill) {
  for (const char* venue : kVenues) {
    SCOPED_TRACE(venue);
    SaleAboveBusyStore s(false, venue);
    LoopFixture& lf = s.lf;
    s.busy_until([&] {
      const auto msgs = lf.messages();
      ASSERT_EQ(count_with(msgs, "<b>sold</b> 2.0000 of planned amount of 2.0000 ETH/BTC"), 1)
          << join(msgs, "\n----\n");
      s.keep_as_killed();
    });
    // The run's first message is refused for flooding: the rest wait in line.
    lf.on_wake = [&, busy = lf.on_wake, flooded = false](double now) mutable {
      if (!flooded && now >= static_cast<double>(lf.hour(2)) - 60.0) {
        flooded = true;
        lf.f.telegram.flood_sends(1, 300);
      }
      busy(now);
    };
    ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(2)) + 1200.0), State::STOPPED);
    ASSERT_TRUE(s.done);
    const auto orders = lf.f.exchange.orders();
    ASSERT_EQ(orders.size(), 1u) << join(lf.messages(), "\n----\n");
    lf.script().answer(lf.hour(2), "stoploss", {});  // the restart comes within the same candle
    lf.on_wake = nullptr;
    lf.restart([&] {
      s.busy.end();
      s.busy.close();
      s.restore_killed();
    });
    ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(3)) + 1800.0), State::STOPPED);
    s.expect_sold_once(orders[0], "clientid, state, origin, delivered",
                       orders[0].client_id + "|filled|stoploss|1");
    EXPECT_FALSE(fs::exists(s.file()));
  }
}

// The store's pages go bad under the running bot before the run of hour 2,
// in the table of the journal or in that of the coin data: the stop-loss
// sale still goes out, but a write that finds the store damaged is no busy
// store, and the bot stops in that run ([SHUTDOWN] names the store and the
// restore), keeping the sale the journal could not write beside the store.
// The next start refuses the store.
TEST(StopLossAboveADamagedStore, TheBotStopsInThatRunKeepsTheSaleAndTheNextStartRefusesTheStore) {
  for (const char* table : {"orders", "coindata"}) {
    SCOPED_TRACE(table);
    LoopFixture lf({{"common", "trademode", "real"}});
    lf.f.exchange.set_balance("BTC", 1.0);
    lf.f.exchange.set_balance("ETH", 2.0);
    lf.script().answer(lf.hour(2), "stoploss",
                       {TradeOrder("ETH/BTC", "sell", 0.0, 0.0, -1.0, TradeOrder::IMMEDIATELY)});
    const fs::path db = lf.f.dir.path() / "candles.db";
    const fs::path kept = db.string() + ".unwritten";
    bool damaged = false;
    lf.on_wake = [&](double now) {
      if (damaged || now < static_cast<double>(lf.hour(2)) - 600.0) return;
      damaged = true;
      testing::damage_table(db.string(), table);
    };
    ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(5))), State::STOPPED);
    ASSERT_TRUE(damaged);
    EXPECT_LT(lf.f.clock.now(), static_cast<double>(lf.hour(3)));  // stopped in the run of hour 2
    const auto orders = lf.f.exchange.orders();
    ASSERT_EQ(orders.size(), 1u);
    const auto msgs = lf.messages();
    EXPECT_EQ(count_with(msgs, "writing the store failed"), 0) << join(msgs, "\n----\n");
    const std::string& shutdown = msgs.back();
    for (const std::string& part :
         {std::string("[SHUTDOWN]\nshutdown because of an error: StoreDamaged: the store '"),
          db.string() + "' is damaged (database disk image is malformed)",
          "restore-store.sh " + db.string() + " BACKUP (docs/going-live.md, section 9)"})
      EXPECT_NE(shutdown.find(part), std::string::npos) << part << "\n" << shutdown;
    if (std::string(table) == "orders") {
      ASSERT_TRUE(fs::exists(kept));
      EXPECT_NE(testing::TempDir::read(kept).find(orders[0].client_id), std::string::npos);
    }
    const bot::StoreAtStart next = bot::look_at_store_at_start(
        {db.string(), (lf.f.dir.path() / "equity.csv").string(), (lf.f.dir.path() / "qzbot.log").string()},
        100);
    ASSERT_TRUE(next.refusal.has_value());
    EXPECT_NE(next.refusal->find("is damaged"), std::string::npos) << *next.refusal;
  }
}

// The strategy's sale of 2 ETH stands open; in the run of hour 2 the
// exchange answers no balance read (orders work). The stop-loss takes the
// sale back and sells what that freed: the unfilled rest of the cancelled
// order, which the journal knows; the sale gets its line in the chat
// although the balances are not read after it either.
TEST(StopLossWithoutBalances, SellsWhatItsOwnCancelFreed) {
  struct Case {
    const char* venue;
    const char* balances;  // the path of the balance read
  };
  for (const Case& c : {Case{"binance", "/api/v3/account"}, Case{"kucoin", "/api/v1/accounts"}}) {
    SCOPED_TRACE(c.venue);
    auto outage = std::make_shared<testing::RefusingTransport>(c.balances);
    LoopFixture lf({{"common", "trademode", "real"}}, outage, nullptr, c.venue);
    lf.f.exchange.set_balance("BTC", 1.0);
    lf.f.exchange.set_balance("ETH", 2.0);
    lf.f.exchange.set_fill_mode(sim::FillMode::open);
    lf.script().answer(lf.hour(1), "sell", {TradeOrder("ETH/BTC", "sell", 2.0, 0.06, -1.0, 0)});
    lf.script().answer(lf.hour(2), "stoploss",
                       {TradeOrder("ETH/BTC", "sell", 0.0, 0.0, -1.0, TradeOrder::IMMEDIATELY)});
    lf.on_wake = [&](double now) {
      const double h2 = static_cast<double>(lf.hour(2));
      if (now >= h2 - 60.0) lf.f.exchange.set_fill_mode(sim::FillMode::fill);
      outage->refused = now >= h2 - 60.0 && now < h2 + 1200.0;
    };
    ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(2)) + 1800.0), State::STOPPED);
    const auto orders = lf.f.exchange.orders();
    const auto msgs = lf.messages();
    ASSERT_EQ(orders.size(), 2u) << join(msgs, "\n----\n");
    EXPECT_EQ(orders[0].status, "canceled");
    EXPECT_EQ(orders[1].amount, "2");
    EXPECT_EQ(with_id(msgs, "0.0000 of 2.0000 filled, order cancelled", orders[0].id).size(), 1u)
        << join(msgs, "\n----\n");
    EXPECT_EQ(with_id(msgs, "<b>sold</b> 2.0000 of planned amount of 2.0000 ETH/BTC", orders[1].id).size(),
              1u)
        << join(msgs, "\n----\n");
    EXPECT_EQ(count_with(msgs, "not sent"), 0) << join(msgs, "\n----\n");
    EXPECT_DOUBLE_EQ(lf.f.exchange.balance("ETH").free + lf.f.exchange.balance("ETH").used, 0.0);
  }
}

// A stop-loss sale that could not go out is tried again within minutes, not
// at the next candle's check an hour later: refused for the request rate
// until the stop-loss's budget of waits was spent (six refusals asking a
// minute each), refused with a wait longer than a run waits (then tried
// when that wait is over), or refused by the exchange. The chat hears it
// once; the strategy's check of the candle is not made again. Both
// exchanges (before, the next check came with the next candle).
TEST(StopLossOwed, ASaleThatCouldNotGoOutIsTriedAgainWithinMinutes) {
  struct Case {
    const char* name;
    const char* venue;
    int rate_refusals;  // refused for the rate, each asking `wait` s ...
    double wait;
    const char* refusal;  // ... or refused with these words (HTTP 400)
    double within;        // the sale goes out this many seconds after the check
  };
  const Case cases[] = {
      // The five minutes of waits, the run around them and three minutes.
      {"budget spent", "binance", 6, 60.0, nullptr, 300.0 + 120.0 + 180.0},
      {"budget spent", "kucoin", 6, 60.0, nullptr, 300.0 + 120.0 + 180.0},
      // (KuCoin asks for a minute at most.)
      {"long wait", "binance", 1, 400.0, nullptr, 400.0 + 60.0},
      {"refused", "binance", 0, 0.0, R"({"code":-1013,"msg":"Filter failure: NOTIONAL"})", 180.0 + 60.0},
      {"refused", "kucoin", 0, 0.0, R"({"code":"400700","msg":"Transaction restricted"})", 180.0 + 60.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(pyfmt("{} {}", c.name, c.venue));
    LoopFixture lf({{"common", "trademode", "real"}}, nullptr, nullptr, c.venue);
    lf.f.exchange.set_balance("USDT", 100.0);
    lf.f.exchange.set_balance("BTC", 0.1);
    const std::int64_t candle = lf.hour(1);
    lf.script().answer(candle, "stoploss",
                       {TradeOrder("BTC/USDT", "sell", 0.0, 0.0, -1.0, TradeOrder::IMMEDIATELY)});
    lf.random.ints = {40, 40, 40, 40, 40, 40};
    const std::string path = std::string(c.venue) == "binance" ? "/api/v3/order" : "/api/v1/orders";
    lf.on_wake = [&, armed = false](double now) mutable {
      if (armed || now < static_cast<double>(candle)) return;
      armed = true;
      for (int i = 0; i < c.rate_refusals; ++i) lf.f.exchange.limit_rate_next(path, c.wait, 429, "POST");
      if (c.refusal) lf.f.exchange.fail_next(path, sim::LoopbackAnswer(400, c.refusal), "POST");
    };
    ASSERT_EQ(lf.run_until(static_cast<double>(candle) + 1800.0), State::STOPPED);
    const auto msgs = lf.messages();
    const auto orders = lf.f.exchange.orders();
    ASSERT_EQ(orders.size(), 1u) << join(msgs, "\n----\n");
    const TrackedOrder* sale = nullptr;
    for (const TrackedOrder& t : lf.bot().exchange->journal().orders())
      if (t.id == orders.front().id) sale = &t;
    ASSERT_NE(sale, nullptr);
    EXPECT_EQ(sale->origin, Origin::stoploss);
    EXPECT_LE(sale->sent_at - static_cast<double>(candle), 40.0 + c.within) << lf.printed;
    EXPECT_EQ(count_with(msgs, "the stop-loss sale of BTC did not sell ("), 1) << join(msgs, "\n----\n");
    const std::vector<std::string>& calls = lf.script().calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "sell@" + std::to_string(candle)), 1);
  }
}

// Coins of a pair the stop-loss asks to sell that come in by the strategy's
// sale in the same run (ETH sold for BTC while BTC lies under its stop,
// after the check found no BTC to sell) are sold within minutes by a check
// that comes again for them, not at the next candle's check an hour on.
// Both exchanges (before, the BTC waited for the next candle).
TEST(StopLossOwed, CoinsTheStrategysSaleBringsInAreSoldWithinMinutes) {
  for (const char* venue : kVenues) {
    SCOPED_TRACE(venue);
    LoopFixture lf({{"common", "trademode", "real"}}, nullptr, nullptr, venue);
    lf.f.exchange.set_balance("USDT", 100.0);
    lf.f.exchange.set_balance("ETH", 2.0);
    const std::int64_t candle = lf.hour(1);
    lf.script().answer(candle, "stoploss",
                       {TradeOrder("BTC/USDT", "sell", 0.0, 0.0, -1.0, TradeOrder::IMMEDIATELY)});
    lf.script().answer(candle, "sell",
                       {TradeOrder("ETH/BTC", "sell", 0.0, 0.0, 0.0, TradeOrder::IMMEDIATELY)});
    ASSERT_EQ(lf.run_until(static_cast<double>(candle) + 1800.0), State::STOPPED);
    std::vector<sim::Order> btc_sales;
    for (const sim::Order& o : lf.f.exchange.orders())
      if (o.symbol == "BTC/USDT" && o.side == "sell") btc_sales.push_back(o);
    ASSERT_EQ(btc_sales.size(), 1u) << lf.printed;
    EXPECT_EQ(btc_sales[0].status, "closed");
    EXPECT_LE(static_cast<double>(btc_sales[0].time_ms) / 1000.0 - static_cast<double>(candle),
              60.0 + 180.0 + 60.0)
        << lf.printed;
    EXPECT_LT(lf.f.exchange.balance("BTC").free * 30000.0, 5.0);
  }
}

// A stop-loss sale that was not sent for a reason that may pass within
// minutes is owed as a refused one: its coins locked in the strategy's open
// sale, whose cancel the exchange refused (at the retry the cancel goes
// through and the sale sells all), or an order book that could not be read
// or a ticker without a bid (read again at the retry). One that would only
// fail again is not owed, and the next check comes with the next candle:
// nothing held, a holding below the dust limit. Both exchanges, and paper
// where it has the step (before, every such sale waited for the next
// candle).
TEST(StopLossOwed, ASaleNotSentForAReasonThatMayPassIsTriedAgainWithinMinutes) {
  using Act = std::function<void(LoopFixture&)>;
  struct Case {
    const char* name;
    const char* venue;
    const char* trademode;
    double eth;   // held at the start
    bool locked;  // the strategy's sale of hour 1 stands open, locking all ETH
    Act arm;      // as the run of hour 2 begins
    Act heal;     // after that run, before the next check
    bool owed;
  };
  const Act refuse_cancel = [](LoopFixture& lf) {
    const bool kucoin = lf.f.venue == "kucoin";
    const std::string id = lf.f.exchange.orders().front().id;
    lf.f.exchange.fail_next(kucoin ? "/api/v1/orders/" + id : "/api/v3/order",
                            kucoin ? sim::LoopbackAnswer(503, R"({"code":"503000","msg":"busy"})")
                                   : sim::LoopbackAnswer(503, R"({"code":-1000,"msg":"busy"})"),
                            "DELETE");
  };
  const Act book_unread = [](LoopFixture& lf) {
    const bool kucoin = lf.f.venue == "kucoin";
    for (int i = 0; i < QZExchange::kStopLossReadTries; ++i)
      lf.f.exchange.fail_next(kucoin ? "/api/v1/market/orderbook/level2_100" : "/api/v3/depth",
                              sim::LoopbackAnswer(503, "busy"), "GET");
  };
  const Act no_bid = [](LoopFixture& lf) { lf.f.exchange.set_ticker("ETH/BTC", 0.0, 0.0501); };
  const Act bid_again = [](LoopFixture& lf) { lf.f.exchange.set_ticker("ETH/BTC", 0.0499, 0.0501); };
  const Case cases[] = {
      {"locked", "binance", "real", 2.0, true, refuse_cancel, nullptr, true},
      {"locked", "kucoin", "real", 2.0, true, refuse_cancel, nullptr, true},
      {"book not read", "binance", "real", 2.0, false, book_unread, nullptr, true},
      {"book not read", "kucoin", "real", 2.0, false, book_unread, nullptr, true},
      {"book not read", "binance", "paper", 2.0, false, book_unread, nullptr, true},
      {"no bid", "binance", "real", 2.0, false, no_bid, bid_again, true},
      {"no bid", "kucoin", "paper", 2.0, false, no_bid, bid_again, true},
      {"nothing held", "binance", "real", 0.0, false, nullptr, nullptr, false},
      {"nothing held", "kucoin", "paper", 0.0, false, nullptr, nullptr, false},
      {"dust", "kucoin", "real", 0.002, false, nullptr, nullptr, false},
      {"dust", "binance", "paper", 0.002, false, nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(pyfmt("{} {} {}", c.name, c.venue, c.trademode));
    LoopFixture lf({{"common", "trademode", c.trademode}}, nullptr, nullptr, c.venue);
    lf.f.set_deep_books();
    lf.f.exchange.set_balance("BTC", 1.0);
    lf.f.exchange.set_balance("ETH", c.eth);
    const std::int64_t candle = lf.hour(2);
    if (c.locked) {
      lf.f.exchange.set_fill_mode(sim::FillMode::open);
      lf.script().answer(lf.hour(1), "sell",
                         {TradeOrder("ETH/BTC", "sell", 2.0, 0.0499, -1.0, TradeOrder::NOTHING)});
    }
    lf.script().answer(candle, "stoploss",
                       {TradeOrder("ETH/BTC", "sell", 0.0, 0.0, -1.0, TradeOrder::IMMEDIATELY)});
    const std::string check = "stoploss@" + std::to_string(candle);
    const std::vector<std::string>& calls = lf.script().calls;
    lf.on_wake = [&, armed = false, healed = false](double now) mutable {
      if (!armed && now >= static_cast<double>(candle)) {
        armed = true;
        lf.f.exchange.set_fill_mode(sim::FillMode::fill);
        if (c.arm) c.arm(lf);
      } else if (armed && !healed && now >= static_cast<double>(candle) + 120.0) {
        healed = true;
        if (c.heal) c.heal(lf);
      }
    };
    ASSERT_EQ(lf.run_until(static_cast<double>(candle) + 1800.0), State::STOPPED);
    const auto msgs = lf.messages();
    EXPECT_EQ(count_with(msgs, "the stop-loss sale of ETH did not sell ("), c.owed ? 1 : 0)
        << join(msgs, "\n----\n");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), check), c.owed ? 2 : 1) << join(msgs, "\n----\n");
    const TrackedOrder* sale = nullptr;
    for (const TrackedOrder& t : lf.bot().exchange->journal().orders())
      if (t.origin == Origin::stoploss && t.state == OrderState::filled) sale = &t;
    if (!c.owed) {
      EXPECT_EQ(sale, nullptr);
      continue;
    }
    ASSERT_NE(sale, nullptr) << join(msgs, "\n----\n");
    EXPECT_EQ(sale->filled, 2.0);
    EXPECT_LE(sale->sent_at - static_cast<double>(candle), 40.0 + 180.0 + 60.0) << lf.printed;
  }
}

// A market that stops trading during a crash, for hours: the stop-loss sale
// sends no order into it (the markets are read at every run; one closed
// between that read and the sale refuses the sale in its own words, and is
// read again), the trader hears once why it did not sell, in the
// exchange's words where it refused, and the check comes again every few
// minutes: the sale goes out at the first check after the market trades
// again. A refusal as closed while the listing still says trading waits a
// quarter of an hour before the next try. Both exchanges, real and paper
// (before, the sale went out every three minutes into the closed market,
// each refusal a chat line; or, listed closed, waited for the next candle
// after it opened again; on paper it sold into the closed market).
TEST(StopLossOwed, AMarketClosedForHoursGetsNoOrderAndSellsAtTheFirstCheckItTradesAgain) {
  enum class Closes { listed, between, lagging };
  struct Case {
    const char* venue;
    const char* trademode;
    Closes closes;
    const char* why;  // the owed line's parenthesis
  };
  const Case cases[] = {
      {"binance", "real", Closes::listed, "the exchange lists ETH/BTC as not trading"},
      {"kucoin", "real", Closes::listed, "the exchange lists ETH/BTC as not trading"},
      {"binance", "paper", Closes::listed, "the exchange lists ETH/BTC as not trading"},
      {"kucoin", "paper", Closes::listed, "the exchange lists ETH/BTC as not trading"},
      {"binance", "real", Closes::between,
       "the market is not trading; the exchange said -2010 Market is closed."},
      {"kucoin", "real", Closes::between,
       "the market is not trading; the exchange said 400600 validation.createOrder.symbolNotAvailable"},
      {"binance", "real", Closes::lagging,
       "the market is not trading; the exchange said -2010 Market is closed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(pyfmt("{} {} {}", c.venue, c.trademode, static_cast<int>(c.closes)));
    LoopFixture lf({{"common", "trademode", c.trademode}}, nullptr, nullptr, c.venue);
    lf.f.set_deep_books();
    lf.f.exchange.set_balance("BTC", 1.0);
    lf.f.exchange.set_balance("ETH", 2.0);
    const bool kucoin = std::string(c.venue) == "kucoin";
    const std::string order_path = kucoin ? "/api/v1/orders" : "/api/v3/order";
    const std::string markets_path = kucoin ? "/api/v2/symbols" : "/api/v3/exchangeInfo";
    // The crash: the stop-loss asks to sell all ETH at every check from
    // hour 2 on.
    for (int h = 2; h <= 6; ++h) {
      lf.script().answer(lf.hour(h), "stoploss",
                         {TradeOrder("ETH/BTC", "sell", 0.0, 0.0, -1.0, TradeOrder::IMMEDIATELY)});
    }
    lf.random.ints = std::deque<std::int64_t>(8, 40);
    // Closed from shortly before the run of hour 2 until 1000 s after hour
    // 5 (a refusal as closed with the listing trading: only at that run).
    const double closes = static_cast<double>(lf.hour(2)) - 60.0;
    const double opens = c.closes == Closes::lagging ? static_cast<double>(lf.hour(2))
                                                     : static_cast<double>(lf.hour(5)) + 1000.0;
    lf.on_wake = [&, closed = false, open = false](double now) mutable {
      if (!closed && now >= closes) {
        closed = true;
        if (c.closes == Closes::lagging) {
          lf.f.exchange.fail_next(
              order_path, sim::LoopbackAnswer(400, R"({"code":-2010,"msg":"Market is closed."})"), "POST");
          return;
        }
        lf.f.exchange.set_trading("ETH/BTC", false);
        // Closed after the run's reading of the markets: that reading fails.
        if (c.closes == Closes::between) {
          lf.f.exchange.fail_next(markets_path, sim::LoopbackAnswer(503, "busy"), "GET");
        }
      } else if (!open && now >= opens) {
        open = true;
        lf.f.exchange.set_trading("ETH/BTC", true);
      }
    };
    ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(6)) + 600.0), State::STOPPED);
    const auto msgs = lf.messages();
    const std::string owed =
        pyfmt("the stop-loss sale of ETH did not sell ({}) - tried again in 3 minutes until it sells", c.why);
    EXPECT_EQ(count_with(msgs, "did not sell"), 1) << join(msgs, "\n----\n");
    EXPECT_EQ(count_with(msgs, owed), 1) << join(msgs, "\n----\n");
    // Said once: no line per retry.
    EXPECT_EQ(count_with(msgs, "ETH/BTC not sent") + count_with(msgs, "ETH/BTC didn't work"), 1)
        << join(msgs, "\n----\n");
    // The checks of the owed spell ask again what the first asked: the chat
    // hears the first, and the checks of the hours after the sale.
    EXPECT_EQ(count_with(msgs, "checked stoplosses (sells: ETH)"), c.closes == Closes::lagging ? 5 : 2)
        << join(msgs, "\n----\n");
    // The orders sent into the market: the refused one, and the sale.
    int sent = 0;
    for (const auto& r : lf.f.exchange.server().requests(order_path)) sent += r.method == "POST" ? 1 : 0;
    const std::string trademode = c.trademode;
    EXPECT_EQ(sent, trademode == "paper" ? 0 : c.closes == Closes::listed ? 1 : 2) << lf.printed;
    std::vector<const TrackedOrder*> sold;
    for (const TrackedOrder& t : lf.bot().exchange->journal().orders())
      if (t.origin == Origin::stoploss && t.filled > 0.0) sold.push_back(&t);
    ASSERT_EQ(sold.size(), 1u) << join(msgs, "\n----\n");
    EXPECT_EQ(sold[0]->filled, 2.0);
    const double first_chance = c.closes == Closes::lagging ? closes + 60.0 + 900.0 : opens;
    EXPECT_GE(sold[0]->sent_at, opens);
    EXPECT_LE(sold[0]->sent_at - first_chance, 180.0 + 60.0) << lf.printed;
  }
}

// A stop-loss sale that went out and did not sell keeps the pair owed until
// its coins are sold: one resting unfilled at a price the market left, one
// half filled with its rest resting, one whose answer was a gateway's error
// page (502, 500) or "Duplicate order sent." with nothing behind it (the
// exchange never took it), and all of them locked in an order the user
// placed on the exchange's site before the start and cancels a minute after
// the check (the bot never cancels it). The check comes again within minutes, takes back
// what the bot has standing (cancel, then sell what is free at the book)
// and sells the coins; the pair's sales stay within the retries' bound.
// Both exchanges (before, each waited for the next candle's check, an hour
// on). Paper orders fill at the book and meet none of these.
TEST(StopLossOwed, ASaleThatWentOutAndDidNotSellIsTriedAgainUntilTheCoinsAreSold) {
  using Act = std::function<void(LoopFixture&)>;
  struct Case {
    const char* name;
    const char* venue;
    Act arm;  // at the start, or (`at_check`) as the run of hour 2 begins
    bool at_check;
    int taken;  // the stop-loss sales the exchange took
    int sent;   // the stop-loss sales the bot sent
  };
  auto place_path = [](const LoopFixture& lf) {
    return lf.f.venue == "kucoin" ? std::string("/api/v1/orders") : std::string("/api/v3/order");
  };
  const Act rests = [](LoopFixture& lf) { lf.f.exchange.set_fill_mode(sim::FillMode::open); };
  const Act half = [](LoopFixture& lf) { lf.f.exchange.set_fill_mode(sim::FillMode::partial, 0.5); };
  auto refused_unseen = [&](int status, const std::string& body, const char* type) -> Act {
    return [=](LoopFixture& lf) {
      lf.f.exchange.fail_next(place_path(lf), sim::LoopbackAnswer(status, body, type), "POST");
    };
  };
  const Act bad_gateway =
      refused_unseen(502, "<html><body><h1>502 Bad Gateway</h1></body></html>", "text/html");
  const Act server_error =
      refused_unseen(500, "<html><body>Internal Server Error</body></html>", "text/html");
  const Act duplicate =
      refused_unseen(400, R"({"code":-2010,"msg":"Duplicate order sent."})", "application/json");
  // Taken and resting, its answer lost to a gateway's page: the retry
  // cancels it before it sells anew.
  const Act taken_unknown = [&](LoopFixture& lf) {
    lf.f.exchange.set_fill_mode(sim::FillMode::open);
    lf.f.exchange.lose_answer_next(
        place_path(lf), sim::LoopbackAnswer(502, "<html>502 Bad Gateway</html>", "text/html"), "POST");
  };
  const Act user_locks = [](LoopFixture& lf) {
    lf.f.exchange.set_fill_mode(sim::FillMode::open);
    lf.f.exchange.add_open_order("ETH/BTC", "sell", "0.06", "2");
    lf.f.exchange.set_balance("ETH", 0.0, 2.0);  // what it locks
    lf.f.exchange.set_fill_mode(sim::FillMode::fill);
  };
  const Case cases[] = {
      {"rests unfilled", "binance", rests, true, 2, 2},
      {"rests unfilled", "kucoin", rests, true, 2, 2},
      {"half filled", "binance", half, true, 2, 2},
      {"half filled", "kucoin", half, true, 2, 2},
      {"502 never taken", "binance", bad_gateway, true, 1, 2},
      {"502 never taken", "kucoin", bad_gateway, true, 1, 2},
      {"502 taken, resting", "binance", taken_unknown, true, 2, 2},
      {"502 taken, resting", "kucoin", taken_unknown, true, 2, 2},
      {"500 never taken", "binance", server_error, true, 1, 2},
      {"500 never taken", "kucoin", server_error, true, 1, 2},
      {"duplicate, nothing behind", "binance", duplicate, true, 1, 2},
      {"the user's order", "binance", user_locks, false, 1, 1},
      {"the user's order", "kucoin", user_locks, false, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(pyfmt("{} {}", c.name, c.venue));
    LoopFixture lf({{"common", "trademode", "real"}}, nullptr, nullptr, c.venue);
    lf.f.set_deep_books();
    lf.f.exchange.set_balance("BTC", 1.0);
    lf.f.exchange.set_balance("ETH", 2.0);
    const std::int64_t candle = lf.hour(2);
    lf.script().answer(candle, "stoploss",
                       {TradeOrder("ETH/BTC", "sell", 0.0, 0.0, -1.0, TradeOrder::IMMEDIATELY)});
    // (Before the start: its first listing of the open orders knows it.)
    if (!c.at_check) c.arm(lf);
    // A minute after the check's first sale the market trades at its price
    // again, and the user's order is cancelled.
    int most_standing = 0;  // the bot's sales open at once
    lf.on_wake = [&, armed = false, healed = false](double now) mutable {
      int standing = 0;
      for (const sim::Order& o : lf.f.exchange.orders())
        standing += o.status == "open" && o.client_id.rfind("manual", 0) != 0 ? 1 : 0;
      most_standing = std::max(most_standing, standing);
      if (!armed && now >= static_cast<double>(candle)) {
        armed = true;
        if (c.at_check) c.arm(lf);
      } else if (armed && !healed && now >= static_cast<double>(candle) + 60.0) {
        healed = true;
        lf.f.exchange.set_fill_mode(sim::FillMode::fill);
        for (const sim::Order& o : lf.f.exchange.orders())
          if (o.client_id.rfind("manual", 0) == 0 && o.status == "open")
            lf.f.exchange.end_order(o.id, "canceled");
      }
    };
    ASSERT_EQ(lf.run_until(static_cast<double>(candle) + 3600.0), State::STOPPED);
    const auto msgs = lf.messages();
    const auto eth = lf.f.exchange.balance("ETH");
    EXPECT_DOUBLE_EQ(eth.free + eth.used, 0.0) << join(msgs, "\n----\n");
    double last_sent = 0.0;
    int sales = 0;
    for (const TrackedOrder& t : lf.bot().exchange->journal().orders()) {
      if (t.origin != Origin::stoploss || t.pairname != "ETH/BTC") continue;
      ++sales;
      last_sent = std::max(last_sent, t.sent_at);
    }
    // Sold at the first check after the market (or the user) freed the
    // coins: the check comes again three minutes after the first.
    EXPECT_LE(last_sent - static_cast<double>(candle), 40.0 + 60.0 + 180.0 + 60.0) << lf.printed;
    int taken = 0;
    for (const sim::Order& o : lf.f.exchange.orders())
      if (o.client_id.rfind("manual", 0) != 0) ++taken;
    EXPECT_EQ(taken, c.taken) << join(msgs, "\n----\n");
    EXPECT_LE(most_standing, 1) << join(msgs, "\n----\n");
    EXPECT_EQ(sales, c.sent) << join(msgs, "\n----\n");
  }
}

// 1 BTC and 2 ETH on deep books; the stop-loss asks to sell all ETH at the
// checks of hours 2 to 4. The candle of hour 2.
std::int64_t eth_under_stop_from_hour_2(LoopFixture& lf) {
  lf.f.set_deep_books();
  lf.f.exchange.set_balance("BTC", 1.0);
  lf.f.exchange.set_balance("ETH", 2.0);
  for (int h = 2; h <= 4; ++h)
    lf.script().answer(lf.hour(h), "stoploss",
                       {TradeOrder("ETH/BTC", "sell", 0.0, 0.0, -1.0, TradeOrder::IMMEDIATELY)});
  return lf.hour(2);
}

// A stop-loss sale that rests unfilled for hours (the market left its
// price and stays away): each retry first takes back the sale standing, so
// that never two stand at once, and the pair's sales keep within the
// retries' bound (at most five in the spell's first hour, four in a later
// one). Both exchanges.
TEST(StopLossOwed, ASaleThatRestsForHoursSendsAtMostAFewSalesAnHour) {
  for (const char* venue : kVenues) {
    SCOPED_TRACE(venue);
    LoopFixture lf({{"common", "trademode", "real"}}, nullptr, nullptr, venue);
    const std::int64_t candle = eth_under_stop_from_hour_2(lf);
    int most_standing = 0;
    lf.on_wake = [&](double now) {
      if (now >= static_cast<double>(candle) - 60.0) lf.f.exchange.set_fill_mode(sim::FillMode::open);
      int standing = 0;
      for (const sim::Order& o : lf.f.exchange.orders()) standing += o.status == "open" ? 1 : 0;
      most_standing = std::max(most_standing, standing);
    };
    ASSERT_EQ(lf.run_until(static_cast<double>(candle) + 2.0 * 3600.0 + 1.0), State::STOPPED);
    const auto msgs = lf.messages();
    const auto orders = lf.f.exchange.orders();
    int first_hour = 0;
    int second_hour = 0;
    for (const sim::Order& o : orders) {
      const double at = static_cast<double>(o.time_ms) / 1000.0 - static_cast<double>(candle);
      (at < 3600.0 ? first_hour : second_hour) += 1;
    }
    EXPECT_EQ(most_standing, 1) << join(msgs, "\n----\n");
    // Checks at 0, 3, 9, 21 and 45 minutes; then 69, 93 and the candle's.
    EXPECT_GE(first_hour, 4) << join(msgs, "\n----\n");
    EXPECT_LE(first_hour, 5) << join(msgs, "\n----\n");
    EXPECT_LE(second_hour, 4) << join(msgs, "\n----\n");
    EXPECT_EQ(count_with(msgs, "the stop-loss sale of ETH did not sell"), 1) << join(msgs, "\n----\n");
  }
}

// A spell whose sales rested for most of an hour (its checks spaced out to
// 24 minutes) meets its market closed, listed not trading: the checks that
// send nothing into it come every three minutes, each with a reading of the
// markets, so the sale goes out within minutes of the market trading again,
// not up to 24 minutes on. Both exchanges.
TEST(StopLossOwed, AClosedMarketBringsTheChecksBackToThreeMinutesAfterAGrownSpacing) {
  for (const char* venue : kVenues) {
    SCOPED_TRACE(venue);
    LoopFixture lf({{"common", "trademode", "real"}}, nullptr, nullptr, venue);
    const std::int64_t candle = eth_under_stop_from_hour_2(lf);
    lf.random.ints = std::deque<std::int64_t>(8, 40);
    // Resting from the spell's first check (0, 3, 9, 21, 45 minutes); closed
    // from 50 minutes on, until ten minutes past the next candle.
    const double closes = static_cast<double>(candle) + 50 * 60.0;
    const double opens = static_cast<double>(candle) + 70 * 60.0;
    lf.on_wake = [&, closed = false, open = false](double now) mutable {
      if (now >= static_cast<double>(candle) - 60.0 && !closed)
        lf.f.exchange.set_fill_mode(sim::FillMode::open);
      if (!closed && now >= closes) {
        closed = true;
        lf.f.exchange.set_trading("ETH/BTC", false);
        lf.f.exchange.set_fill_mode(sim::FillMode::fill);
      } else if (closed && !open && now >= opens) {
        open = true;
        lf.f.exchange.set_trading("ETH/BTC", true);
      }
    };
    ASSERT_EQ(lf.run_until(static_cast<double>(candle) + 2.0 * 3600.0), State::STOPPED);
    const auto msgs = lf.messages();
    std::vector<const TrackedOrder*> sold;
    for (const TrackedOrder& t : lf.bot().exchange->journal().orders())
      if (t.origin == Origin::stoploss && t.filled > 0.0) sold.push_back(&t);
    ASSERT_EQ(sold.size(), 1u) << join(msgs, "\n----\n");
    EXPECT_EQ(sold[0]->filled, 2.0);
    EXPECT_GE(sold[0]->sent_at, opens);
    EXPECT_LE(sold[0]->sent_at - opens, 180.0 + 60.0) << lf.printed;
    EXPECT_EQ(count_with(msgs, "the stop-loss sale of ETH did not sell"), 1) << join(msgs, "\n----\n");
  }
}

// A market closed at the spell's first check (listed not trading) that
// trades again at half past: its checks came every three minutes, and the
// sales from the reopening on are spaced as a new spell's (0, 3, 9 ...
// minutes), so that two sales whose answers are lost in a gateway's page
// (never taken) still leave the third to sell nine minutes after the
// reopening. Before, the first retry after it waited six minutes, as if
// the closed checks had been a sale's, and the coins sold eighteen minutes
// on. Both exchanges.
TEST(StopLossOwed, TheSalesAfterAClosedMarketTradesAgainAreSpacedAsANewSpells) {
  for (const char* venue : kVenues) {
    SCOPED_TRACE(venue);
    LoopFixture lf({{"common", "trademode", "real"}}, nullptr, nullptr, venue);
    lf.f.set_deep_books();
    lf.f.exchange.set_balance("BTC", 1.0);
    lf.f.exchange.set_balance("ETH", 2.0);
    const std::string order_path = lf.f.venue == "kucoin" ? "/api/v1/orders" : "/api/v3/order";
    const std::int64_t candle = lf.hour(2);
    for (int h = 2; h <= 3; ++h)
      lf.script().answer(lf.hour(h), "stoploss",
                         {TradeOrder("ETH/BTC", "sell", 0.0, 0.0, -1.0, TradeOrder::IMMEDIATELY)});
    lf.random.ints = std::deque<std::int64_t>(8, 40);
    const double opens = static_cast<double>(candle) + 30 * 60.0;
    lf.on_wake = [&, closed = false, open = false](double now) mutable {
      if (!closed && now >= static_cast<double>(candle) - 60.0) {
        closed = true;
        lf.f.exchange.set_trading("ETH/BTC", false);
      } else if (closed && !open && now >= opens) {
        open = true;
        lf.f.exchange.set_trading("ETH/BTC", true);
        for (int i = 0; i < 2; ++i)
          lf.f.exchange.fail_next(
              order_path, sim::LoopbackAnswer(502, "<html><body>502 Bad Gateway</body></html>", "text/html"),
              "POST");
      }
    };
    ASSERT_EQ(lf.run_until(static_cast<double>(candle) + 3600.0 + 600.0), State::STOPPED);
    int posted = 0;
    for (const auto& r : lf.f.exchange.server().requests(order_path)) posted += r.method == "POST" ? 1 : 0;
    EXPECT_EQ(posted, 3) << lf.printed;
    std::vector<const TrackedOrder*> sales;
    for (const TrackedOrder& t : lf.bot().exchange->journal().orders())
      if (t.origin == Origin::stoploss) sales.push_back(&t);
    ASSERT_EQ(sales.size(), 3u) << lf.printed;
    EXPECT_LE(sales[0]->sent_at - opens, 180.0 + 60.0) << lf.printed;
    EXPECT_NEAR(sales[1]->sent_at - sales[0]->sent_at, 180.0, 60.0) << lf.printed;
    EXPECT_NEAR(sales[2]->sent_at - sales[1]->sent_at, 360.0, 60.0) << lf.printed;
    EXPECT_EQ(sales[2]->filled, 2.0) << lf.printed;
  }
}

// The checks of one owed spell on one exchange.
class StopLossOwedSpell : public ::testing::TestWithParam<std::string> {};

// What the retries of an owed spell meet again is told once per spell: a
// sale the exchange refuses in its words (a filter, a parameter it does not
// take) at three checks in a row, or an order book that stays unusable
// (crossed, no bids) for ten minutes. The chat and the console hear the
// first check's line and the owed line once; the log keeps each retry's.
// LTC, sold by the first check and asked again at each retry, sends no
// second order and is not told "below dustlevel" (before, each retry said
// the refusal, or the unusable book, again, in the chat and on the console).
TEST_P(StopLossOwedSpell, WhatTheRetriesMeetAgainIsToldOnce) {
  const std::string venue = GetParam();
  const bool kucoin = venue == "kucoin";
  const std::string order_path = kucoin ? "/api/v1/orders" : "/api/v3/order";
  using Act = std::function<void(LoopFixture&)>;
  struct Case {
    const char* name;
    Act arm;          // as the run of hour 2 begins
    Act again;        // after its check, before the first retry
    Act heal;         // ten minutes into the spell
    int sends;        // ETH sales the bot sent
    const char* at;   // the first check's line for ETH, said once
    const char* why;  // the owed line's parenthesis
  };
  // The next sale sent is refused in the exchange's words (the sim refuses
  // the next placement whatever its pair: ETH's goes out first).
  const std::string refusal = kucoin ? R"({"code":"400100","msg":"Parameter Error"})"
                                     : R"({"code":-1013,"msg":"Filter failure: NOTIONAL"})";
  auto refuse = [&](int times) -> Act {
    return [&, times](LoopFixture& lf) {
      for (int i = 0; i < times; ++i)
        lf.f.exchange.fail_next(order_path, sim::LoopbackAnswer(400, refusal), "POST");
    };
  };
  const std::string refused_why =
      "refused; the exchange said " +
      std::string(kucoin ? "400100 Parameter Error" : "-1013 Filter failure: NOTIONAL");
  const Act deep_books = [](LoopFixture& lf) { lf.f.set_deep_books(); };
  const char* const unusable = "sell order for ETH/BTC cancelled - order book unusable";
  const Case cases[] = {
      {"refused at three checks", refuse(1), refuse(2), nullptr, 4,
       "sell order for ETH/BTC didn't work - the exchange refused it (", refused_why.c_str()},
      {"book crossed",
       [](LoopFixture& lf) {
         lf.f.exchange.set_book("ETH/BTC", {{0.0490, 500.0}}, {{0.0499, 500.0}});
       },
       nullptr, deep_books, 1, unusable, "order book unusable: "},
      {"no bids",
       [](LoopFixture& lf) {
         lf.f.exchange.set_book("ETH/BTC", {{0.0501, 500.0}}, {});
       },
       nullptr, deep_books, 1, unusable, "order book unusable: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LoggedLines log;
    LoopFixture lf({{"common", "trademode", "real"}}, nullptr, nullptr, venue);
    lf.f.set_deep_books();
    lf.f.exchange.set_balance("BTC", 1.0);
    lf.f.exchange.set_balance("ETH", 2.0);
    lf.f.exchange.set_balance("LTC", 50.0);
    const std::int64_t candle = lf.hour(2);
    lf.script().answer(candle, "stoploss",
                       {TradeOrder("ETH/BTC", "sell", 0.0, 0.0, -1.0, TradeOrder::IMMEDIATELY),
                        TradeOrder("LTC/BTC", "sell", 0.0, 0.0, -1.0, TradeOrder::IMMEDIATELY)});
    lf.random.ints = std::deque<std::int64_t>(8, 40);
    lf.on_wake = [&, step = 0](double now) mutable {
      const double at[] = {0.0, 120.0, 600.0};
      const Act acts[] = {c.arm, c.again, c.heal};
      if (step < 3 && now >= static_cast<double>(candle) + at[step]) {
        if (acts[step]) acts[step](lf);
        ++step;
      }
    };
    ASSERT_EQ(lf.run_until(static_cast<double>(candle) + 3000.0), State::STOPPED);
    const auto msgs = lf.messages();
    const auto console = split(lf.printed, "\n");
    const auto logged = log.take();
    // Sold at last, in the spell's checks.
    const auto eth = lf.f.exchange.balance("ETH");
    EXPECT_DOUBLE_EQ(eth.free + eth.used, 0.0) << join(msgs, "\n----\n");
    int eth_sends = 0;
    int ltc_sends = 0;
    for (const TrackedOrder& t : lf.bot().exchange->journal().orders()) {
      if (t.origin != Origin::stoploss) continue;
      (t.pairname == "ETH/BTC" ? eth_sends : ltc_sends) += 1;
    }
    EXPECT_EQ(eth_sends, c.sends) << join(msgs, "\n----\n");
    EXPECT_EQ(ltc_sends, 1) << join(msgs, "\n----\n");
    // Told once, in the chat and on the console (the result's line, the
    // message sent and its copy); each retry's in the log.
    EXPECT_EQ(count_with(msgs, c.at), 1) << join(msgs, "\n----\n");
    EXPECT_EQ(count_with(console, c.at), 3) << lf.printed;
    EXPECT_GE(count_with(logged, c.at), 2) << join(logged, "\n");
    EXPECT_EQ(count_with(msgs, pyfmt("the stop-loss sale of ETH did not sell ({}", c.why)), 1)
        << join(msgs, "\n----\n");
    EXPECT_EQ(count_with(msgs, "did not sell"), 1) << join(msgs, "\n----\n");
    EXPECT_EQ(count_with(msgs, "LTC/BTC below dustlevel"), 0) << join(msgs, "\n----\n");
    EXPECT_EQ(count_with(console, "LTC/BTC below dustlevel"), 0) << lf.printed;
    // Nor is the account sent again by a retry that told nothing: from the
    // owed line to the sale, the chat hears the run's own strategy check
    // and the account before it only.
    auto first = [&](auto from, const std::string& part) {
      return std::find_if(from, msgs.end(),
                          [&](const std::string& m) { return m.find(part) != std::string::npos; });
    };
    const auto owed_at = first(msgs.begin(), "the stop-loss sale of ETH did not sell");
    const auto sold_at = first(owed_at, "<b>sold</b> 2.0000 of planned amount of 2.0000 ETH/BTC");
    ASSERT_NE(sold_at, msgs.end()) << join(msgs, "\n----\n");
    EXPECT_EQ(count_with({owed_at, sold_at}, "[MONEY]"), 1) << join(msgs, "\n----\n");
    EXPECT_EQ(sold_at - owed_at, 3) << join(msgs, "\n----\n");
  }
}

// Half the ETH is locked in an order the user placed on the exchange's
// site (never cancelled by the bot): the stop-loss sells the free half at
// once, and the pair stays owed for the rest. Cancelled a minute after the
// check, the rest is sold at the next check, three minutes on; left
// standing, no sale goes out for it and the trader hears once why it did
// not sell (before, the pair was not owed, and the rest waited for the next
// candle's check, an hour on).
TEST_P(StopLossOwedSpell, CoinsTheUsersOrderLocksAreSoldOnceFree) {
  struct Case {
    const char* name;
    bool cancelled;  // by the user, a minute after the check
    int sales;       // the stop-loss sales of ETH
  };
  for (const Case& c : {Case{"cancelled", true, 2}, Case{"left standing", false, 1}}) {
    SCOPED_TRACE(c.name);
    LoopFixture lf({{"common", "trademode", "real"}}, nullptr, nullptr, GetParam());
    lf.f.set_deep_books();
    lf.f.exchange.set_balance("BTC", 1.0);
    lf.f.exchange.set_fill_mode(sim::FillMode::open);
    const std::string users = lf.f.exchange.add_open_order("ETH/BTC", "sell", "0.06", "1");
    lf.f.exchange.set_balance("ETH", 1.0, 1.0);  // one free, one locked in it
    lf.f.exchange.set_fill_mode(sim::FillMode::fill);
    const std::int64_t candle = lf.hour(2);
    lf.script().answer(candle, "stoploss",
                       {TradeOrder("ETH/BTC", "sell", 0.0, 0.0, -1.0, TradeOrder::IMMEDIATELY)});
    lf.random.ints = std::deque<std::int64_t>(8, 40);
    lf.on_wake = [&, freed = false](double now) mutable {
      if (c.cancelled && !freed && now >= static_cast<double>(candle) + 60.0) {
        freed = true;
        lf.f.exchange.end_order(users, "canceled");
      }
    };
    ASSERT_EQ(lf.run_until(static_cast<double>(candle) + 1800.0), State::STOPPED);
    const auto msgs = lf.messages();
    std::vector<const TrackedOrder*> sales;
    for (const TrackedOrder& t : lf.bot().exchange->journal().orders())
      if (t.origin == Origin::stoploss) sales.push_back(&t);
    ASSERT_EQ(static_cast<int>(sales.size()), c.sales) << join(msgs, "\n----\n");
    for (const TrackedOrder* t : sales) EXPECT_EQ(t->filled, 1.0);
    EXPECT_LE(sales.back()->sent_at - static_cast<double>(candle), 40.0 + 60.0 + 180.0 + 60.0) << lf.printed;
    const auto eth = lf.f.exchange.balance("ETH");
    EXPECT_DOUBLE_EQ(eth.free, 0.0);
    EXPECT_DOUBLE_EQ(eth.used, c.cancelled ? 0.0 : 1.0);
    EXPECT_EQ(count_with(msgs,
                         "the stop-loss sale of ETH did not sell (1 ETH still locked in your own orders) - "
                         "tried again in 3 minutes until it sells"),
              1)
        << join(msgs, "\n----\n");
    EXPECT_EQ(count_with(msgs, "did not sell"), 1) << join(msgs, "\n----\n");
    EXPECT_EQ(count_with(msgs, "locked in order " + users), 1) << join(msgs, "\n----\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Exchanges, StopLossOwedSpell, ::testing::Values("binance", "kucoin"));

}  // namespace
}  // namespace qz
