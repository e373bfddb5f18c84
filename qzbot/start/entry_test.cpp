#include "qzbot/start/entry.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string_view>
#include <thread>
#include <utility>

#include "qzbot/internal/order_store.h"
#include "qzbot/internal/settings.h"
#include "qzbot/orders/order_columns.h"
#include "qzbot/start/signals.h"
#include "qzhelper/exceptions.h"
#include "qzhelper/ini.h"
#include "qzhelper/strings.h"
#include "qzhelper/version.h"
#include "qzstrat_base/strategy_keys.h"
#include "testsupport/bot_fixture.h"
#include "testsupport/capture.h"
#include "testsupport/child_process.h"
#include "testsupport/ma3_check_fixture.h"
#include "testsupport/settings_page.h"
#include "testsupport/store_damage.h"
#include "testsupport/working_dir.h"

namespace qz {
namespace {

using testing::BotFixture;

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
  void SetUp() override { setenv("TZ", "UTC", 1); }
  int run(const std::string& ini, std::string* out) {
    const auto path = f.dir.write("bot.ini", ini);
    int code = -1;
    *out = testing::stdout_of([&] { code = qzbot_program({"qzbot", "-c", path.string()}, f.env()); });
    return code;
  }
  BotFixture f;
};

// Start-up failures: exit code 1 after the failure's lines, one wait and the
// closing lines. No trace is promised (none is written), and the syntax
// advice follows only a file that breaks the INI dialect.
TEST_F(EntryTest, StartUpFailuresEndWithCodeOne) {
  struct Case {
    std::vector<BotFixture::Change> changes;
    std::string message;
    std::vector<double> waits;
    bool at_load = false;  // refused with the file: the chat is never started
  };
  const std::string secrets = f.dir.write("missing-not.ini", "").string() + ".none";
  const std::vector<Case> cases = {
      // The missing secrets file first: one line that names it and says what
      // to do, one pause, and nothing about syntax or an exit request.
      {{{"common", "use_secrets", "1"}, {"common", "file_secrets", secrets}},
       "\nError - could not find secrets file '" + secrets + "' in folder '" + f.dir.path().string() +
           "' (key file_secrets of section [common] in '" + (f.dir.path() / "bot.ini").string() +
           "'): create it with the keys of your exchange and chat, or set use_secrets = 0 to run without "
           "one\n" +
           std::string(65, '-'),
       {5}},
      {{{"common", "botlog", "<none>"}}, "\nError in config '", {5}},
      {{{"common", "use_secrets", "yes"}}, "\nError in config '", {5}},
      // Refused with the file, before the chat or the exchange hear of the
      // bot: a strategy or section that is not there, an address that would
      // carry the key in clear, real trading without its keys.
      {{{"common", "strategy", "nope"}},
       "the configuration is refused (ConfigError)\nconfiguration: unknown strategy 'nope' in section "
       "[common] "
       "(known: quadreg, ma3)",
       {5},
       true},
      {{{"common", "strategy", "ma3"}}, "section [ma3] is missing", {5}, true},
      {{{"exchange", "", "<none>"}}, "section [exchange] is missing", {5}, true},
      {{{"exchange", "exchange", "binanse"}},
       "the bot cannot go on without your action (OperationalException)\nExchange binanse is not supported "
       "(supported: binance, kucoin)\n",
       {5},
       true},
      {{{"exchange", "apiurl", "http://exchange.example.com"}},
       "configuration: key 'apiurl' in section [exchange] is 'http://exchange.example.com': the API key "
       "would "
       "travel in clear",
       {5},
       true},
      {{{"common", "trademode", "real"}, {"exchange", "apikey", ""}},
       "configuration: real trade mode needs a value for 'apikey' in section [exchange]",
       {5},
       true},
      {{{"common", "trademode", "real"}, {"exchange", "apisecret", ""}},
       "configuration: real trade mode needs a value for 'apisecret' in section [exchange]",
       {5},
       true},
      // Settings the strategy cannot run with, named with key and value when
      // the file is read, before the chat or the exchange hear of the bot.
      {{{"quadreg", "sl_loss", "5"}},
       "section [quadreg]: setting 'sl_loss' = '5': a stop distance must be below 0",
       {5},
       true},
      {{{"quadreg", "sl_side_sl", "0"}}, "section [quadreg]: setting 'sl_side_sl' = '0'", {5}, true},
      {{{"quadreg", "sl_candlecount", "2"}}, "section [quadreg]: setting 'sl_candlecount' = '2'", {5}, true},
      {{{"quadreg", "len_short_min", "3"}}, "section [quadreg]: setting 'len_short_min' = '3'", {5}, true},
      {{{"quadreg", "bull_maxcoins", "2.5"}},
       "section [quadreg]: setting 'bull_maxcoins' = '2.5'",
       {5},
       true},
      {{{"quadreg", "bull_trend_min_r2", "nan"}},
       "section [quadreg]: setting 'bull_trend_min_r2' = 'nan': is not a finite number",
       {5},
       true},
      {{{"quadreg", "check_every4buy", "30m"}},
       "section [quadreg]: setting 'check_every4buy' = '30m': must be the same or bigger as candle_length",
       {5},
       true},
      // Numbers the bot reads outside its strategy's section.
      {{{"common", "dustlimit_usdt", "nan"}},
       "section [common]: setting 'dustlimit_usdt' = 'nan': is not a finite number; no setting can be nan or "
       "infinite\n",
       {5},
       true},
      {{{"common", "startbalance_usdt", "inf"}},
       "section [common]: setting 'startbalance_usdt' = 'inf': is not a finite number",
       {5},
       true},
      {{{"common", "volume_min", "-Infinity"}},
       "section [common]: setting 'volume_min' = '-Infinity'",
       {5},
       true},
      {{{"exchange", "maxspread", "NaN"}}, "section [exchange]: setting 'maxspread' = 'NaN'", {5}, true},
  };
  for (const auto& c : cases) {
    f.sleeper.calls.clear();
    const std::size_t sent_before = f.telegram.sent().size();
    const std::size_t asked_before = f.exchange.server().request_count();
    std::string out;
    EXPECT_EQ(run(f.ini_text(c.changes), &out), 1);
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    if (c.at_load) {
      EXPECT_EQ(out.find("Initializing Telegram"), std::string::npos) << out;
      EXPECT_EQ(f.telegram.sent().size(), sent_before) << c.message;
      EXPECT_EQ(f.exchange.server().request_count(), asked_before) << c.message;
    }
    EXPECT_EQ(f.sleeper.calls, c.waits) << out;
    for (const char* absent : {"check syntax", "failure's trace", "ExitRequest", "\nqz::"})
      EXPECT_EQ(out.find(absent), std::string::npos) << absent << "\n" << out;
    EXPECT_NE(out.find("bot shutdown because of errors (exit code 1) ...\n" + std::string(65, '-') +
                       "\n\n\nEnding main(): exitcode = 1\nLast exit before OS: exitcode = 1\n"),
              std::string::npos)
        << out;
  }
  // A configuration refused leaves no store and no lock behind (a start from
  // the wrong folder, say without its secrets file).
  EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "candles.db"));
  EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "candles.db.lock"));
  // A bad INI file.
  std::string out;
  EXPECT_EQ(run("[common\nbotlog = x\n", &out), 1);
  EXPECT_NE(out.find("bot.ini, line 1: entry before the first section header"), std::string::npos) << out;
  EXPECT_NE(out.find("check syntax"), std::string::npos) << out;
  // The log of a missing secrets file holds its line, not an exit request.
  f.dir.write("qzbot.log", "");
  run(f.ini_text({{"common", "use_secrets", "1"}, {"common", "file_secrets", secrets}}), &out);
  const std::string log = testing::TempDir::read(f.dir.path() / "qzbot.log");
  EXPECT_NE(log.find("ERROR: Error - could not find secrets file '" + secrets + "'"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("ExitRequest"), std::string::npos) << log;
}

