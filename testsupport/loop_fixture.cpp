/*
 * Builds a real QZBot on the fixture's fake exchange and chat, swaps in a scripted strategy and
 * drives worker() by simulated time. The wake hook that run_until installs on the sleeper does the
 * work between the bot's steps: the test's own hook, new candles, a chat poll and at the end the
 * stop request. In process, requests are answered on the test's thread and the chat is polled from
 * here; otherwise the bot's own polling thread reads it. A restart replaces the bot but keeps the
 * fixture's clock, files, servers and script.
 */
#include "testsupport/loop_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "qzbot/start/signals.h"
#include "qzexchange/order/order.h"
#include "qzhelper/ini.h"
#include "qzhelper/strings.h"
#include "testsupport/capture.h"

namespace qz::testing {

int count_with(const std::vector<std::string>& texts, const std::string& part) {
  return static_cast<int>(std::count_if(
      texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; }));
}

std::vector<std::string> with_id(const std::vector<std::string>& texts, const std::string& part,
                                 const std::string& id) {
  std::vector<std::string> out;
  for (const std::string& t : texts)
    if (t.find(part) != std::string::npos && ends_with(t, "id " + id)) out.push_back(t);
  return out;
}

std::function<void(double)> chat_down_between(BotFixture& f, double down, double up,
                                              std::function<void()> then) {
  // The two flags live in the closure, so each switch happens once however often the hook is
  // called. A wake that jumps past both times runs both in order and ends with the chat up. The
  // fixture is held by reference and must outlive the hook.
  return [&f, down, up, then = std::move(then), went_down = false, came_up = false](double now) mutable {
    if (!went_down && now >= down) {
      went_down = true;
      f.telegram.fail_sends(1000000);
    }
    if (!came_up && now >= up) {
      came_up = true;
      // Sends work again before `then` runs, so that what it does meets a chat that is back.
      f.telegram.fail_sends(0);
      if (then) then();
    }
  };
}

LoopFixture::LoopFixture(const std::vector<BotFixture::Change>& changes,
                         std::shared_ptr<HttpClient> transport,
                         const std::function<void(BotFixture&)>& before_start, const std::string& venue,
                         std::optional<InProcess> in_process)
    : f(BotFixture::kStart, venue) {
  setenv("TZ", "UTC", 1);
  f.set_deep_books();
  // Hour 0 counts as served, so the wakes add candles from hour 1 on.
  served_hour_ = hour(0);
  ini_ = f.ini_text(changes);
  transport_ = std::move(transport);
  if (in_process) {
    if (transport_)
      throw std::invalid_argument("LoopFixture: in process, the transport is the fixture's own");
    HttpOptions options;
    options.total_timeout = in_process->exchange_timeout;
    options.max_redirects = 0;
    in_process_ = std::make_shared<sim::InProcessTransport>(f.clock, options);
    in_process_->route(f.exchange.server());
    in_process_->route(f.telegram.server());
    transport_ = in_process_;
    points_ = in_process->points;
  }
  if (before_start) before_start(f);
  build_bot();
  // The bot is built with its configured strategy first, and this one then takes its place.
  // script_ stays valid because the object is only moved from owner to owner, also across a
  // restart.
  auto scripted = std::make_unique<ScriptedStrategy>();
  script_ = scripted.get();
  StratConfig sc;
  for (const auto& [k, v] : config.at("quadreg")) sc.insert_or_assign(k, Value(v));
  scripted->strat_loadconfigdict(sc);
  bot_->strat = std::move(scripted);
}

void LoopFixture::build_bot() {
  // Read anew for each bot, so that a text set by reconfigure takes effect at the next restart.
  config = read_ini_string(ini_);
  BotEnvironment env;
  env.clock = &f.clock;
  env.sleeper = &sleeper;
  env.random = &random;
  env.exchange_settings.transport = transport_;
  env.order_store = order_store;
  env.store_busy_ms = f.store_busy_ms;
  if (in_process_) {
    env.telegram_factory = [this](const std::string& token) -> std::unique_ptr<BotApi> {
      BotApiOptions options;
      options.base_url = f.telegram.base_url();
      options.transport = in_process_;
      options.stepped = true;
      auto api = std::make_unique<HttpBotApi>(token, options);
      // The plain pointer is taken before ownership moves into the bot or into CrashChat, because
      // poll_chat needs the client itself.
      chat_ = api.get();
      if (points_) return std::make_unique<CrashChat>(std::move(api), *points_);
      return api;
    };
  }
  if (points_) {
    env.exchange_settings.transport = std::make_shared<CrashTransport>(transport_, *points_);
    // `inner` is a copy of order_store as it is now; when it is empty, the wrapper goes around the
    // bot's usual store.
    env.order_store = [this, inner = order_store](QZDatabase& db) -> std::unique_ptr<OrderStore> {
      return std::make_unique<CrashStore>(inner ? inner(db) : BotEnvironment::store_order_store(db),
                                          *points_);
    };
    // This sleeper takes the place of HookSleeper, so its callback keeps the same count and calls
    // the same hook; without that, run_until would never get a wake. On a restart emplace destroys
    // the previous one, which is fine because the old bot is gone by then.
    crash_sleeper_.emplace(f.clock, *points_, [this](double now) {
      ++sleeper.sleeps;
      if (sleeper.on_wake) sleeper.on_wake(now);
    });
    env.sleeper = &*crash_sleeper_;
  }
  stdout_of([&] {
    bot_ = std::make_unique<QZBot>(config, "qzbot.ini", env);
    if (!in_process_) return;
    bot_->exchange->journal().set_client_ids([this] {
      // Pads the counter to 30 digits, so 7 becomes 29 zeros and a 7. The counter belongs to the
      // fixture and runs on across restarts, so a new bot does not repeat an id of an earlier one.
      const std::string n = std::to_string(++client_ids_);
      return kClientIdPrefix + std::string(30 - n.size(), '0') + n;
    });
    // The bridge's first request, which reads what waited for the start
    // (the polling thread sends it at once).
    poll_chat();
  });
}

