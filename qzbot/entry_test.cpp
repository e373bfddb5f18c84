/*
 * Checks the bot's program from its argument list to its exit code, both in-process and as a real
 * child process. The in-process tests write an INI file through the fixture, call qzbot_program
 * with standard output captured, and compare exit code, text, recorded waits and chat messages.
 * The child tests fork and exec the binary with its output sent to a file, then poll that file and
 * the process under time limits, so that signals and the real exit status are covered too.
 */
#include "qzbot/entry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "qzbot/bot_fixture.h"
#include "qzbot/signals.h"
#include "qzhelper/exceptions.h"
#include "testsupport/capture.h"

namespace qz {
namespace {

using testing::BotFixture;

// A -c with nothing after it falls back to the default name, as does a name given without -c,
// while an explicitly empty name stays empty and is not replaced by the default.
TEST(CommandLine, LastNameAfterTheFirstDashCWins) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"qzbot"}, "qzbot.ini"},
      {{"qzbot", "-c", "a.ini"}, "a.ini"},
      {{"qzbot", "-c", "a.ini", "b.ini"}, "b.ini"},
      {{"qzbot", "-c", "a.ini", "-c", "b.ini"}, "b.ini"},
      {{"qzbot", "x.ini", "-c"}, "qzbot.ini"},
      {{"qzbot", "x.ini"}, "qzbot.ini"},
      {{"qzbot", "-c", ""}, ""},
  };
  for (const auto& [args, name] : cases) EXPECT_EQ(configfile_from_args(args), name);
}

class EntryTest : public ::testing::Test {
 protected:
  // Pins the time zone so that a conversion to local time during the run gives the same result on
  // every machine.
  void SetUp() override { setenv("TZ", "UTC", 1); }
  // Writes `ini` as bot.ini into the fixture's folder, replacing the one of an earlier call in the
  // same test, and runs the program against the fixture's environment.
  int run(const std::string& ini, std::string* out) {
    const auto path = f.dir.write("bot.ini", ini);
    // No test expects -1, so a run that yields no code cannot pass for one that ended as wanted.
    int code = -1;
    *out = testing::stdout_of([&] { code = qzbot_program({"qzbot", "-c", path.string()}, f.env()); });
    return code;
  }
  // GoogleTest builds a new fixture object for each test, so folder, recorded waits and chat start
  // fresh per test, but calls of run() within one test share them.
  BotFixture f;
};

// Start-up failures: exit code 1 after the failure's lines, the wait and the
// closing lines.
TEST_F(EntryTest, StartUpFailuresEndWithCodeOne) {
  // One start-up that must fail: the INI changes that cause it, a piece of the output to look for,
  // and the exact waits in seconds.
  struct Case {
    std::vector<BotFixture::Change> changes;
    std::string message;
    std::vector<double> waits;
  };
  // The file is written only to get a path inside the fixture's folder; with ".none" appended the
  // path names a file that does not exist.
  const std::string secrets = f.dir.write("missing-not.ini", "").string() + ".none";
  const std::vector<Case> cases = {
      {{{"common", "botlog", "<none>"}}, "\nError in config '", {5}},
      {{{"common", "use_secrets", "yes"}}, "\nError in config '", {5}},
      {{{"common", "use_secrets", "1"}, {"common", "file_secrets", secrets}},
       "\nError - could not find secrets file '" + secrets + "'!", {5, 5}},
      {{{"common", "strategy", "nope"}}, "\nError while initializing the bot ...", {5}},
      {{{"common", "strategy", "ma3"}}, "section [ma3] is missing", {5}},
  };
  for (const auto& c : cases) {
    // The recorded waits live in the fixture, so without this the second case would be compared
    // with the first one's waits as well.
    f.sleeper.calls.clear();
    std::string out;
    EXPECT_EQ(run(f.ini_text(c.changes), &out), 1);
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_EQ(f.sleeper.calls, c.waits) << out;
    // Matched as one string, so the order of the closing lines and the blank lines between them
    // are checked along with their words.
    EXPECT_NE(out.find("bot shutdown because of errors (exit code 1) ...\n" + std::string(65, '-') +
                       "\n\n\nEnding main(): exitcode = 1\nLast exit before OS: exitcode = 1\n"),
              std::string::npos)
        << out;
  }
  // A bad INI file.
  std::string out;
  // The section header lacks its closing bracket.
  EXPECT_EQ(run("[common\nbotlog = x\n", &out), 1);
  EXPECT_NE(out.find("check syntax"), std::string::npos);
}