// A failure of the start after the file's checks (here a first check hour
// that does not read as one) is said on the console too, not in the log only.
TEST_F(EntryTest, AFailureOfTheStartIsSaidOnTheConsoleToo) {
  std::string out;
  EXPECT_EQ(run(f.ini_text({{"common", "strat_firststratcheck", "8.5h"}}), &out), 1);
  EXPECT_NE(out.find("invalid literal for int() with base 10: '8.5' (setting 'strat_firststratcheck')\n" +
                     std::string(65, '-') + "\nbot shutdown because of errors (exit code 1) ..."),
            std::string::npos)
      << out;
}

// A key the strategy needs, missing or misspelt, is refused with the file in
// the backtester's words, before the chat is started: without it the bot
// would run with its stop-loss failing at every check, or die at its first.
// Every key of both of the bot's strategies.
TEST_F(EntryTest, AMissingStrategyKeyIsRefusedAtLoad) {
  const auto path = (f.dir.path() / "bot.ini").string();
  auto refused = [&](const std::vector<BotFixture::Change>& changes, const std::string& message) {
    const std::size_t sent_before = f.telegram.sent().size();
    std::string out;
    EXPECT_EQ(run(f.ini_text(changes), &out), 1);
    EXPECT_NE(out.find(message), std::string::npos) << out;
    EXPECT_EQ(out.find("Initializing Telegram"), std::string::npos) << out;
    EXPECT_EQ(f.telegram.sent().size(), sent_before);
  };
  const std::string needs = "', which the strategy needs.";
  // The misspelt key is named; a needed key near the missing one is not.
  refused({{"quadreg", "sl_usage", "<none>"}, {"quadreg", "sl_usag", "yes"}},
          "section [quadreg] of '" + path + "' misses the key 'sl_usage" + needs +
              " The section has 'sl_usag' - a misspelling of it?\n");
  refused({{"quadreg", "len_min", "<none>"}}, "misses the key 'len_min" + needs + "\n");

  std::vector<BotFixture::Change> ma3 = {{"common", "strategy", "ma3"}};
  IniSection ma3_section;
  // The check fixture's section with the stop-loss's keys and `reinvest`:
  // one the bot can run.
  StratConfig ma3_config = testing::ma3_check_config();
  const std::pair<const char*, const char*> more[] = {{"sl_skipcandles", "0"},
                                                      {"sl_factor", "1.5"},
                                                      {"sl_side_sl", "-3"},
                                                      {"sl_side_tp", "10"},
                                                      {"reinvest", "0.5"}};
  for (const auto& [key, value] : more) ma3_config.insert_or_assign(key, Value(value));
  for (const auto& [key, value] : ma3_config) {
    ma3.emplace_back("ma3", key, value.to_text());
    ma3_section.insert_or_assign(key, value.to_text());
  }
  const auto incomplete = missing_strategy_key(ma3_section, "ma3", path);
  ASSERT_FALSE(incomplete.has_value()) << *incomplete;
  for (const auto& [strategy, complete] :
       std::vector<std::pair<std::string, std::vector<BotFixture::Change>>>{{"quadreg", {}}, {"ma3", ma3}}) {
    for (const std::string& key : required_strategy_keys(strategy)) {
      SCOPED_TRACE(strategy + ": " + key);
      std::vector<BotFixture::Change> changes = complete;
      changes.emplace_back(strategy, key, "<none>");
      refused(changes, "\nsection [" + strategy + "] of '" + path + "' misses the key '" + key + needs);
    }
  }
}

// A key the bot needs, in any of its sections, missing or misspelt, is
// refused with the file and its near miss before anything is made: no store,
// no lock, no log, no word to the chat (the bot made them, said [STARTUP],
// then stopped with the reason in its log only). A needed key near the
// missing one is no misspelling; the pass phrase is needed by KuCoin only.
TEST_F(EntryTest, AMisspeltKeyOfAnySectionIsRefusedBeforeAnythingIsMade) {
  const auto path = (f.dir.path() / "bot.ini").string();
  const std::string needs = "', which the bot needs.";
  struct Case {
    std::string section, key, misspelt;  // misspelt: "" when the key is only left out
    std::string near;                    // the near miss named, "" for none
  };
  const Case cases[] = {
      {"common", "dustlimit_usdt", "dustlimt_usdt", "dustlimt_usdt"},
      {"common", "botlog", "bot_log", "bot_log"},
      {"common", "startbalance_usdt", "startbalance_usd", "startbalance_usd"},
      {"common", "strategy", "", ""},
      {"telegram", "telegram.chatid", "telegram.chat_id", "telegram.chat_id"},
      {"telegram", "use_telegram", "", ""},
      {"exchange", "whitelist", "whitelst", "whitelst"},
      {"exchange", "waittime", "wait_time", "wait_time"},
      {"exchange", "cryptocompare_key", "", ""},
      {"database", "dbfile", "db_file", "db_file"},
      {"debug", "debug_qzpairs", "debug_qzpair", "debug_qzpair"},
  };
  const std::size_t asked_before = f.exchange.server().request_count();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section + ": " + c.key);
    std::vector<BotFixture::Change> changes = {{c.section, c.key, "<none>"}};
    if (!c.misspelt.empty()) changes.emplace_back(c.section, c.misspelt, "x");
    std::string out;
    bot::request_stop();  // a bot that gets past its load ends at once
    EXPECT_EQ(run(f.ini_text(changes), &out), 1);
    EXPECT_TRUE(bot::take_signal()) << "the bot started";
    std::string text = "section [" + c.section + "] of '" + path + "' misses the key '" + c.key + needs;
    text += c.near.empty() ? "\n" : " The section has '" + c.near + "' - a misspelling of it?\n";
    EXPECT_NE(out.find(text), std::string::npos) << out;
    EXPECT_NE(out.find("\nError in config '" + path + "' ...\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Initializing Telegram"), std::string::npos) << out;
    EXPECT_TRUE(f.telegram.sent().empty());
    EXPECT_EQ(f.exchange.server().request_count(), asked_before);
    for (const char* made : {"candles.db", "candles.db.lock", "qzbot.log"})
      EXPECT_FALSE(std::filesystem::exists(f.dir.path() / made)) << made;
  }
  std::string out;
  EXPECT_EQ(run(f.ini_text({{"exchange", "exchange", "kucoin"}}), &out), 1);
  EXPECT_NE(out.find("section [exchange] of '" + path + "' misses the key 'apipassphrase" + needs),
            std::string::npos)
      << out;
  EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "candles.db"));
}

