// The bot's main loop: start-up, one run per candle, exit path.
#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <utility>

#include "qzbot/internal/loop_state.h"
#include "qzbot/internal/order_store.h"
#include "qzbot/internal/settings.h"
#include "qzbot/internal/step_failure.h"
#include "qzbot/internal/stop_aware_sleeper.h"
#include "qzbot/qzbot.h"
#include "qzbot/start/entry.h"
#include "qzbot/start/failure.h"
#include "qzbot/start/redact.h"
#include "qzhelper/clock.h"
#include "qzhelper/config_error.h"
#include "qzhelper/console.h"
#include "qzhelper/convert.h"
#include "qzhelper/exceptions.h"
#include "qzhelper/localtime.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

namespace {

// A key that may be missing: its text, or nullptr.
const std::string* optional_setting(IniConfig& config, const std::string& section, const std::string& key) {
  auto s = config.find(section);
  if (s == config.end()) return nullptr;
  auto k = s->second.find(key);
  return k == s->second.end() ? nullptr : &k->second;
}

}  // namespace

void QZBot::stop_without_balances(const std::string& name_telegram, const std::string& error) {
  // Nothing may be valued, written or checked on balances that were never
  // read: an equity row of 0.0 would stay in the file for good, and the
  // first checks would take held coins for none.
  const std::string why =
      pyfmt("the exchange's balances could not be read in {} tries", QZExchange::balance_tries);
  const std::string detail = error.empty() ? "no answer" : bot::redact(strip_control(error));
  print(pyfmt("\nERROR - start-up stopped: {} ({})\n", why, detail));
  logger("qzbot")->error("start-up stopped: {} ({})", why, detail);
  qztelegram->telegram_msg(
      pyfmt("{0:s}  -  [WARN]\nstart-up stopped: {1:s}\n{2:s}\nnothing was valued or traded", name_telegram,
            why, html_escape(detail)));
  throw OperationalException(pyfmt("start-up stopped: {} ({})", why, detail));
}

bool QZBot::wait_out_the_exchange(const std::string& then) {
  // A ban the exchange named ends; the stop-loss can act only once it has,
  // and a start that gave up instead would leave nothing watching it.
  const std::optional<double> until = exchange ? exchange->exchange_wait_until() : std::nullopt;
  if (!until) return false;
  const double now = env_.clock->now();
  const std::string text =
      pyfmt("the exchange takes no requests until {} ({:.0f} s): the start waits, then {}",
            format_localtime(*until, "%Y%m%d_%H:%M:%S"), *until - now, then);
  print("Warn - " + text);
  logger("qzbot")->warn(text);
  // Ends compared on the monotonic clock, where the client keeps them.
  const double end = monotonic_of(*env_.clock, *until);
  if (!start_wait_told_ || end > *start_wait_told_ + kStartWaitRetold) {
    start_wait_told_ = end;
    qztelegram->telegram_msg(
        pyfmt("{0:s}  -  [WARN]\n{1:s}", bot::setting(config, "telegram", "name_telegram"), text));
  }
  waits_->sleep(*until - now + 1.0);
  return true;
}

void QZBot::start_step(const std::string& then, const std::function<void()>& step) {
  for (;;) {
    std::exception_ptr failure;
    try {
      step();
    } catch (...) {
      if (bot::must_pass(std::current_exception())) throw;
      failure = std::current_exception();
    }
    if (!wait_out_the_exchange(then)) {
      if (failure) std::rethrow_exception(failure);
      return;
    }
  }
}

void QZBot::worker_startup(bot::LoopState& s) {
  read_start_settings(s);
  load_start_candles(s.name_telegram);
  read_start_balances(s);
  follow_kept_orders(s);
  const bool paper_positions = restore_start_account(s);
  report_start_equity(s);
  check_aths(pairs);
  restore_positions(paper_positions);
  keep_booked_buy_prices();
  // The account's open orders are listed and the followed orders looked up
  // now, so that the first checks see what they filled (a fill while the
  // bot was down sets the buy price over the stored one), and the reports
  // the chat has not taken go out.
  if (papermode == 0) start_step("lists the open orders again", [&] { report_followups(s.name_telegram); });
  give_strategy_figures(s);
  plan_first_checks(s);
}

void QZBot::read_start_settings(bot::LoopState& s) {
  s.name_telegram = bot::setting(config, "telegram", "name_telegram");
  const std::string* startup = optional_setting(config, "common", "strat_startupcheck");
  s.strat_startupcheck = startup && *startup == "yes";
  const std::string* first = optional_setting(config, "common", "strat_firststratcheck");
  s.time_firststratcheck = first ? bot::parse_firststratcheck(*first) : -1;
  const std::string* show = optional_setting(config, strategy, "show_statuseachcandle");
  s.show_statuseachcandle = show && *show == "yes";
  print(pyfmt("showing status each candle: {}\n", s.show_statuseachcandle));
}

