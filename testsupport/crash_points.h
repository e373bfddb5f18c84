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

#include "qzexchange/order.h"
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
  void save_order(const TrackedOrder& order) override;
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