// A section the bot needs that is missing is refused with the file, before
// the chat is started, and a misspelt one is named with the name it most
// likely means.
TEST_F(EntryTest, AMissingSectionIsRefusedAtLoadWithTheNearestName) {
  const auto path = (f.dir.path() / "bot.ini").string();
  struct Case {
    std::string from, to;
    std::string message;
  };
  const Case cases[] = {
      {"[quadreg]", "[quadrge]",
       "configuration '" + path +
           "': section [quadreg] is missing: it holds the settings of the strategy 'quadreg' that [common] "
           "names. The file has [quadrge] - did you mean [quadreg]?\n"},
      {"[database]", "[Database]",
       "configuration '" + path +
           "': section [database] is missing. The file has [Database] - did you mean "
           "[database]?\n"},
      {"[debug]", "[other]", "configuration '" + path + "': section [debug] is missing\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    std::string ini = f.ini_text();
    ini.replace(ini.find(c.from), c.from.size(), c.to);
    std::string out;
    EXPECT_EQ(run(ini, &out), 1);
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_EQ(out.find("Initializing Telegram"), std::string::npos) << out;
    EXPECT_TRUE(f.telegram.sent().empty());
  }
}

// A missing configuration file: its message, the pause and code 2, before
// any log file or closing line. The message names the folder and the one
// form the command line takes; an option read as the file's name is said to
// be that, and words before "-c" are said to be ignored.
TEST_F(EntryTest, MissingConfigFilePausesAndEndsWithTwo) {
  testing::ScopedWorkingDir cwd(f.dir.path());
  const std::string folder = std::filesystem::current_path().string();
  const std::string not_found = "' in folder '" + folder + "'! Start the bot with: qzbot -c FILE\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"qzbot", "-c", "--verbose"},
       "\nError - '--verbose' was read as the configuration file's name: qzbot takes only -c FILE\n"},
      {{"qzbot", "-v"},
       "'-v' was ignored: qzbot takes only -c FILE\n\nError - could not find config file 'qzbot.ini" +
           not_found},
      {{"qzbot", "run", "-c", "absent.ini"},
       "'run' was ignored: qzbot takes only -c FILE\n\nError - could not find config file 'absent.ini" +
           not_found},
      {{"qzbot", "-c", "absent.ini"}, "\nError - could not find config file 'absent.ini" + not_found},
      {{"qzbot", "-c", "sub/absent.ini"},
       "\nError - could not find config file 'sub/absent.ini' in folder '" + folder +
           "/sub'! Start the bot with: qzbot -c FILE\n"},
      {{"qzbot", "-c", ""},
       "\nError - the configuration file's name after -c is empty: start qzbot -c FILE\n"},
  };
  for (const Case& c : cases) {
    f.sleeper.calls.clear();
    int code = -1;
    const std::string out = testing::stdout_of([&] { code = qzbot_program(c.args, f.env()); });
    EXPECT_EQ(code, 2) << c.args.back();
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(f.sleeper.calls, (std::vector<double>{5}));
  }
}

// A help word never starts the bot, wherever it stands and whatever the
// folder holds (a qzbot.ini with trademode = real would trade live): the
// usage, status 0, no pause, no log file and not a word to the chat.
TEST_F(EntryTest, AHelpWordPrintsTheUsageAndStartsNothing) {
  testing::ScopedWorkingDir cwd(f.dir.path());
  f.dir.write("qzbot.ini", f.ini_text({{"common", "trademode", "real"}}));
  const std::vector<std::vector<std::string>> cases = {{"qzbot", "-h"},
                                                       {"qzbot", "--help"},
                                                       {"qzbot", "-c", "qzbot.ini", "--help"},
                                                       {"qzbot", "-c", "-h"},
                                                       {"qzbot", "run", "-h", "-c", "qzbot.ini"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(join(args, " "));
    f.sleeper.calls.clear();
    // A bot that started all the same ends at its first wait.
    bot::request_planned_end();
    int code = -1;
    const std::string out = testing::stdout_of([&] { code = qzbot_program(args, f.env()); });
    bot::take_planned_end();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out.rfind("usage: qzbot [-c FILE]\n", 0), 0u) << out;
    EXPECT_NE(out.find("-h, --help"), std::string::npos) << out;
    EXPECT_NE(out.find("  qzbot V0.8.0, build " + build_version() + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("ignored"), std::string::npos) << out;
    EXPECT_TRUE(f.sleeper.calls.empty());
  }
  EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "qzbot.log"));
  EXPECT_TRUE(f.telegram.sent().empty());
}

// --version names the build's commit and starts nothing; the start names it
// too, so an upgrade or a rollback is confirmed from the start's lines.
TEST_F(EntryTest, TheVersionNamesTheBuildsCommit) {
  testing::ScopedWorkingDir cwd(f.dir.path());
  f.dir.write("qzbot.ini", f.ini_text({{"common", "trademode", "real"}}));
  EXPECT_FALSE(build_version().empty());
  int code = -1;
  const std::string out = testing::stdout_of([&] { code = qzbot_program({"qzbot", "--version"}, f.env()); });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, "qzbot V0.8.0, build " + build_version() + "\n");
  EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "qzbot.log"));
  EXPECT_TRUE(f.telegram.sent().empty());
}

// A loopback port nothing listens on: what an exchange looks like offline.
// The port stays bound (never listening) while the object lives, so a
// connection is refused and no server of a test running beside this one can
// be given the same port.
class ClosedPort {
 public:
  ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      port_ = ntohs(addr.sin_port);
  }
  ~ClosedPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_;
  int port_ = -1;
};

// An exchange that does not answer at the start: the end says it cannot be
// reached (no network?), and in paper mode that paper mode reads live prices.
TEST_F(EntryTest, AnExchangeThatCannotBeReachedIsSaidSoAndPaperModeNeedsIt) {
  const ClosedPort closed;
  ASSERT_GT(closed.port(), 0);
  const std::string url = closed.url();
  struct Case {
    const char* trademode;
    bool paper_note;
  };
  for (const Case& c : {Case{"paper", true}, Case{"real", false}}) {
    std::string out;
    EXPECT_EQ(run(f.ini_text({{"common", "trademode", c.trademode}, {"exchange", "apiurl", url}}), &out), 1);
    EXPECT_NE(out.find("the exchange 'binance' cannot be reached (no network?): "), std::string::npos) << out;
    EXPECT_NE(
        out.find("\nthe exchange could not be reached (NetworkError)\nthe exchange 'binance' cannot be"),
        std::string::npos)
        << out;
    EXPECT_EQ(out.find("Paper mode needs the network too: it reads the exchange's live prices") !=
                  std::string::npos,
              c.paper_note)
        << out;
    EXPECT_NE(out.find("\nError while initializing the bot ..."), std::string::npos) << out;
  }
}

// Ctrl-C or SIGTERM (as the signal handler records it) while the start waits
// between its tries to load the markets ends the bot as a stop during a run
// does: "Caught CTRL-C", the [SHUTDOWN] message after the start-up one,
// status 1 and the closing lines; no further try, and no pause or words of a
// failed start.
TEST_F(EntryTest, AStopDuringTheStartsTriesEndsTheBotAsAStopDoes) {
  const ClosedPort closed;
  ASSERT_GT(closed.port(), 0);
  const std::size_t before = f.telegram.sent().size();
  std::string out;
  bot::request_stop();
  EXPECT_EQ(run(f.ini_text({{"exchange", "apiurl", closed.url()}}), &out), 1);
  EXPECT_FALSE(bot::stop_pending());
  EXPECT_NE(out.find("try 1 of 3, next in 10.0 seconds ...\n\nCaught CTRL-C, terminating all bot processes "
                     "...\nDone.\n"),
            std::string::npos)
      << out;
  for (const char* absent :
       {"try 2 of 3", "Error while initializing", "cannot be reached", "failure's trace"})
    EXPECT_EQ(out.find(absent), std::string::npos) << absent << "\n" << out;
  EXPECT_NE(out.find("bot shutdown because of errors (exit code 1) ...\n" + std::string(65, '-') +
                     "\n\n\nEnding main(): exitcode = 1\nLast exit before OS: exitcode = 1\n"),
            std::string::npos)
      << out;
  EXPECT_TRUE(f.sleeper.calls.empty());
  ASSERT_TRUE(f.telegram.wait_sent(before + 2));
  const auto sent = f.telegram.sent();
  EXPECT_EQ(sent[before].text, "Corvane (V0.8.0) [PAPER]  -  [STARTUP]\nstartup");
  EXPECT_EQ(sent.back().text, "Corvane (V0.8.0) [PAPER]  -  [SHUTDOWN]\nshutdown");
}