void QZBot::load_start_candles(const std::string& name_telegram) {
  load_markets();
  getpairs();
  createcandlearrays(pairs, *timetable);
  start_step("fetches the candles again", [&] { getpairscandles(pairs, *timetable); });
  print(pyfmt("{0:s}  -  all candles loaded", name_telegram));
  checkmedianslimits(1);
}

void QZBot::read_start_balances(bot::LoopState& s) {
  s.startbalance_usdt = to_float(bot::setting(config, "common", "startbalance_usdt"), "startbalance_usdt");
  if (!std::isfinite(s.startbalance_usdt)) {
    throw ConfigError("configuration: key 'startbalance_usdt' in section [common] is no finite number");
  }
  // A real account is read as the executor reads it, with tries; on paper
  // an exchange without balances means the configured start balance.
  std::string balance_error;
  std::optional<Balances> read;
  if (papermode == 1) {
    read = exchange->getbalances();
  } else {
    start_step("reads the balances again",
               [&] { read = exchange->getbalances_with_tries("qzbot:worker()", &balance_error); });
  }
  // A clock that is off is told also when a start without balances ends.
  clock_step(s.name_telegram);
  if (!read) stop_without_balances(s.name_telegram, balance_error);
  s.mybalances = std::move(*read);
  tell_untraded_funds(s.name_telegram);
}

void QZBot::tell_untraded_funds(const std::string& name_telegram) {
  // An account whose funds lie where the bot's orders never draw on them
  // would read as empty without a word.
  const UntradedFunds funds = exchange->untraded_funds();
  if (funds.held.empty()) return;
  std::vector<std::string> held;
  for (const auto& [currency, b] : funds.held)
    held.push_back(pyfmt("{} {}", b.total, strip_control(currency)));
  const std::string text = pyfmt(
      "funds the bot does not trade: {} in {} - the bot trades what the trade account holds: move them "
      "there to trade them",
      join(held, ", "), funds.account);
  print("Warn - " + text);
  logger("qzbot")->warn("{}", text);
  qztelegram->telegram_msg(pyfmt("{0:s}  -  [WARN]\n{1:s}", name_telegram, html_escape(text)));
}

void QZBot::follow_kept_orders(bot::LoopState& s) {
  // The journal an earlier run wrote (kept in the store) and the orders the
  // exchange lists open (listed once, by the start's follow-up) are
  // followed from here on: each reported once when it ends, also one that
  // ended while the bot was down or was being sent when it was killed.
  order_store_ = env_.order_store ? env_.order_store(*db) : BotEnvironment::store_order_store(*db);
  exchange->set_order_store(order_store_.get());
  // What the store refused at the last stop is followed (and its fill
  // reported) as if the store had it.
  s.kept.emplace(bot::KeptOrders::file_of(bot::setting(config, "database", "dbfile")));
  if (const std::string said = s.kept->take_into(exchange->journal()); !said.empty())
    qztelegram->telegram_msg(pyfmt("{0:s}  -  [WARN]\n{1:s}", s.name_telegram, html_escape(said)));
  // From here on a change the store refuses is kept beside it at once (a
  // report delivered in the wait between runs among them): a kill before
  // the run's end finds it there too.
  s.kept->follow(exchange->journal());
  std::vector<std::string> pairnames;
  for (const auto& [name, pair] : pairs) pairnames.push_back(name);
  exchange->follow_pairs(pairnames);
}

bool QZBot::restore_start_account(bot::LoopState& s) {
  if (s.mybalances.empty() && papermode == 1) {
    // The paper account starts with the configured USDT and no BTC; the USDT
    // entry has no total of its own (its free amount counts).
    s.mybalances.insert_or_assign(
        "USDT", BalanceEntry{s.startbalance_usdt, 0.0, std::numeric_limits<double>::quiet_NaN()});
    s.mybalances.insert_or_assign("BTC", BalanceEntry{0.0, 0.0, 0.0});
  }
  // "BTC/USDT" comes with the amount 1 from the pair set-up, which is no
  // balance: an account that lists no BTC (KuCoin lists only the coins it
  // has an account for) holds none.
  if (s.mybalances.find("BTC") == s.mybalances.end()) pairs.at("BTC/USDT").setamount(0.0);
  checkpairbalances(pairs, s.mybalances, 0);
  paper_booked_ = papermode != 0;
  if (papermode != 0) {
    restore_paper_account();
    return false;
  }
  return !set_paper_run_aside(s);
}

