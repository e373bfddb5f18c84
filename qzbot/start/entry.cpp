#include "qzbot/start/entry.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "qzbot/internal/file_claims.h"
#include "qzbot/internal/reply.h"
#include "qzbot/internal/settings.h"
#include "qzbot/internal/step_failure.h"
#include "qzbot/start/failure.h"
#include "qzbot/start/redact.h"
#include "qzbot/start/store_check.h"
#include "qzhelper/config_error.h"
#include "qzhelper/console.h"
#include "qzhelper/convert.h"
#include "qzhelper/exceptions.h"
#include "qzhelper/ini.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/secrets.h"
#include "qzhelper/strings.h"
#include "qzhelper/version.h"
#include "qztelegram/httpbotapi.h"

namespace qz {

namespace {

// Start-up abandoned after its failure was reported; `logged` is the log's
// line about it.
struct Abandon {
  std::string logged;
};

// A start that cannot go on for a reason the user can mend, told in one line
// that says what to do: no failure kind, no syntax advice.
struct StartRefused {
  std::string text;
  // Said in the chat too (when it is configured): a store the start refused
  // is news the user must hear where he looks.
  bool tell_chat = false;
};

// A stop signal during the start's tries: the bot said so itself ("Caught
// CTRL-C", [SHUTDOWN]); no failure to report, no pause.
struct StartStopped {};

// The folder a file name is looked for in, as the user would go there.
std::string folder_of(const std::string& name) { return bot::absolute_of(name).parent_path().string(); }

// A file's full path as the bot uses it (relative names from the working
// folder), for the start's lines.
std::string full_path_of(const std::string& name) { return strip_control(bot::absolute_of(name).string()); }

// The store and the log by their full paths, on the console and in the log:
// a bot started from another folder by mistake is seen at once.
void name_store_and_log(const std::string& dbfile, bool new_store, const std::string& botlog) {
  auto log = logger("qzbot");
  const std::vector<std::string> lines = {pyfmt("store: {}", full_path_of(dbfile)),
                                          pyfmt("log: {}", full_path_of(botlog))};
  for (const std::string& line : lines) {
    print(line);
    log->info("{}", line);
  }
  if (!new_store) return;
  const std::string line =
      pyfmt("new store: {} - no positions, orders or paper account carried over", full_path_of(dbfile));
  print(line);
  log->warn("{}", line);
}

// The words of the command line that name no configuration: those before
// the first "-c" (the program's own name aside).
std::vector<std::string> ignored_words(const std::vector<std::string>& sysargv) {
  std::vector<std::string> out;
  for (std::size_t i = 1; i < sysargv.size() && sysargv[i] != "-c"; ++i) out.push_back(sysargv[i]);
  return out;
}

// Why no configuration file was found: a name that is an option was taken
// as the file's name; any other name is said with the folder it was looked
// for in. Either way the one form the command line takes is named.
std::string missing_config_text(const std::string& configfile) {
  if (starts_with(configfile, "-")) {
    return pyfmt("\nError - '{}' was read as the configuration file's name: qzbot takes only -c FILE",
                 configfile);
  }
  if (configfile.empty())
    return "\nError - the configuration file's name after -c is empty: start qzbot -c FILE";
  return pyfmt("\nError - could not find config file '{}' in folder '{}'! Start the bot with: qzbot -c FILE",
               configfile, folder_of(configfile));
}

const std::string kDashes(65, '-');

// A word that asks for help: it must never start the bot (a qzbot.ini of the
// working folder may trade live).
bool asks_for_help(const std::vector<std::string>& sysargv) {
  for (std::size_t i = 1; i < sysargv.size(); ++i) {
    if (sysargv[i] == "-h" || sysargv[i] == "--help") return true;
  }
  return false;
}

// ... or for the version, which starts nothing either.
bool asks_for_version(const std::vector<std::string>& sysargv) {
  return std::find(sysargv.begin() + (sysargv.empty() ? 0 : 1), sysargv.end(), "--version") != sysargv.end();
}

// "qzbot V0.8.0, build 3f2a1c0": an upgrade or a rollback is confirmed by it.
std::string version_line() { return pyfmt("qzbot {}, build {}", QZBotVersion, build_version()); }

constexpr const char* kUsage =
    "usage: qzbot [-c FILE]\n"
    "  Runs the trading bot on the configuration FILE (default qzbot.ini in the working folder)\n"
    "  until /shutdown, /restart or a stop signal.\n"
    "  -c FILE     the configuration file (after the first -c the last name wins)\n"
    "  -h, --help  print this text and end\n"
    "  --version   print the version and the build's commit, and end\n"
    "  Exit codes: 0 after /shutdown or a stop signal (SIGTERM, Ctrl-C), 99 after /restart (start it\n"
    "  again), 1 on every other end,\n"
    "  2 when the configuration file is missing.";

// The Telegram client logs through its own channel: its notices and above
// reach the bot's log, the bot's own channels stay at debug. The HTTP clients
// (exchange, Telegram, price service) log nothing of their connections, so
// there is no connection channel to hold at warning.
void set_loggers() { logger(kTelegramClientLogger)->set_level(spdlog::level::info); }

std::vector<std::string> secret_values_of(const IniConfig& secrets) {
  std::vector<std::string> out;
  if (auto it = secrets.find("common"); it != secrets.end()) {
    for (const auto& [key, value] : it->second) out.push_back(value);
  }
  return out;
}

// The secrets file holds the exchange keys and the chat token: a file that
// the group or others may read is named once, on the console and in the log.
void warn_if_readable_by_others(const std::string& secretsfile) {
  struct stat st {};
  if (::stat(secretsfile.c_str(), &st) != 0 || (st.st_mode & (S_IRGRP | S_IROTH)) == 0) return;
  const std::string text = pyfmt(
      "WARNING: the secrets file '{}' can be read by group or others (mode {:04o}); "
      "make it private with 'chmod 600 {}'",
      secretsfile, static_cast<unsigned>(st.st_mode & 07777), secretsfile);
  print(text);
  logger("qzbot")->warn("{}", text);
}

// The store's newest writes wait in "<name>-wal" beside the name it was
// opened by until SQLite moves them into the store: a start by another name
// of the same file (a hard link) would not see them. Named once at the start.
void warn_if_linked(const bot::StoreLock& lock, const std::string& dbfile) {
  if (lock.links() < 2) return;
  const std::string text = pyfmt(
      "WARNING: the store '{0}' has {1} names (hard links): start the bot by this one only - its newest "
      "writes wait in '{0}-wal' beside it until they are moved into the store",
      strip_control(dbfile), lock.links());
  print(text);
  logger("qzbot")->warn("{}", text);
}

// Whether the run uses this value of the configuration as the bot's own
// credentials: every value of the exchange's and the chat's sections (the
// keys sign the balance requests in paper mode too, the price-service key and
// the chat token serve both modes), except the pass phrase, which only KuCoin
// takes.
bool used_as_credential(const IniConfig& config, const UnresolvedPlaceholder& p) {
  if (p.section == "telegram") return true;
  if (p.section != "exchange") return false;
  if (p.key != "apipassphrase") return true;
  const IniSection& exchange = config.at("exchange");
  const auto name = exchange.find("exchange");
  return name != exchange.end() && to_lower(name->second) == "kucoin";
}

// A placeholder the merge left in the exchange's or the chat's section would
// go out as a key or token ("secret_apikey") until the service refuses it:
// the start ends here, before anything is sent.
void require_used_secrets(const IniConfig& config, const std::vector<UnresolvedPlaceholder>& unresolved,
                          const std::string& secretsfile) {
  for (const UnresolvedPlaceholder& p : unresolved) {
    if (!used_as_credential(config, p)) continue;
    throw ConfigError(
        pyfmt("configuration: section [{}], key '{}': the secrets file '{}' has no '{}' in its "
              "section [common]",
              p.section, p.key, secretsfile, p.lookup));
  }
}

// The secrets file when [common] asks for one (use_secrets = 1), else null.
const std::string* secrets_file_used(IniConfig& config);
// Merges the secrets file when [common] asks for one.
void merge_secrets_file(IniConfig& config, const std::string& configfile);

// What the start refuses of the file's sections and keys as they stand: a
// section or a needed key missing (with its near miss), a number that is
// not finite.
void refuse_keys(const IniConfig& config, const KnownSettings& known, const std::string& configfile) {
  bot::refuse_missing_sections(config, configfile);
  bot::refuse_missing_keys(config, known, configfile);
  bot::refuse_numbers_not_finite(config, known, configfile);
}

// What the construction would refuse of the settings, refused with the file:
// the strategy's settings, and what the exchange account would refuse (an
// unknown exchange, real trading without keys, an address that would carry
// the key in clear).
void refuse_settings(const IniConfig& config, const std::string& configfile) {
  bot::refuse_strategy_settings(config, configfile);
  QZExchange::check_configuration(config);
}

// `log_clock` is empty for the real bot (wall-clock stamps) and the simulated
// clock for a run on simulated time, so its log and its chat tell the same hours.
// The configuration is checked whole (its sections, keys, secrets and the
// strategy's settings) before the store is made and locked for this bot
// (`store_lock`), before the log is opened, and before the chat or the
// exchange hear of the bot. A refusal makes no file: it is said in the log
// only when the log is there already (a bot that ran on it before).
void read_configuration(const std::string& configfile, IniConfig& config, const Clock* log_clock,
                        std::unique_ptr<bot::StoreLock>& store_lock, int store_busy_ms, bool& new_store) {
  std::vector<std::string> default_keys;
  config = read_ini_file(configfile, &default_keys);
  auto open_log = [&](const std::string& botlog) {
    try {
      bot::claim_log_file(botlog);
    } catch (const bot::ClaimRefused& r) {
      throw StartRefused{r.text};
    }
    setup_file_logging(botlog, LogLevel::debug, log_clock);
    set_loggers();
  };
  // Before the secrets are merged: a placeholder is judged by nobody.
  const KnownSettings known = bot::known_settings(config);
  const std::vector<std::string> warnings = settings_warnings(config, default_keys, known);
  try {
    refuse_keys(config, known, configfile);
    merge_secrets_file(config, configfile);
    refuse_settings(config, configfile);
  } catch (...) {
    try {
      const IniSection& common = config.at("common");
      const std::string& botlog = common.at("botlog");
      std::error_code ec;
      if (std::filesystem::is_regular_file(botlog, ec)) open_log(botlog);
    } catch (...) {
      // The configuration's refusal is the one to tell.
    }
    throw;
  }
  // The store is locked before the log is written: a second bot on a store
  // writes nothing.
  const std::string dbfile = bot::setting(config, "database", "dbfile");
  try {
    store_lock = std::make_unique<bot::StoreLock>(dbfile);
  } catch (const bot::ClaimRefused& r) {
    throw StartRefused{r.text};
  }
  const std::string& botlog = bot::setting(config, "common", "botlog");
  // Looked at before anything reads it or anyone hears of the bot.
  const bot::StoreAtStart store = bot::look_at_store_at_start(
      {dbfile, bot::setting(config, "common", "equity_csv"), botlog}, store_busy_ms);
  open_log(botlog);
  name_store_and_log(dbfile, store.is_new, botlog);
  new_store = store.is_new;
  if (store.refusal) throw StartRefused{*store.refusal, true};
  warn_if_linked(*store_lock, dbfile);
  if (const std::string* secretsfile = secrets_file_used(config)) warn_if_readable_by_others(*secretsfile);
  report_settings_warnings(warnings, "qzbot");
}

const std::string* secrets_file_used(IniConfig& config) {
  const IniSection& common = bot::section(config, "common");
  auto it = common.find("use_secrets");
  if (it == common.end() || to_int(it->second, "use_secrets") != 1) return nullptr;
  return &bot::setting(config, "common", "file_secrets");
}

void merge_secrets_file(IniConfig& config, const std::string& configfile) {
  const std::string* used = secrets_file_used(config);
  if (used == nullptr) return;
  const std::string secretsfile = *used;
  if (!std::filesystem::exists(secretsfile)) {
    throw StartRefused{pyfmt(
        "\nError - could not find secrets file '{}' in folder '{}' (key file_secrets of section [common] in "
        "'{}'): create it with the keys of your exchange and chat, or set use_secrets = 0 to run without one",
        secretsfile, folder_of(secretsfile), configfile)};
  }
  const IniConfig secrets = read_ini_file(secretsfile);
  bot::set_secret_values(secret_values_of(secrets));
  require_used_secrets(config, merge_secrets(config, secrets), secretsfile);
}

// -h/--help prints the usage, --version the version; either ends the
// program at once, before any configuration is read.
void answer_help_or_version(const std::vector<std::string>& sysargv) {
  if (asks_for_help(sysargv)) {
    print(kUsage);
    print("  " + version_line());
    throw ExitRequest{0};
  }
  if (asks_for_version(sysargv)) {
    print(version_line());
    throw ExitRequest{0};
  }
}

// The configuration file the command line names; the words it ignores are
// said, and a file that is not there ends the program with exit code 2.
std::string configfile_to_start(const std::vector<std::string>& sysargv, Sleeper& sleeper) {
  std::string configfile = configfile_from_args(sysargv);
  // Any other word before "-c" is ignored, and said so.
  for (const std::string& word : ignored_words(sysargv)) {
    print(pyfmt("'{}' was ignored: qzbot takes only -c FILE", strip_control(word)));
  }
  std::error_code ec;
  if (configfile.empty() || !std::filesystem::exists(configfile, ec)) {
    print(missing_config_text(strip_control(configfile)));
    sleeper.sleep(5);
    throw ExitRequest{2};
  }
  return configfile;
}

// A refusal of the start in the chat, its one message: the bridge is made
// without polling (no command is read, no backlog skipped).
void tell_chat_refusal(IniConfig& config, const BotEnvironment& env, const std::string& text) {
  try {
    IniSection telegram = bot::section(config, "telegram");
    if (to_int(bot::setting(config, "telegram", "use_telegram"), "use_telegram") != 1) return;
    telegram["remotecontrol"] = "0";
    QZTelegram chat(telegram, env.telegram_factory, env.chat_view, env.clock);
    chat.telegram_msg(pyfmt("{0:s}  -  [WARN]\n{1:s}", bot::chat_name(config), html_escape(text)));
    chat.stoptelegram();
  } catch (...) {
    // The refusal stands on the console and in the log; a chat that cannot
    // be made takes nothing from it.
  }
}

// read_configuration, its failure said on the console (after a pause the
// start is abandoned with the log's line about it).
void read_configuration_or_abandon(const std::string& configfile, IniConfig& config,
                                   std::unique_ptr<bot::StoreLock>& store_lock, const BotEnvironment& env,
                                   const Clock* log_clock, bool& new_store) {
  Sleeper& sleeper = *env.sleeper;
  try {
    read_configuration(configfile, config, log_clock, store_lock, env.store_busy_ms, new_store);
  } catch (const StartRefused& r) {
    print(r.text);
    if (r.tell_chat) tell_chat_refusal(config, env, r.text.substr(1));
    sleeper.sleep(5);
    throw Abandon{r.text.substr(1)};
  } catch (...) {
    const bot::Failure f = bot::describe(std::current_exception());
    bot::print_failure(f);
    // Syntax advice only where the file breaks the INI dialect.
    bool syntax = false;
    try {
      throw;
    } catch (const IniSyntaxError&) {
      syntax = true;
    } catch (...) {
    }
    print(syntax ? pyfmt("\nError in config '{}' - check syntax (commas, brackets, ...!) ...", configfile)
                 : pyfmt("\nError in config '{}' ...", configfile));
    sleeper.sleep(5);
    throw Abandon{"Fatal exception!\n" + f.kind + ": " + f.text};
  }
}

// The bot built on the configuration; a stop signal during its start is
// StartStopped, any other failure is said and abandons the start.
std::unique_ptr<QZBot> start_bot_or_abandon(IniConfig& config, const std::string& configfile,
                                            const BotEnvironment& env) {
  try {
    return std::make_unique<QZBot>(config, configfile, env);
  } catch (const bot::BotStopped&) {
    throw StartStopped{};
  } catch (...) {
    const bot::Failure f = bot::describe(std::current_exception());
    bot::print_failure(f);
    print("\nError while initializing the bot ...");
    env.sleeper->sleep(5);
    throw Abandon{"Fatal exception!\n" + f.kind + ": " + f.text};
  }
}

// The end's lines, framed by dashes, on the console and in the log.
void say_end(int code, spdlog::logger& log) {
  std::string status;
  if (code == 0) {
    status = "bot shutdown ...";
  } else if (code == 99) {
    status = "bot restart ...";
  } else {
    status = pyfmt("bot shutdown because of errors (exit code {}) ...", code);
  }
  print(kDashes);
  log.info("{}", kDashes);
  print(status);
  log.info("{}", status);
  print(kDashes + "\n\n");
  log.info("{}", kDashes);
  print(pyfmt("Ending main(): exitcode = {}", code));
}

}  // namespace

void check_configuration(const IniConfig& config, const std::string& configfile) {
  refuse_keys(config, bot::known_settings(config), configfile);
  refuse_settings(config, configfile);
}

void forbid_core_dumps() {
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0) {
    print(pyfmt("WARNING: core dumps could not be switched off: {}", std::strerror(errno)));
  }
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    print(pyfmt("WARNING: the process could not be made non-dumpable: {}", std::strerror(errno)));
  }
}