// The start names its store and its log with their full paths, and says when
// the store is new: a bot started from another folder by mistake (a fresh
// paper account, or an empty store beside one already trading) is seen at
// once. On the console and in the log.
TEST_F(EntryTest, TheStartNamesTheStoreAndTheLogAndANewStore) {
  testing::ScopedWorkingDir cwd(f.dir.path());
  const std::string folder = std::filesystem::current_path().string();
  const std::string ini = f.ini_text({{"database", "dbfile", "fresh.db"}, {"common", "botlog", "./bot.log"}});
  const std::string store = "store: " + folder + "/fresh.db\n", log = "log: " + folder + "/bot.log\n",
                    fresh = "new store: " + folder +
                            "/fresh.db - no positions, orders or paper account carried over\n";
  for (const bool is_new : {true, false}) {
    SCOPED_TRACE(is_new);
    std::string out;
    const std::size_t sent = f.telegram.sent().size();
    bot::request_stop();
    EXPECT_EQ(run(ini, &out), 1);
    EXPECT_NE(out.find(store + log), std::string::npos) << out;
    EXPECT_EQ(out.find(fresh) != std::string::npos, is_new) << out;
    EXPECT_NE(out.find("all candles loaded"), std::string::npos) << out;
    // The chat hears of a new store too, once the bot has started on it.
    ASSERT_TRUE(f.telegram.wait_sent(sent + 2));
    const auto msgs = f.telegram.sent();
    int told = 0;
    for (std::size_t i = sent; i < msgs.size(); ++i)
      told += msgs[i].text == "Corvane (V0.8.0) [PAPER]  -  [INFO]\n" + fresh.substr(0, fresh.size() - 1);
    EXPECT_EQ(told, is_new ? 1 : 0);
  }
  const std::string logged = testing::TempDir::read(f.dir.path() / "bot.log");
  for (const std::string& line : {store, log, fresh})
    EXPECT_NE(logged.find(": " + line), std::string::npos) << line << logged;
}

// A store that is damaged, or that lost its tables while the folder shows
// that a bot ran there (its equity rows, its log's runs), is refused at the
// start by name, with what to do: status 1, the refusal on the console, in
// the log and as the chat's only message (no [STARTUP]: the exchange and
// the chat hear nothing else of the bot), and the store left as it was.
TEST_F(EntryTest, ADamagedOrEmptiedStoreIsRefusedBeforeAnythingReadsIt) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> spoil;
    std::string refusal;
  };
  const std::string store = (f.dir.path() / "candles.db").string();
  const std::vector<Case> cases = {
      {"damaged", [](const std::string& db) { testing::damage_table(db, "orders"); },
       "Error - the store '" + store + "' is damaged ("},
      {"emptied",
       [](const std::string& db) {
         // What SQLite's .restore of a backup that is not there leaves.
         std::filesystem::remove(db);
         sqlite3* con = nullptr;
         sqlite3_open(db.c_str(), &con);
         sqlite3_exec(con, "CREATE TABLE t(x); DROP TABLE t", nullptr, nullptr, nullptr);
         sqlite3_close(con);
       },
       "Error - the store '" + store + "' holds no tables, but a bot lived beside it (the equity file '"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    bot::request_stop();
    ASSERT_EQ(run(f.ini_text(), &out), 1);  // a run that leaves its traces
    c.spoil(store);
    const std::string before = testing::TempDir::read(store);
    const std::size_t sent = f.telegram.sent().size();
    EXPECT_EQ(run(f.ini_text(), &out), 1);
    EXPECT_NE(out.find("\n" + c.refusal), std::string::npos) << out;
    EXPECT_NE(out.find("restore-store.sh " + store + " BACKUP (docs/going-live.md, section 9)"),
              std::string::npos)
        << out;
    for (const char* absent : {"new store", "QZBot V", "Initializing"})
      EXPECT_EQ(out.find(absent), std::string::npos) << absent << "\n" << out;
    EXPECT_EQ(testing::TempDir::read(store), before);
    ASSERT_TRUE(f.telegram.wait_sent(sent + 1));
    const auto msgs = f.telegram.sent();
    ASSERT_EQ(msgs.size(), sent + 1);
    EXPECT_EQ(msgs.back().text.rfind("Corvane (V0.8.0) [PAPER]  -  [WARN]\n" + c.refusal, 0), 0u)
        << msgs.back().text;
    const std::string log = testing::TempDir::read(f.dir.path() / "qzbot.log");
    EXPECT_NE(log.find("ERROR: " + c.refusal), std::string::npos) << log;
    std::filesystem::remove(store);
    std::filesystem::remove(store + "-wal");
  }
}

