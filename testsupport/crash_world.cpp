#include "testsupport/crash_world.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>

#include "qzhelper/convert.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "testsupport/crash_points.h"

namespace qz::testing {

namespace {

// A day of events: far more than any run of a scenario reaches.
constexpr double kEventSpan = 24 * 3600.0;
// The bot asks or ends within this long, or it hangs.
constexpr int kPatienceMs = 120'000;

}  // namespace

// The server process of the bot program ("--serve"): it has loaded the
// program's libraries once and forks a bot for each start, so that a start
// costs a fork rather than a program's loading. One per program, for the
// life of the test's process.
class CrashWorld::BotSpawner {
 public:
  static BotSpawner& of(const std::string& program) {
    static std::map<std::string, std::unique_ptr<BotSpawner>> spawners;
    std::unique_ptr<BotSpawner>& s = spawners[program];
    if (!s) s = std::make_unique<BotSpawner>(program);
    return *s;
  }

  explicit BotSpawner(const std::string& program) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
      throw std::runtime_error("socketpair failed");
    std::string path = program, serve = "--serve";
    char* argv[] = {path.data(), serve.data(), nullptr};
    // Every symbol bound once at the server's loading: each forked start
    // then binds none of its own (the bot calls into many libraries).
    std::string bind_now = "LD_BIND_NOW=1";
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    env.push_back(bind_now.data());
    env.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      // Only calls that are safe in a forked copy of a process with threads.
      if (::dup2(pair[1], 3) < 0) ::_exit(126);
      ::close_range(4, ~0U, 0);
      ::execve(argv[0], argv, env.data());
      ::_exit(127);
    }
    ::close(pair[1]);
    socket_ = pair[0];
  }

  ~BotSpawner() {
    ::close(socket_);  // the server ends on it
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }

  // A bot with these arguments; `fds`: its output file and the ends of its
  // two pipes (they become its fds 3 and 4).
  void start(const std::vector<std::string>& args, const std::array<int, 3>& fds) {
    std::string data;
    for (const std::string& a : args) data += a + '\0';
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 3)] = {};
    iovec iov{data.data(), data.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * 3);
    std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * 3);
    if (::sendmsg(socket_, &msg, MSG_NOSIGNAL) != static_cast<ssize_t>(data.size()))
      throw std::runtime_error("the bot's server process is gone");
    bot_ = receive();
  }

  // The bot's end: its exit status, or minus the signal that ended it.
  int wait() { return receive(); }

  // Kills the bot that runs (one that hangs); wait() then tells its end.
  void kill_bot() const { ::kill(bot_, SIGKILL); }

 private:
  // The server's next answer: a start's pid, then its end.
  int receive() {
    int value = 0;
    if (::recv(socket_, &value, sizeof value, 0) != sizeof value)
      throw std::runtime_error("the bot's server process is gone");
    return value;
  }

  pid_t pid_ = -1;
  int socket_ = -1;
  pid_t bot_ = -1;
};

