// The bot of the crash-point test (qzbot/loop/crash_point_test.cpp), one process
// per start: the real bot on the folder the test prepared (its qzbot.ini,
// store and equity file), on the simulated exchange and chat the test's
// process serves, with a scripted strategy, on the time the two processes
// share. Every request to the exchange, journal write, chat message and wait
// is a numbered boundary (testsupport/crash_points.h); at the one given the
// process kills itself. At each event time it asks the test's process to play
// the event ('e' out on fd 3, the event's kind back on fd 4) and goes on only
// when it has. At the boundaries it is to stop at, it asks the test's process
// to act there ('p' and the boundary's number, an int64, in one write; one
// byte back): at each kill point with --snapshots (the test's process keeps
// the world there), and at each boundary --pause names (another program
// takes or lets go of the store's lock).
//
//   crash_point_bot --dir D --clock FILE --scenario stoploss --hour0 T --until T
//                   --events "T1 T2 ..." [--kill N --expect LABEL] [--record] [--plant FAULT]
//                   [--snapshots] [--pause "N1 N2 ..."] [--busy-ms MS]
//   crash_point_bot --serve      (fd 3: a socket the test's process sends starts on)
//   crash_point_bot --hold-store DB   (another program on the store: see hold_store)
//
// --record writes every boundary's label, one a line, to D/boundaries.txt at
// the end (with "# event <kind>" where an event was played); --busy-ms is how
// long the store waits for a lock another program holds (the bot's own wait
// unless given); --plant plants a fault
// for the checker's test: "sending" (the journal's "sending" writes are not
// made) or "reports" (the chat loses what tells "bought" or "sold"). Exit status: 0 after the
// planned stop, 1 when the run failed, 2 for a bad command line, 3 when the
// boundary to kill at has another label.
//
// With --serve the program loads its libraries once and forks a bot for each
// start the test's process asks for: a message on the socket (SOCK_SEQPACKET)
// holds the start's arguments, NUL-separated, and three descriptors (its
// output file, and the ends of its two pipes, which become its fds 3 and 4);
// the answers are two ints: the start's pid at once, and its end (the exit
// status, or minus the signal) when it has ended. It has no threads of its own, so that each fork is a clean
// copy.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "qzbot/internal/order_store.h"
#include "qzbot/qzbot.h"
#include "qzbot/start/signals.h"
#include "qzhelper/convert.h"
#include "qzhelper/ini.h"
#include "qzhelper/strings.h"
#include "qztelegram/httpbotapi.h"
#include "testsupport/crash_points.h"
#include "testsupport/crash_scenarios.h"
#include "testsupport/scripted_strategy.h"
#include "testsupport/shared_time.h"