// A full run in-process: with use_secrets 0 no secrets file is looked for; a
// stop (as a signal sets it) ends the run at the first poll.
TEST_F(EntryTest, UseSecretsZeroRunsAndAStopEndsTheRun) {
  std::string out;
  bot::request_stop();
  const int code =
      run(f.ini_text({{"common", "use_secrets", "0"}, {"common", "file_secrets", "/nonexistent"}}), &out);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out.find("could not find secrets file"), std::string::npos);
  EXPECT_NE(out.find("Corvane (V0.8.0) [PAPER]  -  all candles loaded"), std::string::npos) << out;
  EXPECT_NE(out.find("\nCaught CTRL-C, terminating all bot processes ...\nDone.\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("telegram notice: bot stopped via CTRL-C"), std::string::npos) << out;
  // The end of the loop in words, not the bare name of the stop.
  EXPECT_NE(out.find("\nthe stop ended the run (BotStopped)\nthe bot was stopped\n"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("\nBotStopped\n"), std::string::npos) << out;
  ASSERT_TRUE(f.telegram.wait_sent(4));
  EXPECT_EQ(f.telegram.sent().back().text, "Corvane (V0.8.0) [PAPER]  -  [SHUTDOWN]\nshutdown");
}

// A sound configuration whose secrets file is "secrets.ini" merges without a
// word; only a secrets file that group or others may read is named, once on
// the console and once in the log, with its mode.
TEST_F(EntryTest, SecretsFileMergesQuietlyAndIsNamedWhenOthersCanReadIt) {
  testing::ScopedWorkingDir cwd(f.dir.path());
  const auto secrets = f.dir.write("secrets.ini", "[common]\nsecret_apikey = K3y\nsecret_apisecret = S3c\n");
  const std::string ini = f.ini_text({{"common", "use_secrets", "1"},
                                      {"common", "file_secrets", "secrets.ini"},
                                      {"exchange", "apikey", "secret_apikey"},
                                      {"exchange", "apisecret", "secret_apisecret"}});
  const std::string warning =
      "WARNING: the secrets file 'secrets.ini' can be read by group or others (mode 0644); "
      "make it private with 'chmod 600 secrets.ini'";
  auto count = [](const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  for (const mode_t mode : {0600, 0644}) {
    ASSERT_EQ(::chmod(secrets.c_str(), mode), 0);
    std::string out;
    bot::request_stop();
    EXPECT_EQ(run(ini, &out), 1);
    EXPECT_EQ(out.find("cfg_mergesecrets"), std::string::npos) << out;
    EXPECT_NE(out.find("all candles loaded"), std::string::npos) << out;
    EXPECT_EQ(count(out, warning), mode == 0644 ? 1 : 0) << out;
  }
  EXPECT_EQ(count(testing::TempDir::read(f.dir.path() / "qzbot.log"), warning), 1);
}

// A store with a second name (a hard link) is said at the start, on the
// console and in the log: its newest writes wait beside the name it is
// opened by, so a start by the other name would not see them.
TEST_F(EntryTest, AStoreWithAHardLinkIsNamedAtTheStart) {
  const std::string db = (f.dir.path() / "candles.db").string();
  f.dir.write("candles.db", "");
  std::filesystem::create_hard_link(db, f.dir.path() / "copy.db");
  std::string out;
  bot::request_stop();
  EXPECT_EQ(run(f.ini_text(), &out), 1);
  const std::string warning =
      "WARNING: the store '" + db +
      "' has 2 names (hard links): start the bot by this one only - its newest writes "
      "wait in '" +
      db + "-wal' beside it until they are moved into the store";
  EXPECT_NE(out.find(warning), std::string::npos) << out;
  EXPECT_NE(testing::TempDir::read(f.dir.path() / "qzbot.log").find(warning), std::string::npos);
}

// A store of an older version (no write-ahead log) that another program
// reads at the start (a backup): the start says that it keeps its mode and
// what that holds back, on the console and in the log, and runs on; the next
// start, with the store free, switches it and says nothing.
TEST_F(EntryTest, AStoreAnotherProgramHoldsAtTheStartIsNamedAndSwitchedAtTheNext) {
  const std::string db = (f.dir.path() / "candles.db").string();
  {
    IniSection section{{"dbfile", db}};
    QZDatabase older(section, bot::order_columns());
    older.db_close();
  }
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &reader), SQLITE_OK);
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(reader, sqlite3_close);
  const auto sql = [&](const char* text) {
    EXPECT_EQ(sqlite3_exec(reader, text, nullptr, nullptr, nullptr), SQLITE_OK) << text;
  };
  // The file's mode, as a connection opened now finds it.
  const auto journal_mode = [&] {
    sqlite3* look = nullptr;
    EXPECT_EQ(sqlite3_open(db.c_str(), &look), SQLITE_OK);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> close_look(look, sqlite3_close);
    std::string mode;
    sqlite3_exec(
        look, "PRAGMA journal_mode",
        [](void* out, int, char** values, char**) {
          *static_cast<std::string*>(out) = values[0] ? values[0] : "";
          return 0;
        },
        &mode, nullptr);
    return mode;
  };
  sql("PRAGMA journal_mode=DELETE");
  sql("BEGIN");
  sql("SELECT count(*) FROM candles_1h");
  const std::string warning =
      "the store keeps its journal mode 'delete': database is locked - a program that reads the store holds "
      "the bot's writes back while it reads; the next start switches it to a write-ahead log";
  f.store_busy_ms = 10;
  const auto ini = f.dir.write("bot.ini", f.ini_text());
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held);
    BotEnvironment env = f.env();
    // The program lets go once the bot has opened its store.
    if (held) {
      env.order_store = [&](QZDatabase& store) -> std::unique_ptr<OrderStore> {
        sql("COMMIT");
        return std::make_unique<bot::DatabaseOrderStore>(store);
      };
    }
    bot::request_stop();
    int code = -1;
    const std::string out = testing::stdout_of([&] {
      code = qzbot_program({"qzbot", "-c", ini.string()}, env);
    });
    EXPECT_EQ(code, 1);
    EXPECT_EQ(out.find("Warn - " + warning + "\n") != std::string::npos, held) << out;
    EXPECT_NE(out.find("all candles loaded"), std::string::npos) << out;
    EXPECT_EQ(journal_mode(), held ? "delete" : "wal");
  }
  const std::string log = testing::TempDir::read(f.dir.path() / "qzbot.log");
  EXPECT_NE(log.find("WARNING: " + warning + "\n"), std::string::npos) << log;
}

// A placeholder the secrets file does not resolve, in a value the run uses as
// a key or token, ends the start before anything is sent: exit code 1, the
// merge's own three lines, and a line naming section, key and secrets file.
// The pass phrase is used on KuCoin only.
TEST_F(EntryTest, AMissingSecretOfTheExchangeOrTheChatEndsTheStart) {
  struct Case {
    std::string mode, exchange, key, placeholder;
    std::string section;  // empty: the run starts
  };
  const std::vector<Case> cases = {
      {"real", "binance", "apikey", "secret_apikey", "exchange"},
      {"paper", "binance", "apikey", "secret_apikey", "exchange"},
      {"real", "binance", "apisecret", "secret_apisecret", "exchange"},
      {"paper", "binance", "apisecret", "secret_apisecret", "exchange"},
      {"real", "kucoin", "apipassphrase", "secret_pass", "exchange"},
      {"paper", "kucoin", "apipassphrase", "secret_pass", "exchange"},
      {"real", "binance", "telegram.bottoken", "secret_token", "telegram"},
      {"paper", "binance", "telegram.bottoken", "secret_token", "telegram"},
      {"paper", "binance", "apipassphrase", "secret_pass", ""},
  };
  const std::vector<std::pair<std::string, std::string>> all = {{"secret_apikey", "K3y-Value-4711"},
                                                                {"secret_apisecret", "S3cret-Value-0815"},
                                                                {"secret_pass", "Pa55-Value-42"},
                                                                {"secret_token", f.telegram.token()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + " " + c.exchange + " " + c.key);
    std::string text = "[common]\n";
    for (const auto& [name, value] : all)
      if (name != c.placeholder) text += name + " = " + value + "\n";
    const auto secrets = f.dir.write("secrets.ini", text);
    ASSERT_EQ(::chmod(secrets.c_str(), 0600), 0);
    const std::string ini = f.ini_text({{"common", "trademode", c.mode},
                                        {"common", "use_secrets", "1"},
                                        {"common", "file_secrets", secrets.string()},
                                        {"exchange", "exchange", c.exchange},
                                        {"exchange", "apikey", "secret_apikey"},
                                        {"exchange", "apisecret", "secret_apisecret"},
                                        {"exchange", "apipassphrase", "secret_pass"},
                                        {"telegram", "telegram.bottoken", "secret_token"}});
    const std::size_t sent_before = f.telegram.sent().size();
    std::string out;
    // A run that starts ends at its first poll.
    bot::request_stop();
    EXPECT_EQ(run(ini, &out), 1);
    bot::take_signal();
    EXPECT_NE(
        out.find("cfg_mergesecrets(): exception\na key is missing (KeyError)\n'" + c.placeholder + "'\n"),
        std::string::npos)
        << out;
    if (c.section.empty()) {
      EXPECT_NE(out.find("all candles loaded"), std::string::npos) << out;
      continue;
    }
    EXPECT_NE(out.find("configuration: section [" + c.section + "], key '" + c.key + "': the secrets file '" +
                       secrets.string() + "' has no '" + c.placeholder + "' in its section [common]\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\nError in config '"), std::string::npos) << out;
    EXPECT_EQ(out.find("Initializing Telegram"), std::string::npos) << out;
    EXPECT_EQ(f.telegram.sent().size(), sent_before);
    for (const auto& [name, value] : all) EXPECT_EQ(out.find(value), std::string::npos) << name;
  }
}