// Another program holding the store's write lock: a process of the bot
// program ("--hold-store", see there), so that the lock is not the test
// process's own (a copy of the store's file, closed, would end it).
class CrashWorld::StoreHolder {
 public:
  StoreHolder(const std::string& program, const std::string& dbfile) {
    int said[2], until[2];
    if (::pipe2(said, O_CLOEXEC) != 0 || ::pipe2(until, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    std::string path = program, hold = "--hold-store", db = dbfile;
    char* argv[] = {path.data(), hold.data(), db.data(), nullptr};
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      // Only calls that are safe in a forked copy of a process with threads.
      if (::dup2(said[1], 3) < 0 || ::dup2(until[0], 4) < 0) ::_exit(126);
      ::close_range(5, ~0U, 0);
      ::execv(argv[0], argv);
      ::_exit(127);
    }
    ::close(said[1]);
    ::close(until[0]);
    until_ = until[1];
    char c = 0;
    pollfd p{said[0], POLLIN, 0};
    const bool locked = ::poll(&p, 1, kPatienceMs) == 1 && ::read(said[0], &c, 1) == 1 && c == 'l';
    ::close(said[0]);
    if (!locked) {
      end();
      throw std::runtime_error("another program could not lock the store " + dbfile);
    }
  }
  ~StoreHolder() { end(); }
  StoreHolder(const StoreHolder&) = delete;
  StoreHolder& operator=(const StoreHolder&) = delete;

 private:
  // Lets go of the lock: the holder ends when its pipe does.
  void end() {
    if (until_ >= 0) ::close(until_);
    until_ = -1;
    while (pid_ > 0 && ::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int until_ = -1;
};

// Every world's simulated exchange and chat start their servers' threads
// afresh, some twenty a world, and a test makes a world per kill point.
// With stacks of 1 MB rather than the process's default (8 MB), glibc keeps
// the stacks of ended threads for the next ones instead of mapping new ones:
// a world then costs a third of the CPU. Once per process, for the threads
// made from then on.
CrashWorld::SmallThreadStacks::SmallThreadStacks() {
  static const bool set = [] {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, std::size_t{1} << 20);
    const bool done = ::pthread_setattr_default_np(&attr) == 0;
    pthread_attr_destroy(&attr);
    return done;
  }();
  (void)set;
}

std::int64_t CrashWorld::hour0() { return static_cast<std::int64_t>(BotFixture::kStart) / 3600 * 3600; }

std::vector<std::pair<std::int64_t, std::string>> kill_points(const std::vector<std::string>& record) {
  KillPointFinder finder;
  std::int64_t number = 0;
  for (const std::string& line : record) {
    if (starts_with(line, "# ")) {
      // "# event <kind>"; the hour's candle alone moves nothing.
      finder.event(line != "# event " + event_name(CrashEvent::Kind::candles));
    } else {
      finder.boundary(number++, line);
    }
  }
  return finder.points();
}

CrashWorld::CrashWorld(std::string bot, const CrashScenario& scenario_in, const std::string& venue)
    : scenario(scenario_in),
      time_(own_dir_.path() / "clock", BotFixture::kStart),
      f(BotFixture::kStart, venue, &time_.value()),
      bot_(std::move(bot)),
      events_(crash_events(scenario, hour0(), static_cast<double>(hour0()) + kEventSpan)) {
  f.set_deep_books();
  for (const auto& [currency, free] : scenario.balances) f.exchange.set_balance(currency, free);
  f.exchange.set_fill_mode(scenario.fill_mode, scenario.partial_fraction);
  // A short candle window: the scripted strategy reads none of it, and every start loads it.
  f.dir.write("qzbot.ini", f.ini_text({{"common", "trademode", scenario.trademode},
                                       {"telegram", "remotecontrol", "1"},
                                       {"quadreg", "len_max", "12"}}));
}

CrashWorld::~CrashWorld() = default;

std::string CrashWorld::dbfile() const { return (f.dir.path() / "candles.db").string(); }

std::vector<std::string> CrashWorld::recorded() const {
  std::vector<std::string> lines;
  std::string text = TempDir::read(f.dir.path() / "boundaries.txt");
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

std::string CrashWorld::output(std::size_t max_bytes) const {
  const auto file = f.dir.path() / pyfmt("start{}.out", starts_);
  if (!std::filesystem::exists(file)) return "";
  const std::string text = TempDir::read(file);
  return text.size() > max_bytes ? "..." + text.substr(text.size() - max_bytes) : text;
}

int CrashWorld::run_bot(const BotRun& run) {
  std::string events;
  for (std::size_t i = next_; i < events_.size(); ++i) events += pyfmt("{} ", events_[i].at);
  std::vector<std::string> args = {
      "--dir",      f.dir.path().string(),  "--clock",  (own_dir_.path() / "clock").string(),
      "--scenario", scenario.origin,        "--hour0",  std::to_string(hour0()),
      "--until",    pyfmt("{}", run.until), "--events", events};
  if (run.kill_at >= 0)
    args.insert(args.end(), {"--kill", std::to_string(run.kill_at), "--expect", run.expect});
  if (run.record) args.emplace_back("--record");
  if (run.snapshots) args.emplace_back("--snapshots");
  if (run.store_busy_ms >= 0) args.insert(args.end(), {"--busy-ms", std::to_string(run.store_busy_ms)});
  std::string pauses;
  for (const std::int64_t n : {run.lock_store_at, run.free_store_at})
    if (n >= 0) pauses += std::to_string(n) + " ";
  if (!pauses.empty()) args.insert(args.end(), {"--pause", pauses});
  if (!run.plant.empty()) args.insert(args.end(), {"--plant", run.plant});
  int asks[2], answers[2];
  if (::pipe2(asks, O_CLOEXEC) != 0 || ::pipe2(answers, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  const std::string out_file = (f.dir.path() / pyfmt("start{}.out", ++starts_)).string();
  const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) throw std::runtime_error("cannot write " + out_file);
  BotSpawner& spawner = BotSpawner::of(bot_);
  spawner.start(args, {out, asks[1], answers[0]});
  ::close(out);
  ::close(asks[1]);
  ::close(answers[0]);
  polls_at_start_ = f.telegram.offsets().size();
  chat_seen_start_ = false;
  open_at_start_.clear();
  for (const sim::Order& o : f.exchange.orders())
    if (o.status == "open") open_at_start_.push_back(o.id);
  bool hung = false;
  for (;;) {
    pollfd p{asks[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, kPatienceMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      hung = true;
      break;
    }
    char c = 0;
    const ssize_t n = ::read(asks[0], &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) break;  // the process ended
    char answer = 'k';
    if (c == 'p') {
      // A boundary to act at; its number follows (one write of the bot's: whole).
      std::int64_t boundary = -1;
      if (::read(asks[0], &boundary, sizeof boundary) != sizeof boundary) break;
      at_boundary(boundary, run);
    } else {
      if (next_ >= events_.size()) throw std::logic_error("the bot asked for an event beyond the last");
      const CrashEvent& e = events_[next_++];
      if (run.lock_store_from >= 0.0 && e.at >= run.lock_store_from && !store_locked()) lock_store();
      if (run.free_store_from >= 0.0 && e.at >= run.free_store_from) free_store();
      play(e, true);
      answer = static_cast<char>(e.kind);
    }
    if (::write(answers[1], &answer, 1) != 1) break;
  }
  ::close(asks[0]);
  ::close(answers[1]);
  if (hung) {
    hung_ = true;
    spawner.kill_bot();
  }
  return spawner.wait();
}

void CrashWorld::at_boundary(std::int64_t n, const BotRun& run) {
  if (n == run.lock_store_at) lock_store();
  if (n == run.free_store_at) free_store();
  if (run.snapshots) keep(n);
}

void CrashWorld::keep(std::int64_t n) {
  CrashSnapshot& kept = snapshots_[n];
  kept.boundary = n;
  kept.files = own_dir_.path() / "kept" / std::to_string(n);
  std::filesystem::create_directories(kept.files);
  // Every file the bot writes (the store with its journal, lock and log
  // files, the equity file) as it is on disk now: what a kill leaves.
  for (const auto& entry : std::filesystem::directory_iterator(f.dir.path())) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || name == "qzbot.ini" || name == "boundaries.txt" ||
        starts_with(name, "start"))
      continue;
    std::filesystem::copy_file(entry.path(), kept.files / name,
                               std::filesystem::copy_options::overwrite_existing);
  }
  kept.time = now();
  kept.exchange = f.exchange.save();
  kept.chat = f.telegram.save();
  kept.next_event = next_;
  kept.problems = problems_;
  kept.store_locked = store_locked();
}

void CrashWorld::restore(const CrashSnapshot& kept) {
  if (starts_ != 0 || next_ != 0) throw std::logic_error("a world is restored before it runs");
  for (const auto& entry : std::filesystem::directory_iterator(kept.files))
    std::filesystem::copy_file(entry.path(), f.dir.path() / entry.path().filename(),
                               std::filesystem::copy_options::overwrite_existing);
  f.exchange.restore(kept.exchange);
  f.telegram.restore(kept.chat);
  f.clock.set(kept.time);
  next_ = kept.next_event;
  problems_ = kept.problems;
  if (kept.store_locked) lock_store();
}

void CrashWorld::lock_store() {
  if (!store_holder_) store_holder_ = std::make_unique<StoreHolder>(bot_, dbfile());
}

void CrashWorld::free_store() { store_holder_.reset(); }

bool CrashWorld::open_at_last_start(const std::string& id) const {
  return std::find(open_at_start_.begin(), open_at_start_.end(), id) != open_at_start_.end();
}

void CrashWorld::down_until(double time) {
  for (; next_ < events_.size() && events_[next_].at <= time; ++next_) {
    if (now() < events_[next_].at) f.clock.set(events_[next_].at);
    play(events_[next_], false);
  }
  if (now() < time) f.clock.set(time);
}

void CrashWorld::play(const CrashEvent& e, bool bot_runs) {
  using Kind = CrashEvent::Kind;
  switch (e.kind) {
    case Kind::candles:
      f.serve_candles_through(static_cast<std::int64_t>(e.at) / 3600 * 3600);
      break;
    case Kind::fill_open:
      for (const sim::Order& o : f.exchange.orders())
        if (o.status == "open") f.exchange.fill_order(o.id, to_float(o.amount), o.symbol);
      break;
    case Kind::fill_at_once:
      f.exchange.set_fill_mode(sim::FillMode::fill);
      break;
    case Kind::chat: {
      if (!bot_runs) {
        f.telegram.push_message(sim::TelegramServer::kChatId, e.text);
        break;
      }
      // A bot just started skips what waited at the chat (its first request
      // and the next, which waits on the server): a command is typed once
      // it listens, and the bot goes on once the chat handed it over.
      if (!chat_seen_start_ && !f.telegram.wait_get_updates(polls_at_start_ + 2)) {
        problems_.push_back("the chat was not read after the start: " + e.text);
      }
      chat_seen_start_ = true;
      if (!f.telegram.wait_listening()) problems_.push_back("the chat does not listen: " + e.text);
      const std::int64_t id = f.telegram.push_message(sim::TelegramServer::kChatId, e.text);
      if (!f.telegram.wait_confirmed(id)) problems_.push_back("the chat command was not taken: " + e.text);
      break;
    }
    case Kind::chat_flood:
      f.telegram.flood_sends(1, 300);
      break;
    case Kind::hold_placement:
    case Kind::repeat_placement:
    case Kind::rate_placement: {
      const bool kucoin = f.venue == "kucoin";
      const std::string path = kucoin ? "/api/v1/orders" : "/api/v3/order";
      if (e.kind == Kind::repeat_placement) {
        f.exchange.repeat_next(path, "POST");
      } else if (e.kind == Kind::rate_placement) {
        // The wait asked: the event's text, in seconds, else 30.
        f.exchange.limit_rate_next(path, e.text.empty() ? 30.0 : std::stod(e.text), 429, "POST");
      } else {
        f.exchange.hold_next(path,
                             kucoin ? sim::LoopbackAnswer(503, R"({"code":"503000","msg":"busy"})")
                                    : sim::LoopbackAnswer(503, R"({"code":-1000,"msg":"busy"})"),
                             "POST");
      }
      break;
    }
    case Kind::book_held:
      f.exchange.carry_out_held();
      break;
    case Kind::outside_buy: {
      // The user's buy of 0.001 BTC at 29000 USDT, its USDT locked as the exchange does.
      const BalanceEntry usdt = f.exchange.balance("USDT");
      f.exchange.set_balance("USDT", usdt.free - 29.0, usdt.used + 29.0);
      f.exchange.add_open_order("BTC/USDT", "buy", "29000", "0.001");
      break;
    }
  }
}

}  // namespace qz::testing