bool LoopFixture::poll_chat() {
  if (chat_ == nullptr) return false;
  // The polling thread asks again at once after a round that took updates:
  // that request tells the service they were taken, within moments, while
  // the bot is still to run them. (Bounded: a chat that keeps answering
  // with updates is asked again at the next wake.)
  for (int round = 0; round < 10; ++round) {
    const std::int64_t offset = chat_->next_offset();
    if (!chat_->poll_once()) return false;
    // An unchanged offset means that the round took no updates, so there is nothing left to
    // confirm.
    if (chat_->next_offset() == offset) break;
  }
  return true;
}

void LoopFixture::restart(const std::function<void()>& while_down) {
  // The order matters: the strategy is saved before its bot is destroyed, chat_ is cleared before
  // its client goes, and the polls are counted after the old bot's last request and before the new
  // bot's first.
  std::unique_ptr<TradeAbstractStrategy> strategy = std::move(bot_->strat);
  chat_ = nullptr;
  bot_.reset();
  if (while_down) while_down();
  polls_before_start_ = f.telegram.offsets().size();
  build_bot();
  bot_->strat = std::move(strategy);
}

LoopFixture::~LoopFixture() { bot::restore_default_signals(); }

std::int64_t LoopFixture::hour(int n) const {
  // Integer division cuts to the full hour: a start at 7300 gives 7200 for n = 0 and 10800 for n =
  // 1.
  return static_cast<std::int64_t>(BotFixture::kStart) / 3600 * 3600 + 3600LL * n;
}

void LoopFixture::serve_candles_until(double now) {
  const auto h = static_cast<std::int64_t>(now) / 3600 * 3600;
  // At most one serving per hour. A clock that jumps several hours is served once, through the
  // latest hour, and one that goes back serves nothing.
  if (h <= served_hour_) return;
  served_hour_ = h;
  f.serve_candles_through(h, shape_candles);
}

State LoopFixture::run_until(double until) {
  bool stop_asked = false;
  sleeper.on_wake = [&](double wall) {
    if (on_wake) on_wake(wall);
    // The world's hours (the exchange's candles, the end) go by the time
    // that passed, not by the bot's wall clock, which a test may step.
    const double now = f.clock.monotonic();
    serve_candles_until(now);
    poll_chat();
    // The stop is asked for once, at the first wake at or after `until`; worker() then ends by
    // itself, so the clock may stand later than `until`.
    if (now >= until && !stop_asked) {
      stop_asked = true;
      bot::request_stop();
    }
  };
  State result = State::RUNNING;
  std::exception_ptr failure;
  printed = stdout_of([&] {
    try {
      result = bot_->worker();
    } catch (...) {
      // Kept and thrown again below, so that `printed` is still filled and the hook is removed
      // first; the hook refers to locals of this call and must not outlive it.
      failure = std::current_exception();
    }
  });
  sleeper.on_wake = nullptr;
  if (failure) std::rethrow_exception(failure);
  return result;
}

bool LoopFixture::type(const std::string& text) {
  // In the deterministic world the chat is polled here, on this thread.
  if (in_process_) {
    f.telegram.push_message(sim::TelegramServer::kChatId, text);
    poll_chat();
    return true;
  }
  // A start reads the chat's backlog with one getUpdates that does not wait,
  // and begins to wait on the server with the next.
  if (polls_before_start_) {
    // With 5 polls counted before the start, this waits for the 7th: the 6th reads the backlog,
    // and a text typed before it would be skipped as old. The count is then dropped, so later
    // commands go straight to the wait below.
    if (!f.telegram.wait_get_updates(*polls_before_start_ + 2)) return false;
    polls_before_start_.reset();
  }
  if (!f.telegram.wait_listening()) return false;
  return f.telegram.wait_confirmed(f.telegram.push_message(sim::TelegramServer::kChatId, text));
}

std::vector<std::string> LoopFixture::messages() const {
  std::vector<std::string> out;
  for (const auto& m : f.telegram.sent()) out.push_back(m.text);
  return out;
}

std::vector<std::string> LoopFixture::equity_lines() const {
  std::vector<std::string> out;
  std::istringstream in(TempDir::read(f.dir.path() / "equity.csv"));
  std::string line;
  while (std::getline(in, line)) {
    // getline cuts the LF but leaves the CR.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

}  // namespace qz::testing