// A planned end (the demo's end of simulated time) shuts the bot down as
// /shutdown does, exit code 0, without a signal's lines. With a chat view
// each message is shown once, as sent, and the console leaves out its own
// copies of them (the "Sent telegram message" lines, the account text, the
// checks' lines that the chat gets).
TEST_F(EntryTest, APlannedEndWithAChatViewShowsEachMessageOnceAndEndsAsAnEnd) {
  std::vector<std::string> shown;
  BotEnvironment env = f.env();
  env.chat_view = [&shown](const std::string& sent) { shown.push_back(sent); };
  const auto path = f.dir.write("bot.ini", f.ini_text({{"common", "strat_startupcheck", "yes"}}));
  bot::request_planned_end();
  int code = -1;
  const std::string out = testing::stdout_of([&] {
    code = qzbot_program({"qzbot", "-c", path.string()}, env);
  });
  EXPECT_EQ(code, 0) << out;
  std::vector<std::string> sent;
  for (const auto& m : f.telegram.sent()) sent.push_back(m.text);
  EXPECT_EQ(shown, sent);
  ASSERT_GE(shown.size(), 4u);
  EXPECT_EQ(shown.back(), "Corvane (V0.8.0) [PAPER]  -  [SHUTDOWN]\nshutdown");
  for (const char* absent : {"Sent telegram message", "<b>", "checked strategy", "Caught CTRL-C",
                             "telegram notice", "BotStopped", "failure's trace"})
    EXPECT_EQ(out.find(absent), std::string::npos) << absent << "\n" << out;
  EXPECT_NE(out.find("all candles loaded"), std::string::npos) << out;
  EXPECT_NE(out.find("bot shutdown ...\n"), std::string::npos) << out;
  EXPECT_EQ(testing::TempDir::read(f.dir.path() / "qzbot.log").find("caught an exception"),
            std::string::npos);
}

// Keys nothing reads and yes/no switches that read as no are named once, on
// the console and in the log, as the file is loaded; the bot then runs on
// what it read. Placeholders of the secrets file are not judged (nor shown),
// and DEFAULT's keys are no stray keys of the sections that inherit them.
TEST_F(EntryTest, SettingsNothingReadsAndSwitchesThatReadAsNoAreNamedAtLoad) {
  const std::string ini =
      "[DEFAULT]\nowner = me\n" + f.ini_text({{"common", "strat_startupchek", "yes"},
                                              {"quadreg", "sl_usage", "true"},
                                              {"quadreg", "show_statuseachcandle", "Yes"},
                                              {"telegram", "use_uc_symbols", "secret_flag"},
                                              {"debug", "debug_qzstrat_ma3", "0"}});
  const std::vector<std::string> warnings = {
      "unknown setting 'strat_startupchek' in [common] (did you mean 'strat_startupcheck'?)",
      "unknown setting 'debug_qzstrat_ma3' in [debug]", "sl_usage = 'true' reads as no: the stop-loss is off",
      "show_statuseachcandle = 'Yes' reads as no"};
  std::string out;
  bot::request_stop();
  EXPECT_EQ(run(ini, &out), 1);
  std::string printed;
  for (const std::string& w : warnings) printed += "WARNING: " + w + "\n";
  EXPECT_NE(out.find(printed), std::string::npos) << out;
  EXPECT_EQ(out.find(printed), out.rfind(printed)) << "once: " << out;
  EXPECT_NE(out.find("all candles loaded"), std::string::npos) << out;
  EXPECT_NE(out.find("showing status each candle: False"), std::string::npos) << out;
  const std::string log = testing::TempDir::read(f.dir.path() / "qzbot.log");
  for (const std::string& w : warnings) EXPECT_NE(log.find("WARNING: " + w + "\n"), std::string::npos) << log;
  EXPECT_EQ(out.find("secret_flag"), std::string::npos) << out;
}

