// The step boundaries of a bot's run, counted where the bot touches what
// outlives it: before and after each request to the exchange, each write of
// its order journal, each message it sends to the chat, and each wait. The
// crash-point test runs the bot in a child process built over these seams; at
// the boundary it is told, the process kills itself (SIGKILL: all memory lost,
// nothing more written), while the simulated exchange and chat live on in the
// test's process.
//
//   qz::testing::CrashPoints points(17, "before request POST /api/v3/order");   // -1: no kill
//   qz::testing::CrashPoints recorded(-1, "", true);   // keeps every label
//   env.exchange_settings.transport = std::make_shared<CrashTransport>(real_http, points);
//   env.sleeper = &crash_sleeper;   // CrashSleeper(clock, points, on_wake)
//   ... run the bot ...; points.record()   // every boundary passed, in order
//
// Only the thread that built the CrashPoints counts (the bot's main thread):
// the chat's polling thread runs at its own pace, and counting it would make
// the numbering differ from one run to the next.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qzexchange/order/order.h"
#include "qzhelper/clock.h"
#include "qzhelper/http.h"
#include "qzsim/clock.h"
#include "qztelegram/botapi.h"

namespace qz::testing {

// A boundary's label is "before <what>" or "after <what>", <what> one of
// "request <METHOD> <path>" (the query left out, a client order id as
// "qz*"), "write order <key> <state>[ booked][ delivered]", "forget
// orders", "chat <text, lines joined by ' / ', a client order id as 'qz*'>",
// "sleep <seconds>".
std::string request_label(const std::string& method, const std::string& url);
std::string write_label(const TrackedOrder& order);
std::string chat_label(const std::string& text);

class CrashPoints {
 public:
  // `kill_at`: the number (from 0) of the boundary at which the process is
  // killed, or -1. `expected`: that boundary's label in the run the number
  // was taken from; a different label means the two runs went apart, and
  // the process ends with exit status 3 instead of the kill.
  // `recording`: record() keeps every label (else it stays empty).
  explicit CrashPoints(std::int64_t kill_at = -1, std::string expected = "", bool recording = false);
  void pass(const std::string& label);
  // Something that happened between two boundaries (the world's event),
  // kept with the labels but no boundary.
  void note(const std::string& what);
  // Called at every boundary (its number and label) before the kill is
  // looked at: where the process stops for the test's process to act.
  void watch(std::function<void(std::int64_t, const std::string&)> at_boundary) {
    at_boundary_ = std::move(at_boundary);
  }
  // Every boundary's label in order, with the notes among them as "# <what>".
  const std::vector<std::string>& record() const { return record_; }
  static constexpr int kWentApart = 3;

 private:
  std::thread::id owner_;
  std::int64_t kill_at_;
  std::string expected_;
  bool recording_;
  std::int64_t passed_ = 0;
  std::vector<std::string> record_;
  std::function<void(std::int64_t, const std::string&)> at_boundary_;
};

// A chat message's text tells an order's end (a result line: bought, sold,
// no longer known, not taken, or "... filled, order <end>"), not "still
// open" or "in an unknown state".
bool tells_end(const std::string& text);

// The kill points among a run's boundaries, told as they pass: one kill in
// each gap between two steps that change what outlives the bot. A kill
// after one step and a kill before the next leave the same world, so the
// points are: before the first journal write, and after every journal
// write, request that places or cancels an order, chat message that tells
// an order's end, and wait in which the market or the user did something.
// A read (an order's look-up, the open-order listing, balances, market
// data) changes nothing, and neither do the other chat messages; waits in
// which only the hour's candle came are none either. Points past the last
// journal write are dropped at the end (points()): the orders' lives are over.
//
//   KillPointFinder finder;
//   for each boundary: if (finder.boundary(number, label)) ... a point, so far
//   for each event:    finder.event(moved)
//   finder.points()    // (number, label), up to the last journal write
class KillPointFinder {
 public:
  bool boundary(std::int64_t number, const std::string& label);
  // The world's event between two boundaries; `moved`: the market or the
  // user did something (not only the hour's candle).
  void event(bool moved) { moved_ = moved_ || moved; }
  std::vector<std::pair<std::int64_t, std::string>> points() const;

 private:
  bool started_ = false;
  bool moved_ = false;
  std::int64_t last_write_ = -1;
  std::vector<std::pair<std::int64_t, std::string>> points_;
};

class CrashTransport : public HttpClient {
 public:
  CrashTransport(std::shared_ptr<HttpClient> inner, CrashPoints& points)
      : inner_(std::move(inner)), points_(points) {}
  // A request that fails passes no "after" boundary.
  HttpReply send(const HttpRequest& request) override;

 private:
  std::shared_ptr<HttpClient> inner_;
  CrashPoints& points_;
};

// Faults planted for the test of the checker, each a step that seems to work
// and does not.
enum class CrashFault {
  none,
  drop_sending,  // the journal's write that puts an order down as "sending" is not made
  lose_reports,  // the chat takes no message that tells "bought" or "sold"
};

class CrashStore : public OrderStore {
 public:
  CrashStore(std::unique_ptr<OrderStore> inner, CrashPoints& points, CrashFault fault = CrashFault::none)
      : inner_(std::move(inner)), points_(points), drop_sending_(fault == CrashFault::drop_sending) {}
  std::vector<TrackedOrder> load_orders() override { return inner_->load_orders(); }
  std::int64_t first_free_key() const override { return inner_->first_free_key(); }
  void save_order(const TrackedOrder& order) override;
  void save_paper_order(const TrackedOrder& order, const PaperHoldings& account) override;
  void forget_orders(const std::vector<std::int64_t>& keys) override;

 private:
  std::unique_ptr<OrderStore> inner_;
  CrashPoints& points_;
  bool drop_sending_;
};

class CrashChat : public BotApi {
 public:
  CrashChat(std::unique_ptr<BotApi> inner, CrashPoints& points, CrashFault fault = CrashFault::none)
      : inner_(std::move(inner)), points_(points), lose_reports_(fault == CrashFault::lose_reports) {}
  void add_command(const std::string& word, CommandHandler handler) override {
    inner_->add_command(word, std::move(handler));
  }
  void skip_backlog(BacklogHandler on_skipped) override { inner_->skip_backlog(std::move(on_skipped)); }
  void on_polling_refused(PollingRefusalHandler on_refused) override {
    inner_->on_polling_refused(std::move(on_refused));
  }
  void start_polling() override { inner_->start_polling(); }
  void stop() override { inner_->stop(); }
  void send_message(std::int64_t chat_id, const std::string& text, const std::string& parse_mode) override;

 private:
  std::unique_ptr<BotApi> inner_;
  CrashPoints& points_;
  bool lose_reports_;
};

// Moves the shared clock by each wait; `on_wake` runs after the move, before
// the "after" boundary (the world's events of the time passed).
class CrashSleeper : public Sleeper {
 public:
  CrashSleeper(sim::ManualClock& clock, CrashPoints& points, std::function<void(double)> on_wake)
      : clock_(clock), points_(points), on_wake_(std::move(on_wake)) {}
  void sleep(double seconds) override;

 private:
  sim::ManualClock& clock_;
  CrashPoints& points_;
  std::function<void(double)> on_wake_;
  double seconds_ = 0.0;
  std::string before_, after_;
};

}  // namespace qz::testing