namespace {

using namespace qz;
using namespace qz::testing;

struct Options {
  std::string dir;
  std::string clock;  // the file of the shared time
  std::string scenario;
  std::int64_t hour0 = 0;
  double until = 0.0;
  std::vector<double> events;
  std::int64_t kill_at = -1;
  std::string expect;
  bool record = false;
  bool snapshots = false;
  std::set<std::int64_t> pauses;
  int busy_ms = -1;  // the bot's own
  CrashFault plant = CrashFault::none;
};

// The pipe to the test's process and back.
constexpr int kAsk = 3, kAnswer = 4;

Options parse(const std::vector<std::string>& args) {
  std::map<std::string, std::vector<std::string>> given;
  for (std::size_t i = 0; i < args.size();) {
    const std::string& key = args[i++];
    std::vector<std::string>& values = given[key];
    while (i < args.size() && !starts_with(args[i], "--")) values.push_back(args[i++]);
  }
  auto one = [&](const char* key) -> const std::string& {
    auto it = given.find(key);
    if (it == given.end() || it->second.size() != 1) throw std::invalid_argument(std::string("need ") + key);
    return it->second[0];
  };
  Options o;
  o.dir = one("--dir");
  o.clock = one("--clock");
  o.scenario = one("--scenario");
  o.hour0 = to_int(one("--hour0"), "--hour0");
  o.until = to_float(one("--until"), "--until");
  for (const std::string& t : split(one("--events"), " "))
    if (!t.empty()) o.events.push_back(to_float(t, "--events"));
  if (given.count("--kill")) {
    o.kill_at = to_int(one("--kill"), "--kill");
    o.expect = one("--expect");
  }
  o.record = given.count("--record") > 0;
  o.snapshots = given.count("--snapshots") > 0;
  if (given.count("--pause"))
    for (const std::string& n : split(one("--pause"), " "))
      if (!n.empty()) o.pauses.insert(to_int(n, "--pause"));
  if (given.count("--busy-ms")) o.busy_ms = static_cast<int>(to_int(one("--busy-ms"), "--busy-ms"));
  if (given.count("--plant")) {
    const std::string& fault = one("--plant");
    if (fault != "sending" && fault != "reports")
      throw std::invalid_argument("no fault '" + fault + "' to plant");
    o.plant = fault == "sending" ? CrashFault::drop_sending : CrashFault::lose_reports;
  }
  return o;
}

// Asks the test's process and waits for its one byte of answer.
char ask(const char* what, std::size_t size) {
  char answer = 0;
  if (::write(kAsk, what, size) != static_cast<ssize_t>(size) || ::read(kAnswer, &answer, 1) != 1) {
    std::fputs("the test's process is gone\n", stderr);
    ::_exit(1);
  }
  return answer;
}

// Asks the test's process to play the next event and waits until it has:
// the event's kind.
CrashEvent::Kind play_event() { return static_cast<CrashEvent::Kind>(ask("e", 1)); }

// Stops at boundary `n` until the test's process has acted there.
void pause_at(std::int64_t n) {
  char what[1 + sizeof n] = {'p'};
  std::memcpy(what + 1, &n, sizeof n);
  ask(what, sizeof what);
}

int run(const Options& o) {
  SharedTime time(o.clock);
  sim::ManualClock clock(time.value());
  CrashPoints points(o.kill_at, o.expect, o.record);
  KillPointFinder finder;
  points.watch([&](std::int64_t n, const std::string& label) {
    const bool kill_point = o.snapshots && finder.boundary(n, label);
    if (kill_point || o.pauses.count(n)) pause_at(n);
  });
  std::size_t next = 0;
  bool stop_asked = false;
  CrashSleeper sleeper(clock, points, [&](double now) {
    for (; next < o.events.size() && o.events[next] <= now; ++next) {
      const CrashEvent::Kind kind = play_event();
      finder.event(kind != CrashEvent::Kind::candles);
      points.note("event " + event_name(kind));
    }
    if (now >= o.until && !stop_asked) {
      stop_asked = true;
      bot::request_stop();
    }
  });
  MersenneRandom random(42);
  IniConfig config = read_ini_file(o.dir + "/qzbot.ini");
  BotEnvironment env;
  env.clock = &clock;
  env.sleeper = &sleeper;
  env.random = &random;
  if (o.busy_ms >= 0) env.store_busy_ms = o.busy_ms;
  // libcurl as everywhere (the loopback exchange answers at once and never redirects).
  env.exchange_settings.transport =
      std::make_shared<CrashTransport>(std::make_shared<CurlHttpClient>(), points);
  const std::string chat_url = config.at("telegram").at("telegram.apiurl");
  env.telegram_factory = [&](const std::string& token) -> std::unique_ptr<BotApi> {
    BotApiOptions options;
    options.base_url = chat_url;
    return std::make_unique<CrashChat>(std::make_unique<HttpBotApi>(token, options), points, o.plant);
  };
  env.order_store = [&](QZDatabase& db) -> std::unique_ptr<OrderStore> {
    return std::make_unique<CrashStore>(std::make_unique<bot::DatabaseOrderStore>(db), points, o.plant);
  };
  int code = 0;
  {
    QZBot bot(config, "qzbot.ini", env);
    auto strategy = std::make_unique<ScriptedStrategy>();
    StratConfig sc;
    for (const auto& [k, v] : config.at("quadreg")) sc.insert_or_assign(k, Value(v));
    strategy->strat_loadconfigdict(sc);
    crash_scenario(o.scenario).script(*strategy, o.hour0);
    bot.strat = std::move(strategy);
    if (bot.worker() != State::STOPPED) code = 1;
  }
  if (o.record) {
    std::ofstream out(o.dir + "/boundaries.txt");
    for (const std::string& line : points.record()) out << line << "\n";
  }
  return code;
}

// One start: its end as the exit status.
int program(const std::vector<std::string>& args) {
  Options o;
  try {
    o = parse(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "crash_point_bot: %s\n", e.what());
    return 2;
  }
  try {
    return run(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "crash_point_bot: the run failed: %s\n", e.what());
  } catch (...) {
    std::fputs("crash_point_bot: the run failed\n", stderr);
  }
  return 1;
}

// Takes one start from the socket: its arguments and its three descriptors
// (output, ask, answer). False when the test's process is gone.
bool receive(int socket, std::vector<std::string>& args, int (&fds)[3]) {
  static char data[1 << 16];
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)];
  iovec iov{data, sizeof data};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  const ssize_t n = ::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
  if (n <= 0) return false;
  const cmsghdr* c = CMSG_FIRSTHDR(&msg);
  if (c == nullptr || c->cmsg_type != SCM_RIGHTS || c->cmsg_len != CMSG_LEN(sizeof fds)) return false;
  std::memcpy(fds, CMSG_DATA(c), sizeof fds);
  args.clear();
  for (const std::string& a : split(std::string(data, static_cast<std::size_t>(n)), std::string(1, '\0')))
    if (!a.empty()) args.push_back(a);
  return true;
}