// A switch that guards money read as off by a value other than its two words
// is named at start with what it means, on the console and in the log as the
// file is read, and in the chat right after the start-up message; the
// settings' own rules stay (exactly "real", exactly "yes"). Sound words send
// no such message.
TEST_F(EntryTest, AMoneySwitchReadAsOffIsNamedOnTheConsoleAndInTheChat) {
  struct Case {
    std::vector<BotFixture::Change> changes;
    std::vector<std::string> named;
    const char* name;  // the bot's display name: paper or real as the rules read it
  };
  const Case cases[] = {
      {{{"common", "trademode", "Real"}, {"quadreg", "sl_usage", "true"}, {"quadreg", "sl_useatr", "Yes"}},
       {"trademode = 'Real' reads as paper: orders are booked on paper, none goes to the exchange",
        "sl_usage = 'true' reads as no: the stop-loss is off",
        "sl_useatr = 'Yes' reads as no: the stop distances are in percent, not in average true ranges"},
       "Corvane (V0.8.0) [PAPER]"},
      {{{"common", "trademode", "paper"}, {"quadreg", "sl_usage", "no"}, {"quadreg", "sl_useatr", "no"}},
       {},
       "Corvane (V0.8.0) [PAPER]"},
      {{{"common", "trademode", "real"}, {"quadreg", "sl_usage", "<b>on</b>"}},
       {"sl_usage = '&lt;b&gt;on&lt;/b&gt;' reads as no: the stop-loss is off"},
       "Corvane (V0.8.0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = f.telegram.sent().size();
    std::string out;
    bot::request_stop();
    EXPECT_EQ(run(f.ini_text(c.changes), &out), 1);
    const std::string log = testing::TempDir::read(f.dir.path() / "qzbot.log");
    for (const std::string& text : c.named) {
      const std::string printed = replace_all(replace_all(text, "&lt;", "<"), "&gt;", ">");
      EXPECT_NE(out.find("WARNING: " + printed + "\n"), std::string::npos) << out;
      EXPECT_NE(log.find("WARNING: " + printed + "\n"), std::string::npos) << log;
    }
    ASSERT_TRUE(f.telegram.wait_sent(before + 2));
    const auto all = f.telegram.sent();
    const std::vector<qz::sim::SentMessage> sent(all.begin() + static_cast<std::ptrdiff_t>(before),
                                                 all.end());
    EXPECT_EQ(sent[0].text, std::string(c.name) + "  -  [STARTUP]\nstartup");
    if (c.named.empty()) {
      for (const auto& m : sent) EXPECT_EQ(m.text.find("reads as"), std::string::npos) << m.text;
    } else {
      EXPECT_EQ(sent[1].text, std::string(c.name) + "  -  [WARN]\n" + join(c.named, "\n"));
    }
  }
}

// Every key of the bot's sample configuration and of the test bot's is read.
TEST(BotSettings, TheSampleAndTheTestBotReadEveryKeyTheyHold) {
  BotFixture f;
  for (const std::string& ini :
       {testing::TempDir::read(std::filesystem::path(QZ_SOURCE_DIR) / "sample/qzbot-demo.ini"),
        f.ini_text()}) {
    std::vector<std::string> default_keys;
    const IniConfig config = read_ini_string(ini, "bot.ini", &default_keys);
    EXPECT_TRUE(settings_warnings(config, default_keys, bot::known_settings(config)).empty())
        << join(settings_warnings(config, default_keys, bot::known_settings(config)), "\n");
  }
}

// The settings page names every key the bot reads, with either strategy, and
// its tables of the bot's sections name no key the bot does not read.
TEST(BotSettings, TheSettingsPageNamesEveryKeyTheBotReads) {
  const testing::SettingsPage page(std::filesystem::path(QZ_SOURCE_DIR) / "docs/configuration.md");
  std::map<std::string, KnownSettings> known;
  for (const char* strategy : {"quadreg", "ma3"})
    known[strategy] =
        bot::known_settings(read_ini_string(std::string("[common]\nstrategy = ") + strategy, "bot.ini"));
  EXPECT_EQ(page.gaps("The bot's file", known), "");
}

TEST(CoreDumps, TheProgramSwitchesThemOff) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    forbid_core_dumps();
    rlimit core{};
    const bool off = ::getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur == 0 && core.rlim_max == 0;
    _exit(off && ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// No secret value reaches the console, the log or the chat, also when
// start-up fails on a merged value and every debug level is 7.
TEST_F(EntryTest, SecretsNeverShowInOutputLogOrChat) {
  const auto secrets = f.dir.write("secrets.ini",
                                   "[common]\n"
                                   "secret_apikey = K3y-Value-4711\n"
                                   "secret_apisecret = S3cret-Value-0815\n"
                                   "secret_dbg = Dbg-S3cret-42\n");
  for (const std::string broken : {"debug_qzbot", "debug_qzexchange", "debug_qzpairs"}) {
    std::vector<BotFixture::Change> changes = {
        {"common", "use_secrets", "1"},          {"common", "file_secrets", secrets.string()},
        {"exchange", "apikey", "secret_apikey"}, {"exchange", "apisecret", "secret_apisecret"},
        {"debug", "debug_qzhelper", "7"},        {"debug", "debug_qzbot", "7"},
        {"debug", "debug_qzexchange", "7"},      {"debug", "debug_qzdatabase", "7"},
        {"debug", "debug_qztelegram", "7"},      {"debug", "debug_qzpairs", "7"},
        {"debug", broken, "secret_dbg"}};
    std::string out;
    EXPECT_EQ(run(f.ini_text(changes), &out), 1);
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

// ---- the program as a child ----

// A bot started as a child process; one a failed check leaves running is
// killed when the test ends, so it cannot hold the test's run open.
struct Child {
  pid_t pid = -1;
  bool reaped = false;

  Child() = default;
  Child(Child&& o) noexcept : pid(std::exchange(o.pid, -1)), reaped(o.reaped) {}
  Child& operator=(Child&&) = delete;
  ~Child() {
    if (pid > 0 && !reaped) wait_code(std::chrono::seconds(0));
  }

  int wait_code(std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    reaped = true;
    do {
      if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < until);
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -2;
  }
};

// The test process runs server threads: everything the child needs is made
// before the fork, and the child only calls what is safe after it.
// `bin`: the bot binary (QZBOT_BINARY) or its build whose pauses do not wait
// (QZBOT_NOWAIT_BINARY).
Child start_bot(std::string bin, const std::vector<std::string>& args, const std::filesystem::path& out,
                const std::string& cwd, bool as_nobody = false) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv{bin.data()};
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_texts{"TZ=UTC"};
  for (char** e = environ; *e; ++e) {
    if (std::string_view(*e).rfind("TZ=", 0) != 0) env_texts.emplace_back(*e);
  }
  std::vector<char*> envp;
  envp.reserve(env_texts.size() + 1);
  for (auto& e : env_texts) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string out_name = out.string();
  Child c;
  c.pid = fork();
  if (c.pid == 0) {
    const int fd = open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(121);
    close(fd);
    // Root without the rights that pass over file modes: it stays the owner
    // of the build (a clone in a private folder), but the modes of what it
    // owns hold it. Where those rights cannot be dropped, a user without
    // them (nobody).
    if (as_nobody && !testing::drop_file_mode_rights()) _exit(123);
    if (chdir(cwd.c_str()) != 0) _exit(120);
    execve(bin.c_str(), argv.data(), envp.data());
    _exit(122);
  }
  return c;
}

// The real bot started in the fixture's folder on a qzbot.ini of its own
// (the chat off), its output in out.txt there, once its first run has
// reported its next checks (it then waits, asking nothing); a bot that did
// not get that far is killed (pid -1).
Child start_running_bot(BotFixture& f) {
  f.dir.write("qzbot.ini", f.ini_text({{"telegram", "use_telegram", "0"}}));
  const auto out = f.dir.path() / "out.txt";
  Child c = start_bot(QZBOT_BINARY, {}, out, f.dir.path().string());
  for (int i = 0; i < 6000; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (testing::TempDir::read(out).find("\nstrat-buy: ") != std::string::npos) return c;
  }
  ADD_FAILURE() << testing::TempDir::read(out);
  c.wait_code(std::chrono::seconds(0));
  c.pid = -1;
  return c;
}

TEST(QZBotBinary, MissingConfigFileEndsWithTwoAndNoClosingLines) {
  testing::TempDir dir;
  const auto out = dir.path() / "out.txt";
  Child c = start_bot(QZBOT_NOWAIT_BINARY, {"-c", "absent.ini"}, out, dir.path().string());
  EXPECT_EQ(c.wait_code(std::chrono::seconds(30)), 2);
  EXPECT_EQ(testing::TempDir::read(out), "\nError - could not find config file 'absent.ini' in folder '" +
                                             std::filesystem::canonical(dir.path()).string() +
                                             "'! Start the bot with: qzbot -c FILE\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "qzbot.log"));
}

// Start-up failures of the program (its pauses, 5 s and 10 s for a missing
// secrets file, checked in process above, do not wait here). The exchange
// that cannot be reached fails after the Telegram client started polling:
// the process must still end at once after the pause. Each case has a store
// of its own (they run side by side).
TEST(QZBotBinary, StartUpFailuresEndWithOneAndTheEpilogue) {
  BotFixture f;
  struct Case {
    std::string name;
    std::vector<BotFixture::Change> changes;
    std::string message;
  };
  const std::string secrets = (f.dir.path() / "no-secrets.ini").string();
  const ClosedPort closed;
  ASSERT_GT(closed.port(), 0);
  const std::string offline = closed.url();
  const std::vector<Case> cases = {
      {"bad_ini", {}, "\nError in config 'bad_ini.ini' - check syntax"},
      {"secrets_yes", {{"common", "use_secrets", "yes"}}, "\nError in config 'secrets_yes.ini'"},
      {"no_secrets",
       {{"common", "use_secrets", "1"}, {"common", "file_secrets", secrets}},
       "\nError - could not find secrets file '" + secrets + "' in folder '"},
      {"strategy", {{"common", "strategy", "nope"}}, "unknown strategy 'nope'"},
      {"offline",
       {{"exchange", "apiurl", offline}, {"telegram", "remotecontrol", "1"}},
       "the exchange 'binance' cannot be reached"},
  };
  // The log is there already (a bot ran on it): a refusal is written to it
  // too. A refusal makes none.
  f.dir.write("qzbot.log", "");
  std::vector<Child> children;
  for (const auto& c : cases) {
    std::vector<BotFixture::Change> changes = c.changes;
    changes.emplace_back("database", "dbfile", c.name + ".db");
    f.dir.write(c.name + ".ini", c.name == "bad_ini" ? "[common\nbotlog = x\n" : f.ini_text(changes));
    children.push_back(start_bot(QZBOT_NOWAIT_BINARY, {"-c", c.name + ".ini"},
                                 f.dir.path() / (c.name + ".out"), f.dir.path().string()));
  }
  const std::string epilogue = "bot shutdown because of errors (exit code 1) ...\n" + std::string(65, '-') +
                               "\n\n\nEnding main(): exitcode = 1\nLast exit before OS: exitcode = 1\n";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(children[i].wait_code(std::chrono::seconds(60)), 1) << cases[i].name;
    const std::string out = testing::TempDir::read(f.dir.path() / (cases[i].name + ".out"));
    EXPECT_NE(out.find(cases[i].message), std::string::npos) << cases[i].name << ": " << out;
    ASSERT_GE(out.size(), epilogue.size()) << cases[i].name;
    EXPECT_EQ(out.substr(out.size() - epilogue.size()), epilogue) << cases[i].name << ": " << out;
  }
  // The cases that got past reading the file have "Fatal exception!" in the
  // log (they share the fixture's log file).
  const std::string log = testing::TempDir::read(f.dir.path() / "qzbot.log");
  EXPECT_NE(log.find("ERROR: Fatal exception!"), std::string::npos) << log;
  EXPECT_NE(log.find("unknown strategy 'nope'"), std::string::npos) << log;
  // The Telegram client saw the start-up message of the offline case only.
  ASSERT_TRUE(f.telegram.wait_sent(1));
  EXPECT_EQ(f.telegram.sent()[0].text, "Corvane (V0.8.0) [PAPER]  -  [STARTUP]\nstartup");
  EXPECT_EQ(f.telegram.sent().size(), 1u);
}

// The bot as a user who may not write the folder it is started in (the
// test drops root's rights in the child): the refusal names the folder that
// cannot be written, the store's first (its lock comes before everything
// else), then the log's; the configuration is not blamed.
TEST(QZBotBinary, AFolderThatCannotBeWrittenIsNamed) {
  BotFixture f;
  const auto ro = f.dir.path() / "ro";
  std::filesystem::create_directory(ro);
  struct Case {
    std::vector<BotFixture::Change> changes;
    std::string message;
  };
  const std::string head =
      "\nError - the folder '" + ro.string() + "' cannot be written (Permission denied): ";
  const Case cases[] = {
      {{{"common", "botlog", "qzbot.log"}, {"database", "dbfile", "candles.db"}},
       head + "the bot keeps its store 'candles.db' (key dbfile of section [database]) and the store's lock "
              "there."},
      {{{"common", "botlog", "qzbot.log"}},
       head + "the bot keeps its log 'qzbot.log' (key botlog of section "
              "[common]) there."},
  };
  ASSERT_EQ(::chmod(f.dir.path().c_str(), 0777), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const auto ini = f.dir.write("bot.ini", f.ini_text(c.changes));
    ASSERT_EQ(::chmod(ini.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(ro.c_str(), 0555), 0);
    Child child = start_bot(QZBOT_NOWAIT_BINARY, {"-c", ini.string()}, f.dir.path() / "out.txt", ro.string(),
                            /*as_nobody=*/true);
    EXPECT_EQ(child.wait_code(std::chrono::seconds(30)), 1);
    const std::string out = testing::TempDir::read(f.dir.path() / "out.txt");
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    for (const char* absent : {"Error in config", "Failed opening", "Initializing Telegram"})
      EXPECT_EQ(out.find(absent), std::string::npos) << absent << "\n" << out;
    EXPECT_TRUE(std::filesystem::is_empty(ro));
  }
  ASSERT_EQ(::chmod(ro.c_str(), 0755), 0);
}

// One bot per store: a second bot started on the store of a running one is
// refused before it writes anything (no log, no chat message, no request to
// the exchange), naming the folder and the first one's process id; the lock
// dies with the first bot, even killed with -9.
TEST(QZBotBinary, ASecondBotOnOneStoreIsRefusedAndTheLockDiesWithTheFirst) {
  BotFixture f(
      std::floor(std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count()));
  Child first = start_running_bot(f);
  ASSERT_GT(first.pid, 0);

  setenv("TZ", "UTC", 1);
  const auto second_ini = f.dir.write(
      "second.ini", f.ini_text({{"common", "botlog", (f.dir.path() / "second.log").string()},
                                {"common", "equity_csv", (f.dir.path() / "second.csv").string()}}));
  const std::size_t asked = f.exchange.server().request_count();
  int code = -1;
  // A second bot that started all the same ends at its first wait.
  bot::request_planned_end();
  std::string printed = testing::stdout_of([&] {
    code = qzbot_program({"qzbot", "-c", second_ini.string()}, f.env());
  });
  bot::take_planned_end();
  EXPECT_EQ(code, 1);
  EXPECT_NE(printed.find("\nError - another bot (process " + std::to_string(first.pid) +
                         ") runs on the store 'candles.db' in the folder '" + f.dir.path().string() +
                         "': one store serves one bot."),
            std::string::npos)
      << printed;
  EXPECT_EQ(f.sleeper.calls, (std::vector<double>{5}));
  EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "second.log"));
  EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "second.csv"));
  EXPECT_TRUE(f.telegram.sent().empty());
  EXPECT_EQ(f.exchange.server().request_count(), asked);

  kill(first.pid, SIGKILL);
  EXPECT_EQ(first.wait_code(std::chrono::seconds(30)), -1);
  bot::request_stop();
  printed = testing::stdout_of([&] { code = qzbot_program({"qzbot", "-c", second_ini.string()}, f.env()); });
  EXPECT_EQ(code, 1);
  EXPECT_NE(printed.find("all candles loaded"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Caught CTRL-C"), std::string::npos) << printed;
}

// What a bot stopped by a signal from outside prints: the stop's words
// (Ctrl-C's as they always were, SIGTERM's as a request), and the closing
// lines of a clean end with status 0; the log has the request.
void expect_stop_epilogue(const std::string& text, int sig, const std::string& log) {
  const std::string words = sig == SIGTERM
                                ? "\nstopped on request (SIGTERM), terminating all bot processes ...\nDone.\n"
                                : "\nCaught CTRL-C, terminating all bot processes ...\nDone.\n";
  EXPECT_NE(text.find(words), std::string::npos) << text;
  EXPECT_NE(text.find("\nbot shutdown ...\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("because of errors"), std::string::npos) << text;
  EXPECT_NE(text.find("Last exit before OS: exitcode = 0\n"), std::string::npos) << text;
  const std::string logged =
      std::string("INFO: stopped on request (") + (sig == SIGTERM ? "SIGTERM" : "SIGINT") + ")";
  EXPECT_NE(log.find(logged), std::string::npos) << log;
}

// A real Ctrl-C or SIGTERM while the start waits between its tries to load
// the markets (the exchange cannot be reached): the bot ends as a stop that
// was asked for, with status 0, the stop's words and the closing lines,
// within one step of its wait; not at once with 130 or 143.
TEST(QZBotBinary, AStopSignalDuringTheStartsTriesEndsWithZeroAndTheEpilogue) {
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    BotFixture f;
    const ClosedPort closed;
    ASSERT_GT(closed.port(), 0);
    f.dir.write("qzbot.ini",
                f.ini_text({{"telegram", "use_telegram", "0"}, {"exchange", "apiurl", closed.url()}}));
    const auto out = f.dir.path() / "out.txt";
    Child c = start_bot(QZBOT_BINARY, {}, out, f.dir.path().string());
    bool waiting = false;
    for (int i = 0; i < 6000 && !waiting; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      waiting = testing::TempDir::read(out).find("try 1 of 3") != std::string::npos;
    }
    ASSERT_TRUE(waiting) << testing::TempDir::read(out);
    kill(c.pid, sig);
    EXPECT_EQ(c.wait_code(std::chrono::seconds(30)), 0);
    const std::string text = testing::TempDir::read(out);
    expect_stop_epilogue(text, sig, testing::TempDir::read(f.dir.path() / "qzbot.log"));
    EXPECT_EQ(text.find("try 2 of 3"), std::string::npos) << text;
  }
}

// What `systemctl stop` sends, and a Ctrl-C, during the run: a stop asked
// for, status 0 (the service is not started again, and is no failure).
TEST(QZBotBinary, AStopSignalDuringTheRunEndsWithZeroAndTheEpilogue) {
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    BotFixture f(std::floor(
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count()));
    const auto out = f.dir.path() / "out.txt";
    Child c = start_running_bot(f);
    ASSERT_GT(c.pid, 0);
    kill(c.pid, sig);
    EXPECT_EQ(c.wait_code(std::chrono::seconds(30)), 0);
    const std::string log = testing::TempDir::read(f.dir.path() / "qzbot.log");
    expect_stop_epilogue(testing::TempDir::read(out), sig, log);
    EXPECT_NE(log.find("INFO: Stopping exchange modules ...\n"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace qz