std::string configfile_from_args(const std::vector<std::string>& sysargv) {
  std::string name = BotConfig;
  bool flag = false;
  for (const auto& arg : sysargv) {
    if (arg == "-c") {
      flag = true;
    } else if (flag) {
      name = arg;
    }
  }
  return name;
}

int qzbot_main(const std::vector<std::string>& sysargv, BotEnvironment env) {
  const Clock* log_clock = env.clock;
  if (!env.clock) env.clock = &default_clock();
  if (!env.sleeper) env.sleeper = &default_sleeper();
  // Library code that waits or reads the time without being handed a clock
  // (the time table's error pause) uses the same ones.
  ScopedDefaultClock use_clock(env.clock);
  ScopedDefaultSleeper use_sleeper(env.sleeper);

  answer_help_or_version(sysargv);
  const std::string configfile = configfile_to_start(sysargv, *env.sleeper);
  bot::set_secret_values({});
  // One bot per store: held until the bot has ended.
  std::unique_ptr<bot::StoreLock> store_lock;
  std::unique_ptr<QZBot> qzbot;
  bot::exitcode = 1;
  auto log = logger("qzbot");
  try {
    IniConfig config;
    bool new_store = false;
    read_configuration_or_abandon(configfile, config, store_lock, env, log_clock, new_store);
    if (env.start_accepted) env.start_accepted();
    qzbot = start_bot_or_abandon(config, configfile, env);
    // The chat hears of a new store too, once the bot has started on it.
    if (new_store) {
      qzbot->qztelegram->telegram_msg(pyfmt(
          "{0:s}  -  [INFO]\nnew store: {1:s} - no positions, orders or paper account carried over",
          bot::display_name(config), html_escape(full_path_of(bot::setting(config, "database", "dbfile")))));
    }
    std::optional<State> state;
    while (state != State::STOPPED) state = qzbot->worker();
  } catch (const Abandon& a) {
    log->error("{}", bot::redact(a.logged));
  } catch (const StartStopped&) {
    log->info("{}", "the start was stopped by a signal");
  } catch (...) {
    // A fault, also after a stop was asked for. Said on the console too: a
    // start that ends here (the equity file, the strategy's first check hour)
    // would else end with its reason in the log only.
    bot::exitcode = 1;
    const bot::Failure f = bot::describe(std::current_exception());
    bot::print_failure(f);
    log->error("{}", "Fatal exception!\n" + f.kind + ": " + f.text);
  }
  if (qzbot) qzbot->clean();

  const int code = bot::exitcode.load();
  say_end(code, *log);
  qzbot.reset();
  shutdown_logging();
  return code;
}

int qzbot_program(const std::vector<std::string>& sysargv, BotEnvironment env) {
  int code = 0;
  try {
    code = qzbot_main(sysargv, std::move(env));
  } catch (const ExitRequest& e) {
    return e.code;
  }
  print(pyfmt("Last exit before OS: exitcode = {}", code));
  return code;
}

int qzbot_process(int argc, char** argv, Sleeper& sleeper) {
  forbid_core_dumps();
  std::vector<std::string> args(argv, argv + argc);
  SystemClock clock;
  MersenneRandom random;
  BotEnvironment env;
  env.clock = &clock;
  env.sleeper = &sleeper;
  env.random = &random;
  return qzbot_program(args, env);
}

}  // namespace qz
