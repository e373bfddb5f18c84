// The world a crash-point test kills the bot in: a folder with the bot's
// configuration and store, a simulated exchange and chat (BotFixture) in the
// test's process, a time shared with the bot's process, and one scenario's
// events. Each start of the bot is a process of its own (the program
// qzbot/tools/crash_point_bot.cpp), killed at the boundary asked for or run to
// its planned stop; its events are played when it asks, and while it is down
// by down_until.
//
//   qz::testing::CrashWorld w(QZ_CRASH_BOT, qz::testing::crash_scenario("chat"), "kucoin");
//   int end = w.run_bot({.kill_at = 40, .expect = label, .until = w.at_hour(5) + 120});   // -9: killed
//   w.down_until(w.now() + 3600);
//   end = w.run_bot({.until = ...});                                                          // 0
//   w.f.exchange.orders(), w.f.telegram.sent(), w.dbfile()
#pragma once

#include <cstdint>
#include <string>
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
  std::string plant;          // a planted fault: "sending" or "reports" (crash_point_bot's --plant)
};

class CrashWorld {
 public:
  // `bot`: the path of the crash-point bot program; `venue`: "binance" or "kucoin".
  CrashWorld(std::string bot, const CrashScenario& scenario, const std::string& venue);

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

  const CrashScenario& scenario;

 private:
  TempDir time_dir_;
  SharedTime time_;

 public:
  BotFixture f;

 private:
  class BotSpawner;
  void play(const CrashEvent& e, bool bot_runs);

  std::string bot_;
  std::vector<CrashEvent> events_;
  std::size_t next_ = 0;
  std::size_t polls_at_start_ = 0;
  bool chat_seen_start_ = false;
  int starts_ = 0;
  bool hung_ = false;
  std::vector<std::string> problems_;
  std::vector<std::string> open_at_start_;
};

}  // namespace qz::testing