void QZBot::report_start_equity(bot::LoopState& s) {
  s.s_equity = logequity(equitycsv, pairs);
  qztelegram->telegram_msg(pyfmt("{0:s}  -   [MONEY]\n{1:s}", s.name_telegram, s.s_equity));
  console_copy(pyfmt("{0:s}  -  {1:s}", s.name_telegram, s.s_equity));
}

void QZBot::keep_booked_buy_prices() {
  // A buy price booked from a fill is in the store before the fill counts as
  // booked: a kill in between books it again rather than losing it.
  exchange->set_position_keeper([this](const QZPair& pair) {
    try {
      db->storeCoinData(pair.getpairdata(), env_.clock->now());
      return true;
    } catch (const std::exception& e) {
      logger("qzbot")->warn("the buy price of {} was not stored: {} - booked again at the next run",
                            pair.getpairname(), e.what());
      return false;
    }
  });
}

void QZBot::give_strategy_figures(const bot::LoopState& s) {
  StratConfig figures;
  figures.insert_or_assign("equity", Value(equity));
  figures.insert_or_assign("balance_usdt", Value(balance_usdt));
  figures.insert_or_assign("startbalance_usdt", Value(s.startbalance_usdt));
  figures.insert_or_assign("dustlimit_usdt", Value(dustlimit_usdt));
  strat->strat_loadconfigdict(figures);
}

void QZBot::plan_first_checks(bot::LoopState& s) {
  s.candleseconds = timetable->candleseconds;
  s.checkevery_secs4buy = timetable->checkeveryseconds4buy;
  s.checkevery_secs4sell = timetable->checkeveryseconds4sell;
  if (bot::dbg_module >= 4) {
    print(pyfmt("worker function:\\candleseconds: {}, checkevery_secs: {}/{}\n", s.candleseconds,
                s.checkevery_secs4buy, s.checkevery_secs4sell));
  }
  logger("qzbot")->info("starting main loop");
  // On the exchange's clock when its offset is known, as the runs are;
  // shown on this computer's.
  const double offset = market_offset();
  s.nowtime = static_cast<std::int64_t>(std::floor(env_.clock->now() + offset));
  const bot::StratTimes t = bot::first_strat_times(s.nowtime, s.time_firststratcheck, s.candleseconds);
  nexttime_strat4buy = t.buy;
  nexttime_strat4sell = t.sell;
  print("\n\nNext times for strat checks:\n");
  print(pyfmt("- next buy check: {}",
              format_localtime(bot::local_time(nexttime_strat4buy, offset), "%Y%m%d_%H:%M:%S")));
  print(pyfmt("- next sell check: {}\n\n",
              format_localtime(bot::local_time(nexttime_strat4sell, offset), "%Y%m%d_%H:%M:%S")));
}

void QZBot::send_waiting_messages() {
  // Messages that wait for a short flood wait go out before the end; a few
  // rounds at most, and waits of kEndChatWait in all, however often the chat
  // asks to wait again: the stop ends well inside a service manager's stop
  // timeout (the reports left waiting stay pending in the store).
  double waited = 0.0;
  for (int round = 0; round < 3 && qztelegram->messages_waiting(); ++round) {
    const double wait = qztelegram->wait_before_sending();
    if (waited + wait > kEndChatWait) {
      logger("qzbot")->warn("chat messages not sent before the end: the chat asks to wait {} s", wait);
      return;
    }
    if (wait > 0.0) env_.sleeper->sleep(wait);
    waited += std::max(wait, 0.0);
    qztelegram->send_waiting();
  }
}

