// The world a crash-point test kills the bot in: a folder with the bot's
// configuration and store, a simulated exchange and chat (BotFixture) in the
// test's process, a time shared with the bot's process, and one scenario's
// events. Each start of the bot is a process of its own (the program
// qzbot/tools/crash_point_bot.cpp), run to its planned stop or killed at the
// boundary asked for; its events are played when it asks, and while it is
// down by down_until.
//
// A run with `snapshots` keeps the world at each of its kill points, as the
// kill there would leave it: the bot's folder (its store and every other
// file it writes), the exchange's and the chat's state, the time, the events
// played. A fresh world restored from one of them is the world after that
// kill, without running the bot up to it again:
//
//   qz::testing::CrashWorld w(QZ_CRASH_BOT, qz::testing::crash_scenario("chat"), "kucoin");
//   w.run_bot({.until = end, .record = true, .snapshots = true});          // 0
//   for (const auto& [n, label] : qz::testing::kill_points(w.recorded())) {
//     qz::testing::CrashWorld after(QZ_CRASH_BOT, w.scenario, "kucoin");
//     after.restore(w.snapshot(n));
//     after.down_until(after.now() + 3600);
//     after.run_bot({.until = ...});                                       // 0
//     after.f.exchange.orders(), after.f.telegram.sent(), after.dbfile()
//   }
//
// Another program may hold the store's write lock (a database tool, a
// backup): from a chosen boundary of a run on (`lock_store_at`), or between
// runs (lock_store()); the bot's writes then fail as "database is locked".
// A real kill is still there: `kill_at` ends the process at that boundary
// (-9), as a look at one point by hand may want.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/bot_fixture.h"
#include "testsupport/crash_scenarios.h"
#include "testsupport/shared_time.h"
#include "testsupport/tempdir.h"

namespace qz::testing {

struct BotRun {
  std::int64_t kill_at = -1;  // the boundary to kill at; -1: none
  std::string expect;         // its label in the run the number comes from
  double until = 0.0;         // a stop is asked once the time reaches it
  bool record = false;        // boundaries.txt is written at the end
  bool snapshots = false;     // the world is kept at every kill point (CrashWorld::snapshot)
  std::string plant;          // a planted fault: "sending" or "reports" (crash_point_bot's --plant)
  // Another program takes the store's write lock at this boundary (before
  // the world is kept there), and lets it go at `free_store_at` (-1: it
  // keeps it until free_store()).
  std::int64_t lock_store_at = -1;
  std::int64_t free_store_at = -1;
  // Or it lets go once the world's time reaches this (epoch s; -1: never),
  // at the first event played from then on (the hourly candles are one):
  // the boundaries of a run whose writes fail are not those of a run without.
  double free_store_from = -1.0;
  // Or it takes the lock once the world's time reaches this (epoch s; -1:
  // never), at the first event played from then on: before the run of an
  // hour whose candles are the event.
  double lock_store_from = -1.0;
  // How long the bot's store waits for a lock another program holds, in
  // real milliseconds (-1: the bot's own wait, 2 s): a run with a locked
  // store sets it short, for each refused write costs the test that long.
  int store_busy_ms = -1;
};

// The world as a kill at `boundary` leaves it (see the file's head); its
// files live in the world it was taken in, as long as that world does.
struct CrashSnapshot {
  std::int64_t boundary = -1;
  std::filesystem::path files;  // the bot's folder, its configuration aside
  double time = 0.0;
  sim::ExchangeState exchange;
  sim::ChatState chat;
  std::size_t next_event = 0;
  std::vector<std::string> problems;
  bool store_locked = false;
};

// The kill points of a run's record (CrashWorld::recorded(); see
// KillPointFinder): (boundary number, label).
std::vector<std::pair<std::int64_t, std::string>> kill_points(const std::vector<std::string>& record);

class CrashWorld {
 public:
  // `bot`: the path of the crash-point bot program; `venue`: "binance" or "kucoin".
  CrashWorld(std::string bot, const CrashScenario& scenario, const std::string& venue);
  ~CrashWorld();

  // Epoch seconds of the start of the bot's first hour plus n hours.
  static std::int64_t hour0();
  static double at_hour(int n) { return static_cast<double>(hour0() + 3600LL * n); }

  // Runs one start of the bot; its end as ChildProcess::finish gives it: the
  // exit status, or minus the signal that ended it. A process that neither
  // asks nor ends for two minutes is killed (-9, and hung() is true).
  int run_bot(const BotRun& run);
  // The bot is down until `time`: what the market and the user do meanwhile
  // happens (the user's chat commands wait at the chat; a start skips them).
  void down_until(double time);
  double now() const { return f.clock.now(); }
  std::string dbfile() const;
  // The labels (and "# event" notes) of the last recorded run.
  std::vector<std::string> recorded() const;
  // Every event of the world, in time order (the notes of a run recorded
  // from the start stand for them in turn).
  const std::vector<CrashEvent>& events() const { return events_; }
  // The last start's console output (the end of it: `max_bytes`).
  std::string output(std::size_t max_bytes = 6000) const;
  bool hung() const { return hung_; }
  // The order was open on the exchange when the last start began.
  bool open_at_last_start(const std::string& id) const;
  // What went wrong in playing an event (a chat command not taken).
  const std::vector<std::string>& problems() const { return problems_; }

  // The world kept at boundary `n` by a run with `snapshots`; throws
  // std::out_of_range when there is none.
  const CrashSnapshot& snapshot(std::int64_t n) const { return snapshots_.at(n); }
  // Puts this world, fresh and of the same scenario and exchange, in the
  // state of `kept` (from another world): the bot's files, the exchange, the
  // chat, the time, the events to come and the store's lock.
  void restore(const CrashSnapshot& kept);
  // Another program takes (lets go of) the store's write lock.
  void lock_store();
  void free_store();
  bool store_locked() const { return store_holder_ != nullptr; }

  const CrashScenario& scenario;

 private:
  // First: set before the fixture's servers start their threads.
  struct SmallThreadStacks {
    SmallThreadStacks();
  } stacks_;
  TempDir own_dir_;  // the shared time's file and the snapshots' files
  SharedTime time_;

 public:
  BotFixture f;

 private:
  class BotSpawner;
  class StoreHolder;
  void play(const CrashEvent& e, bool bot_runs);
  // The bot stopped at boundary `n` for the world to act (BotRun).
  void at_boundary(std::int64_t n, const BotRun& run);
  void keep(std::int64_t n);

  std::string bot_;
  std::vector<CrashEvent> events_;
  std::size_t next_ = 0;
  std::size_t polls_at_start_ = 0;
  bool chat_seen_start_ = false;
  int starts_ = 0;
  bool hung_ = false;
  std::vector<std::string> problems_;
  std::vector<std::string> open_at_start_;
  std::map<std::int64_t, CrashSnapshot> snapshots_;
  std::unique_ptr<StoreHolder> store_holder_;
};

}  // namespace qz::testing
