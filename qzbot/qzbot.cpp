#include "qzbot/qzbot.h"

#include <csignal>
#include <exception>
#include <string_view>
#include <utility>

#include "qzbot/account/equity_file.h"
#include "qzbot/internal/file_claims.h"
#include "qzbot/internal/reply.h"
#include "qzbot/internal/settings.h"
#include "qzbot/internal/step_failure.h"
#include "qzbot/internal/stop_aware_sleeper.h"
#include "qzbot/internal/store_writes.h"
#include "qzbot/orders/order_columns.h"
#include "qzbot/start/entry.h"
#include "qzbot/start/failure.h"
#include "qzbot/start/redact.h"
#include "qzbot/start/signals.h"
#include "qzbot/start/store_check.h"
#include "qzdatabase/dberror.h"
#include "qzdatabase/store_look.h"
#include "qzexchange/client/errors.h"
#include "qzhelper/config_error.h"
#include "qzhelper/console.h"
#include "qzhelper/convert.h"
#include "qzhelper/exceptions.h"
#include "qzhelper/helperdebug.h"
#include "qzhelper/known_settings.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "qzhelper/version.h"
#include "qzstrat_ma3/ma3_strategy.h"
#include "qzstrat_quadreg/quadreg_strategy.h"

namespace qz {

namespace {

void log_info(const std::string& text) { logger("qzbot")->info("{}", text); }

// The candle fetch asks the price service only when `cryptocompare` reads as
// the integer 1. A value that is missing or no integer fails that fetch later;
// until then it counts as used, so the missing key is still named.
bool price_service_used(const IniSection& exchange_section) {
  auto it = exchange_section.find("cryptocompare");
  if (it == exchange_section.end()) return true;
  try {
    return to_int(it->second, "cryptocompare") == 1;
  } catch (const ConversionError&) {
    return true;
  }
}

// The start's first lines; the build's commit confirms an upgrade or a
// rollback.
void print_start_banner() {
  print("\n\n---------------------------------------------------------");
  print(pyfmt("\nQZBot {0:s}\n\n", QZBotVersion));
  print(pyfmt("build {}\n", build_version()));
  log_info(std::string("Starting of QZBot ") + QZBotVersion + " (build " + build_version() +
           ") --------------------------------------------");
}

}  // namespace

QZBot::QZBot(IniConfig& config_in, const std::string& configfile, BotEnvironment env)
    : config(config_in), env_(std::move(env)) {
  complete_environment();
  try {
    print_start_banner();
    state = State::STOPPED;
    load_config_values(configfile);
    const std::string name_telegram = start_telegram();
    warn_money_switches(name_telegram);
    read_account_settings();
    open_store(name_telegram);
    open_exchange();
    use_price_service_key(name_telegram);
    start_strategy(configfile, name_telegram);
    prepare_runs();
    set_debug_levels();
    print("\nStartup finished\n");
  } catch (const bot::BotStopped&) {
    // A stop during the start's tries: the chat hears of it as of a stop
    // during a run.
    try {
      if (qztelegram) {
        qztelegram->close_mailbox();
        qztelegram->telegram_msg(
            pyfmt("{0:s}  -  [SHUTDOWN]\nshutdown", bot::setting(config, "telegram", "name_telegram")));
      }
    } catch (...) {
      // The stop goes on; the message was the chat's last word, not a step.
    }
    bot::restore_default_signals();
    close_components();
    throw;
  } catch (...) {
    // A bot that is not finished is never used: its bridge and store are
    // stopped and closed here, so the process can end at once. A signal
    // during the failed start's pause ends the process as before the bot.
    if (qztelegram) qztelegram->close_mailbox();
    bot::restore_default_signals();
    close_components();
    throw;
  }
}

void QZBot::complete_environment() {
  if (!env_.clock) env_.clock = &default_clock();
  if (!env_.sleeper) env_.sleeper = &default_sleeper();
  if (!env_.random) env_.random = &own_random_;
  if (!env_.exchange_settings.clock) env_.exchange_settings.clock = env_.clock;
  if (!env_.exchange_settings.sleeper) env_.exchange_settings.sleeper = env_.sleeper;
  waits_ =
      std::make_unique<bot::StopAwareSleeper>(*env_.exchange_settings.sleeper, [this] { handle_signal(); });
  env_.exchange_settings.sleeper = waits_.get();
}

void QZBot::load_config_values(const std::string& configfile) {
  print(pyfmt("Loading config values from '{}' ...", configfile));
  log_info(pyfmt("loading config values from '{}' ...", configfile));
  strategy = bot::setting(config, "common", "strategy");
  hlpr_setdebug(Value(bot::setting(config, "debug", "debug_qzhelper")));
  papermode = bot::setting(config, "common", "trademode") == "real" ? 0 : 1;
}

std::string QZBot::start_telegram() {
  IniSection& tg = bot::section(config, "telegram");
  tg["name_telegram"] = bot::chat_name(config);
  print("\nInitializing Telegram ...");
  qztelegram = std::make_unique<QZTelegram>(tg, env_.telegram_factory, env_.chat_view, env_.clock);
  std::string name_telegram = bot::setting(config, "telegram", "name_telegram");
  qztelegram->telegram_msg(pyfmt("{0:s}  -  [STARTUP]\nstartup", name_telegram));
  return name_telegram;
}

void QZBot::warn_money_switches(const std::string& name_telegram) {
  // A switch that guards money and reads as off by a value other than its
  // two words: said where the user looks, not only on the console.
  if (const std::vector<std::string> money = money_switch_warnings(config, bot::known_settings(config));
      !money.empty()) {
    qztelegram->telegram_msg(pyfmt("{0:s}  -  [WARN]\n{1:s}", name_telegram, html_escape(join(money, "\n"))));
  }
}

void QZBot::read_account_settings() {
  balance_usdt = 0.0;
  equity = 0.0;
  equitycsv = bot::setting(config, "common", "equity_csv");
  dustlimit_usdt = to_float(bot::setting(config, "common", "dustlimit_usdt"), "dustlimit_usdt");
}

void QZBot::open_store(const std::string& name_telegram) {
  // The store as the last run left it, for the equity file's check below.
  const std::string& dbfile = bot::setting(config, "database", "dbfile");
  const StoreLook before = look_at_store(dbfile, env_.store_busy_ms, false);
  try {
    db = std::make_unique<QZDatabase>(bot::section(config, "database"), bot::order_columns(),
                                      env_.store_busy_ms);
  } catch (const DatabaseError& e) {
    // A store the bot cannot open (damaged, no database at all, not
    // readable) is said where the user looks, with what to do.
    const std::string text = pyfmt(
        "the store cannot be opened: {} - stop the bot, then restore the store's last backup with "
        "restore-store.sh ({}), which moves a damaged store aside, or move it aside with its -wal and -shm "
        "files to start with a new one",
        e.what(), bot::restore_command(strip_control(bot::absolute_of(dbfile).string())));
    print("\nERROR - " + text);
    logger("qzbot")->error("{}", text);
    qztelegram->telegram_msg(pyfmt("{0:s}  -  [WARN]\n{1:s}", name_telegram, html_escape(text)));
    throw;
  }
  // Set aside and named before the start appends its row behind the equity
  // file's last.
  if (const std::optional<std::string> text = bot::set_aside_equity_after_store(equitycsv, before)) {
    print("\nWARNING: " + *text);
    logger("qzbot")->warn("{}", *text);
    qztelegram->telegram_msg(pyfmt("{0:s}  -  [WARN]\n{1:s}", name_telegram, html_escape(*text)));
  }
  if (!db->not_wal().empty()) {
    const std::string text =
        db->not_wal() +
        " - a program that reads the store holds the bot's writes back while it reads; the "
        "next start switches it to a write-ahead log";
    print("Warn - " + text);
    logger("qzbot")->warn("{}", text);
  }
}

void QZBot::open_exchange() {
  print("Initializing exchange account ...");
  exchange =
      std::make_unique<QZExchange>(config, dustlimit_usdt, env_.exchange_settings, env_.exchange_factory);
  exchange->set_stop_check([this] { return waits_->stopped(); });
  // The chat view shows the orders' results (the [EURO] messages).
  if (env_.chat_view) exchange->set_results_on_console(false);
  // From the markets' tries on, a stop signal ends the waits between them
  // and the bot as a stop during a run does, not the process at once.
  setsignalhander();
  {
    bot::StopAwareSleeper::Armed armed(*waits_);
    load_markets();
  }
}

void QZBot::use_price_service_key(const std::string& name_telegram) {
  const std::string& cc_key = bot::setting(config, "exchange", "cryptocompare_key");
  if (!cc_key.empty()) {
    exchange->set_cryptocompare_key(cc_key);
  } else if (price_service_used(bot::section(config, "exchange"))) {
    qztelegram->telegram_msg(pyfmt(
        "{0:s}  -  [WARN]\nGet an cryptocompare api key in the near future and insert it in [exchange]!\n",
        name_telegram));
  }
}

void QZBot::start_strategy(const std::string& configfile, const std::string& name_telegram) {
  try {
    initstrategies();
  } catch (const SettingsError& e) {
    throw ConfigError(pyfmt("configuration '{}', section [{}]: {}", configfile, strategy, e.what()));
  }
  qztelegram->telegram_msg(pyfmt("{0:s}  -  [INFO]\nUsing strategy '{1:s}' with {2:s} candles\n",
                                 name_telegram, strategy, timetable->candlelength));
}

void QZBot::prepare_runs() {
  // Kept candles beyond a check's window would never be read back.
  store_writes_ =
      std::make_unique<bot::StoreWrites>(*db, static_cast<std::size_t>(timetable->maxcandlecount + 1));
  setsignalhander();
  strat->strat_setrangecoins(bot::setting(config, "common", "rangelist"));
  cointicker.clear();
  dontbuy_ts = -1;
  dontsell_ts = -1;
}

void QZBot::set_debug_levels() {
  bot::dbg_module.set_from_text(bot::setting(config, "debug", "debug_qzbot"), "debug_qzbot");
  exchange->setdebug(Value(bot::setting(config, "debug", "debug_qzexchange")));
  db->setdebug(Value(bot::setting(config, "debug", "debug_qzdatabase")));
  qztelegram->setdebug(Value(bot::setting(config, "debug", "debug_qztelegram")));
  QZPair::setdebug(Value(bot::setting(config, "debug", "debug_qzpairs")));
  const std::string stratkey = "debug_qzstrat_" + strategy;
  const IniSection& dbg = bot::section(config, "debug");
  if (auto it = dbg.find(stratkey); it != dbg.end()) strat->setdebug(Value(it->second));
}

QZBot::~QZBot() {
  bot::restore_default_signals();
  close_components();
}

void QZBot::close_components() {
  if (qztelegram) qztelegram->stoptelegram();
  if (db && db->is_open()) {
    try {
      db->db_close();
    } catch (...) {
      // Closing on the way out; the failure itself is already on its way.
    }
  }
}

namespace {

// The last failure to load the markets, passed on. One without any answer
// (no connection, no name resolution, a timeout) is said plainly, with the
// news that paper mode is no offline mode: it reads the exchange's live
// markets and prices.
[[noreturn]] void rethrow_market_failure(const std::exception_ptr& failure, const std::string& exchange_name,
                                         bool paper) {
  try {
    std::rethrow_exception(failure);
  } catch (const NetworkError& e) {
    if (std::string_view(e.kind()) != "NetworkError") throw;
    throw NetworkError(pyfmt(
        "the exchange '{}' cannot be reached (no network?): {}{}", exchange_name, e.what(),
        paper ? ". Paper mode needs the network too: it reads the exchange's live prices (to try a strategy "
                "offline, run qzbot_demo on candle files; see README)"
              : ""));
  }
}

}  // namespace

const Markets& QZBot::load_markets() {
  const int tries = env_.market_load_tries < 1 ? 1 : env_.market_load_tries;
  for (int attempt = 1;; ++attempt) {
    try {
      exchange_markets = exchange->getmarkets();
      return exchange_markets;
    } catch (const ExitRequest&) {
      throw;
    } catch (...) {
      // A ban or rate wait whose end the exchange named is waited out, and
      // costs no try.
      if (wait_out_the_exchange("loads the markets again")) {
        --attempt;
        continue;
      }
      if (attempt >= tries) {
        rethrow_market_failure(std::current_exception(), bot::setting(config, "exchange", "exchange"),
                               papermode != 0);
      }
      const bot::Failure f = bot::describe(std::current_exception());
      const std::string line =
          pyfmt("- loading the markets failed ({}: {}), try {} of {}, next in {} seconds ...", f.kind, f.text,
                attempt, tries, env_.market_load_pause);
      print(line);
      logger("qzbot")->warn("{}", line);
    }
    waits_->sleep(env_.market_load_pause);
  }
}

std::unique_ptr<TradeAbstractStrategy> make_bot_strategy(const std::string& strategy) {
  if (strategy == "quadreg") return std::make_unique<TradeQuadRegStrategy>();
  if (strategy == "ma3") return std::make_unique<TradeMA3Strategy>();
  return nullptr;
}

void QZBot::initstrategies() {
  strat = make_bot_strategy(strategy);
  if (!strat) throw ConfigError(bot::unknown_strategy_text(strategy));
  auto names = strat->strat_getinfo("names");
  auto text = [&](const char* key) -> std::string {
    if (!names) return {};
    auto it = names->find(key);
    if (it == names->end()) return {};
    const auto* s = std::get_if<std::string>(&it->second);
    return s ? *s : std::string();
  };
  print(pyfmt("\nAdded strategy '{}' - {}\n", text("name"), text("details")));
  strat->strat_loadconfigdict(bot::strategy_config(bot::section(config, strategy)));
  // A setting the strategy cannot run with ends the start here, not at the
  // first check that reads it.
  strat->strat_checksettings(settings_grid(strat->config));
  timetable = strat->strat_getcrontab();
}

void QZBot::console_copy(const std::string& line) const {
  if (!env_.chat_view) print(line);
}

void QZBot::setsignalhander() { bot::install_signal_handler(); }

void QZBot::stoptelegram() {
  if (qztelegram) qztelegram->stoptelegram();
}

void QZBot::handle_signal() {
  const int signum = bot::take_signal();
  if (signum == 0) return;
  if (bot::stop_requested_by(signum)) {
    // A stop asked for from outside (Ctrl-C, systemctl stop) is no error:
    // status 0 after a clean stop. The service manager still starts again
    // a bot that ended by a fault (status 1).
    const std::string text = pyfmt("stopped on request ({})", bot::signal_name(signum));
    logger("qzbot")->info("{}", text);
    bot::exitcode = 0;
    if (signum == SIGTERM) {
      print("\n" + text + ", terminating all bot processes ...");
      stoptelegram();
      print("Done.");
      return;
    }
  }
  print("\nCaught CTRL-C, terminating all bot processes ...");
  stoptelegram();
  print("Done.");
}

void QZBot::clean() {
  log_info("Stopping exchange modules ...\n");
  state = State::STOPPED;
}

}  // namespace qz