// A full run in-process: with use_secrets 0 no secrets file is looked for; a
// stop (as a signal sets it) ends the run at the first poll.
TEST_F(EntryTest, UseSecretsZeroRunsAndAStopEndsTheRun) {
  std::string out;
  // Set before the program starts, so the test needs neither a real signal nor a second thread;
  // the request has to outlast start-up, since the candles must still be reported as loaded below.
  bot::request_stop();
  // The secrets path leads nowhere, so a bot that looked for it despite use_secrets 0 would print
  // the message checked for below.
  const int code = run(f.ini_text({{"common", "use_secrets", "0"}, {"common", "file_secrets", "/nonexistent"}}),
                       &out);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out.find("could not find secrets file"), std::string::npos);
  EXPECT_NE(out.find("Corvane (V0.8.0) [PAPER]  -  all candles loaded"), std::string::npos) << out;
  EXPECT_NE(out.find("\nCaught CTRL-C, terminating all bot processes ...\nDone.\n"), std::string::npos) << out;
  EXPECT_NE(out.find("telegram notice: bot stopped via CTRL-C"), std::string::npos) << out;
  // Waits for the fourth message before looking at the last one. It is an ASSERT because back() on
  // an empty list would be undefined.
  ASSERT_TRUE(f.telegram.wait_sent(4));
  EXPECT_EQ(f.telegram.sent().back().text, "Corvane (V0.8.0) [PAPER]  -  [SHUTDOWN]\nshutdown");
}

// No secret value reaches the console, the log or the chat, also when
// start-up fails on a merged value and every debug level is 7.
TEST_F(EntryTest, SecretsNeverShowInOutputLogOrChat) {
  const auto secrets = f.dir.write("secrets.ini",
                                   "[common]\n"
                                   "secret_apikey = K3y-Value-4711\n"
                                   "secret_apisecret = S3cret-Value-0815\n"
                                   "secret_dbg = Dbg-S3cret-42\n");
  // Each round points one debug level at secret_dbg, whose merged value is text instead of a
  // number. That change stands last in the list, after the 7 for the same key, and the round
  // relies on the later change winning.
  for (const std::string broken : {"debug_qzbot", "debug_qzexchange", "debug_qzpairs"}) {
    std::vector<BotFixture::Change> changes = {
        {"common", "use_secrets", "1"},           {"common", "file_secrets", secrets.string()},
        {"exchange", "apikey", "secret_apikey"},   {"exchange", "apisecret", "secret_apisecret"},
        {"debug", "debug_qzhelper", "7"},         {"debug", "debug_qzbot", "7"},
        {"debug", "debug_qzexchange", "7"},       {"debug", "debug_qzdatabase", "7"},
        {"debug", "debug_qztelegram", "7"},       {"debug", "debug_qzpairs", "7"},
        {"debug", broken, "secret_dbg"}};
    std::string out;
    EXPECT_EQ(run(f.ini_text(changes), &out), 1);
    // Shows that the run really failed in initialization; without it, the searches below could
    // succeed on a run that never came that far.
    EXPECT_NE(out.find("Error while initializing the bot"), std::string::npos) << out;
    const std::string log = testing::TempDir::read(f.dir.path() / "qzbot.log");
    std::string chat;
    for (const auto& m : f.telegram.sent()) chat += m.text + "\n";
    for (const std::string secret : {"K3y-Value-4711", "S3cret-Value-0815", "Dbg-S3cret-42"}) {
      EXPECT_EQ(out.find(secret), std::string::npos) << broken << ": " << out;
      EXPECT_EQ(log.find(secret), std::string::npos) << broken << ": " << log;
      EXPECT_EQ(chat.find(secret), std::string::npos) << broken;
    }
  }
}

