#include "simulation/driver.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "qzbot/start/signals.h"
#include "qzhelper/console.h"
#include "qzhelper/convert.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "simulation/market.h"
#include "simulation/plan.h"
#include "testsupport/capture.h"
#include "testsupport/crash_points.h"
#include "testsupport/exchange_faults.h"
#include "testsupport/full_disk_vfs.h"
#include "testsupport/loop_fixture.h"
#include "testsupport/sqlite_query.h"
#include "testsupport/store_copy.h"
#include "testsupport/store_lock.h"

namespace qz::simulation {

namespace fs = std::filesystem;

namespace {

constexpr double kDust = 5.0;  // dustlimit_usdt of the fixture's configuration
const std::array<const char*, 4> kCurrencies = {"USDT", "BTC", "ETH", "LTC"};
// The books sit this far either side of the hour's close (the fixture's
// deep books were 29990 / 30010 around 30000), as deep as the fixture's.
constexpr double kHalfSpread = 0.000333;
struct BookSpec {
  const char* symbol;
  double tick;
  double depth;
};
constexpr std::array<BookSpec, 3> kBooks = {
    {{"BTC/USDT", 0.01, 50.0}, {"ETH/BTC", 0.000001, 500.0}, {"LTC/BTC", 0.000001, 5000.0}}};
// The user's amounts and the prices of their orders were set for BTC at
// 30000 USDT; on the real market they keep their value in USDT.
constexpr double kPlannedBtc = 30000.0;
// An order resting open is taken by the market at the first half hour
// three hours or more after it was placed.
constexpr double kRestSeconds = 3 * 3600.0;
// Minutes into an hour: the run is done by the look, the market acts, the user types.
constexpr double kLookAt = 20 * 60.0;
constexpr double kMarketAt = 30 * 60.0;
constexpr double kChatAt = 40 * 60.0;
// While a buy refused for funds may hold its pair, looks between the runs
// (the hold's end comes with a look-up between them), for a few hours.
constexpr double kHoldLookEarly = 35 * 60.0;
constexpr double kHoldLookLate = 50 * 60.0;
constexpr double kHoldLooksFor = 4 * 3600.0;
// A run starts a minute after the full hour; a kill falls at one of its first wakes.
constexpr double kRunAt = 59.0;
// A kill at a step boundary falls at one of a run's first boundaries
// (before and after its requests, journal writes and chat messages,
// crash_points.h; a kill in a wait leaves the world as the next step finds
// it): a run passes some 20 to 150 of them before the look. Or, as often,
// at one of its first kill points (KillPointFinder: the boundaries after a
// step that changes what outlives the bot), of which a run that places an
// order passes a few to a dozen.
constexpr std::size_t kKillStepBoundaries = 120;
constexpr std::size_t kKillStepPoints = 10;
// What the console says of each chat command the bot runs.
constexpr const char* kCommandRun = "got telegram command '";
// ... and each one it took and told not run (replaced, or the bot stopped first).
constexpr const char* kCommandNotRun = "Warn - chat command '";
// Where a kill fell in a start's console: what the bot did after it until
// its stop is undone, the commands it ran then too.
constexpr const char* kKilledHere = "\n==== killed here: what follows until the stop is undone ====\n";

// One of n (0 to n - 1) by a number x of [0, 1).
std::size_t pick(double x, std::size_t n) {
  return std::min(static_cast<std::size_t>(x * static_cast<double>(n)), n - 1);
}

// The bot's placement in a request the exchange held back: its client id,
// pair, side and time stamp (the exchange checked the stamp when the request
// came, so it is the sending on the exchange's clock, within its window).
std::optional<std::pair<std::string, HeldPlacement>> held_placement(const sim::RecordedRequest& r) {
  std::string client_id, symbol, side, stamp;
  if (r.has_param("newClientOrderId")) {  // Binance: the query
    client_id = r.param("newClientOrderId");
    symbol = r.param("symbol");
    side = r.param("side");
    stamp = r.param("timestamp");
  } else {  // KuCoin: a JSON body, the stamp in a header
    const nlohmann::json body = nlohmann::json::parse(r.body, nullptr, false);
    if (!body.is_object()) return std::nullopt;
    client_id = body.value("clientOid", "");
    symbol = body.value("symbol", "");
    side = body.value("side", "");
    stamp = r.header("KC-API-TIMESTAMP");
  }
  if (client_id.empty() || stamp.empty()) return std::nullopt;
  HeldPlacement h;
  for (const BookSpec& b : kBooks) {
    std::string plain = b.symbol;
    plain.erase(plain.find('/'), 1);
    std::string dashed = b.symbol;
    dashed[dashed.find('/')] = '-';
    if (symbol == plain || symbol == dashed) h.pair = b.symbol;
  }
  h.side = to_lower(side);
  h.sent = static_cast<double>(to_int(stamp)) / 1000.0;
  return std::make_pair(client_id, h);
}

// The faults' own stream of chance, apart from the plan's.
std::mt19937 fault_stream(unsigned seed) {
  std::seed_seq seq{seed, 0x6661756cu};  // "faul"
  return std::mt19937(seq);
}

// The stream of the faults met at the starts (a ban, a clock hours off),
// apart from the hours' stream: drawing them moves no fault of an hour.
std::mt19937 start_stream(unsigned seed) {
  std::seed_seq seq{seed, 0x73746172u};  // "star"
  return std::mt19937(seq);
}

// The stream of the kinds that came after the hour's first 64 numbers were
// all given out: drawn every hour as those are, from a stream of its own, so
// that a kind drawn here moves no fault of an older kind.
std::mt19937 later_stream(unsigned seed) {
  std::seed_seq seq{seed, 0x6c617465u};  // "late"
  return std::mt19937(seq);
}

// A ban met at a start lasts this long at least (longer than a service
// manager's restarts last: ten an hour, a minute apart), and at most as
// much again and more.
constexpr double kShortestBan = 16 * 60.0;
constexpr double kBanSpread = 74 * 60.0;

// Ends the process, with the command that runs the seed again, when the
// bot neither wakes nor ends for `limit` of real time: a hang must not
// leave a test waiting until the runner gives up on it, saying nothing.
class Watchdog {
 public:
  Watchdog(std::string what, std::chrono::seconds limit)
      : what_(std::move(what)), limit_(limit), last_(now_ms()), thread_([this] { watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void alive() { last_.store(now_ms()); }

 private:
  static std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void watch() {
    std::unique_lock lock(mutex_);
    while (!done_) {
      cv_.wait_for(lock, std::chrono::seconds(1));
      if (done_) return;
      if (now_ms() - last_.load() > std::chrono::duration_cast<std::chrono::milliseconds>(limit_).count()) {
        std::cerr << "\nplanned_stop: the bot hung (no wake for " << limit_.count() << " s of real time)\n"
                  << what_ << std::endl;
        std::abort();
      }
    }
  }
  std::string what_;
  std::chrono::seconds limit_;
  std::atomic<std::int64_t> last_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// A stop the run asks for: a restart, or a kill (the world put back as it
// was at the kill's wake before the next start).
struct Stop {
  bool kill = false;
  int down_hours = 1;
  int hour = 0;
};

// What a kill leaves: the bot's store and its file of unwritten orders, the
// exchange and the chat as they were at that moment; the stop-loss sales
// that were neither in the store nor in that file (sent while the store
// refused writes).
struct Kept {
  fs::path dir;
  bool unwritten = false;
  sim::ExchangeState exchange;
  sim::ChatState chat;
  std::set<std::string> rowless_sales;
};

class Simulation {
 public:
  explicit Simulation(const SimOptions& o)
      : o_(o),
        plan_(draw_plan(o.seed, o.hours, o.clean_hours)),
        market_(RealMarket::load(o.candles.empty() ? real_candles_folder() : o.candles)),
        first_slot_(market_.first_slot(o.seed, o.hours, testing::BotFixture::kHistory)),
        // A store another program locks fails a write at once: the wait
        // for its lock would be real time.
        lf_(
            {{"common", "trademode", "real"}, {"telegram", "remotecontrol", "1"}},
            o.transport ? o.transport() : nullptr, [](testing::BotFixture& f) { f.store_busy_ms = 0; },
            o.venue,
            o.transport ? std::nullopt
                        : std::optional<testing::LoopFixture::InProcess>(
                              testing::LoopFixture::InProcess{testing::kQuickTimeout, &points_})),
        checker_(o.seed, kDust, Checker::kStopRuns),
        rng_(fault_stream(o.seed)),
        start_rng_(start_stream(o.seed)),
        later_rng_(later_stream(o.seed)),
        paths_(testing::fault_paths(o.venue)) {
    for (Fault f : all_faults()) result_.faults[fault_name(f)] = 0;
    lf_.f.exchange.set_balance("USDT", 2000.0);
    lf_.f.exchange.set_balance("BTC", 0.02);
    plan_.script(lf_.script(), lf_.hour(0));
    // The real candles of the hours' slots; a halted hour has none. A fall
    // deepens BTC's real price for its hours.
    lf_.shape_candles = [this](const std::string& symbol, std::vector<Ohlcv>& candles) {
      std::vector<Ohlcv> real;
      real.reserve(candles.size());
      for (const Ohlcv& c : candles) {
        const int h = hour_of(c[0] / 1000.0);
        const RealCandle* r = market_.candle(symbol, first_slot_ + h);
        if (r == nullptr) continue;
        const double m = symbol == "BTC/USDT" ? fall_factor(h) : 1.0;
        real.push_back({c[0], r->open * m, r->high * m, r->low * m, r->close * m, r->volume});
      }
      candles = std::move(real);
    };
    lf_.f.serve_candles_through(lf_.hour(0), lf_.shape_candles);
    set_books(0);
  }

  SimResult run() {
    const auto started = std::chrono::steady_clock::now();
    result_.options = o_;
    Watchdog watchdog(result_.command(), std::chrono::seconds(180));
    lf_.on_wake = [this, &watchdog](double) {
      watchdog.alive();
      wake(now());
    };
    points_.watch([this](std::int64_t number, const std::string& label) { boundary(number, label); });
    const double end = static_cast<double>(lf_.hour(o_.hours)) + 30.0;
    set_clock_off();
    for (;;) {
      ++result_.starts;
      stop_.reset();
      ban_at_start();
      State state = State::RUNNING;
      try {
        state = lf_.run_until(end);
      } catch (const std::exception& e) {
        checker_.fail(Invariant::planned_stop, now(), pyfmt("the bot's loop threw: {}", e.what()));
        break;
      } catch (...) {
        checker_.fail(Invariant::planned_stop, now(), "the bot's loop threw an error of the system's own");
        break;
      }
      // The chat commands this start ran, as its console says (up to a kill).
      const std::size_t killed = lf_.printed.find(kKilledHere);
      for (std::size_t at = lf_.printed.find(kCommandRun); at < killed && at != std::string::npos;
           at = lf_.printed.find(kCommandRun, at + 1))
        ++commands_run_;
      for (std::size_t at = lf_.printed.find(kCommandNotRun); at < killed && at != std::string::npos;
           at = lf_.printed.find(kCommandNotRun, at + 1))
        ++commands_not_run_;
      if (!o_.output_file.empty()) {
        std::ofstream out(o_.output_file, std::ios::app);
        out << pyfmt("==== start {} ====\n", result_.starts) << lf_.printed;
      }
      if (state != State::STOPPED)
        checker_.fail(Invariant::planned_stop, now(),
                      pyfmt("the bot's loop returned {}", static_cast<int>(state)));
      if (!stop_) {
        if (now() < end)
          checker_.fail(Invariant::planned_stop, now(), "the bot's loop ended before its planned stop");
        break;
      }
      start_again(*stop_);
    }
    lf_.on_wake = nullptr;
    points_.watch(nullptr);
    final_look();
    result_.violations = checker_.violations();
    result_.allowed = checker_.allowed();
    result_.orders = static_cast<int>(lf_.f.exchange.orders().size());
    result_.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result_;
  }

 private:
  // The simulation's own time: the bot's wall clock may be stepped (the
  // clock kind), the world's hours, the plan and the exchange go on.
  double now() const { return lf_.f.clock.monotonic(); }
  int hour_of(double t) const {
    return static_cast<int>(std::floor((t - static_cast<double>(lf_.hour(0))) / 3600.0));
  }
  bool on(Fault f) const { return o_.faults.on(f); }
  void count(Fault f) { ++result_.faults[fault_name(f)]; }

  void wake(double t) {
    const int h = hour_of(t);
    const double into = t - static_cast<double>(lf_.hour(h));
    if (h > begun_) begin_hour(h);
    if (stop_) return;
    glance(t, h);
    if (updates_until_ < 0) backlog_read_ = true;
    if (kill_hour_ == h && into >= kRunAt && ++kill_wakes_ >= kill_wake_) {
      kill_now(h);
      return;
    }
    // The stop comes while the run waits for the request rate.
    if (stop_wait_hour_ == h && into >= kRunAt && into < kLookAt && waits_for_the_rate()) {
      stop_wait_hour_ = -1;
      stop_for({false, stop_wait_down_, h});
      return;
    }
    // ... or while the look-up of a placement whose answer was lost waits for it.
    if (stop_lookup_hour_ == h && into >= kRunAt && into < kLookAt && waits_for_the_rate()) {
      stop_lookup_hour_ = -1;
      stop_for({false, stop_lookup_down_, h});
      return;
    }
    if (into >= kLookAt && looked_ < h) {
      looked_ = h;
      if (kill_step_hour_ == h) kill_step_hour_ = -1;  // the run passed fewer boundaries
      if (stop_wait_hour_ == h) stop_wait_hour_ = -1;  // the run did not wait for the rate
      if (stop_lookup_hour_ == h) stop_lookup_hour_ = -1;
      look(h);
      note_clock_restart(h);
      if (restart_stop_hour_ == h) {
        restart_stop_hour_ = -1;
        restart_clock_at_start_ = true;
        stop_for({false, restart_stop_down_, h});
      }
      if (restart_hour_ == h) stop_for({false, restart_down_, h});
      if (kill_hour_ == h) kill_now(h);
      if (stop_) return;
    }
    if (into >= kMarketAt && marketed_ < h) {
      marketed_ = h;
      market(h);
    }
    if (into >= kChatAt && chatted_ < h) {
      chatted_ = h;
      type(h);
    }
    // Between the runs, while a buy refused for funds may still hold its
    // pair: the look-ups that end the hold come between them.
    const int mark = 2 * h + (into >= kHoldLookLate ? 1 : 0);
    if (into >= kHoldLookEarly && mark > hold_looked_ && refused_lately(t)) {
      hold_looked_ = mark;
      Look l = look_now(false, true);
      if (o_.plant) o_.plant(l, result_.faults);
      checker_.look(l);
    }
  }

  // A buy was refused for funds in the last few hours.
  bool refused_lately(double t) const {
    return std::any_of(refused_while_gone_.begin(), refused_while_gone_.end(),
                       [t](const auto& r) { return t - r.second < kHoldLooksFor; });
  }

  // A step boundary of the bot's (in process): the kill drawn for this
  // hour's run falls at its n-th boundary that is not a wait's, or at its
  // n-th kill point; a run that passes fewer before the look is not killed.
  void boundary(std::int64_t number, const std::string& label) {
    if (kill_step_hour_ < 0 || stop_) return;
    const double into = now() - static_cast<double>(lf_.hour(kill_step_hour_));
    if (into < 0.0 || into >= kLookAt) return;
    if (kill_points_) {
      if (!kill_points_->boundary(number, label)) return;
    } else if (starts_with(label, "before sleep ") || starts_with(label, "after sleep ")) {
      return;
    }
    if (kill_step_seen_++ < kill_step_at_) return;
    const int h = kill_step_hour_;
    kill_step_hour_ = -1;
    count(Fault::kill_step);
    kill_now(h);
  }

  // The start of hour `h`: the faults of the hour drawn and armed (before its run).
  void begin_hour(int h) {
    // Nothing here reads the exchange's record of requests: kept for weeks
    // it would only grow.
    lf_.f.exchange.server().clear_requests();
    lf_.f.telegram.server().clear_requests();
    // Over sockets the fixture counts the chat's polls by their offsets.
    if (!o_.transport) lf_.f.telegram.forget_offsets();
    for (int k = begun_ + 1; k <= h; ++k) draw_faults(k);
    begun_ = h;
  }

  double fall_factor(int h) const {
    const Fall* f = plan_.fall_at(h);
    return f ? 1.0 - f->depth : 1.0;
  }

  // The best bid and ask of `symbol` at hour `h`: around the close of the
  // hour's slot (the last before a halt), BTC's deepened in a fall.
  std::pair<double, double> quote(const BookSpec& b, int h) const {
    const double close = market_.close_at(b.symbol, first_slot_ + h) *
                         (b.symbol == std::string("BTC/USDT") ? fall_factor(h) : 1.0);
    // Whole ticks, each level the number its decimal text reads as (as an
    // exchange serves its book: on the tick).
    const double ticks = std::round(1.0 / b.tick);
    const double bid = std::max(1.0, std::floor(close * (1.0 - kHalfSpread) / b.tick));
    const double ask = std::max(bid + 1.0, std::ceil(close * (1.0 + kHalfSpread) / b.tick));
    return {bid / ticks, ask / ticks};
  }
  std::pair<double, double> quote(const std::string& symbol, int h) const {
    for (const BookSpec& b : kBooks)
      if (symbol == b.symbol) return quote(b, h);
    throw std::invalid_argument("no book of " + symbol);
  }

  void set_books(int h) {
    for (const BookSpec& b : kBooks) {
      const auto [bid, ask] = quote(b, h);
      lf_.f.exchange.set_book(b.symbol, {{ask, b.depth}}, {{bid, b.depth}});
    }
  }

  // Every hour draws the same numbers, whichever kinds are on: switching a
  // kind off leaves every other fault where it was.
  void draw_faults(int h) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::array<double, 64> r{};
    for (double& x : r) x = u(rng_);
    std::array<double, 64> later{};
    for (double& x : later) x = u(later_rng_);
    sim::Exchange& ex = lf_.f.exchange;
    set_books(h);
    // The clock_restart kind's held buy is booked at its hour (the late
    // kind's hours below wait for it).
    if (restart_book_hour_ >= 0 && h >= restart_book_hour_) {
      book_held();
      restart_book_hour_ = restart_buy_hour_ = restart_stop_hour_ = -1;
    }
    // A placement held back is booked one to three hours after the hour it
    // was seen held in (an exchange books no request a day old).
    bool holding = false;
    if (on(Fault::late) && restart_book_hour_ < 0) {
      const sim::ExchangeState st = ex.save();
      holding = !st.held_requests_.empty();
      for (const auto& [path, queued] : st.held_) holding = holding || !queued.empty();
      if (st.held_requests_.empty()) {
        held_seen_ = -1;
      } else if (held_seen_ < 0) {
        held_seen_ = h;
      } else if (h >= held_seen_ + held_delay_) {
        book_held();
        held_seen_ = -1;
        holding = false;
      }
    }
    if (lags_until_ >= 0 && h >= lags_until_) {
      ex.set_lags(0.0, 0.0);
      lags_until_ = -1;
    }
    if (chat_down_until_ >= 0 && h >= chat_down_until_) {
      lf_.f.telegram.fail_sends(0);
      chat_down_until_ = -1;
    }
    if (store_locked_until_ >= 0 && h >= store_locked_until_) free_store();
    if (disk_full_until_ >= 0 && h >= disk_full_until_) {
      disk_.full = false;
      disk_full_until_ = -1;
    }
    end_world_faults(h);
    if (h >= plan_.quiet_from) {
      if (h == plan_.quiet_from) go_quiet();
      return;
    }
    const std::string& read = paths_.reads[pick(r[1], paths_.reads.size())];
    if (on(Fault::reads) && r[0] < 0.35) {
      static constexpr std::size_t kNotRate[] = {0, 2, 3};  // a 5xx, a body cut short, a gateway page
      ex.fail_next(read, paths_.answers[kNotRate[pick(r[2], 3)]]);
      note_order_read_fault(h, read);
      count(Fault::reads);
    }
    if (on(Fault::reads) && r[3] < 0.03) {
      const std::string& timed_out = paths_.reads[pick(r[4], paths_.reads.size())];
      ex.fail_next(timed_out, sim::LoopbackAnswer(200, "{}").delayed(testing::kQuickTimeout * 3));
      note_order_read_fault(h, timed_out);
      count(Fault::reads);
    }
    if (on(Fault::rate) && r[5] < 0.10) {
      const bool binance = o_.venue == "binance";
      const int status = binance ? (r[7] < 0.2 ? 418 : 429) : (r[7] < 0.5 ? 429 : 200);
      const std::string& limited = paths_.reads[pick(r[6], paths_.reads.size())];
      ex.limit_rate_next(limited, 1.0 + std::floor(29.0 * r[8]), status);
      note_order_read_fault(h, limited);
      count(Fault::rate);
    }
    if (on(Fault::lost) && r[9] < 0.06) {
      ex.lose_answer_next(paths_.order, paths_.busy, "POST");
      count(Fault::lost);
    }
    if (on(Fault::lost) && r[10] < 0.02) {
      ex.lose_answer_next(paths_.order, sim::LoopbackAnswer(200, "{}").delayed(testing::kQuickTimeout * 3),
                          "POST");
      count(Fault::lost);
    }
    if (on(Fault::late) && r[11] < 0.03 && !holding && restart_book_hour_ < 0) {
      ex.hold_next(paths_.order, paths_.busy, "POST");
      held_delay_ = 1 + static_cast<int>(pick(r[12], 3));
      count(Fault::late);
    }
    if (on(Fault::twice) && r[13] < 0.03) {
      ex.repeat_next(paths_.order, "POST");
      ++carried_twice_;
      count(Fault::twice);
    }
    sales_rest_ = true;
    if (on(Fault::resting) && r[14] < 0.25) {
      ex.set_fill_mode(sim::FillMode::open);
      count(Fault::resting);
    } else if (on(Fault::partial) && r[14] < 0.40) {
      ex.set_fill_mode(sim::FillMode::partial, 0.2 + 0.6 * r[15]);
      count(Fault::partial);
    } else {
      ex.set_fill_mode(sim::FillMode::fill);
      sales_rest_ = false;
    }
    site_cancel_ = on(Fault::site_cancel) && r[16] < 0.05 ? std::optional<double>(r[17]) : std::nullopt;
    outside_ = on(Fault::outside) && r[18] < 0.03;
    if (on(Fault::chat_down) && r[19] < 0.02 && chat_down_until_ < 0) {
      lf_.f.telegram.fail_sends(1000000);
      chat_down_until_ = h + 2 + static_cast<int>(pick(r[20], 7));
      count(Fault::chat_down);
    }
    if (on(Fault::chat_flood) && r[21] < 0.04) {
      lf_.f.telegram.flood_sends(1 + static_cast<int>(pick(r[22], 4)), 1 + static_cast<int>(pick(r[23], 30)));
      count(Fault::chat_flood);
    }
    if (on(Fault::lags) && r[28] < 0.03 && lags_until_ < 0) {
      ex.set_lags(5.0 + std::floor(115.0 * r[29]), 5.0 + std::floor(595.0 * r[30]));
      lags_until_ = h + 1 + static_cast<int>(pick(r[31], 4));
      count(Fault::lags);
    }
    purge_ = on(Fault::purge) && r[31] < 0.03 ? std::optional<double>(r[29]) : std::nullopt;
    // The store refuses writes for one to four hours: another program holds
    // its write lock, or its disk is full.
    if (on(Fault::store_lock) && r[32] < 0.02 && store_locked_until_ < 0) {
      lock_store();
      store_locked_until_ = h + 1 + static_cast<int>(pick(r[33], 4));
      count(Fault::store_lock);
    }
    if (on(Fault::full_disk) && r[34] < 0.02 && disk_full_until_ < 0) {
      disk_.full = true;
      disk_full_until_ = h + 1 + static_cast<int>(pick(r[35], 4));
      count(Fault::full_disk);
    }
    draw_world_faults(h, r);
    draw_later_faults(h, later);
    if (h + 4 >= plan_.quiet_from || restart_hour_ >= h || kill_hour_ >= h || kill_step_hour_ >= h ||
        stop_wait_hour_ >= h || stop_lookup_hour_ >= h || restart_stop_hour_ >= h)
      return;
    if (on(Fault::restart) && r[24] < 0.012) {
      restart_hour_ = h;
      restart_down_ = 1 + static_cast<int>(pick(r[25], 3));
      count(Fault::restart);
    } else if (on(Fault::kill) && r[26] < 0.012) {
      kill_hour_ = h;
      kill_wake_ = 2 + static_cast<int>(pick(r[27], 2));
      kill_wakes_ = 0;
      count(Fault::kill);
    } else if (on(Fault::kill_step) && r[36] < (store_refuses() ? 0.25 : 0.03)) {
      // More often while the store refuses writes: a kill there leaves the most to find.
      kill_step_hour_ = h;
      kill_points_.reset();
      if (r[38] < 0.5) kill_points_.emplace();
      kill_step_at_ = pick(r[37], kill_points_ ? kKillStepPoints : kKillStepBoundaries);
      kill_step_seen_ = 0;
    } else if (on(Fault::stop_wait) && r[54] < 0.03) {
      // The run's placements are refused for the rate, asking for up to two
      // minutes: a stop-loss sale waits that out within the run (a strategy
      // order, the reads after it), and the stop comes during the wait.
      stop_wait_hour_ = h;
      stop_wait_down_ = 1 + static_cast<int>(pick(r[55], 3));
      for (int i = 0; i < 3; ++i)
        ex.limit_rate_next(paths_.order, 30.0 + std::floor(90.0 * r[56]),
                           o_.venue == "binance" || r[57] < 0.5 ? 429 : 200, "POST");
      count(Fault::stop_wait);
    }
  }

  // The bot's computer's clock set hours wrong (either way, by no whole
  // number of hours) from the first start to the end; the exchange and the
  // chat keep the true time.
  void set_clock_off() {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const double x = u(start_rng_), size = u(start_rng_), back = u(start_rng_);
    if (!on(Fault::clock_off) || x >= 0.5) return;
    off_ = std::round(3600.0 + size * 11 * 3600.0) * (back < 0.7 ? -1.0 : 1.0);
    step_clock(off_);
    count(Fault::clock_off);
  }

  // A start meets a ban of the exchange's at its first request: every
  // request refused until the end the exchange names.
  void ban_at_start() {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const double x = u(start_rng_), size = u(start_rng_), kind = u(start_rng_);
    if (!on(Fault::ban_start) || x >= 0.35 || now() >= static_cast<double>(lf_.hour(plan_.quiet_from)))
      return;
    const bool binance = o_.venue == "binance";
    const int status = binance ? (kind < 0.6 ? 418 : 429) : (kind < 0.5 ? 429 : 200);
    lf_.f.exchange.ban_from_next("", kShortestBan + std::floor(size * kBanSpread), status);
    count(Fault::ban_start);
  }

  // The bot's client waits for the request rate (a refusal asked it to).
  bool waits_for_the_rate() {
    const std::optional<double> until = lf_.bot().exchange->exchange_wait_until();
    return until && *until > lf_.f.clock.now();
  }

  bool store_refuses() const { return store_locked_until_ >= 0 || disk_full_until_ >= 0; }
  // Another program takes the store's write lock, and lets it go.
  void lock_store() {
    other_.emplace(db().string());
    other_->lock();
  }
  void free_store() {
    if (other_) other_->unlock();
    other_.reset();
    store_locked_until_ = -1;
  }

  // The clean hours: faults still queued are dropped, held requests carried
  // out, orders fill at once, the chat takes every send, and the market
  // takes every order resting open.
  void go_quiet() {
    sim::Exchange& ex = lf_.f.exchange;
    book_held();
    held_seen_ = -1;
    restart_book_hour_ = restart_buy_hour_ = restart_stop_hour_ = -1;
    sim::ExchangeState s = ex.save();
    s.faults_.clear();
    s.lost_.clear();
    s.held_.clear();
    s.repeats_.clear();
    s.ban_path_.clear();
    s.ban_after_.clear();
    s.site_orders_before_.clear();
    s.ban_until_ms_ = 0;
    s.odd_figures_ = 0;
    s.withdrawals_before_.clear();
    ex.restore(s);
    funds_armed_hour_ = -1;
    return_funds();
    ex.set_fill_mode(sim::FillMode::fill);
    sales_rest_ = false;
    ex.drop_rests_and_closings();
    reopen();
    lf_.f.telegram.fail_sends(0);
    chat_down_until_ = -1;
    ex.set_lags(0.0, 0.0);
    lags_until_ = -1;
    free_store();
    disk_.full = false;
    disk_full_until_ = -1;
    for (const sim::Order& o : ex.orders())
      if (o.status == "open") ex.fill_order(o.id, to_float(o.amount), o.symbol);
    end_world_faults(std::numeric_limits<int>::max());
    skew_ms_ = 0;
    apply_clocks();
  }

  // The faults of the clocks, the chat's refusals and polling, and KuCoin's
  // request pool whose hours are over end (at the clean hours all of them).
  void end_world_faults(int h) {
    if (step_until_ >= 0 && h >= step_until_) {
      // The clock is set right again (by hand, or by a time service), to
      // where it was before the step.
      step_clock(-(stepped_ - off_ - restart_off_));
      step_until_ = -1;
    }
    if (refused_until_ >= 0 && h >= refused_until_) {
      lf_.f.telegram.refuse_no_sends();
      refused_until_ = -1;
      resume_hour_ = h;
    }
    if (updates_until_ >= 0 && h >= updates_until_) {
      lf_.f.telegram.fail_updates(0, 500, "");
      updates_until_ = -1;
      updates_ended_ = h;
    }
    if (pool_until_ >= 0 && h >= pool_until_) {
      pool_ = kPool;
      apply_pool();
      pool_until_ = -1;
    }
    if (new_lag_until_ >= 0 && h >= new_lag_until_) {
      lf_.f.exchange.set_new_order_lag(0.0);
      new_lag_until_ = -1;
    }
  }

  // The kinds drawn from the later stream's numbers of the hour, each from
  // indices of its own.
  void draw_later_faults(int h, const std::array<double, 64>& later) {
    draw_placement_faults(h, later);
    draw_step_after_wait(h, later);
    draw_funds_gone(h, later);
    draw_clock_restart(h, later);
    draw_stoploss_faults(h, later);
  }

  // Indices 32 to 39 of the later numbers: the stop-loss's sale of BTC met
  // by a fault, in a fall's hours and the hour before it (the stop-loss
  // sells from the run of that hour on). What one hour arms and its runs do
  // not meet is dropped at the next.
  void draw_stoploss_faults(int h, const std::array<double, 64>& later) {
    sim::Exchange& ex = lf_.f.exchange;
    ex.drop_rests_and_closings();
    const bool falls = plan_.fall_at(h) != nullptr || plan_.fall_at(h + 1) != nullptr;
    if (!falls || h + 8 >= plan_.quiet_from) return;
    // Indices 32 to 34: the market moves away right after the sale (0.3 to
    // 2.3 % down): it rests unfilled, or half filled; the book is set again
    // at the next hour.
    if (on(Fault::stoploss_rest) && later[32] < 0.3) {
      ex.rest_next("BTC/USDT", "sell", later[33] < 0.5 ? 0.0 : 0.5, 1.0 - (0.003 + 0.02 * later[34]));
      count(Fault::stoploss_rest);
    }
    // Indices 35 and 36: the sale answered with a gateway's page, never
    // taken; once a fall (a page queued for an order that was not sent, the
    // market closed, stays queued for the next).
    const Fall* fall = plan_.fall_at(h) != nullptr ? plan_.fall_at(h) : plan_.fall_at(h + 1);
    if (on(Fault::stoploss_gateway) && later[35] < 0.3 && gateway_fall_ != fall->from) {
      gateway_fall_ = fall->from;
      ex.fail_next(paths_.order,
                   later[36] < 0.5
                       ? sim::LoopbackAnswer(502, "<html><body>502 Bad Gateway</body></html>")
                       : sim::LoopbackAnswer(500, "<html><body>500 Internal Server Error</body></html>"),
                   "POST");
      count(Fault::stoploss_gateway);
    }
    // Indices 37 to 39: BTC/USDT closes for two to six hours, listed not
    // trading: from before the hour's run, or just before its first order
    // (the run read the markets trading); it trades again at half past.
    if (on(Fault::market_closed) && closed_until_ < 0 && later[37] < 0.25) {
      closed_until_ = h + 2 + static_cast<int>(pick(later[38], 5));
      if (later[39] < 0.5)
        ex.set_trading("BTC/USDT", false);
      else
        ex.close_before_next(paths_.order, "BTC/USDT", "POST");
      count(Fault::market_closed);
    }
  }

  void reopen() {
    lf_.f.exchange.set_trading("BTC/USDT", true);
    closed_until_ = -1;
  }

  // At every wake: what the checker sees of the stop-loss's BTC.
  void glance(double t, int h) {
    Glance g;
    g.time = t;
    g.start = result_.starts;
    g.bot_up = lf_.bot().exchange->journal().has_store();
    g.sales_rest = sales_rest_;
    g.filled_between_runs = std::exchange(filled_between_runs_, false);
    g.next_candle = static_cast<double>(lf_.hour(h + 1));
    g.rate_wait_left = lf_.f.exchange.rate_wait_left();
    if (plan_.under_stop(h)) {
      sim::Exchange& ex = lf_.f.exchange;
      g.below_stop.insert("BTC");
      g.prices["BTC"] = quote("BTC/USDT", h).first;
      g.free["BTC"] = ex.balance("BTC").free;
      // The bot's own: a limit sale the user typed into the chat is the
      // user's, as one placed on the exchange's site (never taken back).
      std::set<std::string> typed;
      for (const TrackedOrder& j : lf_.bot().exchange->journal().orders())
        if (j.origin == Origin::chat) typed.insert(j.client_id);
      for (const sim::Order& o : ex.orders())
        if (o.status == "open" && o.symbol == "BTC/USDT" && o.side == "sell" &&
            starts_with(o.client_id, kClientIdPrefix) && !typed.count(o.client_id))
          g.standing["BTC"] += to_float(o.amount) - o.filled;
      if (!ex.trading("BTC/USDT")) g.not_trading.insert("BTC");
    }
    checker_.glance(g);
  }

  // The strategy's planned buy in the run of hour `h` (it asks about the
  // candle of that hour), if any.
  const TradeOrder* planned_buy(int h) const {
    for (const Plan::Answer& a : plan_.answers)
      if (a.hour == h && a.mode == "sell")
        for (const TradeOrder& o : a.orders)
          if (o.ordertype == "buy") return &o;
    return nullptr;
  }

  // Indices 8 to 10 of the later numbers: just before the placement of a
  // planned strategy buy the user withdraws the currency it is paid with
  // (USDT for BTC, BTC for a coin), all but a tenth to a half of the buy's
  // cost, so that the exchange refuses the buy for funds; two or three hours
  // later, at half past, they pay it in again. A withdrawal the hour's run
  // did not meet (the buy was not sent, the bot was down) is dropped.
  void draw_funds_gone(int h, const std::array<double, 64>& later) {
    const TradeOrder* buy = planned_buy(h);
    if (!on(Fault::funds_gone) || stop_ || buy == nullptr || later[8] >= 0.15 || funds_armed_hour_ >= 0 ||
        h <= funds_back_hour_ || h + 8 >= plan_.quiet_from || !lf_.f.exchange.withdrawn().empty())
      return;
    const std::string& pair = buy->orderpairname;
    lf_.f.exchange.withdraw_before_next(paths_.order, pair.substr(pair.find('/') + 1),
                                        buy->ordercosts * (0.1 + 0.4 * later[9]), "POST");
    funds_armed_hour_ = h;
    funds_pair_ = pair;
    funds_back_hour_ = h + 2 + static_cast<int>(pick(later[10], 2));
  }

  // At a look: the withdrawal the run was to meet is made (counted) or
  // dropped; while the funds are gone, the bot's buys of the pair the
  // journal holds for the first time as never found, as refused, that the
  // exchange has no order of are the buys it refused for them.
  void note_funds_gone(const Look& l) {
    sim::Exchange& ex = lf_.f.exchange;
    const bool gone = !ex.withdrawn().empty();
    if (funds_armed_hour_ >= 0 && hour_of(l.time) >= funds_armed_hour_) {
      if (gone) {
        count(Fault::funds_gone);
      } else {
        ex.drop_withdrawals();
        funds_back_hour_ = -1;
      }
      funds_armed_hour_ = -1;
    }
    if (!l.bot_up) return;
    std::set<std::string> on_exchange;
    for (const std::vector<sim::Order>* list : {&l.orders, &l.purged})
      for (const sim::Order& o : *list) on_exchange.insert(o.client_id);
    for (const TrackedOrder& t : l.journal) {
      if (!journal_seen_.insert(t.client_id).second || !gone) continue;
      // (One whose answer the bot never read, a stop in its wait, is a lost
      // order to it: held for a day, as documented.)
      // Refused when it was sent: the bot's clock is stepped only between
      // the runs, so the step now is the step then, unless a start set the
      // clock since (then within the hour before this look).
      if (t.bots_own() && t.side == Side::buy && t.pairname == funds_pair_ &&
          t.state == OrderState::never_found && !on_exchange.count(t.client_id) &&
          lf_.bot().exchange->journal().refused_in_doubt(t))
        refused_while_gone_[t.client_id] = std::clamp(t.sent_at - stepped_, l.time - 3600.0, l.time);
    }
  }

  // The user pays in again what they withdrew.
  void return_funds() {
    for (const auto& [currency, amount] : lf_.f.exchange.withdrawn()) paid_in_[currency] += amount;
    lf_.f.exchange.return_withdrawn();
  }

  // Indices 24 to 28 of the later numbers: the placement of a planned
  // strategy buy is answered 503 and held back by the exchange; while it is
  // in doubt (at the look of its run or of one of the two after it) the bot
  // is stopped, and one to three hours later started again with its wall
  // clock 2 to 30 hours ahead of the true time or 1 to 10 hours behind it
  // (by no whole number of hours; the exchange and the chat keep the true
  // time, and the clock stays so until the kind sets it again); the exchange
  // books the buy one to twelve hours after that start, within a day of its
  // sending. A hold the run did not meet is dropped.
  void draw_clock_restart(int h, const std::array<double, 64>& later) {
    const TradeOrder* buy = planned_buy(h);
    if (!on(Fault::clock_restart) || stop_ || buy == nullptr || later[24] >= 0.1 || restart_buy_hour_ >= 0 ||
        restart_book_hour_ >= 0 || funds_armed_hour_ >= 0 || h + 24 >= plan_.quiet_from ||
        restart_hour_ >= h || kill_hour_ >= h || kill_step_hour_ >= h || stop_wait_hour_ >= h ||
        stop_lookup_hour_ >= h)
      return;
    // Not beside a late placement still held or queued.
    const sim::ExchangeState st = lf_.f.exchange.save();
    if (!st.held_requests_.empty()) return;
    for (const auto& [route, queued] : st.held_)
      if (!queued.empty()) return;
    lf_.f.exchange.hold_next(paths_.order, paths_.busy, "POST");
    restart_buy_hour_ = h;
    restart_stop_hour_ = h + static_cast<int>(pick(later[25], 3));
    restart_stop_down_ = 1 + static_cast<int>(pick(later[26], 3));
    const bool ahead = later[27] < 0.6;
    const double x = ahead ? later[27] / 0.6 : (later[27] - 0.6) / 0.4;
    restart_clock_ = ahead ? std::round(2 * 3600.0 + x * 28 * 3600.0) : -std::round(3600.0 + x * 9 * 3600.0);
    restart_book_hour_ = restart_stop_hour_ + restart_stop_down_ + 1 + static_cast<int>(pick(later[28], 12));
  }

  // At the look of the run that was to place the held buy: a buy the
  // exchange holds goes on to the stop; anything else (no placement met the
  // hold, or it was not a buy) is booked at the next hour, with no stop.
  void note_clock_restart(int h) {
    if (restart_buy_hour_ != h) return;
    note_held();
    sim::ExchangeState st = lf_.f.exchange.save();
    bool buy_held = false;
    for (const auto& [route, r] : st.held_requests_)
      if (const auto p = held_placement(r); p && p->second.side == "buy") buy_held = true;
    if (buy_held) return;
    restart_buy_hour_ = restart_stop_hour_ = -1;
    if (st.held_requests_.empty()) {
      for (auto& [route, queued] : st.held_) queued.clear();
      lf_.f.exchange.restore(st);
      restart_book_hour_ = -1;
    } else {
      restart_book_hour_ = h + 1;
    }
  }

  // The requests the exchange holds back, noted as the bot's placements.
  void note_held() {
    for (const auto& [route, r] : lf_.f.exchange.save().held_requests_)
      if (auto p = held_placement(r)) held_placements_.emplace(p->first, p->second);
  }
  // The exchange books what it holds back, now.
  void book_held() {
    note_held();
    lf_.f.exchange.carry_out_held();
    const double booked = now() + static_cast<double>(skew_ms_) / 1000.0;
    for (auto& [client_id, p] : held_placements_)
      if (p.booked < 0.0) p.booked = booked;
  }

  // Indices 16 to 22 of the later numbers: a read of the hour's run refused
  // for the rate with a wait (as the rate kind refuses), and one or two
  // hours later, long after the wait ended, the bot's wall clock set back
  // seven to twelve hours (set right six to ten hours later; its monotonic
  // clock goes on): a wait's end kept on the wall clock comes back then and
  // holds every request of the bot's for hours. Drawn more often two hours
  // before BTC falls under its stop, so that the step meets the
  // stop-loss's sales.
  void draw_step_after_wait(int h, const std::array<double, 64>& later) {
    if (step_after_at_ == h) {
      step_after_at_ = -1;
      // Not while the clock kind's step lasts.
      if (step_until_ < 0) {
        step_clock(-step_after_size_);
        step_until_ = h + step_after_for_;
      }
    }
    // The stop-loss sells from the run of the hour before the fall on (its
    // check reads the candle of that hour too): the step in that hour's
    // run finds BTC unsold.
    const bool fall_soon = plan_.fall_at(h + 2) != nullptr && plan_.fall_at(h + 1) == nullptr;
    if (!on(Fault::step_after_wait) || step_after_at_ >= 0 || step_until_ >= 0 ||
        later[16] >= (fall_soon ? 0.5 : 0.02))
      return;
    const bool binance = o_.venue == "binance";
    const int status = binance ? (later[17] < 0.2 ? 418 : 429) : (later[17] < 0.5 ? 429 : 200);
    const std::string& limited = paths_.reads[pick(later[18], paths_.reads.size())];
    lf_.f.exchange.limit_rate_next(limited, 1.0 + std::floor(29.0 * later[19]), status);
    note_order_read_fault(h, limited);
    step_after_at_ = h + 1 + static_cast<int>(pick(later[20], fall_soon ? 1 : 2));
    // By no whole number of hours.
    step_after_size_ = std::round(7 * 3600.0 + later[21] * 5 * 3600.0);
    step_after_for_ = 6 + static_cast<int>(pick(later[22], 5));
    count(Fault::step_after_wait);
  }

  // Indices 0 to 7 of the later numbers: the placement's kinds.
  void draw_placement_faults(int h, const std::array<double, 64>& later) {
    // Indices 0 and 1: the chat's limit order of the hour typed off the tick.
    chat_off_tick_ = on(Fault::chat_tick) && later[0] < 0.5 ? std::optional<double>(later[1]) : std::nullopt;
    // Indices 2 to 5: the run's first placement is taken and fills, its
    // answer is lost in a gateway's page, every request after it is refused
    // for the rate for 20 s to a minute (the client waits that out), and the
    // bot is stopped in that wait; started again one to three hours later.
    if (on(Fault::stop_lookup) && later[2] < 0.03 && h + 4 < plan_.quiet_from && restart_hour_ < h &&
        kill_hour_ < h && kill_step_hour_ < h && stop_wait_hour_ < h && stop_lookup_hour_ < h &&
        restart_stop_hour_ < h) {
      sim::Exchange& ex = lf_.f.exchange;
      stop_lookup_hour_ = h;
      stop_lookup_down_ = 1 + static_cast<int>(pick(later[3], 3));
      ex.lose_answer_next(paths_.order, sim::LoopbackAnswer(502, "<html><body>502 Bad Gateway</body></html>"),
                          "POST");
      ex.ban_after_next(paths_.order, 20.0 + std::floor(40.0 * later[4]),
                        o_.venue == "binance" || later[5] < 0.5 ? 429 : 200, "POST");
      count(Fault::stop_lookup);
    }
    // Indices 6 and 7: while BTC lies under the stop, the user sells a third
    // to nine tenths of the BTC free on the exchange's site, far above the
    // market, just before the run's first placement (the stop-loss's sale):
    // the exchange refuses the sale for the funds the user's order took.
    if (on(Fault::site_lock) && plan_.under_stop(h) && later[6] < 0.3) {
      sim::Exchange& ex = lf_.f.exchange;
      const double btc = ex.balance("BTC").free * (0.3 + 0.6 * later[7]);
      if (btc >= 0.0001) {
        ex.place_on_site_before_next(paths_.order, "BTC/USDT", "sell",
                                     pyfmt("{0:.2f}", std::ceil(quote("BTC/USDT", h).second * 1.5)),
                                     pyfmt("{0:.5f}", std::floor(btc * 1e5) / 1e5), "POST");
        count(Fault::site_lock);
      }
    }
  }

  // Indices 42 to 53 and 58 to 61 of the hour's numbers (54 to 57: the stop
  // during a rate wait).
  void draw_world_faults(int h, const std::array<double, 64>& r) {
    // What is left of x once its first pick of n is taken: a second number.
    auto rest = [](double x, std::size_t n) {
      const double y = x * static_cast<double>(n);
      return y - std::floor(y);
    };
    if (on(Fault::clock) && r[42] < 0.015 && step_until_ < 0) {
      // Seconds to hours, either way; set right one to six hours later.
      const double size = std::round(std::exp(std::log(2.0) + r[44] * std::log(6 * 3600.0 / 2.0)));
      step_clock(r[43] < 0.5 ? -size : size);
      step_until_ = h + 1 + static_cast<int>(pick(r[45], 6));
      count(Fault::clock);
    }
    if (on(Fault::clock) && r[46] < 0.03) {
      // The exchange's clock off from the true time by up to 8 s either way.
      skew_ms_ = static_cast<std::int64_t>(std::llround((2.0 * r[47] - 1.0) * 8000.0));
      apply_clocks();
      count(Fault::clock);
    }
    if (on(Fault::chat_refused) && r[48] < 0.015 && refused_until_ < 0) {
      lf_.f.telegram.refuse_sends(r[49] < 0.6 ? sim::SendRefusal::blocked_by_the_user()
                                              : sim::SendRefusal{"", 400, "Bad Request: chat not found", {}});
      refused_until_ = h + 2 + static_cast<int>(pick(r[50], 10));
      count(Fault::chat_refused);
    }
    if (on(Fault::chat_updates) && r[51] < 0.02 && updates_until_ < 0 && h > updates_ended_) {
      const std::size_t kind = pick(r[52], 4);
      const double x = rest(r[52], 4);
      sim::TelegramServer& chat = lf_.f.telegram;
      if (kind == 0) chat.fail_updates(1000000, 502, "<html><body>502 Bad Gateway</body></html>");
      if (kind == 1) chat.fail_updates(1000000, 200, R"({"ok":true,"result":[{"update_id":)");
      if (kind == 2) chat.fail_updates(1000000, 200, R"({"ok":true,"result":[]})", std::chrono::minutes(2));
      if (kind == 3) chat.flood_updates(1000000, 1 + static_cast<int>(pick(x, 60)));
      // One hour, and not the hour after another: one command of the plan's
      // at most is typed while the polling fails. Two (a span of hours)
      // arrive in one answer later, and the bot's one-slot mailbox runs the
      // later only (the earlier "not run: replaced by ..."): a command lost,
      // which the checker reports.
      updates_until_ = h + 1;
      count(Fault::chat_updates);
    }
    if (on(Fault::pool) && r[53] < 0.04 && pool_until_ < 0 && kucoin() != nullptr) {
      const double x = r[53] / 0.04;
      pool_ = 3 + static_cast<int>(pick(x, 20));
      apply_pool();
      pool_until_ = h + 1 + static_cast<int>(pick(rest(x, 20), 4));
      count(Fault::pool);
    }
    if (on(Fault::lookup_lag) && r[58] < 0.03 && new_lag_until_ < 0) {
      // Seconds to two minutes, one to four hours.
      lf_.f.exchange.set_new_order_lag(5.0 + 115.0 * r[59]);
      new_lag_until_ = h + 1 + static_cast<int>(pick(r[60], 4));
      count(Fault::lookup_lag);
    }
    if (on(Fault::odd_figures) && r[61] < 0.05) {
      lf_.f.exchange.odd_figures_next(1 + static_cast<int>(pick(r[61] / 0.05, 2)));
      order_read_faults_.insert(h);
      count(Fault::odd_figures);
    }
  }

  // A fault of the hour `h` on the reads of the orders' path may be met by a
  // look-up of the run instead of counting it.
  void note_order_read_fault(int h, const std::string& path) {
    if (path == paths_.order) order_read_faults_.insert(h);
  }

  void step_clock(double seconds) {
    lf_.f.clock.step(seconds);
    stepped_ += seconds;
    apply_clocks();
  }
  // The bot's wall clock is stepped; the exchange and the chat keep the true
  // time (the exchange off from it by its skew).
  void apply_clocks() {
    lf_.f.exchange.set_server_offset_ms(skew_ms_ - std::llround(stepped_ * 1000.0));
    lf_.f.chat_clock.set_offset(-stepped_);
  }
  sim::Kucoin* kucoin() { return dynamic_cast<sim::Kucoin*>(&lf_.f.exchange); }
  void apply_pool() {
    if (sim::Kucoin* k = kucoin()) k->set_request_pool(pool_);
  }

  // The market at half past: orders resting open long enough fill; the user
  // cancels one of the bot's open orders on the exchange's site, or places
  // a buy of their own there.
  void market(int h) {
    sim::Exchange& ex = lf_.f.exchange;
    if (funds_back_hour_ >= 0 && h >= funds_back_hour_ && !ex.withdrawn().empty()) return_funds();
    if (closed_until_ >= 0 && h >= closed_until_) reopen();
    const std::vector<sim::Order> orders = ex.orders();
    std::vector<const sim::Order*> bots_open;
    for (const sim::Order& o : orders) {
      if (o.status != "open") continue;
      if (now() * 1000.0 - static_cast<double>(o.time_ms) >= kRestSeconds * 1000.0) {
        ex.fill_order(o.id, to_float(o.amount), o.symbol);
        filled_between_runs_ = true;
      } else if (starts_with(o.client_id, kClientIdPrefix))
        bots_open.push_back(&o);
    }
    if (h >= plan_.quiet_from) return;
    if (site_cancel_ && !bots_open.empty()) {
      const sim::Order& o = *bots_open[pick(*site_cancel_, bots_open.size())];
      ex.end_order(o.id, "canceled", o.symbol);
      count(Fault::site_cancel);
    }
    site_cancel_.reset();
    // The exchange no longer keeps one of the bot's orders: an ended one
    // archived, or an open one cancelled by hand and purged.
    if (purge_) {
      // One open now, or one that ended before this hour's look: the
      // checker has seen every fill of the orders it no longer finds.
      const std::vector<sim::Order> now_held = ex.orders();
      const double looked = static_cast<double>(lf_.hour(h)) + kLookAt;
      std::vector<const sim::Order*> bots;
      for (const sim::Order& o : now_held)
        if (starts_with(o.client_id, kClientIdPrefix) &&
            (o.status == "open" || static_cast<double>(o.ended_ms) / 1000.0 < looked))
          bots.push_back(&o);
      if (!bots.empty()) {
        const sim::Order& o = *bots[pick(*purge_, bots.size())];
        ex.forget_order(o.id, o.symbol);
        count(Fault::purge);
      }
      purge_.reset();
    }
    if (outside_) {
      const BalanceEntry usdt = ex.balance("USDT");
      if (usdt.free >= 30.0) {
        // A buy of 29 USDT a little under the market.
        const double price = std::floor(quote("BTC/USDT", h).first * 0.967);
        const std::string amount = pyfmt("{0:.5f}", 29.0 / price);
        ex.set_balance("USDT", usdt.free - price * to_float(amount), usdt.used + price * to_float(amount));
        ex.add_open_order("BTC/USDT", "buy", pyfmt("{0:.0f}", price), amount);
        count(Fault::outside);
      }
      outside_ = false;
    }
  }

  // The user's chat command of the hour, if the plan has one.
  void type(int h) {
    // The user who unblocked the bot checks that it listens.
    if (resume_hour_ == h && !lf_.type("/hello"))
      checker_.fail(Invariant::planned_stop, now(), "the bot did not take the chat command '/hello'");
    const std::optional<ChatCommand> c = plan_.command_at(h);
    if (!c) return;
    // A limit buy between the bid and the ask, a limit sale at the bid.
    const auto [bid, ask] = quote("BTC/USDT", h);
    const std::string amount = pyfmt("{0:.5f}", c->amount * kPlannedBtc / bid);
    std::string text = "/balance";
    // Typed off the tick, the limit goes out on the tick above it.
    auto limit = [this](double price) {
      if (!chat_off_tick_) return pyfmt("{:.2f}", price);
      count(Fault::chat_tick);
      return pyfmt("{:.4f}", std::round(price * 100.0) / 100.0 + 0.0051 + 0.0048 * *chat_off_tick_);
    };
    if (c->kind == "buy_limit") text = pyfmt("/buy BTC/USDT {} limit {}", amount, limit((bid + ask) / 2.0));
    if (c->kind == "buy_market") text = pyfmt("/buy BTC/USDT {} market", amount);
    if (c->kind == "sell_limit") text = pyfmt("/sell BTC/USDT {} limit {}", amount, limit(bid));
    if (c->kind == "sellmarket") text = "/sellmarket BTC";
    if (c->kind == "delorder") {
      for (const sim::Order& o : lf_.f.exchange.orders())
        if (o.status == "open" && starts_with(o.client_id, kClientIdPrefix))
          text = pyfmt("/delorder {} {}", o.id, o.symbol);
    }
    ++result_.commands;
    ++commands_typed_;
    // A start skips what waits at the chat when it first reads it: also a
    // command typed after the start while the chat's polling failed.
    const std::int64_t id = lf_.f.telegram.next_update_id();
    typed_.insert(id);
    if (!backlog_read_) skipped_.insert(id);
    if (!lf_.type(text))
      checker_.fail(Invariant::planned_stop, now(),
                    pyfmt("the bot did not take the chat command '{}'", text));
  }

  // `between`: a look between two runs (the holds only).
  Look look_now(bool end, bool between = false) {
    Look l;
    l.time = now();
    l.end = end;
    l.between_runs = between;
    // A start that waits out a ban has not read its journal yet.
    l.bot_up = lf_.bot().exchange->journal().has_store();
    l.orders = lf_.f.exchange.orders();
    l.purged = lf_.f.exchange.purged();
    for (const char* c : kCurrencies) l.balances[c] = lf_.f.exchange.balance(c);
    const auto& journal = lf_.bot().exchange->journal().orders();
    l.journal.assign(journal.begin(), journal.end());
    for (const auto& [name, pair] : lf_.bot().pairs) l.booked[name] = pair.getamount();
    l.chat = lf_.messages();
    l.chat_up = chat_down_until_ < 0 && refused_until_ < 0;
    // What the coins fetch now: their bids on the books.
    const int h = hour_of(l.time);
    const double btc = quote("BTC/USDT", h).first;
    l.prices = {{"USDT", 1.0},
                {"BTC", btc},
                {"ETH", quote("ETH/BTC", h).first * btc},
                {"LTC", quote("LTC/BTC", h).first * btc}};
    if (plan_.under_stop(h)) l.below_stop.insert("BTC");
    if (!lf_.f.exchange.trading("BTC/USDT")) l.not_trading.insert("BTC");
    l.carried_twice = carried_twice_;
    l.strategy_buys_asked = strategy_buys_asked();
    l.commands_typed = commands_typed_;
    l.commands_run = commands_run_;
    l.commands_skipped = static_cast<int>(skipped_.size());
    l.commands_told_not_run = commands_not_run_;
    l.commands_lost_at_kill = commands_lost_at_kill_;
    if (l.bot_up)
      for (const auto& [name, pair] : lf_.bot().pairs)
        if (const TrackedOrder* t = lf_.bot().exchange->journal().pending_buy(name))
          l.holding_buy[name] = t->client_id;
    note_funds_gone(l);
    // One the exchange turns out to hold after all was no refusal.
    std::set<std::string> on_exchange;
    for (const std::vector<sim::Order>* list : {&l.orders, &l.purged})
      for (const sim::Order& o : *list) on_exchange.insert(o.client_id);
    for (const auto& [id, refused] : refused_while_gone_)
      if (!on_exchange.count(id)) l.refused_while_gone[id] = refused;
    l.held_placements = held_placements_;
    // What came in is the runs' looks' to count.
    if (!between) l.paid_in = std::exchange(paid_in_, {});
    for (const auto& [symbol, times] : lf_.f.exchange.closed_refusals())
      for (std::int64_t ms : times) l.closed_refusals[symbol].push_back(static_cast<double>(ms) / 1000.0);
    l.start = result_.starts;
    while (!order_read_faults_.empty() && *order_read_faults_.begin() <= h) {
      order_read_faults_.erase(order_read_faults_.begin());
      l.order_reads_faulted = true;
    }
    return l;
  }

  // Per pair, the candles the strategy was asked about whose answer held a
  // buy of it (each candle once, however often it was asked).
  std::map<std::string, int> strategy_buys_asked() {
    const std::vector<std::string>& calls = lf_.script().calls;
    for (; calls_seen_ < calls.size(); ++calls_seen_) asked_.insert(calls[calls_seen_]);
    std::map<std::string, int> out;
    for (const Plan::Answer& a : plan_.answers) {
      if (!asked_.count(pyfmt("{}@{}", a.mode, lf_.hour(a.hour)))) continue;
      for (const TradeOrder& o : a.orders)
        if (o.ordertype == "buy") ++out[o.orderpairname];
    }
    return out;
  }

  void look(int) {
    ++result_.runs;
    Look l = look_now(false);
    if (o_.plant) o_.plant(l, result_.faults);
    checker_.look(l);
  }

  void stop_for(const Stop& s) {
    stop_ = s;
    bot::request_stop();
  }

  // A kill: the world as it is now is what the next start finds; whatever
  // the bot does until its stop is undone.
  void kill_now(int h) {
    kill_hour_ = -1;
    print_raw(kKilledHere);
    if (lf_.bot().qztelegram && lf_.bot().qztelegram->command_waiting()) ++commands_lost_at_kill_;
    kept_.emplace();
    kept_->dir = lf_.f.dir.path() / "kept-at-kill";
    fs::create_directories(kept_->dir);
    testing::copy_store(db(), kept_->dir / "candles.db");
    kept_->unwritten = fs::exists(unwritten());
    if (kept_->unwritten)
      fs::copy_file(unwritten(), kept_->dir / "unwritten", fs::copy_options::overwrite_existing);
    kept_->exchange = lf_.f.exchange.save();
    kept_->chat = lf_.f.telegram.save();
    try {
      kept_->rowless_sales = rowless_sales();
    } catch (const std::exception& e) {
      checker_.fail(Invariant::planned_stop, now(),
                    pyfmt("the store could not be read at the kill: {}", e.what()));
    }
    stop_for({true, 1 + static_cast<int>((h * 7919u + o_.seed) % 3), h});
  }

  // The stop-loss sales the journal holds that the store has no row of and
  // the file of unwritten orders does not name: a kill leaves them nowhere.
  std::set<std::string> rowless_sales() {
    std::set<std::string> out;
    for (const TrackedOrder& t : lf_.bot().exchange->journal().unwritten())
      if (t.origin == Origin::stoploss && t.side == Side::sell) out.insert(t.client_id);
    if (out.empty()) return out;
    // Read beside the bot's own connection, which stays open: nothing is moved out of the log.
    for (const std::string& row : testing::query(db().string(), "SELECT clientid FROM orders"))
      out.erase(row);
    if (kept_->unwritten) {
      const std::string file = testing::TempDir::read(kept_->dir / "unwritten");
      for (auto it = out.begin(); it != out.end();)
        it = file.find(*it) != std::string::npos ? out.erase(it) : std::next(it);
    }
    return out;
  }

  fs::path db() const { return lf_.f.dir.path() / "candles.db"; }
  fs::path unwritten() const { return fs::path(db().string() + ".unwritten"); }

  void start_again(const Stop& s) {
    lf_.restart([&] {
      if (s.kill && kept_) {
        // The other program lets go while the store is put back under it,
        // and takes the lock again on the store the next start finds.
        const bool locked = other_.has_value();
        other_.reset();
        testing::copy_store(kept_->dir / "candles.db", db());
        if (locked) lock_store();
        if (kept_->unwritten)
          fs::copy_file(kept_->dir / "unwritten", unwritten(), fs::copy_options::overwrite_existing);
        else
          fs::remove(unwritten());
        lf_.f.exchange.restore(kept_->exchange);
        lf_.f.telegram.restore(kept_->chat);
        // The clocks and the pool are the world's now, not the kill's.
        apply_clocks();
        apply_pool();
        checker_.killed(lf_.f.telegram.sent().size(), kept_->rowless_sales);
        kept_.reset();
      }
      // Down for hours: the market goes on (and the faults of those hours
      // are armed: the next start meets them).
      const double back = static_cast<double>(lf_.hour(s.hour + s.down_hours)) + 25 * 60.0;
      while (now() < back) {
        const double step = std::min(back - now(), 1800.0);
        lf_.f.clock.advance(step);
        const int h = hour_of(now());
        if (h > begun_) begin_hour(h);
        if (now() - static_cast<double>(lf_.hour(h)) >= kMarketAt && marketed_ < h) {
          marketed_ = h;
          market(h);
        }
        lf_.serve_candles_until(now());
      }
      looked_ = std::max(looked_, hour_of(now()));
      // The clock_restart kind: the start finds the wall clock set hours
      // off the true time (any step of the clock kinds over).
      if (restart_clock_at_start_) {
        restart_clock_at_start_ = false;
        restart_off_ = restart_clock_;
        step_until_ = -1;
        step_clock(off_ + restart_off_ - stepped_);
        count(Fault::clock_restart);
      }
      // The start checks the stop-loss at once: what came in meanwhile is its.
      filled_between_runs_ = false;
      // A withdrawal that waited for the stopped run's buy is not made.
      if (funds_armed_hour_ >= 0 && !lf_.f.exchange.withdrawn().empty()) count(Fault::funds_gone);
      lf_.f.exchange.drop_withdrawals();
      funds_armed_hour_ = -1;
      // What waits at the chat is skipped by the start as typed before it.
      const sim::ChatState chat = lf_.f.telegram.save();
      const std::int64_t read = chat.offsets.empty() ? 0 : chat.offsets.back();
      for (const auto& [id, element] : chat.queue)
        if (id >= read && typed_.count(id)) skipped_.insert(id);
    });
    // The start reads what waits at the chat at once, unless its polling fails.
    backlog_read_ = updates_until_ < 0;
  }

  void final_look() {
    // A clean read of the balances (a fault still queued may fail one: it is read again).
    Balances b;
    testing::stdout_of([&] {
      for (int i = 0; i < 5 && b.empty(); ++i) b = lf_.bot().exchange->getbalances();
      if (!b.empty()) lf_.bot().checkpairbalances(lf_.bot().pairs, b, 0);
    });
    Look l = look_now(true);
    l.clean_read = !b.empty();
    l.below_stop.clear();
    if (o_.plant) o_.plant(l, result_.faults);
    checker_.look(l);
  }

  SimOptions o_;
  Plan plan_;
  const RealMarket& market_;
  int first_slot_ = 0;  // the market's slot of hour 0
  // Declared before the bot's fixture: every connection to the store goes
  // through it (a passage to the system's files until the disk is full).
  testing::FullDiskVfs disk_;
  testing::CrashPoints points_;
  testing::LoopFixture lf_;
  Checker checker_;
  std::mt19937 rng_;
  std::mt19937 start_rng_;
  std::mt19937 later_rng_;
  const testing::FaultPaths& paths_;
  SimResult result_;
  int begun_ = 0, looked_ = 0, marketed_ = 0, chatted_ = 0;
  int held_seen_ = -1, held_delay_ = 1;
  int chat_down_until_ = -1;
  int carried_twice_ = 0;
  std::optional<double> site_cancel_, purge_;
  std::optional<double> chat_off_tick_;  // this hour's chat limit is typed off the tick (how far)
  int lags_until_ = -1;
  bool outside_ = false;
  int restart_hour_ = -1, restart_down_ = 1;
  int kill_hour_ = -1, kill_wake_ = 2, kill_wakes_ = 0;
  int kill_step_hour_ = -1;
  int stop_wait_hour_ = -1, stop_wait_down_ = 1;
  int stop_lookup_hour_ = -1, stop_lookup_down_ = 1;
  std::size_t kill_step_at_ = 0, kill_step_seen_ = 0;
  std::optional<testing::KillPointFinder> kill_points_;  // the kill counts kill points only
  int store_locked_until_ = -1, disk_full_until_ = -1;
  std::optional<testing::StoreLock> other_;  // another program on the store
  std::optional<Stop> stop_;
  std::optional<Kept> kept_;
  static constexpr int kPool = 4000;  // KuCoin's requests a window
  double stepped_ = 0.0;              // the bot's wall clock minus the true time
  double off_ = 0.0;                  // of it, what the clock_off kind set for the whole run
  double restart_off_ = 0.0;          // ... and what the clock_restart kind set at its last start
  std::int64_t skew_ms_ = 0;          // the exchange's clock minus the true time
  int step_until_ = -1, refused_until_ = -1, resume_hour_ = -1, updates_until_ = -1, updates_ended_ = -1;
  // The step_after_wait kind's step back: its hour, size (s) and hours.
  int step_after_at_ = -1, step_after_for_ = 1;
  double step_after_size_ = 0.0;
  int pool_ = kPool, pool_until_ = -1;
  // The clock_restart kind: the hour of the run whose buy the exchange holds,
  // the hour of the look at which the bot stops and its hours down, the hour
  // the exchange books the buy (-1: none); the clock the start finds.
  int restart_buy_hour_ = -1, restart_stop_hour_ = -1, restart_stop_down_ = 1, restart_book_hour_ = -1;
  double restart_clock_ = 0.0;
  bool restart_clock_at_start_ = false;
  // The placements the exchange held back, by client id.
  std::map<std::string, HeldPlacement> held_placements_;
  int new_lag_until_ = -1;
  int gateway_fall_ = -1;  // the stoploss_gateway kind: the first hour of the fall it was armed in
  int closed_until_ = -1;  // the market_closed kind: the hour BTC/USDT trades again (-1: it trades)
  bool filled_between_runs_ = false;  // the market filled orders resting for hours since the last glance
  bool sales_rest_ = false;           // the hour's orders rest or part fill (the resting and partial kinds)
  int commands_typed_ = 0, commands_run_ = 0, commands_not_run_ = 0, commands_lost_at_kill_ = 0;
  // The chat commands a start skips (by update id), and whether this start
  // has read what waited at the chat.
  std::set<std::int64_t> typed_, skipped_;
  std::set<std::string> asked_;  // the strategy's calls ("sell@<time>")
  // The funds_gone kind: the hour whose run the withdrawal waits for, the
  // hour the funds come back in (-1: none), the pair of the buy; the buys
  // refused while they were gone, by client id, and when they came back
  // (-1.0: not yet); the client ids the journal held at a look; what was
  // paid in again since the last look, by currency.
  int funds_armed_hour_ = -1, funds_back_hour_ = -1;
  std::string funds_pair_;
  std::map<std::string, double> refused_while_gone_;  // when refused
  int hold_looked_ = -1;  // the last look between runs: 2 h, 2 h + 1 for its late one
  std::set<std::string> journal_seen_;
  std::map<std::string, double> paid_in_;
  // The hours whose faults were armed on the reads of the orders' path, not
  // yet handed to a look.
  std::set<int> order_read_faults_;
  std::size_t calls_seen_ = 0;
  bool backlog_read_ = true;
};

}  // namespace

std::string real_candles_folder() { return QZ_SIM_CANDLES; }

std::string SimResult::command() const {
  return pyfmt("build/simulation/qzsimulate --seed {} --venue {} --hours {} --faults {}{}", options.seed,
               options.venue, options.hours, options.faults.text(),
               options.candles.empty() ? "" : " --candles " + options.candles);
}

std::string SimResult::figures() const {
  std::vector<std::string> kinds;
  for (const auto& [name, n] : faults)
    if (n > 0) kinds.push_back(pyfmt("{}={}", name, n));
  std::vector<std::string> allowed_counts;
  for (const auto& [what, n] : allowed) allowed_counts.push_back(pyfmt("{}: {}", what, n));
  return pyfmt(
      "seed {} on {}: {} hours, {} runs looked at, {} starts, {} orders, {} chat commands, faults {}{}{}, "
      "{:.1f} s",
      options.seed, options.venue, options.hours, runs, starts, orders, commands,
      kinds.empty() ? "none" : join(kinds, " "), allowed_counts.empty() ? "" : "; allowed ",
      join(allowed_counts, ", "), wall_seconds);
}

std::string SimResult::report() const {
  std::string out;
  for (const Violation& v : violations) out += v.text() + "\n";
  out += figures() + "\n";
  out += "fault kinds on: " + options.faults.text() + "\n";
  out += "run it again: " + command() + "\n";
  return out;
}

SimResult simulate(const SimOptions& options) { return Simulation(options).run(); }

}  // namespace qz::simulation
