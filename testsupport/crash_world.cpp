#include "testsupport/crash_world.h"

#include <fcntl.h>
#include <poll.h>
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
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      // Only calls that are safe in a forked copy of a process with threads.
      if (::dup2(pair[1], 3) < 0) ::_exit(126);
      ::close_range(4, ~0U, 0);
      ::execv(argv[0], argv);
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

std::int64_t CrashWorld::hour0() { return static_cast<std::int64_t>(BotFixture::kStart) / 3600 * 3600; }

CrashWorld::CrashWorld(std::string bot, const CrashScenario& scenario_in, const std::string& venue)
    : scenario(scenario_in),
      time_(time_dir_.path() / "clock", BotFixture::kStart),
      f(BotFixture::kStart, venue, &time_.value()),
      bot_(std::move(bot)),
      events_(crash_events(scenario, hour0(), static_cast<double>(hour0()) + kEventSpan)) {
  f.set_deep_books();
  for (const auto& [currency, free] : scenario.balances) f.exchange.set_balance(currency, free);
  f.exchange.set_fill_mode(scenario.fill_mode, scenario.partial_fraction);
  // A short candle window: the scripted strategy reads none of it, and every start loads it.
  f.dir.write("qzbot.ini", f.ini_text({{"common", "trademode", "real"},
                                       {"telegram", "remotecontrol", "1"},
                                       {"quadreg", "len_max", "12"}}));
}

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
      "--dir",      f.dir.path().string(),  "--clock",  (time_dir_.path() / "clock").string(),
      "--scenario", scenario.origin,        "--hour0",  std::to_string(hour0()),
      "--until",    pyfmt("{}", run.until), "--events", events};
  if (run.kill_at >= 0)
    args.insert(args.end(), {"--kill", std::to_string(run.kill_at), "--expect", run.expect});
  if (run.record) args.emplace_back("--record");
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
    if (next_ >= events_.size()) throw std::logic_error("the bot asked for an event beyond the last");
    play(events_[next_++], true);
    if (::write(answers[1], &c, 1) != 1) break;
  }
  ::close(asks[0]);
  ::close(answers[1]);
  if (hung) {
    hung_ = true;
    spawner.kill_bot();
  }
  return spawner.wait();
}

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
        if (o.status == "open") f.exchange.fill_order(o.id, to_float(o.amount));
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
    case Kind::hold_placement:
    case Kind::repeat_placement: {
      const bool kucoin = f.venue == "kucoin";
      const std::string path = kucoin ? "/api/v1/orders" : "/api/v3/order";
      if (e.kind == Kind::repeat_placement) {
        f.exchange.repeat_next(path, "POST");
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