// ---- the real binary as a child ----

struct Child {
  pid_t pid = -1;
  // Polls until the child ends or `limit` has passed. Gives the exit status, -1 when a signal
  // ended the child, or -2 when it had to be killed here, so neither a crash nor a hang can pass
  // for the exit codes 1 and 2 the tests expect.
  int wait_code(std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
      // With WNOHANG, waitpid returns 0 while the child still runs, so only a return of its pid
      // means that `status` is filled in.
      if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so this blocking wait ends soon; it reaps the child, which would
    // otherwise stay behind as a zombie.
    waitpid(pid, &status, 0);
    return -2;
  }
};

// Only the parent returns from here: the child either becomes the bot or leaves by _exit. The
// child changes folder before it opens `out`, so a relative `out` would be taken from `cwd`.
Child start_bot(const std::vector<std::string>& args, const std::filesystem::path& out, const std::string& cwd) {
  Child c;
  c.pid = fork();
  if (c.pid == 0) {
    // _exit skips the exit handlers and stream buffers copied from the test process. The codes 120
    // to 122 tell a failed set-up apart from the bot's own codes.
    if (chdir(cwd.c_str()) != 0) _exit(120);
    FILE* f = freopen(out.c_str(), "w", stdout);
    if (!f) _exit(121);
    setenv("TZ", "UTC", 1);
    std::vector<char*> argv;
    std::string bin = QZBOT_BINARY;
    argv.push_back(bin.data());
    // execv takes pointers to mutable characters, hence the copies; `bin` and `copy` must stay
    // alive and unchanged until the call, as argv points into them.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(bin.c_str(), argv.data());
    // Reached only when execv failed, since it does not return on success.
    _exit(122);
  }
  return c;
}

// The whole output is compared, not searched, which is what proves that no closing lines follow.
// The missing log file shows that the program ended before it opened its log.
TEST(QZBotBinary, MissingConfigFileEndsWithTwoAndNoClosingLines) {
  testing::TempDir dir;
  const auto out = dir.path() / "out.txt";
  Child c = start_bot({"-c", "absent.ini"}, out, dir.path().string());
  EXPECT_EQ(c.wait_code(std::chrono::seconds(30)), 2);
  EXPECT_EQ(testing::TempDir::read(out), "\nError - could not find config file 'absent.ini'!\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "qzbot.log"));
}

// The fixture starts at the present whole second, because the child is a process of its own and
// cannot share a clock held in this one. With no arguments it finds its configuration by the
// default name qzbot.ini in its working folder.
TEST(QZBotBinary, SigtermDuringTheRunEndsWithOneAndTheEpilogue) {
  BotFixture f(std::floor(std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count()));
  const auto ini = f.dir.write("qzbot.ini", f.ini_text({{"telegram", "use_telegram", "0"}}));
  const auto out = f.dir.path() / "out.txt";
  Child c = start_bot({}, out, f.dir.path().string());
  bool loaded = false;
  // Waits up to 600 times 50 ms, about 30 seconds. The signal must not come earlier: before the
  // bot has its handler in place, SIGTERM would simply kill it and wait_code would give -1.
  for (int i = 0; i < 600 && !loaded; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    loaded = testing::TempDir::read(out).find("all candles loaded") != std::string::npos;
  }
  ASSERT_TRUE(loaded) << testing::TempDir::read(out);
  kill(c.pid, SIGTERM);
  EXPECT_EQ(c.wait_code(std::chrono::seconds(30)), 1);
  const std::string text = testing::TempDir::read(out);
  EXPECT_NE(text.find("\nCaught CTRL-C, terminating all bot processes ...\nDone.\n"), std::string::npos) << text;
  EXPECT_NE(text.find("bot shutdown because of errors (exit code 1) ..."), std::string::npos) << text;
  EXPECT_NE(text.find("Last exit before OS: exitcode = 1\n"), std::string::npos) << text;
  const std::string log = testing::TempDir::read(f.dir.path() / "qzbot.log");
  EXPECT_NE(log.find("INFO: Stopping exchange modules ...\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace qz