int serve(int socket) {
  // libcurl's and the TLS library's set-up, once for every start (before any
  // thread exists, as their fork rules ask).
  { CurlHttpClient warm_up; }
  std::vector<std::string> args;
  int fds[3];
  while (receive(socket, args, fds)) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Out of the way of 1 to 4 first, then into place; nothing else stays open.
      int high[3];
      for (int i = 0; i < 3; ++i) high[i] = ::fcntl(fds[i], F_DUPFD, 100);
      ::dup2(high[0], 1);
      ::dup2(high[0], 2);
      ::dup2(high[1], kAsk);
      ::dup2(high[2], kAnswer);
      ::close_range(kAnswer + 1, ~0U, 0);
      std::exit(program(args));
    }
    for (int fd : fds) ::close(fd);
    // The start's pid (the test's process kills one that hangs), then its end.
    const int started = static_cast<int>(pid);
    if (::send(socket, &started, sizeof started, MSG_NOSIGNAL) != sizeof started) break;
    int status = 0;
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const int end = pid < 0 ? 1 : WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
    if (::send(socket, &end, sizeof end, MSG_NOSIGNAL) != sizeof end) break;
  }
  return 0;
}

}  // namespace

// Another program on the store (a database tool, a backup): it holds the
// store's write lock, says 'l' on fd 3 once it does ('x' when it cannot),
// and lets go when fd 4 ends. A process of its own, for the locks SQLite
// takes belong to a process: the test's process, copying the store's file
// while it held one, would lose it at the copy's close.
int hold_store(const std::string& dbfile) {
  sqlite3* db = nullptr;
  const bool locked = sqlite3_open_v2(dbfile.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                      sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!locked)
    std::fprintf(stderr, "crash_point_bot: cannot lock %s: %s\n", dbfile.c_str(), sqlite3_errmsg(db));
  const char said = locked ? 'l' : 'x';
  if (::write(kAsk, &said, 1) == 1 && locked) {
    char c = 0;
    while (::read(kAnswer, &c, 1) < 0 && errno == EINTR) {
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_close(db);
  return locked ? 0 : 1;
}

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--serve") return serve(3);
  if (args.size() == 2 && args[0] == "--hold-store") return hold_store(args[1]);
  return program(args);
}
