// The whole main loop in process for tests: the bot fixture's loopback
// exchange and Telegram, a simulated clock moved by the wait's sleeps, new
// hourly candles on the exchange as the clock passes each hour, a scripted
// strategy in place of the configured one, and a stop once the clock reaches
// `until`.
//
//   qz::testing::LoopFixture lf({{"common", "trademode", "real"}});
//   lf.script().answer(lf.hour(1), "sell", {...});
//   lf.run_until(lf.hour(5));            // worker() returns STOPPED
//   lf.restart(); lf.run_until(lf.hour(8));   // a new process on the same files and exchange
//   lf.messages(); lf.equity_lines();
//
// In process (the deterministic world, one seed one run): the exchange and
// the chat answer on the test's thread with no socket (a delayed answer
// moves the clock, or times out on it), the chat is polled once after each
// wake, and client order ids count up:
//   qz::testing::LoopFixture lf({{"common", "trademode", "real"}}, nullptr, nullptr, "kucoin",
//                               qz::testing::LoopFixture::InProcess{std::chrono::milliseconds(100)});
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qzbot/qzbot.h"
#include "qzsim/in_process_transport.h"
#include "qztelegram/httpbotapi.h"
#include "testsupport/bot_fixture.h"
#include "testsupport/crash_points.h"
#include "testsupport/fakes.h"
#include "testsupport/scripted_strategy.h"

namespace qz::testing {

// Moves the clock by each wait and calls `on_wake` after it.
class HookSleeper : public Sleeper {
 public:
  explicit HookSleeper(sim::ManualClock& clock) : clock_(clock) {}
  void sleep(double seconds) override {
    clock_.advance(seconds);
    ++sleeps;
    if (on_wake) on_wake(clock_.now());
  }
  std::function<void(double)> on_wake;
  long sleeps = 0;

 private:
  sim::ManualClock& clock_;
};

// How many of the texts hold `part`.
int count_with(const std::vector<std::string>& texts, const std::string& part);
// The texts that hold `part` and end with "id <id>" (an order's report).
std::vector<std::string> with_id(const std::vector<std::string>& texts, const std::string& part,
                                 const std::string& id);

// A wake hook: from `down` on the chat service fails every send (HTTP 500),
// from `up` on it takes them again and `then` runs (the chat as it is when
// back).
std::function<void(double)> chat_down_between(BotFixture& f, double down, double up,
                                              std::function<void()> then = nullptr);

class LoopFixture {
 public:
  // The deterministic world (see above).
  struct InProcess {
    // The exchange clients' total timeout: an answer delayed this long or
    // longer times out, the clock moved by it.
    std::chrono::milliseconds exchange_timeout{30'000};
    // Where every bot passes its step boundaries (each request to the
    // exchange, write of the journal, chat message and wait; see
    // crash_points.h), so that a test acts at one through
    // CrashPoints::watch (a kill kept in process). Null: none.
    CrashPoints* points = nullptr;
  };
  // `transport`: how the bot reaches the fake exchange (default: libcurl with
  // its usual timeouts); a short total timeout lets a test play timeouts.
  // `before_start` runs before the bot is built (chat messages that wait for
  // the bot's start). `venue`: "binance" or "kucoin". `in_process`: the
  // deterministic world, with no `transport` of its own.
  explicit LoopFixture(const std::vector<BotFixture::Change>& changes = {},
                       std::shared_ptr<HttpClient> transport = nullptr,
                       const std::function<void(BotFixture&)>& before_start = nullptr,
                       const std::string& venue = "binance",
                       std::optional<InProcess> in_process = std::nullopt);
  ~LoopFixture();

  // Start of the hour of the start time plus n hours.
  std::int64_t hour(int n) const;
  ScriptedStrategy& script() { return *script_; }
  QZBot& bot() { return *bot_; }
  // Runs worker() until the clock reaches `until` (then a stop is requested);
  // returns what worker returned and keeps what it printed in `printed`.
  State run_until(double until);
  // The bot as a new process would build it, on the same configuration,
  // files, exchange and chat; the script goes on where it was. `while_down`
  // runs between the old bot's end and the new one's start (what happens
  // while the bot is down; a store put back as it was at a kill).
  void restart(const std::function<void()>& while_down = nullptr);
  // The bots built from here on read the fixture's configuration with these
  // changes (a start with another whitelist).
  void reconfigure(const std::vector<BotFixture::Change>& changes) { ini_ = f.ini_text(changes); }
  // The candles of every pair up to the hour of `now`, as the wakes serve
  // them (a test that moves the clock while the bot is down calls it).
  void serve_candles_until(double now);
  // The user types `text` into the chat once the bot listens there (a bot
  // just started skips what was typed before it read the chat's backlog), and
  // waits until the bot has taken it; false when it did not (the chat's
  // limit of waiting passed).
  bool type(const std::string& text);
  // Every message text sent to the fake Telegram, in order.
  std::vector<std::string> messages() const;
  // The equity file's lines without their CR LF.
  std::vector<std::string> equity_lines() const;
  // In process: one round of the chat's polling, on this thread (what each
  // wake does after on_wake and the candles); false when the bot has no
  // chat polling, or it was stopped.
  bool poll_chat();

  BotFixture f;
  ScriptedRandom random;
  HookSleeper sleeper{f.clock};
  IniConfig config;
  std::string printed;
  // Called after every sleep, before the fixture's own work.
  std::function<void(double)> on_wake;
  // Where the bot keeps its order journal (empty: its store), for the bots
  // built from here on.
  std::function<std::unique_ptr<OrderStore>(QZDatabase&)> order_store;
  // Reshapes the candles of a pair (its symbol, the whole list served from
  // the next hour on) before the exchange gets them: a peak, a fall.
  std::function<void(const std::string&, std::vector<Ohlcv>&)> shape_candles;

 private:
  void build_bot();

  std::string ini_;
  std::shared_ptr<HttpClient> transport_;
  std::shared_ptr<sim::InProcessTransport> in_process_;
  HttpBotApi* chat_ = nullptr;   // in process: the bot's chat client
  std::int64_t client_ids_ = 0;  // in process: the last client order id made
  std::unique_ptr<QZBot> bot_;
  CrashPoints* points_ = nullptr;              // in process: InProcess::points
  std::optional<CrashSleeper> crash_sleeper_;  // with points_: the waits pass them too
  ScriptedStrategy* script_ = nullptr;
  std::int64_t served_hour_ = 0;
  // The chat's getUpdates calls before the latest start, until a command is typed.
  std::optional<std::size_t> polls_before_start_ = 0;
};

}  // namespace qz::testing