State QZBot::worker() {
  if (bot::dbg_module != 0) print("\nDBG  worker: startup");
  bot::LoopState s;
  bool started = false;
  try {
    bot::StopAwareSleeper::Armed armed(*waits_);
    worker_startup(s);
    started = true;
  } catch (const bot::BotStopped&) {
    // A stop during the start ends it as a stop during a run does.
    s.name_telegram = bot::setting(config, "telegram", "name_telegram");
  } catch (...) {
    // A start-up that failed ends the process: the bridge and the store go
    // down with it, so nothing keeps the process alive.
    qztelegram->close_mailbox();
    close_components();
    throw;
  }
  s.firstrun = true;
  // A stop that was asked for (a signal, /shutdown, /restart, the planned
  // end) says "shutdown"; an error that ends the loop is named with it, or
  // the chat's last word would not tell why the bot is gone.
  std::string shutdown = "shutdown";
  try {
    while (started && !s.planned_end) run_once(s);
  } catch (...) {
    const bot::Failure f = bot::describe(std::current_exception());
    auto log = logger("qzbot");
    log->error("{}", "worker: caught an exception");
    log->error("{}", f.kind);
    log->error("{}", f.text);
    bot::print_failure(f);
    if (!bot::asked_to_stop(std::current_exception())) {
      // A fault ends with 1, also after a stop was asked for.
      bot::exitcode = 1;
      shutdown = pyfmt("shutdown because of an error: {}: {}", html_escape(f.kind), html_escape(f.text));
    }
  }
  // A stop-loss sale the store could not take when it went out (or any
  // order's change it refused) gets its last try before the store closes,
  // and before the chat's waits, which a service manager may cut short with
  // a kill; what the store still refuses is kept beside it: the next start
  // would else know it only from what the exchange lists, and not at all
  // once it filled meanwhile.
  std::vector<std::string> unwritten;
  if (exchange && db->is_open()) exchange->journal().write_unwritten();
  if (exchange && s.kept) unwritten = s.kept->keep(exchange->journal());
  try {
    // A command taken from the chat and not begun never runs now.
    qztelegram->close_mailbox();
    if (!unwritten.empty())
      qztelegram->telegram_msg(pyfmt("{0:s}  -  [WARN]\n{1:s}", s.name_telegram, join(unwritten, "\n")));
    qztelegram->telegram_msg(pyfmt("{0:s}  -  [SHUTDOWN]\n{1:s}", s.name_telegram, shutdown));
    send_waiting_messages();
    note_delivered_reports();
  } catch (...) {
    close_components();
    throw;
  }
  if (db->is_open()) db->db_close();
  stoptelegram();
  if (bot::dbg_module != 0) print("DBG  worker: finished");
  return State::STOPPED;
}

void QZBot::run_once(bot::LoopState& s) {
  // Every wait of the run (the rate waits, a ban's, the look-ups' retries,
  // a chat command's) ends at a stop: the stop writes what it must and says
  // what became of the orders well inside a service manager's stop timeout.
  bot::StopAwareSleeper::Armed armed(*waits_);
  const bot::ClockReading started = bot::ClockReading::of(*env_.clock);
  // The runs follow the exchange's candles: their times are the exchange's
  // clock when its offset is known.
  const double offset = market_offset();
  s.timer.run_started(started, offset);
  s.local_nowtime = static_cast<std::int64_t>(std::floor(started.wall));
  s.nowtime = static_cast<std::int64_t>(std::floor(started.wall + offset));
  print(pyfmt("\n{} - next run =========================================",
              format_localtime(s.local_nowtime, "%Y%m%d_%H:%M:%S")));
  if (!s.firstrun) {
    markets_step();
    balance_step(s);
    candle_step();
  }
  info_step(s);
  stoploss_step(s);
  nexttime_stoploss = bot::next_stoploss_time(s.nowtime, s.candleseconds, *env_.random);
  if (!s.stoploss_owed.empty()) {
    // A stop-loss sale is owed: the check comes again within minutes (or
    // as the exchange's wait for the request rate ends), not an hour later.
    const std::optional<double> until = exchange->exchange_wait_until();
    nexttime_stoploss = bot::stoploss_retry_time(
        env_.clock->now() + offset, until ? std::optional<double>(*until + offset) : std::nullopt,
        nexttime_stoploss, s.stoploss_owed_checks);
  }
  s.timer.plan(static_cast<double>(nexttime_stoploss));
  // A sale of the strategy's may bring in coins of a pair the stop-loss
  // just asked to sell (a coin sold for BTC while BTC lies under its stop):
  // the check comes again within minutes to sell them, as for an owed sale,
  // not at the next candle's check an hour on.
  std::map<std::string, double> asked_held;
  for (const std::string& name : s.stoploss_asked)
    if (auto it = pairs.find(name); it != pairs.end()) asked_held[name] = it->second.getamount();
  strategy_step(s);
  if (s.stoploss_owed.empty() && std::any_of(asked_held.begin(), asked_held.end(), [&](const auto& held) {
        const auto it = pairs.find(held.first);
        return it != pairs.end() && it->second.getamount() > held.second;
      })) {
    const std::optional<double> until = exchange->exchange_wait_until();
    nexttime_stoploss = bot::stoploss_retry_time(
        env_.clock->now() + offset, until ? std::optional<double>(*until + offset) : std::nullopt,
        nexttime_stoploss);
    s.timer.plan(static_cast<double>(nexttime_stoploss));
  }
  next_check_report(s);
  store_coindata(s);
  // What the store refused is kept beside it before the wait, where a kill
  // finds it too.
  if (s.kept) s.kept->settle(exchange->journal());
  wait_step(s);
}

}  // namespace qz
